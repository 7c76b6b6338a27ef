/* The URL of a file on one mirror. */
#ifndef JELK_MIRROR_URL_H
#define JELK_MIRROR_URL_H

#include <stddef.h>

/*
 * Writes "base/file" into buf, truncated to size - 1 bytes and terminated,
 * and returns the length of the whole URL as built.
 */
size_t build_mirror_url(char *buf, size_t size, const char *base, const char *file);

/* The file's part of a whole URL built for base, escaped as it is sent. */
const char *mirror_url_file(const char *url, const char *base);

#endif
