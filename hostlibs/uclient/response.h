/*
 * HTTP/1.1 response parsing: a state machine without I/O, fed the bytes as
 * they come, split anywhere. It takes the status line and header block into
 * a bounded buffer, builds the header table, and then hands out the body
 * de-chunked, pointing into the caller's bytes.
 */
#ifndef JELK_UCLIENT_RESPONSE_H
#define JELK_UCLIENT_RESPONSE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <libubox/blob.h>

enum {
	HTTP_MAX_STATUS_LINE = 1024,
	HTTP_MAX_HEADER_BLOCK = 16 * 1024,
	HTTP_MAX_FIELDS = 100,	/* header lines, skipped ones too */
};

enum http_event {
	HTTP_NEED_MORE,		/* all bytes taken, nothing to report */
	HTTP_HEADER_DONE,	/* status_code and meta are set */
	HTTP_BODY,		/* body bytes at *body, *body_len of them */
	HTTP_END,		/* the body is complete */
	HTTP_TRUNCATED,		/* closed before the body's end */
	HTTP_ERROR,		/* malformed; stays so */
};

enum http_body_kind {
	HTTP_BODY_NONE,
	HTTP_BODY_LENGTH,
	HTTP_BODY_CHUNKED,
	HTTP_BODY_UNTIL_CLOSE,
};

struct http_response {
	int state;
	bool head_request;	/* a response to HEAD has no body */
	int status_code;
	struct blob_buf meta;

	char *block;		/* status line and header fields, raw */
	size_t block_len;
	size_t line_len;	/* of the line being read */

	enum http_body_kind body_kind;
	uint64_t left;		/* of the Content-Length or the current chunk */
	size_t frame_len;	/* of the chunk-size or trailer line being read */
	size_t trailer_len;
};

void http_response_init(struct http_response *r, bool head_request);
/* Ready for a new response, keeping the buffers. */
void http_response_reset(struct http_response *r, bool head_request);
void http_response_free(struct http_response *r);

/*
 * Takes bytes up to the next event and sets *used to how many. HTTP_BODY
 * hands out at most max_body bytes; with max_body 0 it only tells that body
 * bytes are waiting, and takes none of them. HTTP_END and HTTP_ERROR repeat
 * once reached, whatever follows.
 */
enum http_event http_response_feed(struct http_response *r, const char *data, size_t len,
				   size_t max_body, size_t *used, const char **body,
				   size_t *body_len);

/* The connection closed: HTTP_END when that ends the body, HTTP_TRUNCATED
 * after the header, HTTP_ERROR before it is complete. */
enum http_event http_response_close(struct http_response *r);

/* Internal: turns the complete header block into status, meta and framing. */
int http_response_parse_block(struct http_response *r);

#endif
