/* The client's private state, shared by its API and its event handling. */
#ifndef JELK_UCLIENT_CLIENT_H
#define JELK_UCLIENT_CLIENT_H

#include <stddef.h>

#include <libubox/uclient.h>
#include <libubox/uloop.h>

#include "response.h"
#include "url.h"

enum {
	/* Reads from the socket go here in blocks of this size. */
	UCLIENT_RECV_BUF = 32 * 1024,
	UCLIENT_DEFAULT_TIMEOUT = 30000,
};

enum client_phase {
	PHASE_IDLE,		/* no connection */
	PHASE_CONNECTED,	/* no request yet */
	PHASE_HEADER,		/* request sent, waiting for the header */
	PHASE_BODY,		/* header reported, body coming */
	PHASE_OVER,		/* end of data or error reported */
};

struct uclient_http {
	struct uclient *cl;
	struct uclient_url url;
	int method;

	char *headers;		/* "Name: value\r\n" each, in order */
	size_t headers_len;

	struct uloop_fd ufd;	/* fd -1 when not connected */
	struct uloop_timeout limit;	/* the time limit */
	struct uloop_timeout kick;	/* reports from the loop what a call found */
	enum client_phase phase;
	bool reading;		/* the socket is polled for reading */

	char *out;		/* request bytes not yet written */
	size_t out_len;
	size_t out_done;

	char *rbuf;
	size_t rpos;
	size_t rend;
	struct http_response resp;

	/* Raised by every disconnect, so a callback's caller can tell that the
	 * exchange it was dispatching is over. */
	unsigned int exchange;
	int busy;		/* callbacks running */
	bool free_pending;	/* freed by a callback, released when it returns */
};

/* request.cpp */
bool request_is_head(const struct uclient_http *h);
int request_set_method(struct uclient_http *h, const char *type);
int request_add_header(struct uclient_http *h, const char *name, const char *value);
void request_reset_headers(struct uclient_http *h);
/* The request's bytes into h->out; 0 or -ENOMEM. */
int request_build(struct uclient_http *h);

/* connection.cpp: a connected non-blocking socket, or -1. */
int connection_open(const struct uclient_url *url, int timeout_ms);

/* io.cpp */
void io_init(struct uclient_http *h);
/* Starts writing h->out and waiting for the response; 0 or -1. */
int io_start(struct uclient_http *h);
void io_close(struct uclient_http *h);
/* Has the loop look at the receive buffer again soon. */
void io_kick(struct uclient_http *h);
/* Releases the client; safe to call only when no callback is running. */
void client_destroy(struct uclient_http *h);

#endif
