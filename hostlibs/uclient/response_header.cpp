/* The status line and header fields of a complete header block. */
#include "response.h"

#include <errno.h>
#include <string.h>

#include <libubox/blobmsg.h>

namespace {

/* Sizes beyond this are nonsense for any file and risk overflow. */
constexpr int max_length_digits = 18;

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

/* Field values and the reason phrase: no control bytes but HTAB. */
bool is_text(unsigned char c)
{
	return c == '\t' || (c >= ' ' && c != 0x7f);
}

/* RFC 9110 token characters, the only ones a field name may have. */
bool is_token_char(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return true;
	if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
		return true;
	return c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != NULL;
}

bool is_space(char c)
{
	return c == ' ' || c == '\t';
}

char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

/* "HTTP/1.x NNN", then the end or a space and a reason phrase. */
bool parse_status_line(const char *line, size_t len, int *status)
{
	if (len < 12 || len > HTTP_MAX_STATUS_LINE || memcmp(line, "HTTP/1.", 7) != 0 ||
	    !is_digit(line[7]) || line[8] != ' ')
		return false;
	for (int i = 9; i < 12; i++)
		if (!is_digit(line[i]))
			return false;
	if (len > 12 && line[12] != ' ')
		return false;
	for (size_t i = 13; i < len; i++)
		if (!is_text((unsigned char)line[i]))
			return false;
	*status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
	return *status >= 100;
}

/* Trailing white space does not belong to a value's meaning. */
size_t trimmed_len(const char *value)
{
	size_t len = strlen(value);
	while (len > 0 && is_space(value[len - 1]))
		len--;
	return len;
}

bool parse_length(const char *value, uint64_t *length)
{
	size_t len = trimmed_len(value);
	if (len == 0 || len > max_length_digits)
		return false;
	uint64_t v = 0;
	for (size_t i = 0; i < len; i++) {
		if (!is_digit(value[i]))
			return false;
		v = v * 10 + (uint64_t)(value[i] - '0');
	}
	*length = v;
	return true;
}

/* Whether the last transfer coding is "chunked". */
bool ends_chunked(const char *value)
{
	size_t len = trimmed_len(value);
	const char *last = value;
	for (size_t i = 0; i < len; i++)
		if (value[i] == ',')
			last = value + i + 1;
	while (is_space(*last))
		last++;
	size_t last_len = len - (size_t)(last - value);
	if (last_len != 7)
		return false;
	for (size_t i = 0; i < 7; i++)
		if (lower(last[i]) != "chunked"[i])
			return false;
	return true;
}

struct framing {
	bool has_length;
	uint64_t length;
	bool chunked;
};

/* Adds one field, its name lower-cased in place, and notes its framing. */
bool add_field(struct http_response *r, char *name, const char *value, struct framing *f)
{
	for (char *p = name; *p; p++)
		*p = lower(*p);
	if (strcmp(name, "content-length") == 0) {
		uint64_t length;
		if (!parse_length(value, &length))
			return false;
		if (f->has_length && length != f->length)
			return false;
		f->has_length = true;
		f->length = length;
	} else if (strcmp(name, "transfer-encoding") == 0) {
		f->chunked = ends_chunked(value);
	}
	return blobmsg_add_string(&r->meta, name, value) == 0;
}

bool has_body(const struct http_response *r)
{
	int s = r->status_code;
	return !r->head_request && s >= 200 && s != 204 && s != 304;
}

} // namespace

/*
 * Lines end in LF, a CR right before it is dropped, and any other control
 * byte fails the block. A line without a colon is no field and is skipped,
 * but it counts against the field limit like one: the limit bounds the
 * lines a header may have, kept or not. A continuation line (leading SP or
 * HTAB) belongs to the line before it: it joins that field with one space
 * in place of the fold's white space, adds nothing when it is only white
 * space, and goes with a skipped line. The joined value is written over the
 * block itself, which it never outgrows.
 */
int http_response_parse_block(struct http_response *r)
{
	char *p = r->block;
	char *end = r->block + r->block_len;
	char *name = NULL;
	char *value = NULL;
	char *w = NULL;		/* end of the joined value */
	bool skipping = false;	/* the line before was no field */
	int lines = 0;
	struct framing f = {};

	if (blob_buf_init(&r->meta, 0) < 0)
		return -ENOMEM;

	char *lf = (char *)memchr(p, '\n', (size_t)(end - p));
	size_t len = (size_t)(lf - p);
	if (len > 0 && p[len - 1] == '\r')
		len--;
	if (!parse_status_line(p, len, &r->status_code))
		return -EINVAL;

	for (p = lf + 1; p < end; p = lf + 1) {
		lf = (char *)memchr(p, '\n', (size_t)(end - p));
		len = (size_t)(lf - p);
		if (len > 0 && p[len - 1] == '\r')
			len--;
		for (size_t i = 0; i < len; i++)
			if (!is_text((unsigned char)p[i]))
				return -EINVAL;

		if (len > 0 && is_space(p[0])) {
			if (skipping)
				continue;
			/* Before any field, a fold has nothing to continue. */
			if (!name)
				return -EINVAL;
			size_t skip = 0;
			while (skip < len && is_space(p[skip]))
				skip++;
			if (skip == len)
				continue;
			while (w > value && is_space(w[-1]))
				w--;
			if (w > value)
				*w++ = ' ';
			memmove(w, p + skip, len - skip);
			w += len - skip;
			continue;
		}
		if (name) {
			*w = '\0';
			if (!add_field(r, name, value, &f))
				return -EINVAL;
			name = NULL;
		}
		if (len == 0)
			break;
		if (++lines > HTTP_MAX_FIELDS)
			return -EINVAL;

		char *colon = (char *)memchr(p, ':', len);
		skipping = !colon;
		if (skipping)
			continue;
		if (colon == p)
			return -EINVAL;
		for (char *c = p; c < colon; c++)
			if (!is_token_char((unsigned char)*c))
				return -EINVAL;
		*colon = '\0';
		name = p;
		value = colon + 1;
		while (value < p + len && is_space(*value))
			value++;
		w = p + len;
	}

	if (!has_body(r)) {
		r->body_kind = HTTP_BODY_NONE;
	} else if (f.chunked) {
		r->body_kind = HTTP_BODY_CHUNKED;
	} else if (f.has_length) {
		r->body_kind = f.length ? HTTP_BODY_LENGTH : HTTP_BODY_NONE;
		r->left = f.length;
	} else {
		r->body_kind = HTTP_BODY_UNTIL_CLOSE;
	}
	return 0;
}
