/*
 * The exchange on the event loop: writing the request, reading the response
 * into the receive buffer, and reporting it through the user's callbacks.
 * Only the loop's handlers here call a callback, and after each one they
 * check whether the user ended the exchange (or freed the client) meanwhile.
 */
#include "client.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uclient_http *from_fd(uloop_fd *u)
{
	return (uclient_http *)((char *)u - offsetof(uclient_http, ufd));
}

uclient_http *from_limit(uloop_timeout *t)
{
	return (uclient_http *)((char *)t - offsetof(uclient_http, limit));
}

uclient_http *from_kick(uloop_timeout *t)
{
	return (uclient_http *)((char *)t - offsetof(uclient_http, kick));
}

/* Before a callback; pass the result to callback_end. */
unsigned int callback_begin(uclient_http *h)
{
	h->busy++;
	return h->exchange;
}

/* Whether the exchange goes on; false when it ended or the client is gone. */
bool callback_end(uclient_http *h, unsigned int exchange)
{
	h->busy--;
	if (h->free_pending && h->busy == 0) {
		client_destroy(h);
		return false;
	}
	return h->exchange == exchange && h->phase != PHASE_OVER;
}

bool report(uclient_http *h, void (*cb)(uclient *))
{
	unsigned int exchange = callback_begin(h);
	if (cb)
		cb(h->cl);
	return callback_end(h, exchange);
}

void update_poll(uclient_http *h)
{
	unsigned int flags = 0;
	if (h->reading)
		flags |= ULOOP_READ;
	if (h->out_done < h->out_len)
		flags |= ULOOP_WRITE;
	if (flags)
		uloop_fd_add(&h->ufd, flags);
	else if (h->ufd.registered)
		uloop_fd_delete(&h->ufd);
}

/* Reading pauses while body bytes wait for the user, and so does the limit. */
void set_reading(uclient_http *h, bool on)
{
	if (h->reading == on)
		return;
	h->reading = on;
	if (on)
		uloop_timeout_set(&h->limit, h->cl->timeout_msecs);
	else
		uloop_timeout_cancel(&h->limit);
	update_poll(h);
}

/* The exchange is over; the connection stays until the user disconnects. */
void finish(uclient_http *h)
{
	h->phase = PHASE_OVER;
	h->reading = false;
	h->out_len = h->out_done = 0;
	uloop_timeout_cancel(&h->limit);
	uloop_timeout_cancel(&h->kick);
	update_poll(h);
}

void fail(uclient_http *h, int code)
{
	finish(h);
	h->cl->error_code = code;
	unsigned int exchange = callback_begin(h);
	if (h->cl->cb->error)
		h->cl->cb->error(h->cl, code);
	callback_end(h, exchange);
}

void end_of_data(uclient_http *h, bool complete)
{
	finish(h);
	h->cl->eof = true;
	h->cl->data_eof = complete;
	report(h, h->cl->cb->data_eof);
}

/* Nobody reads the body: it is dropped as it comes. */
void discard_body(uclient_http *h)
{
	size_t used, body_len;
	const char *body;
	http_response_feed(&h->resp, h->rbuf + h->rpos, h->rend - h->rpos, h->rend - h->rpos, &used,
			   &body, &body_len);
	h->rpos += used;
}

/* Reports what the receive buffer holds, until it needs more bytes. */
void dispatch(uclient_http *h)
{
	bool read_reported = false;
	while (h->phase == PHASE_HEADER || h->phase == PHASE_BODY) {
		size_t used, body_len;
		const char *body;
		http_event ev = http_response_feed(&h->resp, h->rbuf + h->rpos, h->rend - h->rpos, 0,
						   &used, &body, &body_len);
		h->rpos += used;
		switch (ev) {
		case HTTP_NEED_MORE:
			h->rpos = h->rend = 0;
			set_reading(h, true);
			return;
		case HTTP_HEADER_DONE:
			h->phase = PHASE_BODY;
			h->cl->status_code = h->resp.status_code;
			h->cl->meta = h->resp.meta.head;
			if (!report(h, h->cl->cb->header_done))
				return;
			break;
		case HTTP_BODY:
			if (!h->cl->cb->data_read) {
				discard_body(h);
				break;
			}
			set_reading(h, false);
			/* Bytes the user left: again on the next round, not now. */
			if (read_reported) {
				uloop_timeout_set(&h->kick, 0);
				return;
			}
			read_reported = true;
			if (!report(h, h->cl->cb->data_read))
				return;
			break;
		case HTTP_END:
			end_of_data(h, true);
			return;
		case HTTP_TRUNCATED:
		case HTTP_ERROR:
			fail(h, UCLIENT_ERROR_UNKNOWN);
			return;
		}
	}
}

/*
 * The peer closed (or reset) the connection with nothing left unread. A body
 * its framing ended was reported already, so what ends here is either cut
 * short or one only the close delimits. That one may be whole, but nothing
 * shows it: data_eof stays false, as the device's library leaves it.
 */
void handle_close(uclient_http *h)
{
	h->cl->eof = true;
	if (http_response_close(&h->resp) == HTTP_ERROR)
		fail(h, UCLIENT_ERROR_UNKNOWN);
	else
		end_of_data(h, false);
}

/* 0, or -1 when the connection failed. */
int write_request(uclient_http *h)
{
	while (h->out_done < h->out_len) {
		ssize_t n = send(h->ufd.fd, h->out + h->out_done, h->out_len - h->out_done, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		if (n <= 0)
			return -1;
		h->out_done += (size_t)n;
	}
	if (h->out_done == h->out_len) {
		free(h->out);
		h->out = NULL;
		h->out_len = h->out_done = 0;
	}
	return 0;
}

void on_socket(uloop_fd *u, unsigned int events)
{
	uclient_http *h = from_fd(u);

	if (events & ULOOP_WRITE) {
		if (write_request(h) < 0) {
			fail(h, UCLIENT_ERROR_UNKNOWN);
			return;
		}
		update_poll(h);
	}
	if (!(events & ULOOP_READ) || !h->reading)
		return;

	ssize_t n = recv(u->fd, h->rbuf + h->rend, UCLIENT_RECV_BUF - h->rend, 0);
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return;
	if (n <= 0) {
		handle_close(h);
		return;
	}
	h->rend += (size_t)n;
	uloop_timeout_set(&h->limit, h->cl->timeout_msecs);
	dispatch(h);
}

void on_limit(uloop_timeout *t)
{
	fail(from_limit(t), UCLIENT_ERROR_TIMEDOUT);
}

void on_kick(uloop_timeout *t)
{
	dispatch(from_kick(t));
}

} // namespace

void io_init(struct uclient_http *h)
{
	h->ufd.fd = -1;
	h->ufd.cb = on_socket;
	h->limit.cb = on_limit;
	h->kick.cb = on_kick;
}

int io_start(struct uclient_http *h)
{
	if (write_request(h) < 0)
		return -1;
	http_response_reset(&h->resp, request_is_head(h));
	h->rpos = h->rend = 0;
	h->phase = PHASE_HEADER;
	h->reading = false;
	set_reading(h, true);
	return 0;
}

void io_close(struct uclient_http *h)
{
	h->exchange++;
	h->phase = PHASE_IDLE;
	h->reading = false;
	uloop_timeout_cancel(&h->limit);
	uloop_timeout_cancel(&h->kick);
	if (h->ufd.registered)
		uloop_fd_delete(&h->ufd);
	if (h->ufd.fd >= 0)
		close(h->ufd.fd);
	h->ufd.fd = -1;
	free(h->out);
	h->out = NULL;
	h->out_len = h->out_done = 0;
	h->rpos = h->rend = 0;
}

void io_kick(struct uclient_http *h)
{
	if (h->phase == PHASE_HEADER || h->phase == PHASE_BODY)
		uloop_timeout_set(&h->kick, 0);
}
