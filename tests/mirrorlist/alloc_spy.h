// Watches and fails the allocations of the mirror-list code. The test
// programs link with --wrap for these functions, so that every call from the
// code under test passes through the spy first.
#ifndef JELK_TEST_ALLOC_SPY_H
#define JELK_TEST_ALLOC_SPY_H

#include <stddef.h>

struct AllocSpy {
	int contexts_allocated;
	int contexts_freed;
	bool fail_context;

	// Set from the return of the configuration load to the release of the
	// context, so that only the mirror-list code's own calls count; a test
	// may also set it around a call of its own.
	bool recording;
	bool fail_calloc;	// the next calloc while recording
	int fail_strdup;	// the nth strdup while recording, from 1; 0 for none
	int strdups;
	void *array;		// what the last calloc while recording returned

	static const int max_log = 16;
	void *copies[max_log];	// what the successful strdups returned
	int copy_count;
	void *freed[max_log];	// non-null pointers given to free, in order
	int freed_count;
};

extern AllocSpy spy;

void spy_reset();

#endif
