"""The request method plays no part: GET, HEAD and POST get the same run."""

from e2e_case import E2ETest, query


class MethodTest(E2ETest):
    def test_get_head_and_post_are_answered_alike(self):
        mirror = self.scripted(
            lambda r: r.respond(200, b"same for all", [("Content-Type", "application/x-tar")]))
        self.mirrors(mirror.base())
        q = query("f.bin")
        answers = {}
        for method, data in (("GET", None), ("HEAD", None),
                             ("POST", b"branch=other&file=elsewhere"), ("POST", b"")):
            with self.subTest(method=method, data=data):
                before = len(self.log.entries())
                got = self.host.request(q, method=method, data=data)
                self.assertEqual((got.exit_status, got.stderr, got.seen), (0, b"", (method, q)))
                self.assertEqual([(m, p) for _, m, p, _ in self.log.entries()[before:]],
                                 [("GET", "/f.bin")] * 2)
                answers[method, data] = (got.http_status, got.headers.get("content-type"),
                                         got.body)
        self.assertEqual(answers["GET", None], (200, "application/x-tar", b"same for all"))
        self.assertEqual(answers["HEAD", None], (200, "application/x-tar", b""))
        self.assertEqual(answers["POST", b""], answers["GET", None])
        self.assertEqual(answers["POST", b"branch=other&file=elsewhere"], answers["GET", None])

