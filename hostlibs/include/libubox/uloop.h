/* Event loop: epoll-driven descriptors and millisecond timers. */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULOOP_READ          1
#define ULOOP_WRITE         2
#define ULOOP_EDGE_TRIGGER  4
#define ULOOP_BLOCKING      8

struct uloop_fd;
struct uloop_timeout;

typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);

/*
 * The callback gets ULOOP_READ and/or ULOOP_WRITE, limited to the registered
 * flags. A hang-up sets eof, an error sets error, and both also report
 * ULOOP_READ when the descriptor is registered for reading, else ULOOP_WRITE.
 */
struct uloop_fd {
	uloop_fd_handler cb;
	int fd;
	bool eof;
	bool error;
	bool registered;
	uint8_t flags;
};

struct uloop_timeout {
	struct uloop_timeout *next;	/* pending timers, soonest first */
	bool pending;
	uloop_timeout_handler cb;
	int64_t due_ms;			/* CLOCK_MONOTONIC */
};

extern bool uloop_cancelled;

int uloop_init(void);
/* timeout < 0: until uloop_cancelled; else one round of at most timeout ms. */
int uloop_run_timeout(int timeout);
void uloop_done(void);

/* Both 0 on success, -1 on failure (delete: when not registered). */
int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *sock);

/* add: -1 when already pending; cancel: -1 when not pending; else 0. */
int uloop_timeout_add(struct uloop_timeout *timeout);
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
int uloop_timeout_cancel(struct uloop_timeout *timeout);

#ifdef __cplusplus
}
#endif

#endif
