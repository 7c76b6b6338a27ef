/*
 * Arbitrary bytes as a response, fed in pieces whose sizes and body read
 * lengths come from the input's first bytes. Beyond the sanitizers, checks
 * that no control byte but HTAB reaches the header table, that no value
 * starts with white space, not even one joined from folds, that the table
 * keeps to the field limit, and that body bytes always point into the piece
 * being fed.
 */
#include "response.h"

#include <libubox/blobmsg.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check_text(const char *s)
{
	for (; *s; s++)
		if ((unsigned char)*s < ' ' && *s != '\t')
			abort();
}

void check_meta(blob_attr *meta)
{
	blob_attr *pos;
	size_t rem;
	int fields = 0;
	blobmsg_for_each_attr(pos, meta, rem) {
		const char *value = blobmsg_get_string(pos);
		check_text(blobmsg_name(pos));
		check_text(value);
		if (*value == ' ' || *value == '\t' || ++fields > HTTP_MAX_FIELDS)
			abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	bool head = data[0] & 1;
	size_t piece = (size_t)data[1] + 1;
	size_t max_body = (size_t)data[2] % 64;
	data += 3;
	size -= 3;

	http_response r;
	http_response_init(&r, head);
	size_t off = 0;
	http_event ev = HTTP_NEED_MORE;
	while (ev != HTTP_END && ev != HTTP_ERROR) {
		size_t len = size - off < piece ? size - off : piece;
		size_t used, body_len;
		const char *body;
		ev = http_response_feed(&r, (const char *)data + off, len, max_body, &used, &body, &body_len);
		if (used > len || body_len > max_body)
			abort();
		if (ev == HTTP_BODY && body_len &&
		    (body < (const char *)data + off || body + body_len > (const char *)data + off + used))
			abort();
		if (ev == HTTP_HEADER_DONE)
			check_meta(r.meta.head);
		off += used;
		/* max_body 0 only peeks: read the waiting bytes one at a time. */
		if (ev == HTTP_BODY && max_body == 0)
			max_body = 1;
		if (ev == HTTP_NEED_MORE && off == size)
			break;
	}
	http_response_close(&r);
	http_response_free(&r);
	return 0;
}
