"""Base of the end-to-end tests: one lighttpd per test class, fresh mirrors,
configuration and lock state per test."""
import os
import shutil
import subprocess
import unittest
import urllib.parse

import autoupdater
from cgi_host import CgiHost
from mirrors import RequestLog, scripted_mirror, static_mirror

LOCK = "/tmp/jelk.lock"
PROGRAM = os.environ.get("JELK_PROXY", "")


def query(file, branch="stable"):
    return "branch=%s&file=%s" % (urllib.parse.quote(branch), urllib.parse.quote(file))


def probe_failed(base, url):
    return "Failed to find file on mirror '%s', url: '%s', skipping mirror\n" % (base, url)


def download_failed(file, base, url):
    return ("Failed to download file '%s' from mirror '%s', url: '%s', skipping mirror\n"
            % (file, base, url))


class E2ETest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.host = CgiHost(PROGRAM).start()
        cls.addClassCleanup(cls.host.stop)

    def setUp(self):
        self.log = RequestLog()
        self.scratch = "/tmp/e2e/" + self.id().rsplit(".", 1)[-1]
        os.makedirs(self.scratch)
        self.addCleanup(shutil.rmtree, self.scratch)
        self.addCleanup(autoupdater.remove)
        self.addCleanup(self._remove_lock)

    @staticmethod
    def _remove_lock():
        if os.path.isdir(LOCK) and not os.path.islink(LOCK):
            os.rmdir(LOCK)
        elif os.path.lexists(LOCK):  # a dangling symlink too
            os.unlink(LOCK)

    def static(self, files, name="static"):
        """A static mirror serving `files` ({relative path: bytes})."""
        root = os.path.join(self.scratch, name)
        os.makedirs(root)
        for rel, data in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        server = static_mirror(root, self.log, name)
        self.addCleanup(server.stop)
        return server

    def scripted(self, handler, name="scripted"):
        server = scripted_mirror(handler, self.log, name)
        self.addCleanup(server.stop)
        return server

    def mirrors(self, *bases, branch="stable"):
        autoupdater.write({branch: list(bases)})

    def direct(self, query_string):
        """Runs the program without the web server, for what lighttpd hides:
        an unset QUERY_STRING, and standard output byte for byte."""
        env = dict(os.environ)
        env.pop("QUERY_STRING", None)
        if query_string is not None:
            env["QUERY_STRING"] = query_string
        return subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
