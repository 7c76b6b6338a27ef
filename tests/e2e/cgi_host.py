"""lighttpd on 127.0.0.1 running the program under mod_cgi, asked with curl."""
import itertools
import os
import subprocess
import time

import lighttpd

# lighttpd passes neither the CGI program's exit status nor its standard error
# per request to anyone, so the program runs under this wrapper, which files
# both under the run's id. Standard output is not touched: it is the response.
# lighttpd sends SIGTERM to its CGI once it has all it will send (a HEAD
# answer); the trap keeps the wrapper until the program ends, and the program
# gets the default action back at exec.
_WRAPPER = """#!/bin/sh
trap : TERM
run="${HTTP_X_JELK_RUN:-$$}"
printf '%%s\\n%%s\\n' "$REQUEST_METHOD" "$QUERY_STRING" >"%(runs)s/$run.request"
%(prefix)s"%(program)s" 2>"%(runs)s/$run.stderr"
echo $? >"%(runs)s/$run.tmp"
mv "%(runs)s/$run.tmp" "%(runs)s/$run.status"
"""

_CONFIG = """server.modules = ( "mod_cgi" )
server.document-root = "%(www)s"
server.bind = "127.0.0.1"
server.port = %(port)d
server.errorlog = "%(dir)s/error.log"
server.upload-dirs = ( "%(dir)s" )
# Pass the program's output on as it comes, as on the device.
server.stream-response-body = 2
# Control bytes in the query (%%0D%%0A) must reach the program, as they do on
# the device; lighttpd refuses them by default.
server.http-parseopts = ( "url-ctrls-reject" => "disable" )
$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ( "" => "" ) }
"""


class Exchange:
    """One request through the host: what curl got and what the program did."""

    def __init__(self, run, http_status, headers, body, exit_status, stderr, seen):
        self.run = run                  # the run's id in the host's records
        self.http_status = http_status
        self.headers = headers          # {lower-case name: value}
        self.body = body
        self.exit_status = exit_status  # as the parent shell saw it
        self.stderr = stderr
        self.seen = seen                # (REQUEST_METHOD, QUERY_STRING) given to the program

    def stderr_lines(self):
        return self.stderr.decode("latin-1").splitlines(keepends=True)


class CgiHost:
    _ids = itertools.count(1)

    def __init__(self, program, workdir="/tmp/e2e/host", prefix=""):
        """`prefix`: shell words put before the program in the wrapper (a
        measuring tool, for instance)."""
        self.program = program
        self.dir = workdir
        self.runs = os.path.join(workdir, "runs")
        self.prefix = prefix + " " if prefix else ""
        self.port = None
        self._proc = None

    def start(self):
        os.makedirs(os.path.join(self.dir, "www", "cgi-bin"), exist_ok=True)
        os.makedirs(self.runs, exist_ok=True)
        wrapper = os.path.join(self.dir, "www", "cgi-bin", "jelk-proxy")
        with open(wrapper, "w") as f:
            f.write(_WRAPPER % {"runs": self.runs, "program": self.program, "prefix": self.prefix})
        os.chmod(wrapper, 0o755)
        www = os.path.join(self.dir, "www")
        self._proc, self.port = lighttpd.start(
            self.dir, "cgi-host", lambda port: _CONFIG % {"www": www, "dir": self.dir, "port": port})
        return self

    def stop(self):
        if self._proc:
            lighttpd.stop(self._proc)
            self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def url(self, query):
        return "http://127.0.0.1:%d/cgi-bin/jelk-proxy%s" % (
            self.port, "" if query is None else "?" + query)

    def request(self, query, method="GET", data=None, timeout=120, body_path=None, curl_exit=0):
        """Asks for the program's response; `query` None sends no query
        string at all. `body_path` keeps the body in a file (large bodies).
        `curl_exit`: the status curl must exit with (18: a body short of its
        length)."""
        run = "r%d" % next(self._ids)
        head = os.path.join(self.runs, run + ".head")
        body = body_path or os.path.join(self.runs, run + ".body")
        cmd = ["curl", "-sS", "--globoff", "--max-time", str(timeout),
               "-D", head, "-w", "%{http_code}", "-H", "X-Jelk-Run: " + run]
        if method == "HEAD":
            cmd.append("--head")  # curl then writes the header to -o as well
            body = os.devnull
        elif data is not None:
            cmd += ["-X", method, "--data-binary", "@-"]
        elif method != "GET":
            cmd += ["-X", method]
        cmd += ["-o", body]
        done = subprocess.run(cmd + [self.url(query)], input=data, capture_output=True,
                              timeout=timeout + 10)
        if done.returncode != curl_exit:
            raise AssertionError("curl exited with %d, not %d: %s"
                                 % (done.returncode, curl_exit, done.stderr.decode("latin-1")))
        exit_status, stderr, seen = self.run_record(run)
        headers = self._headers(head)
        payload = b""
        if body_path is None and os.path.exists(body):
            with open(body, "rb") as f:
                payload = f.read()
        return Exchange(run, int(done.stdout), headers, payload, exit_status, stderr, seen)

    @staticmethod
    def _headers(path):
        with open(path, "rb") as f:
            blocks = f.read().decode("latin-1").strip().split("\r\n\r\n")
        lines = blocks[-1].split("\r\n")[1:]  # the final response, without its status line
        return {k.lower(): v for k, v in (l.split(": ", 1) for l in lines if ": " in l)}

    def run_record(self, run, timeout=60):
        """(exit status, standard error, (method, query)) of one run."""
        status = os.path.join(self.runs, run + ".status")
        deadline = time.monotonic() + timeout
        while not os.path.exists(status):
            if time.monotonic() > deadline:
                raise TimeoutError("no exit status recorded for run " + run)
            time.sleep(0.02)
        with open(status) as f:
            exit_status = int(f.read())
        with open(os.path.join(self.runs, run + ".stderr"), "rb") as f:
            stderr = f.read()
        with open(os.path.join(self.runs, run + ".request")) as f:
            seen = tuple(f.read().split("\n")[:2])
        return exit_status, stderr, seen
