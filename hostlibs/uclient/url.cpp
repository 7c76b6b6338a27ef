/*
 * Splits URL text into scheme, host, port and path, and turns a redirect location into the text of
 * a new absolute URL. Parsing settles the authority first, then copies host and path into one heap
 * block that url_release frees. Resolving takes a parsed base and, unless the location is absolute
 * already, puts the base's scheme and authority in front of the new path. Its result is plain text
 * that has to go through url_parse before a connection can use it.
 */
#include "url.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char http_prefix[] = "http://";
const char https_prefix[] = "https://";

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

bool is_alpha(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_host_char(char c)
{
	return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/* Control characters and spaces never belong in a request target. */
bool has_bad_byte(const char *s)
{
	for (; *s; s++) {
		// Where char is signed, bytes from 0x80 up would be negative and count as control
		// characters without the cast.
		unsigned char c = (unsigned char)*s;
		if (c <= ' ' || c == 0x7f)
			return true;
	}
	return false;
}

/* 1..65535, at most five digits, nothing else. */
bool parse_port(const char *s, size_t len, unsigned short *port)
{
	if (len == 0 || len > 5)
		return false;
	// The length limit caps v at 99999, so the sum cannot overflow before the range check.
	unsigned long v = 0;
	for (size_t i = 0; i < len; i++) {
		if (!is_digit(s[i]))
			return false;
		v = v * 10 + (unsigned long)(s[i] - '0');
	}
	if (v == 0 || v > 65535)
		return false;
	*port = (unsigned short)v;
	return true;
}

/* Splits "host[:port]" or "[v6][:port]"; host points into auth. */
bool parse_authority(const char *auth, size_t len, struct uclient_url *u, const char **host,
		     size_t *host_len)
{
	const char *port = NULL;
	if (len > 0 && auth[0] == '[') {
		const char *close = (const char *)memchr(auth, ']', len);
		if (!close)
			return false;
		*host = auth + 1;
		*host_len = (size_t)(close - auth - 1);
		char v6[INET6_ADDRSTRLEN];
		unsigned char bin[16];
		// inet_pton needs a terminated string, so the literal must leave room for the null byte in
		// v6.
		if (*host_len == 0 || *host_len >= sizeof(v6))
			return false;
		memcpy(v6, *host, *host_len);
		v6[*host_len] = '\0';
		if (inet_pton(AF_INET6, v6, bin) != 1)
			return false;
		u->ipv6 = true;
		const char *rest = close + 1;
		size_t rest_len = len - (size_t)(rest - auth);
		if (rest_len > 0) {
			// After the bracket only a port may follow: "[::1]:8080" leaves ":8080", while
			// "[::1]x" is refused.
			if (rest[0] != ':')
				return false;
			port = rest + 1;
		}
	} else {
		// The host ends at the first colon, so an IPv6 address without brackets, such as "::1",
		// has an empty host and fails.
		const char *colon = (const char *)memchr(auth, ':', len);
		*host = auth;
		*host_len = colon ? (size_t)(colon - auth) : len;
		if (*host_len == 0)
			return false;
		for (size_t i = 0; i < *host_len; i++)
			if (!is_host_char(auth[i]))
				return false;
		if (colon)
			port = colon + 1;
	}
	if (port)
		return parse_port(port, len - (size_t)(port - auth), &u->port);
	return true;
}

/*
 * Drops "." and ".." segments of an absolute path in place; ".." never
 * climbs above the root.
 */
void remove_dot_segments(char *path)
{
	char *in = path;
	char *out = path;
	// Here out never gets ahead of in, so one buffer serves both. For "/a/b/../c" the copy reaches
	// "/a/b", ".." takes it back to "/a", and "/c" follows, giving "/a/c".
	while (*in) {
		if (in[0] == '/' && in[1] == '.' && (in[2] == '/' || in[2] == '\0')) {
			in += 2;
			if (*in == '\0')
				*out++ = '/';
		} else if (in[0] == '/' && in[1] == '.' && in[2] == '.' && (in[3] == '/' || in[3] == '\0')) {
			in += 3;
			while (out > path && *--out != '/')
				;
			if (*in == '\0')
				*out++ = '/';
		} else {
			do
				*out++ = *in++;
			while (*in && *in != '/');
		}
	}
	*out = '\0';
}

/* An RFC 3986 scheme followed by "://". */
bool has_scheme(const char *s)
{
	if (!is_alpha(*s))
		return false;
	while (is_alpha(*s) || is_digit(*s) || *s == '+' || *s == '-' || *s == '.')
		s++;
	return strncmp(s, "://", 3) == 0;
}

/* Joins scheme, authority and the target into a new URL. */
char *join_url(const struct uclient_url *base, const char *a, size_t a_len, const char *b)
{
	const char *scheme = base->https ? https_prefix : http_prefix;
	int auth_len = url_authority(base, NULL, 0);
	size_t size = strlen(scheme) + (size_t)auth_len + a_len + strlen(b) + 1;
	char *url = (char *)malloc(size);
	if (!url)
		return NULL;
	size_t n = strlen(scheme);
	memcpy(url, scheme, n);
	url_authority(base, url + n, (unsigned int)(size - n));
	n += (size_t)auth_len;
	memcpy(url + n, a, a_len);
	strcpy(url + n + a_len, b);
	return url;
}

/* A reference that is neither absolute nor rooted, against the base path. */
char *resolve_relative(const struct uclient_url *base, const char *ref)
{
	size_t base_query = strcspn(base->path, "?");
	size_t ref_path = strcspn(ref, "?#");
	size_t ref_end = strcspn(ref, "#");

	// An empty reference or a bare fragment means the base itself, query included.
	if (ref_path == 0 && ref[0] != '?')
		return join_url(base, base->path, strlen(base->path), "");

	char *tail = (char *)malloc(ref_end + 1);
	if (!tail)
		return NULL;
	memcpy(tail, ref, ref_end);
	tail[ref_end] = '\0';
	// Only the query changes: "?y" against "/a?x" gives "/a?y".
	if (ref_path == 0) {
		char *url = join_url(base, base->path, base_query, tail);
		free(tail);
		return url;
	}

	// The directory ends at the last slash of the path, not of the query: "/a/b?c=/d" gives "/a/".
	// The leading slash that url_parse guarantees stops the loop.
	size_t dir = base_query;
	while (base->path[dir - 1] != '/')
		dir--;
	char *path = (char *)malloc(dir + ref_end + 1);
	if (!path) {
		free(tail);
		return NULL;
	}
	memcpy(path, base->path, dir);
	memcpy(path + dir, ref, ref_path);
	path[dir + ref_path] = '\0';
	remove_dot_segments(path);
	// The query joins after the dot segments are gone, since dots inside it are data.
	char *url = join_url(base, path, strlen(path), tail + ref_path);
	free(path);
	free(tail);
	return url;
}

} // namespace

int url_parse(const char *url, struct uclient_url *out)
{
	// Zeroed first, so that buf is null on a failed return and there is nothing to release.
	memset(out, 0, sizeof(*out));
	const char *p;
	if (strncmp(url, http_prefix, strlen(http_prefix)) == 0) {
		p = url + strlen(http_prefix);
		out->port = 80;
	} else if (strncmp(url, https_prefix, strlen(https_prefix)) == 0) {
		p = url + strlen(https_prefix);
		out->https = true;
		out->port = 443;
	} else {
		return -EINVAL;
	}
	if (has_bad_byte(url))
		return -EINVAL;

	size_t auth_len = strcspn(p, "/?#");
	const char *host;
	size_t host_len;
	if (!parse_authority(p, auth_len, out, &host, &host_len))
		return -EINVAL;

	const char *path = p + auth_len;
	bool add_slash = path[0] != '/';
	size_t path_len = strlen(path);
	out->buf = (char *)malloc(host_len + 1 + add_slash + path_len + 1);
	if (!out->buf)
		return -ENOMEM;
	out->host = out->buf;
	memcpy(out->host, host, host_len);
	out->host[host_len] = '\0';
	out->path = out->host + host_len + 1;
	out->path[0] = '/';
	memcpy(out->path + add_slash, path, path_len + 1);
	return 0;
}

void url_release(struct uclient_url *u)
{
	free(u->buf);
	memset(u, 0, sizeof(*u));
}

int url_authority(const struct uclient_url *u, char *buf, unsigned int size)
{
	const char *open = u->ipv6 ? "[" : "";
	const char *close = u->ipv6 ? "]" : "";
	if (u->port == (u->https ? 443 : 80))
		return snprintf(buf, size, "%s%s%s", open, u->host, close);
	return snprintf(buf, size, "%s%s%s:%u", open, u->host, close, (unsigned int)u->port);
}

char *url_resolve(const struct uclient_url *base, const char *location)
{
	// Any scheme passes here; url_parse then refuses those other than http and https.
	if (has_scheme(location))
		return strdup(location);
	if (location[0] == '/')
		return join_url(base, location, strlen(location), "");
	return resolve_relative(base, location);
}
