/*
 * Checks get_query_param and strntr against fixed inputs with exact expected results. The query
 * tests go through one helper that turns the returned buffer into an optional string, which keeps
 * a missing value apart from an empty one. They also compare the query afterwards, since a lookup
 * must not write to it. The strntr tests work on raw bytes, up to and past the given length.
 */
#include "query_param.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<std::string> lookup(const char *query, const char *key)
{
	char *value = get_query_param(query, key);
	if (!value)
		return std::nullopt;
	std::string result(value);
	// The caller owns the returned buffer, so it is freed once its text has been copied.
	free(value);
	return result;
}

struct LookupCase {
	const char *query;
	const char *key;
	std::optional<std::string> expected;
};

// The first "key=" counts even inside a longer name, so profile=1 answers file with 1. A character
// that is no hex digit counts as 0: %G1 gives byte 0x01 and %1G gives 0x10. A percent sign with
// fewer than two characters before the & or the end fails the whole lookup.
const LookupCase lookup_cases[] = {
	{"branch=stable&file=a/b.bin", "branch", "stable"},
	{"branch=stable&file=a/b.bin", "file", "a/b.bin"},
	{"file=", "file", ""},
	{"file=&branch=b", "file", ""},
	{"file=&branch=b", "branch", "b"},
	{"file", "file", std::nullopt},
	{"filex", "file", std::nullopt},
	{"File=1", "file", std::nullopt},
	{"fi+le=1", "file", std::nullopt},
	{"", "file", std::nullopt},
	{"", "branch", std::nullopt},
	{"profile=1&file=2", "file", "1"},
	{"a=file=3", "file", "3"},
	{"files=1&file=2", "file", "2"},
	{"file&file=3", "file", "3"},
	{"file=1&file=2", "file", "1"},
	{"file==x", "file", "=x"},
	{"filefile=x", "file", std::nullopt},
	{"a=%66ile=3", "file", std::nullopt},
	{"file=a+b%2Bc", "file", "a b+c"},
	{"file=%4a%4A", "file", "JJ"},
	{"file=a%2fb", "file", "a/b"},
	{"file=%e4%ff", "file", "\xE4\xFF"},
	{"file=%2541", "file", "%41"},
	{"file=%G1x", "file", "\x01x"},
	{"file=%1Gx", "file", "\x10x"},
	{"file=%%41", "file", "\x04"
			      "1"},
	{"file=%+1", "file", "\x01"},
	{"file=%\xC1" "1", "file", "\x01"},
	{"file=%zz", "file", ""},
	{"file=ab%00cd", "file", "ab"},
	{"file=%", "file", std::nullopt},
	{"file=ab%", "file", std::nullopt},
	{"file=ab%4", "file", std::nullopt},
	{"file=%41%4", "file", std::nullopt},
	{"file=%4&x=1", "file", std::nullopt},
	{"file=%414", "file", "A4"},
};

TEST(GetQueryParam, EdgeCaseTable)
{
	for (const LookupCase &c : lookup_cases) {
		std::string query(c.query);
		EXPECT_EQ(lookup(query.c_str(), c.key), c.expected)
			<< "query '" << c.query << "', key '" << c.key << "'";
		EXPECT_EQ(query, c.query) << "query string changed";
	}
}

TEST(GetQueryParam, BothLookupsOnOneQueryLeaveItUnchanged)
{
	const char original[] = "branch=st%61ble&file=a+b%2F";
	char query[sizeof original];
	memcpy(query, original, sizeof original);
	EXPECT_EQ(lookup(query, "branch"), "stable");
	EXPECT_EQ(lookup(query, "file"), "a b/");
	// Compares the terminator too, as sizeof includes it.
	EXPECT_EQ(memcmp(query, original, sizeof original), 0);
}

TEST(Strntr, RunsOverExactlyLengthBytesPastNul)
{
	struct {
		size_t len;
		const char expected[8];
	} cases[] = {
		{8, {'a', ' ', 'b', ' ', 'c', '\0', ' ', 'd'}},
		{3, {'a', ' ', 'b', '+', 'c', '\0', '+', 'd'}},
		{0, {'a', '+', 'b', '+', 'c', '\0', '+', 'd'}},
	};
	for (const auto &c : cases) {
		// The NUL at index 5 must not stop the run: length 8 still changes index 6. The ninth byte
		// lies beyond every length used and shows an overrun by one.
		char buf[9] = {'a', '+', 'b', '+', 'c', '\0', '+', 'd', '+'};
		EXPECT_EQ(strntr(buf, c.len, '+', ' '), buf);
		EXPECT_EQ(memcmp(buf, c.expected, 8), 0) << "length " << c.len;
		EXPECT_EQ(buf[8], '+') << "byte past the length touched, length " << c.len;
	}
}

TEST(Strntr, ComparesHighBytesAsTheSameValue)
{
	// The literal is split because the a would otherwise be read as another hex digit of the
	// escape.
	char buf[] = "\xFF" "a\xFF";
	strntr(buf, 3, '\xFF', '\x80');
	EXPECT_STREQ(buf, "\x80" "a\x80");
}

} // namespace
