/* One HTTP GET of one URL with its own client, relayed as the CGI response. */
#include "fetch.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uclient.h>
#include <libubox/uloop.h>
}

enum {
	FETCH_TIMEOUT_MS = 10000,
	MAX_REDIRECTS = 10,
	RELAY_CHUNK = 256,
};

struct fetch_state {
	unsigned char probe : 1;
	unsigned char done;
};

/* One count for the whole run: every probe and download draws on it. */
static int32_t redirect_count;

/* Once a header block went out, a later failure can no longer be hidden. */
static bool response_started;

/* The client stores header names in lower case. */
static const struct blobmsg_policy content_type_policy[] = {
	{ "content-type", BLOBMSG_TYPE_STRING },
};

static struct fetch_state *state_of(struct uclient *cl)
{
	return (struct fetch_state *)cl->priv;
}

/* Disconnect first, so that no callback of this exchange outlives the loop. */
static void end_fetch(struct uclient *cl)
{
	uclient_disconnect(cl);
	uloop_cancelled = true;
}

static void write_cgi_header(struct uclient *cl)
{
	struct blob_attr *tb[1];

	blobmsg_parse(content_type_policy, 1, tb, blob_data(cl->meta),
		      (unsigned int)blob_len(cl->meta));
	if (tb[0])
		printf("Content-Type: %s\r\n", blobmsg_get_string(tb[0]));
	puts("\r");
}

static void on_header_done(struct uclient *cl)
{
	struct fetch_state *state = state_of(cl);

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

	write_cgi_header(cl);
	response_started = true;
}

static void on_data_read(struct uclient *cl)
{
	char buf[RELAY_CHUNK];
	int n;

	while ((n = uclient_read(cl, buf, sizeof(buf))) > 0)
		fwrite(buf, (size_t)n, 1, stdout);
	fflush(stdout);
}

static void on_data_eof(struct uclient *cl)
{
	/* The client also lands here when the mirror closes mid-body. */
	if (cl->data_eof)
		state_of(cl)->done = 1;
	end_fetch(cl);
}

static void on_error(struct uclient *cl, int code)
{
	(void)code;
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
		uloop_run_timeout(-1);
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
