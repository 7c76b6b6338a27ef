/* The client's API; what happens on the loop is in io.cpp. */
#include "client.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <libubox/blobmsg.h>

namespace {

uclient_http *http_of(uclient *cl)
{
	return cl ? cl->http : NULL;
}

bool is_redirect(int status)
{
	return status == 301 || status == 302 || status == 307;
}

/* The "location" field of the latest response, or null. */
const char *location_of(uclient *cl)
{
	static const blobmsg_policy policy[] = {{"location", BLOBMSG_TYPE_STRING}};
	blob_attr *tb[1];
	if (!cl->meta)
		return NULL;
	blobmsg_parse(policy, 1, tb, blob_data(cl->meta), (unsigned int)blob_len(cl->meta));
	return blobmsg_get_string(tb[0]);
}

} // namespace

/* Credentials are not supported: jelk-proxy passes none. */
struct uclient *uclient_new(const char *url, const char *auth_str, const struct uclient_cb *cb)
{
	(void)auth_str;
	if (!url || !cb)
		return NULL;
	uclient *cl = (uclient *)calloc(1, sizeof(*cl));
	uclient_http *h = (uclient_http *)calloc(1, sizeof(*h));
	char *rbuf = (char *)malloc(UCLIENT_RECV_BUF);
	if (!cl || !h || !rbuf || url_parse(url, &h->url) < 0) {
		free(rbuf);
		free(h);
		free(cl);
		return NULL;
	}
	cl->cb = cb;
	cl->timeout_msecs = UCLIENT_DEFAULT_TIMEOUT;
	cl->http = h;
	h->cl = cl;
	h->rbuf = rbuf;
	http_response_init(&h->resp, false);
	io_init(h);
	return cl;
}

void client_destroy(struct uclient_http *h)
{
	uclient *cl = h->cl;
	io_close(h);
	http_response_free(&h->resp);
	url_release(&h->url);
	request_reset_headers(h);
	free(h->rbuf);
	free(h);
	free(cl);
}

/* A free from inside a callback waits until that callback returns. */
void uclient_free(struct uclient *cl)
{
	uclient_http *h = http_of(cl);
	if (!h)
		return;
	if (h->busy) {
		io_close(h);
		h->free_pending = true;
		return;
	}
	client_destroy(h);
}

int uclient_set_timeout(struct uclient *cl, int msecs)
{
	if (!cl || msecs <= 0)
		return -EINVAL;
	cl->timeout_msecs = msecs;
	return 0;
}

int uclient_connect(struct uclient *cl)
{
	uclient_http *h = http_of(cl);
	if (!h)
		return -EINVAL;
	io_close(h);
	if (h->url.https) {
		cl->error_code = UCLIENT_ERROR_MISSING_SSL_CONTEXT;
		return -1;
	}
	h->ufd.fd = connection_open(&h->url, cl->timeout_msecs);
	if (h->ufd.fd < 0) {
		cl->error_code = UCLIENT_ERROR_CONNECT;
		return -1;
	}
	h->phase = PHASE_CONNECTED;
	return 0;
}

void uclient_disconnect(struct uclient *cl)
{
	uclient_http *h = http_of(cl);
	if (h)
		io_close(h);
}

/* No request body goes out, so data_sent is never called; nor is log_msg,
 * which only reports on TLS. */
int uclient_request(struct uclient *cl)
{
	uclient_http *h = http_of(cl);
	if (!h || h->phase != PHASE_CONNECTED)
		return -1;
	cl->status_code = 0;
	/* The next header is parsed into the same table, which may move. */
	cl->meta = NULL;
	cl->eof = false;
	cl->data_eof = false;
	if (request_build(h) < 0 || io_start(h) < 0)
		return -1;
	return 0;
}

/* Outside a callback, what the read came across is reported from the loop. */
int uclient_read(struct uclient *cl, char *buf, int len)
{
	uclient_http *h = http_of(cl);
	if (!h || !buf || len < 0)
		return -EINVAL;
	if (h->phase != PHASE_BODY)
		return 0;

	size_t n = 0;
	while (n < (size_t)len) {
		size_t used, body_len;
		const char *body;
		http_event ev = http_response_feed(&h->resp, h->rbuf + h->rpos, h->rend - h->rpos,
						   (size_t)len - n, &used, &body, &body_len);
		h->rpos += used;
		if (ev != HTTP_BODY)
			break;
		memcpy(buf + n, body, body_len);
		n += body_len;
	}
	if (!h->busy)
		io_kick(h);
	return (int)n;
}

int uclient_http_set_request_type(struct uclient *cl, const char *type)
{
	uclient_http *h = http_of(cl);
	if (!h || !type)
		return -EINVAL;
	return request_set_method(h, type);
}

int uclient_http_reset_headers(struct uclient *cl)
{
	uclient_http *h = http_of(cl);
	if (!h)
		return -EINVAL;
	request_reset_headers(h);
	return 0;
}

int uclient_http_set_header(struct uclient *cl, const char *name, const char *value)
{
	uclient_http *h = http_of(cl);
	if (!h || !name || !value)
		return -EINVAL;
	return request_add_header(h, name, value);
}

/* The next response comes to header_done again, on a new connection. */
int uclient_http_redirect(struct uclient *cl)
{
	uclient_http *h = http_of(cl);
	if (!h || h->phase != PHASE_BODY || !is_redirect(cl->status_code))
		return 0;
	const char *location = location_of(cl);
	if (!location)
		return 0;

	char *target = url_resolve(&h->url, location);
	uclient_url next;
	int rc = target ? url_parse(target, &next) : -ENOMEM;
	free(target);
	if (rc < 0)
		return rc;
	url_release(&h->url);
	h->url = next;

	if (uclient_connect(cl) != 0 || uclient_request(cl) != 0)
		return -1;
	return 1;
}
