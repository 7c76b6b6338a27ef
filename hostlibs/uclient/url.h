/* HTTP URLs: parsing into parts and resolving redirect locations. */
#ifndef JELK_UCLIENT_URL_H
#define JELK_UCLIENT_URL_H

#include <stdbool.h>
#include <stddef.h>

struct uclient_url {
	bool https;
	bool ipv6;		/* host is an IPv6 literal, bracketed in "Host" */
	unsigned short port;
	char *host;		/* without brackets */
	char *path;		/* starts with '/', sent as given */
	char *buf;		/* holds host and path */
};

/* 0, or -EINVAL for a malformed URL, -ENOMEM. */
int url_parse(const char *url, struct uclient_url *out);
void url_release(struct uclient_url *u);

/* "host" or "host:port", the port only when not the scheme's default, as
 * snprintf writes it: the length it needs, buf may be null when size is 0. */
int url_authority(const struct uclient_url *u, char *buf, unsigned int size);

/* The absolute URL that a location refers to, malloc'd; null when it is
 * malformed or memory runs out. */
char *url_resolve(const struct uclient_url *base, const char *location);

#endif
