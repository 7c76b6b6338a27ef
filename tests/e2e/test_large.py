"""A large file goes through unchanged."""
import hashlib
import os

from e2e_case import E2ETest, query

SIZE = 64 << 20


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class LargeFileTest(E2ETest):
    def test_64_mib_file_is_relayed_byte_identical(self):
        mirror = self.static({})
        source = os.path.join(self.scratch, "static", "big.bin")
        with open(source, "wb") as f:
            for _ in range(SIZE >> 20):
                f.write(os.urandom(1 << 20))
        self.mirrors(mirror.base())
        received = os.path.join(self.scratch, "received.bin")
        got = self.host.request(query("big.bin"), body_path=received, timeout=240)
        self.assertEqual((got.exit_status, got.stderr, got.http_status), (0, b"", 200))
        self.assertEqual(os.path.getsize(received), SIZE)
        self.assertEqual(sha256_of(received), sha256_of(source))
        self.assertEqual(self.log.paths(), ["/big.bin"] * 2)

