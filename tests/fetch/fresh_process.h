/*
 * The fetch's redirect count lives as long as the process. A test whose
 * fetches follow redirects runs them in a forked child, so that the count it
 * spends never reaches another test.
 */
#ifndef JELK_FRESH_PROCESS_H
#define JELK_FRESH_PROCESS_H

#include <gtest/gtest.h>

/* Runs body on a fresh event loop, then exits with the child's failures. */
[[noreturn]] void run_in_child(void (*body)());

#define EXPECT_IN_FRESH_PROCESS(body) EXPECT_EXIT(run_in_child(body), ::testing::ExitedWithCode(0), "")

#endif
