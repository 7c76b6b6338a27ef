/*
 * Points descriptor 1 at an unnamed temporary file between begin and end, keeping the original in
 * saved_fd, so every begin needs its end.
 */
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

int saved_fd = -1;
FILE *sink;

}  // namespace

void stdout_capture_begin()
{
	ASSERT_EQ(saved_fd, -1) << "capture already running";
	// Text buffered before the capture must reach the real output, not the file.
	fflush(stdout);
	sink = tmpfile();
	ASSERT_NE(sink, nullptr);
	saved_fd = dup(STDOUT_FILENO);
	ASSERT_NE(saved_fd, -1);
	ASSERT_NE(dup2(fileno(sink), STDOUT_FILENO), -1);
}

std::string stdout_capture_end()
{
	std::string out;
	char buf[65536];
	size_t n;

	fflush(stdout);
	EXPECT_NE(dup2(saved_fd, STDOUT_FILENO), -1);
	close(saved_fd);
	saved_fd = -1;
	rewind(sink);
	while ((n = fread(buf, 1, sizeof(buf), sink)) > 0)
		out.append(buf, n);
	fclose(sink);
	return out;
}
