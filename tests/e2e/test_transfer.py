"""Downloads that break: before any output (fall back) and after it (stop)."""
import threading
import time

from e2e_case import E2ETest, download_failed, query
from mirrors import RequestLog

PARTIAL = "Partial response sent, not trying further mirrors\n"


class TransferTest(E2ETest):
    def two_mirrors(self, download):
        """Two mirrors sharing one script: every probe succeeds, and the nth
        download request across both is answered by download(n, request)."""
        downloads = []
        lock = threading.Lock()

        def handler_of(name):
            def handler(request):
                if len(self.log.entries(name)) % 2 == 1:  # probe and download alternate
                    request.respond(200, b"probe answer", [("Content-Type", "text/plain")])
                    return
                with lock:
                    downloads.append(request.path)
                    n = len(downloads)
                download(n, request)
            return handler

        mirrors = {name: self.scripted(handler_of(name), name) for name in ("m1", "m2")}
        self.mirrors(mirrors["m1"].base(), mirrors["m2"].base())
        return mirrors

    def test_failure_after_output_keeps_it_and_stops(self):
        body = bytes(range(256)) * 40
        typed = b"HTTP/1.1 200 OK\r\nContent-Type: application/x-tar\r\n"
        # (response, the length curl is given, curl's exit: 18 for a body
        # short of that length)
        cuts = {
            "short of its length": (typed + b"Content-Length: %d\r\n\r\n" % len(body) + body[:3000],
                                    str(len(body)), 18),
            "inside a chunk": (typed + b"Transfer-Encoding: chunked\r\n\r\n"
                               + b"%x\r\n" % len(body) + body[:3000], None, 0),
        }
        for cut, (response, length, curl_exit) in cuts.items():
            with self.subTest(cut=cut):
                self.log = RequestLog()
                mirrors = self.two_mirrors(lambda n, request: request.send(response))
                got = self.host.request(query("fw.bin"), curl_exit=curl_exit)
                used = self.log.entries()[0][0]
                base = mirrors[used].base()
                self.assertEqual(got.exit_status, 0)
                self.assertEqual(got.stderr_lines(),
                                 [download_failed("fw.bin", base, base + "/fw.bin"), PARTIAL])
                self.assertEqual((got.http_status, got.headers.get("content-type"), got.body),
                                 (200, "application/x-tar", body[:3000]))
                self.assertEqual(got.headers.get("content-length"), length)
                # Not a request to the other mirror, not even a probe.
                self.assertEqual([(m, p) for m, _, p, _ in self.log.entries()],
                                 [(used, "/fw.bin")] * 2)

    def test_failure_before_output_falls_back(self):
        def first_refused(n, request):
            if n == 1:
                request.respond(404, b"not here after all", [("Content-Type", "text/html")])
            else:
                request.respond(200, b"the real file", [("Content-Type", "application/x-tar")])

        mirrors = self.two_mirrors(first_refused)
        got = self.host.request(query("fw.bin"))
        order = [m for m, _, _, _ in self.log.entries()]
        self.assertEqual(len(order), 4)
        first, second = order[0], order[2]
        self.assertEqual(order, [first, first, second, second])
        self.assertNotEqual(first, second)
        base = mirrors[first].base()
        self.assertEqual((got.exit_status, got.stderr_lines()),
                         (0, [download_failed("fw.bin", base, base + "/fw.bin")]))
        self.assertEqual((got.http_status, got.headers.get("content-type"), got.body),
                         (200, "application/x-tar", b"the real file"))

    def test_body_that_only_the_close_ends_is_complete(self):
        body = bytes(range(256)) * 800
        head = b"HTTP/1.1 200 OK\r\nContent-Type: application/x-tar\r\n\r\n"

        def in_pieces(request):
            request.send(head)
            for at in range(0, len(body), 16384):
                time.sleep(0.005)
                request.send(body[at:at + 16384])

        mirror = self.scripted(in_pieces)
        self.mirrors(mirror.base())
        got = self.host.request(query("fw.bin"))
        self.assertEqual((got.exit_status, got.stderr, got.http_status), (0, b"", 200))
        self.assertEqual((got.headers.get("content-type"), len(got.body)), ("application/x-tar", len(body)))
        self.assertEqual(got.body, body)
        self.assertEqual(self.log.paths(), ["/fw.bin"] * 2)

    def test_file_in_the_failure_line_is_shown_escaped(self):
        def download_refused(request):
            if len(self.log.entries()) % 2 == 1:  # the probe
                request.respond(200, b"probe answer")
            else:
                request.respond(404, b"gone")

        mirror = self.scripted(download_refused)
        self.mirrors(mirror.base())
        escaped = "x%0APartial%20response%20sent"
        got = self.host.request("branch=stable&file=" + escaped)
        base = mirror.base()
        self.assertEqual((got.exit_status, got.stderr_lines()),
                         (0, [download_failed(escaped, base, base + "/" + escaped)]))
        self.assertNotEqual(got.http_status, 200)
