#include "fetch.h"
#include "mirror_order.h"
#include "mirror_url.h"
#include "mirrorlist.h"
#include "query_param.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libubox/uloop.h>
}

static int fetch_from_mirrors(const char *branch, const char *file)
{
	char **mirrors = NULL;
	int count = get_mirrorlist(&mirrors, branch);
	if (count < 0) {
		fprintf(stderr, "Failed to get mirrorlist: %s(%d)\n", strerror(-count), count);
		return count;
	}

	srand((unsigned int)time(NULL));
	shuffle_mirrors(mirrors, count);

	int result = 0;
	char url[256];
	for (int i = 0; i < count; i++) {
		const char *base = mirrors[i];
		if (build_mirror_url(url, sizeof url, base, file) > sizeof url - 1) {
			fprintf(stderr, "Skipping mirror '%s' with overly long file URL\n", base);
			continue;
		}
		result = spider_url(url);
		if (result != 0) {
			fprintf(stderr, "Failed to find file on mirror '%s', url: '%s', skipping mirror\n",
				base, url);
			continue;
		}
		result = get_url(url);
		if (result == 0)
			break;
		/* The file as escaped in the URL, so no line of ours can be forged. */
		fprintf(stderr, "Failed to download file '%s' from mirror '%s', url: '%s', skipping mirror\n",
			mirror_url_file(url, base), base, url);
		/* The client already has part of a response; another would corrupt it. */
		if (fetch_response_started()) {
			fputs("Partial response sent, not trying further mirrors\n", stderr);
			break;
		}
	}
	free_mirrorlist(mirrors, count);
	return result;
}

/* Large enough that a batch of body data leaves in one write, not dozens. */
static char stdout_buffer[64 * 1024];

int main()
{
	setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

	/*
	 * Anyone may write to /tmp: a symlink there must not make us create its
	 * target, and a FIFO must not make us wait for a writer.
	 */
	int lock_fd = open("/tmp/jelk.lock", O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
	if (lock_fd < 0) {
		fputs("Failed to open lockfile, continuing without lock!\n", stderr);
	} else if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
		fputs("Failed to acquire lock, exiting\n", stderr);
		close(lock_fd);
		return 503;
	}

	int status = 400;
	const char *query = getenv("QUERY_STRING");
	char *branch;
	char *file;
	if (!query) {
		fputs("No query string found\n", stderr);
	} else if (!(branch = get_query_param(query, "branch"))) {
		fprintf(stderr, "Failed to get param '%s' from query string\n", "branch");
	} else if (!(file = get_query_param(query, "file"))) {
		fprintf(stderr, "Failed to get param '%s' from query string\n", "file");
		free(branch);
	} else {
		uloop_init();
		fetch_from_mirrors(branch, file);
		uloop_done();
		free(file);
		free(branch);
		status = 0;
	}

	if (lock_fd >= 0) {
		flock(lock_fd, LOCK_UN);
		close(lock_fd);
	}
	return status;
}
