#!/usr/bin/python3
"""Figures of the program under lighttpd against one plain curl fetch from
the same mirror (lighttpd serving files on 127.0.0.1). Prints, asserts nothing.

usage: relay_bench.py PROGRAM [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e"))

import autoupdater  # noqa: E402
import lighttpd  # noqa: E402
import sandbox  # noqa: E402
from cgi_host import CgiHost  # noqa: E402

WORK = "/tmp/bench"
MIRROR_CONFIG = """server.document-root = "%(root)s"
server.bind = "127.0.0.1"
server.port = %(port)d
server.errorlog = "%(dir)s/mirror-error.log"
"""
REFERENCE_CGI = """#!/bin/sh
printf '\\r\\n'
exec curl -sS "$QUERY_STRING"
"""
LARGE = 64 << 20
SMALL = 1 << 10


def wall_time(url):
    """Seconds for one whole curl run fetching `url`, and the bytes it got."""
    start = time.perf_counter()
    out = subprocess.run(["curl", "-sS", "--fail", "-o", os.devnull, "-w", "%{size_download}", url],
                         stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - start, int(out)


def median_time(url, runs, size):
    times = []
    for _ in range(runs):
        seconds, got = wall_time(url)
        if got != size:
            sys.exit("%s: got %d bytes, not %d" % (url, got, size))
        times.append(seconds)
    return statistics.median(times)


def peak_rss_kib(host, query, runs=3):
    """The program's largest maximum resident set size over a few runs."""
    peaks = []
    for _ in range(runs):
        got = host.request(query, body_path=os.devnull)
        if got.exit_status != 0 or got.stderr:
            sys.exit("measured run failed: %d %r" % (got.exit_status, got.stderr))
        with open(os.path.join(host.runs, got.run + ".maxrss")) as f:
            peaks.append(int(f.read().split()[-1]))
    return max(peaks)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    program = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 21
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("needs GNU time (/usr/bin/time, Debian package 'time')")
    sandbox.enter(keep=[program])

    root = WORK + "/mirror"
    os.makedirs(root)
    with open(root + "/large.bin", "wb") as f:
        for _ in range(LARGE >> 20):
            f.write(os.urandom(1 << 20))
    with open(root + "/small.bin", "wb") as f:
        f.write(os.urandom(SMALL))

    mirror, port = lighttpd.start(WORK, "mirror", lambda p: MIRROR_CONFIG % {
        "root": root, "port": p, "dir": WORK})
    plain = CgiHost(program, WORK + "/host").start()
    # The same host with curl as its CGI program: what the host alone costs.
    reference_cgi = WORK + "/curl-cgi"
    with open(reference_cgi, "w") as f:
        f.write(REFERENCE_CGI)
    os.chmod(reference_cgi, 0o755)
    reference = CgiHost(reference_cgi, WORK + "/reference").start()
    measured = CgiHost(program, WORK + "/measured",
                       prefix='/usr/bin/time -f %%M -o "%s/measured/runs/$run.maxrss"' % WORK).start()
    try:
        base = "http://127.0.0.1:%d" % port
        autoupdater.write({"bench": [base]})
        relay = lambda name: plain.url("branch=bench&file=" + name)  # noqa: E731
        curl_cgi = lambda name: reference.url(base + "/" + name)  # noqa: E731

        large_runs = max(3, runs // 4)
        direct_large = median_time(base + "/large.bin", large_runs, LARGE)
        relay_large = median_time(relay("large.bin"), large_runs, LARGE)
        curl_cgi_large = median_time(curl_cgi("large.bin"), large_runs, LARGE)
        direct_small = median_time(base + "/small.bin", runs, SMALL)
        relay_small = median_time(relay("small.bin"), runs, SMALL)
        curl_cgi_small = median_time(curl_cgi("small.bin"), runs, SMALL)
        rss_small = peak_rss_kib(measured, "branch=bench&file=small.bin")
        rss_large = peak_rss_kib(measured, "branch=bench&file=large.bin")
    finally:
        measured.stop()
        reference.stop()
        plain.stop()
        lighttpd.stop(mirror)

    mib = 1 << 20
    print("64 MiB, median of %d: curl from the mirror %.0f MiB/s, through the program %.0f MiB/s;"
          " throughput ratio %.2f (aim >= 0.8)"
          % (large_runs, LARGE / mib / direct_large, LARGE / mib / relay_large,
             direct_large / relay_large))
    print("1 KiB, median of %d: curl from the mirror %.1f ms, through the program (probe and"
          " download) %.1f ms; wall time ratio %.2f (aim <= 1)"
          % (runs, direct_small * 1e3, relay_small * 1e3, relay_small / direct_small))
    print("for scale, curl as the CGI program of the same host: 64 MiB %.0f MiB/s (ratio %.2f),"
          " 1 KiB %.1f ms (ratio %.2f)"
          % (LARGE / mib / curl_cgi_large, direct_large / curl_cgi_large,
             curl_cgi_small * 1e3, curl_cgi_small / direct_small))
    print("peak resident memory of the program: 1 KiB %.2f MiB, 64 MiB %.2f MiB (aim < 2 MiB)"
          % (rss_small / 1024, rss_large / 1024))


main()
