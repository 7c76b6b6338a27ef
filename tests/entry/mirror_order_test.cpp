/*
 * Checks shuffle_mirrors against scripted random numbers: this file's own rand hands out a case's
 * draws in turn, so each resulting order is predictable. shuffled resets the draws, shuffles
 * one-letter names and returns them as a string for comparison with a table. Taking too many or
 * too few draws fails the test as well.
 */
#include "mirror_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

/* Scripted draws; the linker prefers this rand over the C library's. */
static std::vector<int> draws;
static size_t draws_taken;

extern "C" int rand() noexcept
{
	if (draws_taken >= draws.size()) {
		ADD_FAILURE() << "more draws than scripted";
		return 0;
	}
	return draws[draws_taken++];
}

namespace {

struct ShuffleCase {
	std::vector<int> draws;
	std::string configured;
	std::string expected;
};

std::string shuffled(const ShuffleCase &c)
{
	draws = c.draws;
	draws_taken = 0;
	std::vector<std::string> names;
	for (char ch : c.configured)
		names.push_back(std::string(1, ch));
	// Filled only once names is complete, because growing that vector could move the strings and
	// leave these pointers dangling.
	std::vector<char *> mirrors;
	for (std::string &name : names)
		mirrors.push_back(&name[0]);
	shuffle_mirrors(mirrors.data(), (int)mirrors.size());
	std::string order;
	for (char *m : mirrors)
		order += *m;
	EXPECT_EQ(draws_taken, c.draws.size()) << "draws for '" << c.configured << "'";
	return order;
}

TEST(ShuffleMirrors, DrawsSplitTheRangeOfRandEvenly)
{
	const int half = 2147483647 / 2 + 1;  // 1073741824
	const int third = 2147483647 / 3 + 1; // 715827883
	// With three names left, a draw from third up picks the second and one from 2 * third up the
	// last. So {2 * third - 1, half} makes abc into bac, then swaps the last two for bca.
	const ShuffleCase cases[] = {
		{{}, "", ""},
		{{}, "a", "a"},
		{{0}, "ab", "ab"},
		{{half - 1}, "ab", "ab"},
		{{half}, "ab", "ba"},
		{{2147483647}, "ab", "ba"},
		{{third - 1, half - 1}, "abc", "abc"},
		{{third, 0}, "abc", "bac"},
		{{2 * third - 1, half}, "abc", "bca"},
		{{2 * third, 0}, "abc", "cba"},
		{{2147483647, 2147483647}, "abc", "cab"},
		{{0, 0, 2147483647}, "abcd", "abdc"},
	};
	for (const ShuffleCase &c : cases)
		EXPECT_EQ(shuffled(c), c.expected) << "draws for '" << c.configured << "'";
}

} // namespace
