/* Lookup and URL-decoding of CGI query-string parameters. */
#ifndef JELK_QUERY_PARAM_H
#define JELK_QUERY_PARAM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces every byte 'from' by 'to' in the first len bytes of buf. */
char *strntr(char *buf, size_t len, char from, char to);

#ifdef __cplusplus
}
#endif

/* A decoded heap copy of key's value, or null; the caller frees it. */
char *get_query_param(const char *query, const char *key);

#endif
