#!/usr/bin/python3
"""Shows the program doing its job: a request through lighttpd, relayed from a
mirror on 127.0.0.1, and what every side printed. Run by tests/demo.

usage: demo_main_job.py PROGRAM
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import autoupdater  # noqa: E402
import sandbox  # noqa: E402
from cgi_host import CgiHost  # noqa: E402
from mirrors import RequestLog, closed_port, static_mirror  # noqa: E402

IMAGE = b"".join(b"jelk demo firmware, block %02d\n" % i for i in range(8))


def section(title):
    print("\n=== %s" % title, flush=True)  # before what curl prints


def show_request(host, query, run, note=""):
    """curl's view (response header and body), then the program's."""
    section("curl -i '%s'%s" % (host.url(query), note))
    subprocess.run(["curl", "-sS", "-i", "-H", "X-Jelk-Run: " + run, host.url(query)], check=True)
    exit_status, stderr, _ = host.run_record(run)
    section("the program's standard error")
    sys.stdout.write(stderr.decode("latin-1") or "(nothing)\n")
    print("exit status seen by the web server: %d" % exit_status)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    program = os.path.realpath(sys.argv[1])
    sandbox.enter(keep=[program])

    root = "/tmp/demo/mirror"
    os.makedirs(root + "/stable")
    with open(root + "/stable/sysupgrade.bin", "wb") as f:
        f.write(IMAGE)
    log = RequestLog()
    dead = "http://127.0.0.1:%d/firmware" % closed_port()
    with static_mirror(root, log, "mirror") as mirror, CgiHost(program, "/tmp/demo/host") as host:
        autoupdater.write({"stable": [dead, mirror.base("/stable")]})
        section(autoupdater.PATH + " (the first mirror is down; the order is random)")
        with open(autoupdater.PATH) as f:
            sys.stdout.write(f.read())

        show_request(host, "branch=stable&file=sysupgrade.bin", "fetch")
        show_request(host, "branch=stable", "no-file",
                     " (no file: the program writes nothing, lighttpd answers 500)")

        section("the mirror's request log")
        for _, method, path, headers in log.entries():
            print("%s %s  (User-Agent: %s)" % (method, path, headers.get("User-Agent")))
    print()


main()
