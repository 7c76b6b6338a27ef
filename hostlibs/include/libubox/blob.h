/*
 * Binary attributes: a 32-bit big-endian header word (bit 31 extended,
 * bits 24-30 type id, bits 0-23 length including the header), then the
 * payload, padded to 4 bytes.
 */
#ifndef LIBUBOX_BLOB_H
#define LIBUBOX_BLOB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLOB_ATTR_ID_MASK	0x7f000000u
#define BLOB_ATTR_ID_SHIFT	24
#define BLOB_ATTR_LEN_MASK	0x00ffffffu
#define BLOB_ATTR_ALIGN		4
#define BLOB_ATTR_EXTENDED	0x80000000u

struct blob_attr {
	uint32_t id_len;	/* big-endian */
};

struct blob_buf {
	struct blob_attr *head;	/* the table being built */
	void *buf;
	int buflen;
};

uint32_t blob_raw_id_len(const struct blob_attr *attr);

static inline unsigned int blob_id(const struct blob_attr *attr)
{
	return (blob_raw_id_len(attr) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr)
{
	return (blob_raw_id_len(attr) & BLOB_ATTR_EXTENDED) != 0;
}

/* Length with header. */
static inline size_t blob_raw_len(const struct blob_attr *attr)
{
	return blob_raw_id_len(attr) & BLOB_ATTR_LEN_MASK;
}

static inline size_t blob_pad_len(const struct blob_attr *attr)
{
	return (blob_raw_len(attr) + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

/* Payload length; 0 for a length word shorter than the header. */
static inline size_t blob_len(const struct blob_attr *attr)
{
	size_t len = blob_raw_len(attr);
	return len < sizeof(struct blob_attr) ? 0 : len - sizeof(struct blob_attr);
}

static inline void *blob_data(const struct blob_attr *attr)
{
	return (void *)(attr + 1);
}

static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
	return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
}

int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);

#ifdef __cplusplus
}
#endif

#endif
