"""Which mirrors are asked, with which URL, and what is made of their answers."""
import threading
import time

from e2e_case import E2ETest, download_failed, probe_failed, query
from mirrors import closed_port

UA = "JELK proxy"


def echo_path(request):
    """Answers every request with its own path as the body."""
    request.respond(200, request.path.encode("latin-1"), [("Content-Type", "text/plain")])


class MirrorTest(E2ETest):
    def test_good_mirror_is_probed_then_downloaded(self):
        good = self.static({"dir/f.bin": b"the file"})
        self.mirrors(good.base())
        got = self.host.request(query("dir/f.bin"))
        self.assertEqual((got.exit_status, got.stderr, got.http_status, got.body),
                         (0, b"", 200, b"the file"))
        self.assertEqual(got.headers.get("content-length"), "8")
        self.assertEqual([(m, method, p, h.get("User-Agent")) for m, method, p, h in self.log.entries()],
                         [("static", "GET", "/dir/f.bin", UA)] * 2)

    def test_falls_back_over_a_dead_and_a_404_mirror(self):
        dead = "http://127.0.0.1:%d" % closed_port()
        empty = self.static({}, name="empty")
        good = self.static({"f.bin": b"from the good one"}, name="good")
        failures = {dead: probe_failed(dead, dead + "/f.bin"),
                    empty.base(): probe_failed(empty.base(), empty.base() + "/f.bin")}

        self.mirrors(dead, empty.base())
        got = self.host.request(query("f.bin"))
        self.assertEqual(got.exit_status, 0)
        self.assertEqual(sorted(got.stderr_lines()), sorted(failures.values()))
        self.assertNotEqual(got.http_status, 200)  # nothing written
        self.assertEqual(self.log.paths("empty"), ["/f.bin"])  # no download after a failed probe

        self.mirrors(dead, empty.base(), good.base())
        for _ in range(3):
            asked_before = len(self.log.paths("empty"))
            got = self.host.request(query("f.bin"))
            self.assertEqual((got.exit_status, got.body), (0, b"from the good one"))
            lines = got.stderr_lines()
            # The order is random: whatever came before the good mirror failed once.
            self.assertLessEqual(set(lines), set(failures.values()))
            self.assertEqual(len(lines), len(set(lines)))
            asked = len(self.log.paths("empty")) > asked_before
            self.assertEqual(failures[empty.base()] in lines, asked)
            self.assertEqual(self.log.paths("good")[-2:], ["/f.bin"] * 2)

    def test_any_status_but_200_fails_the_probe(self):
        for status in (206, 204, 304, 403, 500):
            with self.subTest(status=status):
                mirror = self.scripted(lambda r: r.respond(status, b"not this"), str(status))
                self.mirrors(mirror.base())
                got = self.host.request(query("f"))
                self.assertEqual((got.exit_status, got.stderr.decode()),
                                 (0, probe_failed(mirror.base(), mirror.base() + "/f")))
                self.assertNotEqual(got.http_status, 200)
                self.assertEqual(self.log.paths(str(status)), ["/f"])

    def test_content_type_is_relayed(self):
        cases = [
            ("Content-Type", "application/x-tar"),
            ("content-type", "text/plain; charset=utf-8"),
            ("CONTENT-TYPE", "application/octet-stream"),
            ("Content-Type", "text/plain;\tcharset=utf-8"),
        ]
        for name, value in cases:
            with self.subTest(header=name):
                mirror = self.scripted(lambda r: r.respond(200, b"body", [(name, value)]), name)
                self.mirrors(mirror.base())
                got = self.host.request(query("f"))
                self.assertEqual((got.exit_status, got.stderr, got.body), (0, b"", b"body"))
                self.assertEqual(got.headers.get("content-type"), value)

    def test_control_bytes_in_the_content_type_add_no_line(self):
        forged = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\rStatus: 302 Found\r"
                  b"Location: http://elsewhere/\r\nContent-Length: 6\r\n\r\nforged")
        forger = self.scripted(lambda r: r.send(forged), "forger")
        good = self.static({"f": b"genuine"}, name="good")
        refused = probe_failed(forger.base(), forger.base() + "/f")
        self.mirrors(forger.base(), good.base())
        # The order is random, and the same within one second: until the
        # forger has had its turn.
        deadline = time.monotonic() + 30
        while True:
            got = self.host.request(query("f"))
            # The client here refuses the response; the next mirror serves.
            self.assertEqual((got.exit_status, got.http_status, got.body), (0, 200, b"genuine"))
            self.assertIn(got.stderr.decode(), ("", refused))
            self.assertEqual((got.headers.get("status"), got.headers.get("location")), (None, None))
            if got.stderr or time.monotonic() > deadline:
                break
            time.sleep(0.25)
        self.assertEqual(got.stderr.decode(), refused)

    def test_response_framings_are_relayed(self):
        hang_up = threading.Event()
        self.addCleanup(hang_up.set)

        def kept_open(request):  # the length, not the close, ends the body
            request.send(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept")
            hang_up.wait(60)

        def relative_redirect(request):
            if request.path == "/f":
                request.respond(302, headers=[("Location", "/moved/f")])
            else:
                request.respond(200, b"moved")

        cases = [
            (lambda r: r.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"), b"hello world"),
            (lambda r: r.send(b"HTTP/1.1 200 OK\r\n\r\nuntil the close"), b"until the close"),
            (lambda r: r.send(b"HTTP/1.0 200 OK\r\n\r\nold style"), b"old style"),
            (lambda r: r.respond(200, b""), b""),
            (kept_open, b"kept"),
            (relative_redirect, b"moved"),
        ]
        for i, (handler, body) in enumerate(cases):
            with self.subTest(case=i):
                mirror = self.scripted(handler, str(i))
                self.mirrors(mirror.base())
                got = self.host.request(query("f"))
                self.assertEqual((got.exit_status, got.stderr, got.http_status, got.body),
                                 (0, b"", 200, body))

    def test_no_content_type_gives_a_bare_header_block(self):
        mirror = self.scripted(lambda r: r.respond(200, b"untyped"))
        self.mirrors(mirror.base())
        got = self.host.request(query("f"))
        self.assertEqual((got.exit_status, got.stderr, got.http_status, got.body),
                         (0, b"", 200, b"untyped"))
        self.assertNotIn("content-type", got.headers)
        self.assertEqual(self.direct(query("f")).stdout, b"Content-Length: 7\r\n\r\nuntyped")

    def test_redirects_are_counted_across_probe_and_download(self):
        def hops(request):
            _, left, rest = request.path.split("/", 2)
            if int(left) == 0:
                request.respond(200, b"arrived")
            else:
                location = "%s/%d/%s" % (server.base(), int(left) - 1, rest)
                request.respond(302, headers=[("Location", location)])

        server = self.scripted(hops, "hops")
        # (redirects before the file, body, failure line, requests to the mirror)
        cases = [
            (5, b"arrived", None, 12),        # 5 + 5: the whole allowance
            (6, b"", download_failed, 12),    # probe 6, download stopped after 4 more
            (10, b"", download_failed, 12),   # probe 10, download's first redirect refused
            (11, b"", probe_failed, 11),      # the probe alone exceeds it
        ]
        for count, body, failure, requests in cases:
            with self.subTest(redirects=count):
                before = len(self.log.entries())
                base = server.base("/%d" % count)
                url = base + "/f"
                self.mirrors(base)
                got = self.host.request(query("f"))
                expected = "" if failure is None else (
                    failure("f", base, url) if failure is download_failed else failure(base, url))
                self.assertEqual((got.exit_status, got.stderr.decode()), (0, expected))
                self.assertEqual(got.body if got.http_status == 200 else b"", body)
                self.assertEqual(len(self.log.entries()) - before, requests)

    def test_url_length_limit_applies_to_the_escaped_url(self):
        echo = self.scripted(echo_path, "echo")
        for length, control in ((255, False), (256, False), (255, True), (256, True)):
            with self.subTest(length=length, control=control):
                base = echo.base("/" + "b" * 10)
                tail = "%01" if control else "x"  # one byte in the file, one or three in the URL
                file_len = length - len(base) - 1 - len(tail)
                file = "f" * file_len + ("\x01" if control else "x")
                url = base + "/" + "f" * file_len + tail
                self.assertEqual(len(url), length)
                self.mirrors(base)
                before = len(self.log.entries())
                got = self.host.request(query(file))
                self.assertEqual(got.exit_status, 0)
                if length == 255:
                    self.assertEqual((got.stderr, got.body), (b"", url[len(echo.base()):].encode()))
                else:
                    self.assertEqual(got.stderr.decode(),
                                     "Skipping mirror '%s' with overly long file URL\n" % base)
                    self.assertEqual(len(self.log.entries()), before)

    def test_control_bytes_reach_the_mirror_escaped(self):
        echo = self.scripted(echo_path, "echo")
        cases = [
            ("", "a%0D%0Ab", "/a%0D%0Ab"),
            ("", "x+y", "/x%20y"),
            ("", "%01%1F%20%7F", "/%01%1F%20%7F"),
            ("", "%21%7E%80", "/!~\x80"),  # outside the escaped range: raw
            ("/m/", "/lead", "/m///lead"),      # joined with one "/", nothing merged
        ]
        for base_path, file, path in cases:
            with self.subTest(file=file):
                self.mirrors(echo.base(base_path))
                got = self.host.request("branch=stable&file=" + file)
                self.assertEqual((got.exit_status, got.stderr), (0, b""))
                self.assertEqual(self.log.paths("echo")[-2:], [path] * 2)
                self.assertEqual(got.body, path.encode("latin-1"))

