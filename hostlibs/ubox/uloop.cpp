#include <libubox/uloop.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

bool uloop_cancelled;

namespace {

constexpr int max_events = 16;

int poll_fd = -1;

// Pending timers, soonest first; equal due times keep their arming order.
uloop_timeout *timers;
// Timers detached from `timers` because they are due in the current round.
// Kept apart so that one re-armed by a callback waits for the next round.
uloop_timeout *expiring;

epoll_event events[max_events];
// The descriptors of the batch being dispatched; uloop_fd_delete clears its
// entry, so that a deleted (possibly freed) descriptor is not called.
uloop_fd *batch[max_events];
int batch_len;

int64_t now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool unlink_from(uloop_timeout **list, uloop_timeout *t)
{
	for (uloop_timeout **p = list; *p; p = &(*p)->next) {
		if (*p == t) {
			*p = t->next;
			t->next = nullptr;
			return true;
		}
	}
	return false;
}

void drop_all(uloop_timeout **list)
{
	while (*list) {
		uloop_timeout *t = *list;
		*list = t->next;
		t->next = nullptr;
		t->pending = false;
	}
}

void run_expired_timers()
{
	int64_t now = now_ms();
	// Not empty when a callback runs the loop itself; those are due too.
	uloop_timeout **tail = &expiring;
	while (*tail)
		tail = &(*tail)->next;
	while (timers && timers->due_ms <= now) {
		*tail = timers;
		tail = &timers->next;
		timers = timers->next;
	}
	*tail = nullptr;

	while (expiring) {
		uloop_timeout *t = expiring;
		expiring = t->next;
		t->next = nullptr;
		t->pending = false;
		t->cb(t);
	}
}

// Milliseconds until the next timer is due, -1 when none is pending.
int next_timer_wait()
{
	if (!timers)
		return -1;
	int64_t diff = timers->due_ms - now_ms();
	if (diff <= 0)
		return 0;
	return diff > INT32_MAX ? INT32_MAX : (int)diff;
}

void dispatch(uloop_fd *u, uint32_t ev)
{
	if (ev & (EPOLLHUP | EPOLLRDHUP))
		u->eof = true;
	if (ev & EPOLLERR)
		u->error = true;

	unsigned int events = 0;
	if (ev & EPOLLIN)
		events |= ULOOP_READ;
	if (ev & EPOLLOUT)
		events |= ULOOP_WRITE;
	// A hang-up or error alone shows up when the descriptor is read, or
	// written when it is not read: a level-triggered event that reaches no
	// callback would be reported again at once, for ever.
	if (ev & (EPOLLHUP | EPOLLERR))
		events |= (u->flags & ULOOP_READ) ? ULOOP_READ : ULOOP_WRITE;
	events &= u->flags & (ULOOP_READ | ULOOP_WRITE);

	if (events && u->cb)
		u->cb(u, events);
}

// One wait for descriptors of at most `wait` ms (-1: no limit), then their
// callbacks. 0, or -1 when the poller fails.
int poll_descriptors(int wait)
{
	int n = epoll_wait(poll_fd, events, max_events, wait);
	if (n < 0)
		return errno == EINTR ? 0 : -1;

	for (int i = 0; i < n; i++)
		batch[i] = (uloop_fd *)events[i].data.ptr;
	batch_len = n;
	for (int i = 0; i < batch_len; i++) {
		uloop_fd *u = batch[i];
		if (!u)
			continue;
		batch[i] = nullptr;
		dispatch(u, events[i].events);
	}
	batch_len = 0;
	return 0;
}

int set_nonblocking(int fd)
{
	int fl = fcntl(fd, F_GETFL);
	if (fl < 0)
		return -1;
	if (fl & O_NONBLOCK)
		return 0;
	return fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

} // namespace

int uloop_init(void)
{
	if (poll_fd >= 0)
		return 0;
	poll_fd = epoll_create1(EPOLL_CLOEXEC);
	return poll_fd < 0 ? -1 : 0;
}

void uloop_done(void)
{
	if (poll_fd >= 0) {
		close(poll_fd);
		poll_fd = -1;
	}
	drop_all(&timers);
	drop_all(&expiring);
	for (int i = 0; i < batch_len; i++)
		batch[i] = nullptr;
}

// One round when timeout >= 0: expired timers, then a single wait of at most
// timeout ms; otherwise rounds until uloop_cancelled. 0, or -1 when the
// poller cannot be set up or fails.
int uloop_run_timeout(int timeout)
{
	uloop_cancelled = false;
	if (uloop_init() < 0)
		return -1;

	int64_t end = timeout >= 0 ? now_ms() + timeout : 0;
	for (;;) {
		run_expired_timers();
		if (uloop_cancelled)
			return 0;

		int wait = next_timer_wait();
		if (timeout >= 0) {
			int64_t left = end - now_ms();
			if (left < 0)
				left = 0;
			if (wait < 0 || left < wait)
				wait = (int)left;
		}
		if (poll_descriptors(wait) < 0)
			return -1;
		if (timeout >= 0)
			return 0;
	}
}

// Registers the descriptor or changes its flags; flags without ULOOP_READ or
// ULOOP_WRITE unregister it. 0, or -1 with errno set.
int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
	if (!(flags & (ULOOP_READ | ULOOP_WRITE)))
		return uloop_fd_delete(sock);
	if (uloop_init() < 0)
		return -1;
	if (!(flags & ULOOP_BLOCKING) && set_nonblocking(sock->fd) < 0)
		return -1;

	epoll_event ev = {};
	// The peer's half-close concerns only a reader; a writer waiting for
	// room would be woken by it without end.
	if (flags & ULOOP_READ)
		ev.events |= EPOLLIN | EPOLLRDHUP;
	if (flags & ULOOP_WRITE)
		ev.events |= EPOLLOUT;
	if (flags & ULOOP_EDGE_TRIGGER)
		ev.events |= EPOLLET;
	ev.data.ptr = sock;

	// A registration from before uloop_done is gone with the old poller.
	int rc = -1;
	if (sock->registered)
		rc = epoll_ctl(poll_fd, EPOLL_CTL_MOD, sock->fd, &ev);
	if (rc < 0 && (!sock->registered || errno == ENOENT)) {
		rc = epoll_ctl(poll_fd, EPOLL_CTL_ADD, sock->fd, &ev);
		if (rc == 0) {
			sock->eof = false;
			sock->error = false;
		}
	}
	if (rc < 0)
		return -1;
	sock->registered = true;
	sock->flags = (uint8_t)flags;
	return 0;
}

// 0, or -1 when the descriptor was not registered.
int uloop_fd_delete(struct uloop_fd *sock)
{
	for (int i = 0; i < batch_len; i++) {
		if (batch[i] == sock)
			batch[i] = nullptr;
	}
	if (!sock->registered)
		return -1;
	sock->registered = false;
	sock->flags = 0;
	// Fails harmlessly when the descriptor is already closed.
	if (poll_fd >= 0)
		epoll_ctl(poll_fd, EPOLL_CTL_DEL, sock->fd, nullptr);
	return 0;
}

// Arms the timer at its current due_ms. 0, or -1 when it is already pending.
int uloop_timeout_add(struct uloop_timeout *timeout)
{
	if (timeout->pending)
		return -1;
	uloop_timeout **p = &timers;
	while (*p && (*p)->due_ms <= timeout->due_ms)
		p = &(*p)->next;
	timeout->next = *p;
	*p = timeout;
	timeout->pending = true;
	return 0;
}

// (Re)arms the timer msecs from now. 0.
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
	uloop_timeout_cancel(timeout);
	timeout->due_ms = now_ms() + msecs;
	return uloop_timeout_add(timeout);
}

// 0, or -1 when the timer was not pending.
int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
	if (!timeout->pending)
		return -1;
	if (!unlink_from(&timers, timeout))
		unlink_from(&expiring, timeout);
	timeout->pending = false;
	return 0;
}
