/*
 * Checks how build_mirror_url joins a base and a file name, and what it does when the result does
 * not fit. One test compares whole URLs and their lengths, the other measures truncation and looks
 * for writes past the given size.
 */
#include "mirror_url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct UrlCase {
	const char *base;
	const char *file;
	const char *expected;
};

// The base is expected back untouched, even with a space or carriage return in it. In the file,
// bytes up to 0x20 and 0x7F become %XX, while an existing % and bytes from 0x80 stay.
const UrlCase url_cases[] = {
	{"http://m.example", "a/b.bin", "http://m.example/a/b.bin"},
	{"http://m.example/", "f", "http://m.example//f"},
	{"http://m.example/", "/f", "http://m.example///f"},
	{"http://m x\r", "f", "http://m x\r/f"},
	{"http://m", "a b", "http://m/a%20b"},
	{"http://m", "x\r\nHost: y\r\n\r\n", "http://m/x%0D%0AHost:%20y%0D%0A%0D%0A"},
	{"http://m", "\x01\x09\x1F\x20\x21", "http://m/%01%09%1F%20!"},
	{"http://m", "\x7E\x7F\x80\xFF", "http://m/\x7E%7F\x80\xFF"},
	{"http://m", "%41?a=b&c#d", "http://m/%41?a=b&c#d"},
	{"http://m", "", "http://m/"},
};

TEST(BuildMirrorUrl, JoinsWithOneSlashAndEscapesControlBytesOfTheFile)
{
	for (const UrlCase &c : url_cases) {
		char buf[256];
		size_t len = build_mirror_url(buf, sizeof buf, c.base, c.file);
		EXPECT_STREQ(buf, c.expected) << "file '" << c.file << "'";
		EXPECT_EQ(len, strlen(c.expected)) << "file '" << c.file << "'";
	}
}

TEST(BuildMirrorUrl, ReportsTheLengthAsBuiltAndStaysInsideTheBuffer)
{
	const std::string base(250, 'b');
	// The length counts escapes and ignores truncation: 250 for the base, 1 for the slash and 6
	// for "abc%20" make 257, though only 255 characters fit before the NUL.
	struct {
		const char *file;
		size_t length;
	} cases[] = {
		{"abc ", 257}, {"ab ", 256}, {"a ", 255}, {"abcd", 255}, {"abcde", 256}, {" ", 254},
	};
	for (const auto &c : cases) {
		char buf[300];
		memset(buf, '#', sizeof buf);
		size_t len = build_mirror_url(buf, 256, base.c_str(), c.file);
		EXPECT_EQ(len, c.length) << "file '" << c.file << "'";
		std::string expected_prefix = base + "/";
		EXPECT_EQ(std::string(buf).substr(0, expected_prefix.size()), expected_prefix);
		EXPECT_EQ(strlen(buf), c.length < 256 ? c.length : 255) << "file '" << c.file << "'";
		for (size_t i = 256; i < sizeof buf; i++)
			ASSERT_EQ(buf[i], '#') << "written past the buffer at " << i;
	}
}

} // namespace
