/* Framing of a response: header block, then the body by its kind. */
#include "response.h"

#include <stdlib.h>
#include <string.h>

namespace {

// S_LENGTH, S_UNTIL_CLOSE and S_CHUNK_DATA hand out body bytes; the other chunk and trailer states
// are taken one byte at a time by chunk_byte. A chunked body cycles through size, data and line
// break until a size of zero leads to the trailer.
enum state {
	S_HEADER,
	S_LENGTH,
	S_UNTIL_CLOSE,
	S_CHUNK_SIZE,
	S_CHUNK_EXT,		/* extension or white space after the size */
	S_CHUNK_SIZE_LF,
	S_CHUNK_DATA,
	S_CHUNK_DATA_CR,
	S_CHUNK_DATA_LF,
	S_TRAILER,
	S_TRAILER_LF,
	S_DONE,
	S_ERROR,
};

/* 15 hex digits are a petabyte; more only serve to overflow. */
constexpr size_t max_size_digits = 15;
// Covers the size digits too, as frame_len runs on from them into the extension.
constexpr size_t max_chunk_line = 4096;

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/* Accumulates header bytes until the empty line; an event or NEED_MORE. */
http_event feed_header(http_response *r, const char *data, size_t len, size_t *used)
{
	if (!r->block) {
		r->block = (char *)malloc(HTTP_MAX_HEADER_BLOCK + 1);
		if (!r->block) {
			r->state = S_ERROR;
			return HTTP_ERROR;
		}
	}
	for (size_t i = 0; i < len; i++) {
		char c = data[i];
		// Checked before storing, so block_len never passes the limit and the terminator fits in
		// the extra byte allocated.
		if (r->block_len == HTTP_MAX_HEADER_BLOCK) {
			r->state = S_ERROR;
			return HTTP_ERROR;
		}
		r->block[r->block_len++] = c;
		if (c != '\n') {
			r->line_len++;
			/* No line break yet: the status line is still coming. */
			if (r->line_len == r->block_len && r->block_len > HTTP_MAX_STATUS_LINE) {
				r->state = S_ERROR;
				return HTTP_ERROR;
			}
			continue;
		}
		// line_len leaves out the LF, so an empty line has either no bytes or a lone CR, which
		// sits just before the LF stored last.
		bool empty = r->line_len == 0 ||
			     (r->line_len == 1 && r->block[r->block_len - 2] == '\r');
		r->line_len = 0;
		if (!empty)
			continue;

		*used = i + 1;
		r->block[r->block_len] = '\0';
		if (http_response_parse_block(r) < 0) {
			r->state = S_ERROR;
			return HTTP_ERROR;
		}
		switch (r->body_kind) {
		case HTTP_BODY_NONE:
			r->state = S_DONE;
			break;
		case HTTP_BODY_LENGTH:
			r->state = S_LENGTH;
			break;
		case HTTP_BODY_CHUNKED:
			r->state = S_CHUNK_SIZE;
			r->left = 0;
			r->frame_len = 0;
			break;
		case HTTP_BODY_UNTIL_CLOSE:
			r->state = S_UNTIL_CLOSE;
			break;
		}
		// Body bytes that follow in the same data are not taken; *used tells the caller where to
		// go on.
		return HTTP_HEADER_DONE;
	}
	*used = len;
	return HTTP_NEED_MORE;
}

/* One byte of chunk framing; false for a framing error. */
bool chunk_byte(http_response *r, char c)
{
	switch (r->state) {
	case S_CHUNK_SIZE: {
		int v = hex_value(c);
		if (v >= 0) {
			if (++r->frame_len > max_size_digits)
				return false;
			// "1a" gives 1, then 1 * 16 + 10 = 26.
			r->left = r->left << 4 | (uint64_t)v;
			return true;
		}
		if (r->frame_len == 0)
			return false;
		if (c == ';' || c == ' ' || c == '\t')
			r->state = S_CHUNK_EXT;
		else if (c == '\r')
			r->state = S_CHUNK_SIZE_LF;
		else if (c == '\n')
			break;
		else
			return false;
		return true;
	}
	case S_CHUNK_EXT:
		if (c == '\r') {
			r->state = S_CHUNK_SIZE_LF;
			return true;
		}
		if (c == '\n')
			break;
		return ++r->frame_len <= max_chunk_line &&
		       (c == '\t' || ((unsigned char)c >= ' ' && c != 0x7f));
	case S_CHUNK_SIZE_LF:
		if (c != '\n')
			return false;
		break;
	// The CR is optional: a bare LF is handled by the next case.
	case S_CHUNK_DATA_CR:
		if (c == '\r') {
			r->state = S_CHUNK_DATA_LF;
			return true;
		}
		/* fall through */
	case S_CHUNK_DATA_LF:
		if (c != '\n')
			return false;
		r->state = S_CHUNK_SIZE;
		r->left = 0;
		r->frame_len = 0;
		return true;
	case S_TRAILER:
		if (c == '\r') {
			r->state = S_TRAILER_LF;
		} else if (c == '\n') {
			// frame_len is zero only on an empty line, which ends the trailer; the content of
			// other lines is counted but not kept.
			r->state = r->frame_len ? S_TRAILER : S_DONE;
			r->frame_len = 0;
		} else {
			r->frame_len++;
		}
		// Bounds the trailer as a whole, while frame_len starts over with each line.
		return ++r->trailer_len <= HTTP_MAX_HEADER_BLOCK;
	case S_TRAILER_LF:
		if (c != '\n')
			return false;
		r->state = r->frame_len ? S_TRAILER : S_DONE;
		r->frame_len = 0;
		return true;
	default:
		return false;
	}

	/* The chunk-size line is complete. */
	r->state = r->left ? S_CHUNK_DATA : S_TRAILER;
	r->frame_len = 0;
	return true;
}

void emit_body(http_response *r, const char *data, size_t len, size_t max_body,
		     size_t *used, const char **body, size_t *body_len)
{
	// With 26 bytes left in the chunk, 10 given and a max_body of 100, n is 10 and 16 remain for
	// later calls.
	size_t n = len < max_body ? len : max_body;
	if (r->state != S_UNTIL_CLOSE && r->left < n)
		n = (size_t)r->left;
	*body = data;
	*body_len = n;
	*used = n;
	if (r->state != S_UNTIL_CLOSE) {
		r->left -= n;
		// left is above zero on entry, as a zero length means no body and a zero chunk goes to the
		// trailer, so zero here means this piece has just ended.
		if (r->left == 0)
			r->state = r->state == S_LENGTH ? S_DONE : S_CHUNK_DATA_CR;
	}
}

} // namespace

void http_response_init(struct http_response *r, bool head_request)
{
	// Overwrites block and meta without freeing them, so the struct must not own buffers yet;
	// later responses go through http_response_reset.
	memset(r, 0, sizeof(*r));
	http_response_reset(r, head_request);
}

void http_response_reset(struct http_response *r, bool head_request)
{
	r->state = S_HEADER;
	r->head_request = head_request;
	r->status_code = 0;
	r->block_len = 0;
	r->line_len = 0;
	r->body_kind = HTTP_BODY_NONE;
	r->left = 0;
	r->frame_len = 0;
	r->trailer_len = 0;
}

void http_response_free(struct http_response *r)
{
	free(r->block);
	r->block = NULL;
	blob_buf_free(&r->meta);
}

enum http_event http_response_feed(struct http_response *r, const char *data, size_t len,
				   size_t max_body, size_t *used, const char **body,
				   size_t *body_len)
{
	*used = 0;
	*body = NULL;
	*body_len = 0;
	size_t i = 0;
	for (;;) {
		switch (r->state) {
		case S_DONE:
			*used = i;
			return HTTP_END;
		case S_ERROR:
			*used = i;
			return HTTP_ERROR;
		case S_HEADER:
			// Reached only with i at 0, since no other state leads back to the header within a
			// call.
			return feed_header(r, data, len, used);
		case S_LENGTH:
		case S_UNTIL_CLOSE:
		case S_CHUNK_DATA:
			if (i == len) {
				*used = i;
				return HTTP_NEED_MORE;
			}
			// Chunk framing before the body has been taken by now, and *used counts it even though
			// no body byte is.
			if (max_body == 0) {
				*used = i;
				return HTTP_BODY;
			}
			// emit_body counts from data + i, so the framing bytes already passed are added
			// afterwards. For a chunk "5\r\nhello" and a max_body of at least 5, i is 3, five
			// bytes are handed out and *used becomes 8.
			emit_body(r, data + i, len - i, max_body, used, body, body_len);
			*used += i;
			return HTTP_BODY;
		default:
			if (i == len) {
				*used = i;
				return HTTP_NEED_MORE;
			}
			if (!chunk_byte(r, data[i])) {
				r->state = S_ERROR;
				*used = i;
				return HTTP_ERROR;
			}
			i++;
			break;
		}
	}
}

enum http_event http_response_close(struct http_response *r)
{
	switch (r->state) {
	case S_DONE:
	// Without a length or chunks, the close itself marks the end of the body.
	case S_UNTIL_CLOSE:
		r->state = S_DONE;
		return HTTP_END;
	case S_HEADER:
	case S_ERROR:
		r->state = S_ERROR;
		return HTTP_ERROR;
	default:
		// Truncation is reported once; a later call finds S_ERROR and returns HTTP_ERROR.
		r->state = S_ERROR;
		return HTTP_TRUNCATED;
	}
}
