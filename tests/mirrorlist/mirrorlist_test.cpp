// The mirror list read through the configuration library from a private
// /etc/config/autoupdater.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "alloc_spy.h"
#include "mirrorlist.h"
#include "private_config.h"

namespace {

// Exercises get_mirrorlist and free_mirrorlist against real configuration text, checking return
// codes, copied strings and the order of allocations and frees. Every test starts from this same
// file and a reset spy, then may replace the file or arm one failure before the call. A successful
// call returns the number of mirrors and hands over an array that the test gives back with that
// count; a failed one returns a negative code and must leave the caller's pointer alone.
const char autoupdater[] =
	"config autoupdater settings\n"
	"\toption branch 'stable'\n"
	"config branch stable\n"
	"\tlist mirror 'http://a.example/fw'\n"
	"\tlist mirror 'http://b.example/fw/'\n"
	"\tlist mirror 'http://a.example/fw'\n"
	"config branch single\n"
	"\toption mirror 'http://a.example/fw'\n"
	"config branch nomirror\n"
	"\toption name 'x'\n"
	"config branch one\n"
	"\tlist mirror ' not a url '\n"
	"config my-type.x odd\n"
	"\tlist mirror 'http://odd'\n"
	"config branch five\n"
	"\tlist mirror 1\n\tlist mirror 2\n\tlist mirror 3\n\tlist mirror 4\n\tlist mirror 5\n";

// A marker that is compared but never dereferenced: an address no allocation can return, so a
// failing call that stores anything, even null, shows up.
char **const untouched = reinterpret_cast<char **>(&spy);

class MirrorList : public testing::Test {
protected:
	static void SetUpTestSuite() { private_root_enter(); }

	void SetUp() override
	{
		// Written anew for each test, because some tests replace or remove the file.
		private_config_write("autoupdater", autoupdater);
		spy_reset();
	}

	// Whatever the call did, it released every context it made.
	void TearDown() override
	{
		EXPECT_EQ(spy.contexts_freed, spy.contexts_allocated);
	}

	std::vector<std::string> values(int count)
	{
		return std::vector<std::string>(mirrors, mirrors + count);
	}

	char **mirrors = untouched;
};

struct Failure {
	const char *branch;
	int code;
};

TEST_F(MirrorList, BranchWithoutAUsableListFails)
{
	// "Stable" differs from a real section only in case, "mirror" names an option rather than a
	// section, and "single" holds its mirror as a plain option instead of a list, which gives the
	// separate code -22.
	const Failure failures[] = {
		{ "absent", -2 }, { "Stable", -2 }, { "", -2 }, { "mirror", -2 },
		{ "nomirror", -2 }, { "single", -22 },
	};
	for (const Failure &f : failures) {
		EXPECT_EQ(get_mirrorlist(&mirrors, f.branch), f.code) << f.branch;
		EXPECT_EQ(mirrors, untouched) << f.branch;
	}
	EXPECT_EQ(spy.contexts_allocated, 6);
}

TEST_F(MirrorList, FailedLoadPassesItsCodeOnNegated)
{
	private_config_remove("autoupdater");
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), -3);
	EXPECT_EQ(mirrors, untouched);

	private_config_write("autoupdater", "config branch stable\n\tlist mirror 'open\n");
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), -5);
	EXPECT_EQ(mirrors, untouched);

	private_config_remove("autoupdater");
	ASSERT_EQ(mkdir("/etc/config/autoupdater", 0755), 0);
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), -4);
	EXPECT_EQ(mirrors, untouched);
	// A directory left here would make the next SetUp abort, since fopen cannot open it for
	// writing.
	rmdir("/etc/config/autoupdater");
	EXPECT_EQ(spy.contexts_allocated, 3);
}

TEST_F(MirrorList, CopiesEveryValueInOrder)
{
	ASSERT_EQ(get_mirrorlist(&mirrors, "stable"), 3);
	// Read after the context is gone: the copies must not refer into it.
	EXPECT_EQ(values(3), (std::vector<std::string>{ "http://a.example/fw",
							"http://b.example/fw/",
							"http://a.example/fw" }));
	// Equal URLs still get separate copies, so freeing each entry once is correct.
	EXPECT_NE(mirrors[0], mirrors[2]);
	free_mirrorlist(mirrors, 3);
}

TEST_F(MirrorList, AnyListOfTheBranchNameCounts)
{
	ASSERT_EQ(get_mirrorlist(&mirrors, "one"), 1);
	EXPECT_EQ(values(1), std::vector<std::string>{ " not a url " });
	free_mirrorlist(mirrors, 1);

	// Reset so that the freed pointer from the first call cannot pass for a new result.
	mirrors = untouched;
	ASSERT_EQ(get_mirrorlist(&mirrors, "odd"), 1);
	EXPECT_EQ(values(1), std::vector<std::string>{ "http://odd" });
	free_mirrorlist(mirrors, 1);
}

TEST_F(MirrorList, FreeingAReorderedListFreesEachStringOnceThenTheArray)
{
	ASSERT_EQ(get_mirrorlist(&mirrors, "five"), 5);
	std::swap(mirrors[0], mirrors[4]);
	std::swap(mirrors[1], mirrors[3]);
	// Taken before the call, while the array can still be read; the swaps make the order 5, 4, 3,
	// 2, 1.
	std::vector<void *> expected(mirrors, mirrors + 5);
	expected.push_back(mirrors);

	spy.recording = true;
	free_mirrorlist(mirrors, 5);
	spy.recording = false;
	EXPECT_EQ(std::vector<void *>(spy.freed, spy.freed + spy.freed_count), expected);
}

TEST_F(MirrorList, FailedCopyFreesTheCopiesNewestFirstThenTheArray)
{
	spy.fail_strdup = 3;
	EXPECT_EQ(get_mirrorlist(&mirrors, "five"), -12);
	EXPECT_EQ(mirrors, untouched);
	ASSERT_EQ(spy.copy_count, 2);
	ASSERT_NE(spy.array, nullptr);
	EXPECT_EQ(std::vector<void *>(spy.freed, spy.freed + spy.freed_count),
		  (std::vector<void *>{ spy.copies[1], spy.copies[0], spy.array }));
	// Three attempts for five values: copying stops at the first failure.
	EXPECT_EQ(spy.strdups, 3);
}

TEST_F(MirrorList, FailedArrayAllocationCopiesNothing)
{
	spy.fail_calloc = true;
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), -12);
	EXPECT_EQ(mirrors, untouched);
	EXPECT_EQ(spy.strdups, 0);
	EXPECT_EQ(spy.freed_count, 0);
}

TEST_F(MirrorList, FailedContextAllocation)
{
	spy.fail_context = true;
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), -12);
	EXPECT_EQ(mirrors, untouched);
	EXPECT_EQ(spy.contexts_freed, 0);
}

TEST_F(MirrorList, EachCallReadsTheConfigurationAnew)
{
	ASSERT_EQ(get_mirrorlist(&mirrors, "one"), 1);
	free_mirrorlist(mirrors, 1);
	private_config_write("autoupdater", "config branch one\nlist mirror x\nlist mirror y\n");
	// Two values instead of one show that nothing is kept from the first call.
	ASSERT_EQ(get_mirrorlist(&mirrors, "one"), 2);
	EXPECT_EQ(values(2), (std::vector<std::string>{ "x", "y" }));
	free_mirrorlist(mirrors, 2);
	EXPECT_EQ(spy.contexts_allocated, 2);
}

} // namespace
