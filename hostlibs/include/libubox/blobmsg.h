/* Named attributes on top of blob.h: a name header, then the value. */
#ifndef LIBUBOX_BLOBMSG_H
#define LIBUBOX_BLOBMSG_H

#include <libubox/blob.h>

#ifdef __cplusplus
extern "C" {
#endif

enum blobmsg_type {
	BLOBMSG_TYPE_UNSPEC,
	BLOBMSG_TYPE_ARRAY,
	BLOBMSG_TYPE_TABLE,
	BLOBMSG_TYPE_STRING,
	BLOBMSG_TYPE_INT64,
	BLOBMSG_TYPE_INT32,
	BLOBMSG_TYPE_INT16,
	BLOBMSG_TYPE_INT8,
	BLOBMSG_TYPE_DOUBLE,
	BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
};

struct blobmsg_policy {
	const char *name;
	enum blobmsg_type type;
};

/* Name header: 16-bit big-endian length, the name, a NUL, padding to 4. */
struct blobmsg_hdr {
	uint16_t namelen;
};

size_t blobmsg_hdrlen(size_t namelen);

static inline const char *blobmsg_name(const struct blob_attr *attr)
{
	return (const char *)blob_data(attr) + sizeof(struct blobmsg_hdr);
}

void *blobmsg_data(const struct blob_attr *attr);
size_t blobmsg_data_len(const struct blob_attr *attr);

static inline char *blobmsg_get_string(struct blob_attr *attr)
{
	if (!attr)
		return NULL;
	return (char *)blobmsg_data(attr);
}

int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string);

int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len,
		  struct blob_attr **tb, void *data, unsigned int len);

/*
 * Walks the attributes of a table or array; rem is a size_t. Stops before
 * an attribute that does not fit the remaining length; the last one may
 * lack its padding.
 */
#define blobmsg_for_each_attr(pos, attr, rem)					\
	for (rem = (attr) ? blobmsg_data_len(attr) : 0,				\
	     pos = (struct blob_attr *)((attr) ? blobmsg_data(attr) : NULL);	\
	     rem >= sizeof(struct blob_attr) &&					\
	     blob_raw_len(pos) <= rem &&					\
	     blob_raw_len(pos) >= sizeof(struct blob_attr);			\
	     rem -= (blob_pad_len(pos) < rem ? blob_pad_len(pos) : rem),	\
	     pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif
