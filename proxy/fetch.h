/* One HTTP GET of one URL, run on the caller's event loop. */
#ifndef JELK_FETCH_H
#define JELK_FETCH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Any non-zero result of these is a failure. */

/* Relays the response to standard output as a CGI response. */
int get_url(const char *url);
/* Succeeds once the response header reports status 200; relays nothing. */
int spider_url(const char *url);

#ifdef __cplusplus
}

/*
 * Whether a download of this run has written a CGI header block. Kept apart
 * from the results above, which carry the client's own codes unchanged.
 */
bool fetch_response_started(void);
#endif

#endif
