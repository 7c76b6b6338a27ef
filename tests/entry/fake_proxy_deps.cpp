/*
 * Scripted stand-ins for the mirror list, the fetch and the event loop, so
 * that the entry's own program can be run as a subprocess. Scripted by
 * environment variables:
 *   JELK_FAKE_TRACE      file that gets one line per call
 *   JELK_FAKE_MIRRORS    base URLs, one per line (unset or empty: none)
 *   JELK_FAKE_LIST_ERROR negative result of get_mirrorlist instead
 *   JELK_FAKE_SPIDER, JELK_FAKE_GET  comma-separated results of successive
 *                        calls (0 when not given); get_url writes a response
 *                        for 0, and for "cut" a cut-off one and returns 1
 *   JELK_FAKE_STDOUT_REPORT  the response's body tells how stdout is buffered
 */
#include "fetch.h"
#include "mirrorlist.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libubox/uloop.h>
}

static void trace(const char *format, ...)
{
	const char *path = getenv("JELK_FAKE_TRACE");
	if (!path)
		return;
	FILE *f = fopen(path, "a");
	if (!f)
		abort();
	va_list ap;
	va_start(ap, format);
	vfprintf(f, format, ap);
	va_end(ap);
	fputc('\n', f);
	fclose(f);
}

/* The call'th comma-separated word of the variable, or "0". */
static const char *scripted_word(const char *variable, int call)
{
	const char *p = getenv(variable);
	for (int i = 0; p && *p; i++) {
		if (i == call)
			return p;
		p = strchr(p, ',');
		if (p)
			p++;
	}
	return "0";
}

static bool response_started;

/* Whether another open of the lock file could take the lock now. */
static const char *lock_state(void)
{
	int fd = open("/tmp/jelk.lock", O_RDONLY | O_NONBLOCK);
	if (fd < 0)
		return "unlocked";
	bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0;
	close(fd);
	return taken ? "locked" : "unlocked";
}

extern "C" int uloop_init(void)
{
	trace("uloop_init %s", lock_state());
	return 0;
}

extern "C" void uloop_done(void)
{
	trace("uloop_done");
}

/* A fixed order, so that runs are reproducible. */
extern "C" int rand() noexcept
{
	return 0;
}

extern "C" void srand(unsigned int seed) noexcept
{
	time_t now = time(NULL);
	bool is_time = seed <= (unsigned int)now && seed + 60 >= (unsigned int)now;
	trace("srand %s", is_time ? "time" : "other");
}

int get_mirrorlist(char ***mirrors, const char *branch)
{
	trace("get_mirrorlist %s", branch);
	if (getenv("JELK_FAKE_LIST_ERROR"))
		return atoi(getenv("JELK_FAKE_LIST_ERROR"));
	const char *list = getenv("JELK_FAKE_MIRRORS");
	if (!list || !*list)
		return 0;
	int count = 1;
	for (const char *p = list; *p; p++)
		count += *p == '\n';
	*mirrors = (char **)calloc((size_t)count, sizeof **mirrors);
	for (int i = 0; i < count; i++) {
		const char *end = strchr(list, '\n');
		size_t len = end ? (size_t)(end - list) : strlen(list);
		(*mirrors)[i] = strndup(list, len);
		list += len + 1;
	}
	return count;
}

void free_mirrorlist(char **mirrors, int count)
{
	trace("free_mirrorlist %d", count);
	for (int i = 0; mirrors && i < count; i++)
		free(mirrors[i]);
	free(mirrors);
}

int spider_url(const char *url)
{
	static int calls;
	trace("spider_url %s", url);
	return atoi(scripted_word("JELK_FAKE_SPIDER", calls++));
}

int get_url(const char *url)
{
	static int calls;
	trace("get_url %s", url);
	const char *word = scripted_word("JELK_FAKE_GET", calls++);
	if (strncmp(word, "cut", 3) == 0) {
		printf("Content-Type: text/plain\r\n\r\nstart of %s\n", url);
		response_started = true;
		return 1;
	}
	int result = atoi(word);
	if (result == 0 && getenv("JELK_FAKE_STDOUT_REPORT")) {
		printf("\r\nbuffer %zu%s\n", __fbufsize(stdout), __flbf(stdout) ? ", by line" : "");
		response_started = true;
	} else if (result == 0) {
		printf("Content-Type: text/plain\r\n\r\nbody of %s\n", url);
		response_started = true;
	}
	return result;
}

bool fetch_response_started(void)
{
	return response_started;
}
