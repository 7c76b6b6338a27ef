/* One HTTP GET of one URL with its own client, relayed as the CGI response. */
#include "fetch.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uclient.h>
#include <libubox/uloop.h>
}

enum {
	FETCH_TIMEOUT_MS = 10000,
	/* Past the client's own limit, so that a working client always ends first. */
	SILENCE_LIMIT_MS = FETCH_TIMEOUT_MS + 5000,
	MAX_REDIRECTS = 10,
	/* Any such length stays below 2^63: a web server can hold it. */
	MAX_LENGTH_DIGITS = 19,
	RELAY_CHUNK = 256,
};

struct fetch_state {
	unsigned char probe : 1;
	unsigned char done;
	/* Neither a length nor chunking: the close is the body's only end. */
	unsigned char close_ends_body : 1;
	struct uclient *cl;
	/* Some malformed framing leaves the client silent for good. */
	struct uloop_timeout silence;
};

/* One count for the whole run: every probe and download draws on it. */
static int32_t redirect_count;

/* Once a header block went out, a later failure can no longer be hidden. */
static bool response_started;

enum { FIELD_TYPE, FIELD_LENGTH, FIELD_TRANSFER_ENCODING, FIELD_COUNT };

/* In the order of the names above; the client stores them in lower case. */
static const struct blobmsg_policy field_policy[FIELD_COUNT] = {
	{ "content-type", BLOBMSG_TYPE_STRING },
	{ "content-length", BLOBMSG_TYPE_STRING },
	{ "transfer-encoding", BLOBMSG_TYPE_STRING },
};

/* Any callback shows that the client is still at work. */
static struct fetch_state *heard_from(struct uclient *cl)
{
	struct fetch_state *state = (struct fetch_state *)cl->priv;

	uloop_timeout_set(&state->silence, SILENCE_LIMIT_MS);
	return state;
}

/* Disconnect first, so that no callback of this exchange outlives the loop. */
static void end_fetch(struct uclient *cl)
{
	uclient_disconnect(cl);
	uloop_cancelled = true;
}

/* A failure like the client's own time-out. */
static void on_silence(struct uloop_timeout *t)
{
	struct fetch_state *state =
		(struct fetch_state *)((char *)t - offsetof(struct fetch_state, silence));

	end_fetch(state->cl);
}

/* The client passes values on unchecked: a CR or LF would start a line of the mirror's making. */
static bool is_single_line(const char *value)
{
	for (const unsigned char *c = (const unsigned char *)value; *c; c++) {
		if ((*c < 0x20 && *c != '\t') || *c == 0x7f)
			return false;
	}
	return true;
}

static bool is_length(const char *value)
{
	size_t n = 0;

	while (value[n] >= '0' && value[n] <= '9')
		n++;
	return !value[n] && n >= 1 && n <= MAX_LENGTH_DIGITS;
}

static void write_cgi_header(struct uclient *cl, struct fetch_state *state)
{
	struct blob_attr *tb[FIELD_COUNT];
	const char *value;

	blobmsg_parse(field_policy, FIELD_COUNT, tb, blob_data(cl->meta),
		      (unsigned int)blob_len(cl->meta));
	state->close_ends_body = !tb[FIELD_LENGTH] && !tb[FIELD_TRANSFER_ENCODING];

	if (tb[FIELD_TYPE]) {
		value = blobmsg_get_string(tb[FIELD_TYPE]);
		if (is_single_line(value))
			printf("Content-Type: %s\r\n", value);
	}
	/* With the length, the web server can tell its client of a cut-off body. */
	if (tb[FIELD_LENGTH] && !tb[FIELD_TRANSFER_ENCODING]) {
		value = blobmsg_get_string(tb[FIELD_LENGTH]);
		if (is_length(value))
			printf("Content-Length: %s\r\n", value);
	}
	puts("\r");
}

static void on_header_done(struct uclient *cl)
{
	struct fetch_state *state = heard_from(cl);

	if (redirect_count < MAX_REDIRECTS) {
		int followed = uclient_http_redirect(cl);

		if (followed < 0) {
			end_fetch(cl);
			return;
		}
		if (followed > 0) {
			redirect_count++;
			return;
		}
	}

	if (cl->status_code != 200) {
		end_fetch(cl);
		return;
	}

	if (state->probe) {
		state->done = 1;
		end_fetch(cl);
		return;
	}

	write_cgi_header(cl, state);
	response_started = true;
}

static void on_data_read(struct uclient *cl)
{
	char buf[RELAY_CHUNK];
	int n;

	heard_from(cl);
	while ((n = uclient_read(cl, buf, sizeof(buf))) > 0)
		fwrite(buf, (size_t)n, 1, stdout);
	fflush(stdout);
}

static void on_data_eof(struct uclient *cl)
{
	struct fetch_state *state = heard_from(cl);

	/*
	 * The client also lands here when the mirror closes mid-body, and it
	 * never counts a body that only the close ends as complete.
	 */
	if (cl->data_eof || state->close_ends_body)
		state->done = 1;
	end_fetch(cl);
}

static void on_error(struct uclient *cl, int code)
{
	(void)code;
	heard_from(cl);
	end_fetch(cl);
}

static int fetch_url(const char *url, bool probe)
{
	struct uclient_cb cb = {};
	struct fetch_state state = {};
	struct uclient *cl;
	int ret;

	cb.data_read = on_data_read;
	cb.data_eof = on_data_eof;
	cb.header_done = on_header_done;
	cb.error = on_error;
	state.probe = probe;

	cl = uclient_new(url, NULL, &cb);
	if (!cl)
		return -ENOMEM;
	cl->priv = &state;
	state.cl = cl;
	state.silence.cb = on_silence;

	ret = uclient_set_timeout(cl, FETCH_TIMEOUT_MS);
	if (!ret)
		ret = uclient_connect(cl);
	if (!ret)
		ret = uclient_http_set_request_type(cl, "GET");
	if (!ret)
		ret = uclient_http_reset_headers(cl);
	if (!ret)
		ret = uclient_http_set_header(cl, "User-Agent", "JELK proxy");
	if (!ret)
		ret = uclient_request(cl);
	if (!ret) {
		uloop_timeout_set(&state.silence, SILENCE_LIMIT_MS);
		uloop_run_timeout(-1);
		uloop_timeout_cancel(&state.silence);
		ret = state.done ^ 1;
	}

	uclient_free(cl);
	return ret;
}

extern "C" int get_url(const char *url)
{
	return fetch_url(url, false);
}

extern "C" int spider_url(const char *url)
{
	return fetch_url(url, true);
}

bool fetch_response_started(void)
{
	return response_started;
}
