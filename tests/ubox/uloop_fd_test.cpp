#include <libubox/uloop.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

struct watched_fd {
	uloop_fd u{};
	int calls = 0;
	unsigned int events = 0;
	bool eof = false;
	bool error = false;
};

void record_and_stop(uloop_fd *u, unsigned int events)
{
	auto *w = reinterpret_cast<watched_fd *>(u);
	w->calls++;
	w->events = events;
	w->eof = u->eof;
	w->error = u->error;
	uloop_fd_delete(u);
	uloop_cancelled = true;
}

int64_t monotonic_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Ends a run that would otherwise wait for an event that never comes.
void give_up(uloop_timeout *) { uloop_cancelled = true; }

class UloopFd : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(uloop_init(), 0);
		guard.cb = give_up;
		uloop_timeout_set(&guard, 20000);
	}
	void TearDown() override
	{
		uloop_done();
		for (int fd : fds)
			close(fd);
	}

	void make_pipe(int p[2])
	{
		ASSERT_EQ(pipe(p), 0);
		fds.push_back(p[0]);
		fds.push_back(p[1]);
	}
	void make_socketpair(int s[2])
	{
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
		fds.push_back(s[0]);
		fds.push_back(s[1]);
	}
	void close_fd(int fd)
	{
		close(fd);
		fds.erase(std::find(fds.begin(), fds.end(), fd));
	}

	uloop_timeout guard{};
	std::vector<int> fds;
};

TEST_F(UloopFd, ReadReadinessAndNonBlocking)
{
	int p[2];
	make_pipe(p);
	ASSERT_EQ(write(p[1], "x", 1), 1);

	watched_fd w;
	w.u.fd = p[0];
	w.u.cb = record_and_stop;
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ), 0);
	EXPECT_TRUE(w.u.registered);
	EXPECT_TRUE(fcntl(p[0], F_GETFL) & O_NONBLOCK);

	uloop_run_timeout(-1);
	EXPECT_EQ(w.calls, 1);
	EXPECT_EQ(w.events, (unsigned)ULOOP_READ);
	EXPECT_FALSE(w.eof);
	EXPECT_FALSE(w.u.registered);
}

TEST_F(UloopFd, BlockingFlagKeepsDescriptorBlocking)
{
	int p[2];
	make_pipe(p);
	watched_fd w;
	w.u.fd = p[0];
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ | ULOOP_BLOCKING), 0);
	EXPECT_FALSE(fcntl(p[0], F_GETFL) & O_NONBLOCK);
}

TEST_F(UloopFd, WriteReadinessAfterChangingFlags)
{
	int s[2];
	make_socketpair(s);
	watched_fd w;
	w.u.fd = s[0];
	w.u.cb = record_and_stop;
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ), 0);
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_WRITE), 0);

	uloop_run_timeout(-1);
	EXPECT_EQ(w.calls, 1);
	EXPECT_EQ(w.events, (unsigned)ULOOP_WRITE);
}

// A peer that goes away shows as eof and as readable, for a pipe (hang-up)
// and for a socket (peer shutdown).
TEST_F(UloopFd, EofOnPeerClose)
{
	for (bool socket : {false, true}) {
		SCOPED_TRACE(socket ? "socketpair" : "pipe");
		int p[2];
		if (socket)
			make_socketpair(p);
		else
			make_pipe(p);
		close_fd(p[1]);

		watched_fd w;
		w.u.fd = p[0];
		w.u.cb = record_and_stop;
		ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ), 0);
		uloop_run_timeout(-1);
		EXPECT_EQ(w.calls, 1);
		EXPECT_TRUE(w.eof);
		EXPECT_TRUE(w.events & ULOOP_READ);
	}
}

TEST_F(UloopFd, ErrorOnRefusedConnection)
{
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(listener, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	ASSERT_EQ(bind(listener, (sockaddr *)&addr, len), 0);
	ASSERT_EQ(getsockname(listener, (sockaddr *)&addr, &len), 0);
	close(listener);  // nothing listens on that port now

	int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	ASSERT_GE(s, 0);
	fds.push_back(s);
	connect(s, (sockaddr *)&addr, len);

	watched_fd w;
	w.u.fd = s;
	w.u.cb = record_and_stop;
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ | ULOOP_WRITE), 0);
	uloop_run_timeout(-1);
	EXPECT_EQ(w.calls, 1);
	EXPECT_TRUE(w.error);
}

// A descriptor watched only for writing whose peer goes away or stops
// sending: the error reaches the callback (a write then fails), a mere
// half-close does not cut the wait short. Either way the loop must not spin
// on an event nobody is told of.
void fill(int fd)
{
	char chunk[4096] = {};
	ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
	while (write(fd, chunk, sizeof chunk) > 0) {
	}
}

TEST_F(UloopFd, WriteOnlyDescriptorIsToldOfError)
{
	int p[2];
	make_pipe(p);
	fill(p[1]);
	close_fd(p[0]);

	watched_fd w;
	w.u.fd = p[1];
	w.u.cb = record_and_stop;
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_WRITE), 0);
	uloop_run_timeout(10000);
	EXPECT_EQ(w.calls, 1);
	EXPECT_EQ(w.events, (unsigned)ULOOP_WRITE);
	EXPECT_TRUE(w.error);
}

TEST_F(UloopFd, WriteOnlyDescriptorWaitsThroughPeerShutdown)
{
	int s[2];
	make_socketpair(s);
	fill(s[0]);
	ASSERT_EQ(shutdown(s[1], SHUT_WR), 0);

	watched_fd w;
	w.u.fd = s[0];
	w.u.cb = record_and_stop;
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_WRITE), 0);
	int64_t start = monotonic_ms();
	uloop_run_timeout(100);
	EXPECT_GE(monotonic_ms() - start, 99);
	EXPECT_EQ(w.calls, 0);

	// Room again: the descriptor is writable as before.
	char chunk[4096];
	ASSERT_EQ(fcntl(s[1], F_SETFL, O_NONBLOCK), 0);
	while (read(s[1], chunk, sizeof chunk) > 0) {
	}
	uloop_run_timeout(-1);
	EXPECT_EQ(w.calls, 1);
	EXPECT_EQ(w.events, (unsigned)ULOOP_WRITE);
}

// Heap descriptors whose callback unregisters and frees the other one: the
// other must not be called in the same batch (the sanitizer build catches a
// use after free).
struct peer_fd {
	uloop_fd u;
	peer_fd **other;
	int *calls;
};

void free_other(uloop_fd *u, unsigned int)
{
	auto *self = reinterpret_cast<peer_fd *>(u);
	(*self->calls)++;
	if (*self->other) {
		uloop_fd_delete(&(*self->other)->u);
		free(*self->other);
		*self->other = nullptr;
	}
}

TEST_F(UloopFd, FdDeletedDuringBatchIsNotCalled)
{
	int a[2], b[2];
	make_socketpair(a);
	make_socketpair(b);
	ASSERT_EQ(write(a[1], "x", 1), 1);
	ASSERT_EQ(write(b[1], "x", 1), 1);

	int calls = 0;
	peer_fd *fa = (peer_fd *)calloc(1, sizeof(peer_fd));
	peer_fd *fb = (peer_fd *)calloc(1, sizeof(peer_fd));
	fa->u.fd = a[0];
	fb->u.fd = b[0];
	fa->u.cb = fb->u.cb = free_other;
	fa->other = &fb;
	fb->other = &fa;
	fa->calls = fb->calls = &calls;
	ASSERT_EQ(uloop_fd_add(&fa->u, ULOOP_READ), 0);
	ASSERT_EQ(uloop_fd_add(&fb->u, ULOOP_READ), 0);

	uloop_run_timeout(100);
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE((fa == nullptr) != (fb == nullptr));
	peer_fd *left = fa ? fa : fb;
	uloop_fd_delete(&left->u);
	free(left);
}

TEST_F(UloopFd, DeleteReportsRegistration)
{
	int p[2];
	make_pipe(p);
	watched_fd w;
	w.u.fd = p[0];
	EXPECT_EQ(uloop_fd_delete(&w.u), -1);
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ), 0);
	EXPECT_EQ(uloop_fd_delete(&w.u), 0);
	EXPECT_EQ(uloop_fd_delete(&w.u), -1);
}

// uloop_done forgets registrations; adding the same descriptor to the next
// poller must work although its struct still says registered.
TEST_F(UloopFd, DescriptorFromBeforeDoneCanBeAddedAgain)
{
	int p[2];
	make_pipe(p);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	watched_fd w;
	w.u.fd = p[0];
	w.u.cb = record_and_stop;
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ), 0);
	uloop_done();

	ASSERT_EQ(uloop_init(), 0);
	uloop_timeout_set(&guard, 20000);
	ASSERT_EQ(uloop_fd_add(&w.u, ULOOP_READ), 0);
	uloop_run_timeout(-1);
	EXPECT_EQ(w.calls, 1);
}

} // namespace
