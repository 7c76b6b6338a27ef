#include "query_param.h"

#include <stdlib.h>
#include <string.h>

char *strntr(char *buf, size_t len, char from, char to)
{
	for (size_t i = 0; i < len; i++)
		if ((unsigned char)buf[i] == (unsigned char)from)
			buf[i] = to;
	return buf;
}

/* Anything that is not a hexadecimal digit counts as 0 rather than an error. */
static unsigned char hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return (unsigned char)(c - '0');
	if (c >= 'A' && c <= 'F')
		return (unsigned char)(c - 'A' + 10);
	if (c >= 'a' && c <= 'f')
		return (unsigned char)(c - 'a' + 10);
	return 0;
}

/* Start of key's value in the raw query, or null. */
static const char *find_value(const char *query, const char *key)
{
	const char *end = query + strlen(query);
	size_t key_len = strlen(key);
	const char *pos = query;

	while (pos < end) {
		const char *hit = strstr(pos, key);
		if (!hit)
			return NULL;
		const char *after = hit + key_len;
		if (*after == '\0')
			return NULL;
		if (*after == '=')
			return after + 1;
		/* The byte after a non-matching hit is passed over too. */
		pos = after + 1;
	}
	return NULL;
}

/* Decodes escapes in place; false on an escape cut short. Returns the new length in *len. */
static bool percent_decode(char *value, size_t *len)
{
	size_t in = 0, out = 0;

	while (in < *len) {
		if (value[in] != '%') {
			value[out++] = value[in++];
			continue;
		}
		if (in + 2 >= *len)
			return false;
		value[out++] = (char)(hex_digit(value[in + 1]) << 4 | hex_digit(value[in + 2]));
		in += 3;
	}
	*len = out;
	return true;
}

char *get_query_param(const char *query, const char *key)
{
	const char *value = find_value(query, key);
	if (!value)
		return NULL;

	const char *amp = strchr(value, '&');
	size_t len = amp ? (size_t)(amp - value) : strlen(value);

	char *copy = strndup(value, len);
	if (!copy)
		return NULL;

	/* Before decoding, so that an escaped plus sign stays one. */
	strntr(copy, len, '+', ' ');
	if (!percent_decode(copy, &len)) {
		free(copy);
		return NULL;
	}
	copy[len] = '\0';
	return copy;
}
