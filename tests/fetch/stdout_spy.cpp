/*
 * Stands between callers and the real fwrite and fflush, noting the calls on stdout while spying
 * is set and passing every call on unchanged.
 */
#include "stdout_spy.h"

#include <cstdio>

namespace {

bool spying;
StdoutCalls seen;

}  // namespace

extern "C" {

size_t __real_fwrite(const void *ptr, size_t size, size_t nmemb, FILE *stream);
int __real_fflush(FILE *stream);

size_t __wrap_fwrite(const void *ptr, size_t size, size_t nmemb, FILE *stream)
{
	if (spying && stream == stdout)
		seen.write_sizes.push_back(size * nmemb);
	return __real_fwrite(ptr, size, nmemb, stream);
}

int __wrap_fflush(FILE *stream)
{
	if (spying && stream == stdout)
		seen.flushes++;
	return __real_fflush(stream);
}

}  // extern "C"

void stdout_spy_start()
{
	// Value initialization also puts flushes back to 0.
	seen = StdoutCalls();
	spying = true;
}

StdoutCalls stdout_spy_stop()
{
	spying = false;
	return seen;
}
