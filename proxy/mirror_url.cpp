#include "mirror_url.h"

#include <string.h>

struct url_writer {
	char *buf;
	size_t size;
	size_t len;
};

static void put(url_writer *w, char c)
{
	if (w->len + 1 < w->size)
		w->buf[w->len] = c;
	w->len++;
}

/*
 * The file value ends up in the request line, and the HTTP client escapes
 * nothing, so a control byte or space from the query could smuggle header
 * fields or extra requests to the mirror.
 */
static bool needs_escape(unsigned char c)
{
	return c <= 0x20 || c == 0x7F;
}

size_t build_mirror_url(char *buf, size_t size, const char *base, const char *file)
{
	static const char hex[] = "0123456789ABCDEF";
	url_writer w = {buf, size, 0};

	for (const char *p = base; *p; p++)
		put(&w, *p);
	put(&w, '/');
	for (const char *p = file; *p; p++) {
		unsigned char c = (unsigned char)*p;
		if (needs_escape(c)) {
			put(&w, '%');
			put(&w, hex[c >> 4]);
			put(&w, hex[c & 0x0F]);
		} else {
			put(&w, *p);
		}
	}
	if (size > 0)
		buf[w.len < size ? w.len : size - 1] = '\0';
	return w.len;
}

const char *mirror_url_file(const char *url, const char *base)
{
	return url + strlen(base) + 1;
}
