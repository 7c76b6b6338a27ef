"""Overlapping requests: one works, the others are turned away at once."""
import threading

from e2e_case import E2ETest, query

OTHERS = 4


class ConcurrencyTest(E2ETest):
    def test_overlapping_requests_get_503_while_one_works(self):
        body = b"".join(b"line %05d\n" % i for i in range(4000))
        downloading = threading.Event()
        release = threading.Event()

        def trickle(request):
            head = "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
            if len(self.log.entries()) == 1:  # the probe
                request.send(head.encode())
                return
            request.send(head.encode() + body[:1000])
            downloading.set()
            release.wait(120)
            for at in range(1000, len(body), 4096):
                request.send(body[at:at + 4096])

        self.mirrors(self.scripted(trickle).base())
        results = {}

        def ask(key):
            results[key] = self.host.request(query("slow.bin"))

        worker = threading.Thread(target=ask, args=("working",))
        worker.start()
        try:
            self.assertTrue(downloading.wait(60), "the first request never reached the mirror")
            others = [threading.Thread(target=ask, args=(i,)) for i in range(OTHERS)]
            for t in others:
                t.start()
            for t in others:
                t.join(120)
            # All turned away while the first one still holds its download.
            self.assertFalse(release.is_set())
            self.assertEqual(sorted(k for k in results if k != "working"), list(range(OTHERS)))
        finally:
            release.set()
            worker.join(120)

        for i in range(OTHERS):
            got = results[i]
            self.assertEqual((got.exit_status, got.stderr, got.http_status),
                             (247, b"Failed to acquire lock, exiting\n", 500))
        got = results["working"]
        self.assertEqual((got.exit_status, got.stderr, got.http_status, got.body),
                         (0, b"", 200, body))
        self.assertEqual(len(self.log.entries()), 2)

