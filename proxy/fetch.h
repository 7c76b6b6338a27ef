/* One HTTP GET of one URL, run on the caller's event loop. */
#ifndef JELK_FETCH_H
#define JELK_FETCH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Any non-zero result is a failure; this one says output already went out. */
#define FETCH_FAILED_AFTER_OUTPUT 2

/* Relays the response to standard output as a CGI response. */
int get_url(const char *url);
/* Succeeds once the response header reports status 200; relays nothing. */
int spider_url(const char *url);

#ifdef __cplusplus
}
#endif

#endif
