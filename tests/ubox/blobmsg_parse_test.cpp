/*
 * Checks how blobmsg_parse picks attributes for policy slots and how it reports malformed data.
 * One test parses the output of the library's own builder; the others feed it handmade bytes,
 * mostly through parsed, which holds the input copy, the slots and the return code together. An
 * attribute that matches no slot is no error: the result is 0 and the slot is null. Malformed data
 * gives a negative result with null slots.
 */
#include <libubox/blobmsg.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blob_bytes.h"

namespace {

const blobmsg_policy content_type_policy[] = {
	{"Content-Type", BLOBMSG_TYPE_STRING},
};

// Runs blobmsg_parse over an exact heap copy of the attributes.
struct parsed {
	// The slots start out holding the vector's own address, a non-null value, so a null slot
	// afterwards proves that the parser cleared it. n must not exceed the number of policy
	// entries.
	explicit parsed(const bytes &attrs, const blobmsg_policy *policy = content_type_policy, int n = 1)
		: data(exact_copy(attrs)), tb(n, (blob_attr *)&tb)
	{
		rc = blobmsg_parse(policy, n, tb.data(), data.get(), (unsigned)attrs.size());
	}

	// The value in a slot, or "(none)".
	std::string value(int i = 0) const
	{
		// Only for slots that hold strings; a test that expects another type looks at tb directly.
		return tb[i] ? std::string(blobmsg_get_string(tb[i])) : "(none)";
	}

	// Filled slots point into this copy, so it has to live as long as tb.
	std::unique_ptr<uint8_t[]> data;
	std::vector<blob_attr *> tb;	// pre-filled with junk to see the reset
	int rc;
};

TEST(BlobmsgParse, ReadsWhatBlobmsgAddStringWrote)
{
	blob_buf b{};
	ASSERT_EQ(blob_buf_init(&b, 0), 0);
	ASSERT_EQ(blobmsg_add_string(&b, "Server", "x"), 0);
	ASSERT_EQ(blobmsg_add_string(&b, "Content-Type", "text/html"), 0);
	blob_attr *tb[1];
	// blob_data and blob_len leave out the table's own header, since the parser expects the bare
	// attributes. "Server" is not in the policy and is passed over.
	EXPECT_EQ(blobmsg_parse(content_type_policy, 1, tb, blob_data(b.head), (unsigned)blob_len(b.head)), 0);
	ASSERT_NE(tb[0], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[0]), "text/html");
	blob_buf_free(&b);
}

TEST(BlobmsgParse, FirstMatchingAttributeWins)
{
	parsed p(concat({string_attr("Content-Type", "first"), string_attr("Content-Type", "second")}));
	EXPECT_EQ(p.rc, 0);
	EXPECT_EQ(p.value(), "first");
}

TEST(BlobmsgParse, TypeMustMatch)
{
	// The integer has the right name but the wrong type, so it must leave the slot free for the
	// string behind it.
	parsed p(concat({named_attr(BLOBMSG_TYPE_INT32, "Content-Type", std::string(4, '\0')),
			 string_attr("Content-Type", "text")}));
	EXPECT_EQ(p.rc, 0);
	EXPECT_EQ(p.value(), "text");

	const blobmsg_policy int_policy[] = {{"Content-Type", BLOBMSG_TYPE_INT32}};
	parsed q(string_attr("Content-Type", "text"), int_policy, 1);
	EXPECT_EQ(q.rc, 0);
	EXPECT_EQ(q.tb[0], nullptr);
}

TEST(BlobmsgParse, UnspecTakesAnyType)
{
	const blobmsg_policy any[] = {{"n", BLOBMSG_TYPE_UNSPEC}};
	// The explicit length 4 keeps the leading zero bytes, at which a plain literal would end. Both
	// attributes match, and the integer wins by coming first.
	parsed p(concat({named_attr(BLOBMSG_TYPE_INT32, "n", std::string("\0\0\0\x2a", 4)), string_attr("n", "s")}), any, 1);
	EXPECT_EQ(p.rc, 0);
	ASSERT_NE(p.tb[0], nullptr);
	EXPECT_EQ(blob_id(p.tb[0]), (unsigned)BLOBMSG_TYPE_INT32);
}

// Byte-for-byte names: neither case, nor a prefix, nor an extension, nor an
// embedded NUL matches.
TEST(BlobmsgParse, NamesMatchExactly)
{
	for (const std::string &name : std::vector<std::string>{"content-type", "CONTENT-TYPE", "Content-Typ", "Content-Type2", "",
							       std::string("Content-Type\0x", 14)}) {
		SCOPED_TRACE(name);
		parsed p(string_attr(name, "text"));
		EXPECT_EQ(p.rc, 0);
		EXPECT_EQ(p.tb[0], nullptr);
	}
}

// Each attribute fills one slot: the first still-empty one that matches.
TEST(BlobmsgParse, EachAttributeFillsFirstEmptyMatchingSlot)
{
	const blobmsg_policy two[] = {{"a", BLOBMSG_TYPE_STRING}, {"a", BLOBMSG_TYPE_STRING}};
	parsed one(string_attr("a", "1"), two, 2);
	EXPECT_EQ(one.value(0), "1");
	EXPECT_EQ(one.value(1), "(none)");

	parsed both(concat({string_attr("a", "1"), string_attr("a", "2")}), two, 2);
	EXPECT_EQ(both.value(0), "1");
	EXPECT_EQ(both.value(1), "2");
}

TEST(BlobmsgParse, LastAttributeWithoutPaddingIsAccepted)
{
	bytes cut = string_attr("Content-Type", "ab");	// 4 + 16 + 3, padded to 24
	// Removes the single padding byte, leaving 23 bytes, exactly the length in the attribute's
	// header.
	cut.pop_back();
	parsed p(cut);
	EXPECT_EQ(p.rc, 0);
	EXPECT_EQ(p.value(), "ab");
}

TEST(BlobmsgParse, NoDataIsRejectedWithSlotsCleared)
{
	blob_attr *tb[1] = {(blob_attr *)tb};
	uint8_t byte = 0;
	EXPECT_LT(blobmsg_parse(content_type_policy, 1, tb, nullptr, 16), 0);
	EXPECT_EQ(tb[0], nullptr);
	// The first call cleared the slot, so junk goes back in to make the second check meaningful.
	tb[0] = (blob_attr *)tb;
	EXPECT_LT(blobmsg_parse(content_type_policy, 1, tb, &byte, 0), 0);
	EXPECT_EQ(tb[0], nullptr);
}

// Malformed input is rejected, and leaves no slot set even when a good
// attribute came first. The data is an exact heap copy: the sanitizer build
// reports any read outside it.
TEST(BlobmsgParse, MalformedInputIsRejected)
{
	const bytes good = string_attr("Content-Type", "ok");
	bytes no_name_nul = string_attr("Content-Type", "ok");
	// The name starts after the 4-byte header word and the 2-byte name length, so its NUL is at 6
	// + 12 = 18.
	no_name_nul[6 + 12] = 'X';
	// named_attr adds no NUL, and four value bytes need no padding, so no zero byte follows that
	// could pass for a terminator.
	bytes no_value_nul = named_attr(BLOBMSG_TYPE_STRING, "Content-Type", "okay");
	bytes not_extended = good;
	not_extended[0] &= 0x7f;
	bytes long_name = good;
	// Claims a name of 64 bytes inside an attribute of 23.
	long_name[4] = 0x00, long_name[5] = 0x40;

	// Lengths count the 4-byte header word: 5 leaves one byte where the name length needs two, and
	// 0x40 claims 64 bytes in a buffer of 8.
	const struct {
		const char *what;
		bytes data;
	} cases[] = {
		{"header cut short", {0x83, 0x00, 0x00}},
		{"good, then header cut short", concat({good, {0x83, 0x00}})},
		{"length beyond the buffer", {0x83, 0x00, 0x00, 0x40, 0x00, 0x01, 'a', 0x00}},
		{"length zero", {0x83, 0x00, 0x00, 0x00}},
		{"length smaller than the header", {0x83, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}},
		{"no room for the name header", {0x83, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}},
		{"name length past the attribute", long_name},
		{"name length 0xffff", {0x83, 0x00, 0x00, 0x08, 0xff, 0xff, 'a', 0x00}},
		{"name without NUL", no_name_nul},
		{"string without NUL", no_value_nul},
		{"string without any value byte", named_attr(BLOBMSG_TYPE_STRING, "Content-Type", "")},
		{"integer shorter than its type", named_attr(BLOBMSG_TYPE_INT32, "n", "ab")},
		{"attribute without the extended bit", not_extended},
		{"good, then a string without NUL", concat({good, no_value_nul})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		parsed p(c.data);
		EXPECT_LT(p.rc, 0);
		EXPECT_EQ(p.tb[0], nullptr);
	}
}

} // namespace
