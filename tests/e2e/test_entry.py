"""Exit statuses, the query string and the single-instance lock."""
import fcntl
import os
import stat
import threading

from e2e_case import LOCK, E2ETest, query

NO_QUERY = "No query string found\n"
NO_BRANCH = "Failed to get param 'branch' from query string\n"
NO_FILE = "Failed to get param 'file' from query string\n"
LOCK_HELD = "Failed to acquire lock, exiting\n"
LOCK_NOT_OPENED = "Failed to open lockfile, continuing without lock!\n"

# lighttpd's own answer to a CGI program that wrote nothing at all.
EMPTY_CGI_OUTPUT = 500


class EntryTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.mirror = self.static({"f.bin": b"payload"})
        self.mirrors(self.mirror.base())

    def assert_refused(self, query_string, exit_status, message):
        """Through lighttpd and run directly: the status the parent sees, the
        one line, and not a byte on standard output."""
        if query_string is not None:  # lighttpd always sets QUERY_STRING
            got = self.host.request(query_string)
            self.assertEqual((got.exit_status, got.stderr.decode()), (exit_status, message))
            self.assertEqual(got.http_status, EMPTY_CGI_OUTPUT)
        direct = self.direct(query_string)
        self.assertEqual((direct.returncode, direct.stderr.decode(), direct.stdout),
                         (exit_status, message, b""))

    def test_missing_query_string_or_parameter_is_400(self):
        cases = [
            (None, NO_QUERY),
            ("", NO_BRANCH),
            ("file=f.bin", NO_BRANCH),
            ("branch=stable", NO_FILE),
            ("branch=stable&filename=f.bin", NO_FILE),
            ("other=1", NO_BRANCH),  # both missing: only the first is named
        ]
        for query_string, message in cases:
            with self.subTest(query=query_string):
                self.assert_refused(query_string, 144, message)
        self.assertEqual(self.log.entries(), [])

    def test_request_without_query_through_the_host(self):
        got = self.host.request(None)
        self.assertEqual((got.exit_status, got.stderr.decode(), got.seen[1]), (144, NO_BRANCH, ""))

    def test_lock_held_elsewhere_is_503_before_the_query_is_read(self):
        fd = os.open(LOCK, os.O_RDONLY | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for query_string in (query("f.bin"), "", None):
                with self.subTest(query=query_string):
                    self.assert_refused(query_string, 247, LOCK_HELD)
            self.assertEqual(self.log.entries(), [])
        finally:
            os.close(fd)
        got = self.host.request(query("f.bin"))
        self.assertEqual((got.exit_status, got.stderr, got.body), (0, b"", b"payload"))

    def test_lock_file_is_created_and_kept(self):
        self.assertFalse(os.path.exists(LOCK))
        got = self.host.request(query("f.bin"))
        self.assertEqual((got.exit_status, got.stderr, got.body), (0, b"", b"payload"))
        self.assertTrue(os.path.isfile(LOCK))

    def test_directory_in_place_of_the_lock_file_runs_unlocked(self):
        os.mkdir(LOCK)
        got = self.host.request(query("f.bin"))
        self.assertEqual((got.exit_status, got.stderr.decode(), got.http_status, got.body),
                         (0, LOCK_NOT_OPENED, 200, b"payload"))
        self.assertTrue(os.path.isdir(LOCK))

    def test_unknown_branch_still_exits_0(self):
        got = self.host.request(query("f.bin", branch="nightly"))
        self.assertEqual((got.exit_status, got.stderr.decode()),
                         (0, "Failed to get mirrorlist: No such file or directory(-2)\n"))
        self.assertEqual(got.http_status, EMPTY_CGI_OUTPUT)
        self.assertEqual(self.log.entries(), [])

    def test_fifo_in_place_of_the_lock_file_is_locked_without_waiting(self):
        os.mkfifo(LOCK)
        got = self.host.request(query("f.bin"), timeout=30)
        self.assertEqual((got.exit_status, got.stderr, got.body), (0, b"", b"payload"))

        # It still keeps a second run out while the first works.
        downloading = threading.Event()
        release = threading.Event()

        def held(request):
            if len(self.log.entries("held")) % 2 == 1:  # the probe
                request.respond(200)
                return
            request.send(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")
            downloading.set()
            release.wait(60)
            request.send(b"held")

        self.mirrors(self.scripted(held, "held").base())
        results = {}
        first = threading.Thread(target=lambda: results.update(first=self.host.request(query("f.bin"))))
        first.start()
        try:
            self.assertTrue(downloading.wait(30), "the first run never reached the mirror")
            second = self.host.request(query("f.bin"), timeout=30)
            self.assertEqual((second.exit_status, second.stderr.decode()), (247, LOCK_HELD))
        finally:
            release.set()
            first.join(60)
        self.assertEqual((results["first"].exit_status, results["first"].body), (0, b"held"))
        self.assertTrue(stat.S_ISFIFO(os.lstat(LOCK).st_mode))

    def test_symlink_in_place_of_the_lock_file_is_not_followed(self):
        target = os.path.join(self.scratch, "made-by-the-program")
        os.symlink(target, LOCK)
        got = self.host.request(query("f.bin"))
        self.assertEqual((got.exit_status, got.stderr.decode(), got.http_status, got.body),
                         (0, LOCK_NOT_OPENED, 200, b"payload"))
        self.assertFalse(os.path.lexists(target))
        self.assertEqual(os.readlink(LOCK), target)
