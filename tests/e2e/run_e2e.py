#!/usr/bin/python3
"""Runs one theme of the end-to-end tests in a sandbox of its own.

usage: run_e2e.py PROGRAM THEME [unittest arguments]
"""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean

import sandbox  # noqa: E402

if len(sys.argv) < 3:
    sys.exit(__doc__.strip())
program = os.path.realpath(sys.argv[1])
sandbox.enter(keep=[program])
os.environ["JELK_PROXY"] = program
unittest.main(module="test_" + sys.argv[2], argv=[sys.argv[0]] + sys.argv[3:])
