/*
 * Builds attribute tables in one growing heap buffer and handles header words byte by byte, so
 * host byte order does not matter. blob_buf_init starts an empty table, and blob_buf_append
 * extends it; the length in the table's own header doubles as the write position. Growth may move
 * the buffer, so attribute pointers taken before an append can dangle after it.
 */
#include <libubox/blob.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "blob_internal.h"

namespace {

constexpr int initial_size = 256;

void put_id_len(blob_attr *attr, uint32_t id_len)
{
	unsigned char *p = (unsigned char *)attr;
	p[0] = (unsigned char)(id_len >> 24);
	p[1] = (unsigned char)(id_len >> 16);
	p[2] = (unsigned char)(id_len >> 8);
	p[3] = (unsigned char)id_len;
}

} // namespace

uint32_t blob_raw_id_len(const struct blob_attr *attr)
{
	const unsigned char *p = (const unsigned char *)attr;
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void blob_set_id_len(struct blob_attr *attr, unsigned int id, size_t len, bool extended)
{
	uint32_t word = ((uint32_t)id << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK;
	word |= (uint32_t)len & BLOB_ATTR_LEN_MASK;
	if (extended)
		word |= BLOB_ATTR_EXTENDED;
	put_id_len(attr, word);
}

struct blob_attr *blob_buf_append(struct blob_buf *buf, size_t len)
{
	if (!buf->head)
		return NULL;
	size_t used = blob_raw_len(buf->head);
	size_t padded = (len + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
	// The first test catches wrap-around from the rounding, the second keeps the total within the
	// 24-bit length field.
	if (padded < len || padded > BLOB_ATTR_LEN_MASK - used)
		return NULL;

	size_t need = used + padded;
	if (need > (size_t)buf->buflen) {
		size_t size = buf->buflen > 0 ? (size_t)buf->buflen : initial_size;
		// With 256 bytes allocated and 252 used, len 10 pads to 12, so 264 are needed and the size
		// becomes 512.
		while (size < need)
			size *= 2;
		void *grown = realloc(buf->buf, size);
		if (!grown)
			return NULL;
		buf->buf = grown;
		buf->buflen = (int)size;
		buf->head = (blob_attr *)grown;
	}

	blob_attr *attr = (blob_attr *)((char *)buf->buf + used);
	memset(attr, 0, padded);
	blob_set_id_len(buf->head, blob_id(buf->head), need, blob_is_extended(buf->head));
	return attr;
}

int blob_buf_init(struct blob_buf *buf, int id)
{
	// An existing buffer is reused at its grown size, so buf must be zeroed before its first init.
	if (!buf->buf) {
		buf->buf = malloc(initial_size);
		if (!buf->buf) {
			buf->head = NULL;
			buf->buflen = 0;
			return -ENOMEM;
		}
		buf->buflen = initial_size;
	}
	buf->head = (blob_attr *)buf->buf;
	blob_set_id_len(buf->head, (unsigned int)id, sizeof(blob_attr), false);
	return 0;
}

void blob_buf_free(struct blob_buf *buf)
{
	free(buf->buf);
	buf->buf = NULL;
	buf->head = NULL;
	buf->buflen = 0;
}
