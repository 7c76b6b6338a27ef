#include "fresh_process.h"

#include <cstdio>
#include <unistd.h>

extern "C" {
#include <libubox/uloop.h>
}

namespace {

/* The parent shows what the child wrote to standard error, nothing else. */
[[noreturn]] void exit_reporting_failures()
{
	const ::testing::TestResult *r = ::testing::UnitTest::GetInstance()->current_test_info()->result();

	for (int i = 0; i < r->total_part_count(); i++) {
		const ::testing::TestPartResult &p = r->GetTestPartResult(i);
		if (p.failed())
			fprintf(stderr, "%s:%d: %s\n", p.file_name() ? p.file_name() : "?", p.line_number(),
				p.message());
	}
	fflush(stderr);
	_exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace

void run_in_child(void (*body)())
{
	/* The parent's epoll instance would be shared with the child's. */
	uloop_done();
	if (uloop_init() != 0)
		ADD_FAILURE() << "uloop_init failed in the child";
	else
		body();
	exit_reporting_failures();
}
