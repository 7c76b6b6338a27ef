/*
 * Counts the fwrite and fflush calls on standard output between start and
 * stop; the test program is linked with --wrap=fwrite,--wrap=fflush.
 */
#ifndef JELK_STDOUT_SPY_H
#define JELK_STDOUT_SPY_H

#include <cstddef>
#include <vector>

struct StdoutCalls {
	std::vector<size_t> write_sizes;	/* bytes per fwrite, in order */
	int flushes;
};

void stdout_spy_start();
StdoutCalls stdout_spy_stop();

#endif
