#include <libubox/blobmsg.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "blob_bytes.h"

namespace {

class BlobBuild : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(blob_buf_init(&b, 0), 0); }
	void TearDown() override { blob_buf_free(&b); }

	bytes contents() const
	{
		const uint8_t *p = (const uint8_t *)b.head;
		return bytes(p, p + blob_raw_len(b.head));
	}

	blob_buf b{};
};

// The header words are big-endian whatever the host's byte order.
TEST_F(BlobBuild, TableWithOneStringHasExactBytes)
{
	ASSERT_EQ(blobmsg_add_string(&b, "Content-Type", "text/plain"), 0);
	const bytes expected = {
		0x00, 0x00, 0x00, 0x24,				/* table, 36 bytes */
		0x83, 0x00, 0x00, 0x1f,				/* extended string, 31 bytes */
		0x00, 0x0c, 'C', 'o', 'n', 't', 'e', 'n', 't', '-', 'T', 'y', 'p', 'e', 0x00, 0x00,
		't', 'e', 'x', 't', '/', 'p', 'l', 'a', 'i', 'n', 0x00, 0x00,
	};
	EXPECT_EQ(contents(), expected);

	EXPECT_EQ(blob_raw_id_len(b.head), 0x24u);
	blob_attr *attr = (blob_attr *)blob_data(b.head);
	EXPECT_EQ(blob_raw_id_len(attr), 0x8300001fu);
	EXPECT_EQ(blob_id(attr), (unsigned)BLOBMSG_TYPE_STRING);
	EXPECT_TRUE(blob_is_extended(attr));
	EXPECT_EQ(blobmsg_hdrlen(12), 16u);
	EXPECT_STREQ(blobmsg_name(attr), "Content-Type");
	EXPECT_STREQ(blobmsg_get_string(attr), "text/plain");
	EXPECT_EQ(blobmsg_data_len(attr), 11u);
	EXPECT_EQ(blobmsg_get_string(nullptr), nullptr);
}

TEST_F(BlobBuild, EmptyNameAndValue)
{
	ASSERT_EQ(blobmsg_add_string(&b, "", ""), 0);
	EXPECT_EQ(contents(), concat({{0x00, 0x00, 0x00, 0x10}, string_attr("", "")}));
}

// Enough attributes to make the buffer grow several times: head must follow
// the buffer, and every attribute must read back in order.
TEST_F(BlobBuild, GrowingKeepsHeadAndAttributes)
{
	std::vector<std::pair<std::string, std::string>> added;
	for (int i = 0; i < 300; i++) {
		std::string name = "field-" + std::to_string(i);
		std::string value(i % 37, (char)('a' + i % 26));
		ASSERT_EQ(blobmsg_add_string(&b, name.c_str(), value.c_str()), 0);
		added.emplace_back(name, value);
	}
	EXPECT_EQ((void *)b.head, b.buf);

	size_t expected_len = 4;
	for (const auto &nv : added)
		expected_len += string_attr(nv.first, nv.second).size();
	EXPECT_EQ(blob_raw_len(b.head), expected_len);

	size_t i = 0;
	size_t rem;
	blob_attr *pos;
	blobmsg_for_each_attr(pos, b.head, rem) {
		ASSERT_LT(i, added.size());
		EXPECT_EQ(blobmsg_name(pos), added[i].first);
		EXPECT_EQ(blobmsg_get_string(pos), added[i].second);
		i++;
	}
	EXPECT_EQ(i, added.size());
}

TEST_F(BlobBuild, InitRestartsEmptyTableOfGivenType)
{
	ASSERT_EQ(blobmsg_add_string(&b, "a", "b"), 0);
	ASSERT_EQ(blob_buf_init(&b, BLOBMSG_TYPE_ARRAY), 0);
	EXPECT_EQ(contents(), (bytes{0x01, 0x00, 0x00, 0x04}));
	blob_buf_free(&b);
	EXPECT_EQ(b.head, nullptr);
	EXPECT_EQ(b.buf, nullptr);
}

// The walk over a table built from hostile bytes stops at the first
// attribute that does not fit; the buffer is exactly as long as the table,
// so the sanitizer build catches any read past it.
TEST(BlobWalk, StopsAtAttributeThatDoesNotFit)
{
	const bytes a = string_attr("a", "x");
	const struct {
		const char *what;
		bytes payload;
		size_t visited;
	} cases[] = {
		{"two attributes", concat({a, a}), 2},
		{"empty table", {}, 0},
		{"length beyond the table", concat({a, {0x83, 0, 0, 0x40, 0, 1, 'b', 0}}), 1},
		{"length zero", concat({a, {0x83, 0, 0, 0, 0, 0, 0, 0}}), 1},
		{"length below the header", {0x83, 0, 0, 2, 0, 0, 0, 0}, 0},
		{"header cut short", concat({a, {0x83, 0}}), 1},
		{"last attribute without padding", concat({a, bytes(a.begin(), a.end() - 2)}), 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes table;
		put_be32(table, (uint32_t)(4 + c.payload.size()));
		table.insert(table.end(), c.payload.begin(), c.payload.end());
		auto exact = exact_copy(table);

		size_t visited = 0;
		size_t rem;
		blob_attr *pos;
		blobmsg_for_each_attr(pos, (blob_attr *)exact.get(), rem)
			visited++;
		EXPECT_EQ(visited, c.visited);
	}
}

} // namespace
