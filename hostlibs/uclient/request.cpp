/* The request: method, header fields and the bytes that go out. */
#include "client.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// h->method holds an index into this table, so method_head must stay the position of "HEAD".
const char *const methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
constexpr int method_head = 1;

/* A CR or LF would let a value inject lines into the request. */
bool is_clean(const char *s, bool is_name)
{
	for (; *s; s++) {
		// Unsigned, so bytes from 0x80 up pass instead of comparing as negative where char is
		// signed.
		unsigned char c = (unsigned char)*s;
		if ((c < ' ' && c != '\t') || c == 0x7f)
			return false;
		if (is_name && (c == ':' || c == ' ' || c == '\t'))
			return false;
	}
	return true;
}

} // namespace

bool request_is_head(const struct uclient_http *h)
{
	return h->method == method_head;
}

int request_set_method(struct uclient_http *h, const char *type)
{
	for (int i = 0; i < (int)(sizeof(methods) / sizeof(methods[0])); i++) {
		if (strcmp(type, methods[i]) == 0) {
			h->method = i;
			return 0;
		}
	}
	return -EINVAL;
}

int request_add_header(struct uclient_http *h, const char *name, const char *value)
{
	if (!*name || !is_clean(name, true) || !is_clean(value, false))
		return -EINVAL;
	size_t add = strlen(name) + 2 + strlen(value) + 2;
	char *grown = (char *)realloc(h->headers, h->headers_len + add + 1);
	if (!grown)
		return -ENOMEM;
	h->headers = grown;
	snprintf(h->headers + h->headers_len, add + 1, "%s: %s\r\n", name, value);
	h->headers_len += add;
	return 0;
}

void request_reset_headers(struct uclient_http *h)
{
	free(h->headers);
	h->headers = NULL;
	h->headers_len = 0;
}

int request_build(struct uclient_http *h)
{
	const char *method = methods[h->method];
	int auth_len = url_authority(&h->url, NULL, 0);
	// Has to be exact, since out_len is taken from it: GET, path "/a", a one-byte authority and no
	// headers give 3 + 1 + 2 + 17 + 1 + 2 + 0 + 2 + 1 = 29, of which 28 are sent.
	size_t size = strlen(method) + 1 + strlen(h->url.path) + sizeof(" HTTP/1.1\r\nHost: ") - 1 +
		      (size_t)auth_len + 2 + h->headers_len + 2 + 1;
	char *out = (char *)malloc(size);
	if (!out)
		return -ENOMEM;

	int n = snprintf(out, size, "%s %s HTTP/1.1\r\nHost: ", method, h->url.path);
	n += url_authority(&h->url, out + n, (unsigned int)(size - (size_t)n));
	// Each stored field ends in CRLF, so the last CRLF here makes the empty line that ends the
	// header.
	snprintf(out + n, size - (size_t)n, "\r\n%s\r\n", h->headers ? h->headers : "");

	free(h->out);
	h->out = out;
	h->out_len = size - 1;
	h->out_done = 0;
	return 0;
}
