/* The URL of a file on one mirror. */
#ifndef JELK_MIRROR_URL_H
#define JELK_MIRROR_URL_H

#include <stddef.h>

/*
 * Writes "base/file" into buf, truncated to size - 1 bytes and terminated,
 * and returns the length of the whole URL as built.
 */
size_t build_mirror_url(char *buf, size_t size, const char *base, const char *file);

#endif
