/* HTTP/1.1 client on the uloop event loop. */
#ifndef LIBUBOX_UCLIENT_H
#define LIBUBOX_UCLIENT_H

#include <stdbool.h>
#include <libubox/blob.h>
#include <libubox/uloop.h>

#ifdef __cplusplus
extern "C" {
#endif

enum uclient_error_code {
	UCLIENT_ERROR_UNKNOWN,
	UCLIENT_ERROR_CONNECT,
	UCLIENT_ERROR_TIMEDOUT,
	UCLIENT_ERROR_SSL_INVALID_CERT,
	UCLIENT_ERROR_SSL_CN_MISMATCH,
	UCLIENT_ERROR_MISSING_SSL_CONTEXT,
};

enum uclient_log_type {
	UCLIENT_LOG_SSL_ERROR,
};

struct uclient;
struct uclient_http;

struct uclient_cb {
	void (*data_read)(struct uclient *cl);
	void (*data_sent)(struct uclient *cl);
	void (*data_eof)(struct uclient *cl);
	void (*header_done)(struct uclient *cl);
	void (*error)(struct uclient *cl, int code);
	void (*log_msg)(struct uclient *cl, enum uclient_log_type type, const char *msg);
};

struct uclient {
	const struct uclient_cb *cb;
	void *priv;		/* the user's; never touched here */

	int status_code;	/* of the latest response */
	struct blob_attr *meta;	/* header table of the latest response */
	bool eof;
	/* The body's length was reached, its last chunk read, or it has none;
	 * false for one that only the close ends, even when whole. */
	bool data_eof;
	int error_code;
	int timeout_msecs;

	struct uclient_http *http;	/* connection, URL and parser state */
};

struct uclient *uclient_new(const char *url, const char *auth_str, const struct uclient_cb *cb);
void uclient_free(struct uclient *cl);

int uclient_set_timeout(struct uclient *cl, int msecs);
int uclient_connect(struct uclient *cl);
void uclient_disconnect(struct uclient *cl);
int uclient_request(struct uclient *cl);
int uclient_read(struct uclient *cl, char *buf, int len);

int uclient_http_set_request_type(struct uclient *cl, const char *type);
int uclient_http_reset_headers(struct uclient *cl);
int uclient_http_set_header(struct uclient *cl, const char *name, const char *value);
int uclient_http_redirect(struct uclient *cl);

#ifdef __cplusplus
}
#endif

#endif
