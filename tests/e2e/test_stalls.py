"""A mirror that stops answering is given up by the client's time-out."""
import threading
import time

from e2e_case import E2ETest, download_failed, probe_failed, query

PARTIAL = "Partial response sent, not trying further mirrors\n"
TIME_OUT = 10  # seconds, the program's client time-out


class StallTest(E2ETest):
    def test_stalled_mirror_is_given_up(self):
        body = b"x" * 5000
        head = ("HTTP/1.1 200 OK\r\nContent-Type: application/x-tar\r\n"
                "Content-Length: %d\r\n\r\n" % len(body)).encode()
        hang_up = threading.Event()
        self.addCleanup(hang_up.set)

        def silent(request):
            hang_up.wait(120)

        def stalls_mid_body(request):
            if len(self.log.entries("stalls_mid_body")) % 2 == 1:  # the probe
                request.send(head)
            else:
                request.send(head + body[:1200])
                hang_up.wait(120)

        # (handler, failure line of mirror base and URL, expected body, curl's
        # exit: 18 for a body short of the length it was given)
        cases = [
            (silent, probe_failed, None, 0),
            (stalls_mid_body,
             lambda base, url: download_failed("f", base, url) + PARTIAL, body[:1200], 18),
        ]
        for handler, failure, expected, curl_exit in cases:
            with self.subTest(handler=handler.__name__):
                mirror = self.scripted(handler, handler.__name__)
                self.mirrors(mirror.base())
                started = time.monotonic()
                got = self.host.request(query("f"), curl_exit=curl_exit)
                elapsed = time.monotonic() - started
                self.assertEqual((got.exit_status, got.stderr.decode()),
                                 (0, failure(mirror.base(), mirror.base() + "/f")))
                if expected is not None:
                    self.assertEqual((got.http_status, got.body), (200, expected))
                # Not before the time-out; well before any other limit.
                self.assertGreaterEqual(elapsed, TIME_OUT - 1)
                self.assertLess(elapsed, 6 * TIME_OUT)
