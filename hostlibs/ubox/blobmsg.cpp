#include <libubox/blobmsg.h>

#include <errno.h>
#include <string.h>

#include "blob_internal.h"

namespace {

size_t name_len(const blob_attr *attr)
{
	const unsigned char *p = (const unsigned char *)blob_data(attr);
	return (size_t)p[0] << 8 | p[1];
}

// Size of the value that a type needs at least; 0 for types without one.
size_t min_value_len(unsigned int type)
{
	switch (type) {
	case BLOBMSG_TYPE_INT8:
		return 1;
	case BLOBMSG_TYPE_INT16:
		return 2;
	case BLOBMSG_TYPE_INT32:
		return 4;
	case BLOBMSG_TYPE_INT64:
	case BLOBMSG_TYPE_DOUBLE:
		return 8;
	default:
		return 0;
	}
}

// Whether the attribute, of raw_len bytes that are all readable, has a name
// header and a value that fit it and a value that suits its type.
bool attr_is_valid(const blob_attr *attr, size_t raw_len)
{
	if (raw_len < sizeof(blob_attr) || !blob_is_extended(attr))
		return false;
	size_t payload = raw_len - sizeof(blob_attr);
	if (payload < sizeof(blobmsg_hdr))
		return false;
	size_t namelen = name_len(attr);
	size_t hdrlen = blobmsg_hdrlen(namelen);
	if (hdrlen > payload || blobmsg_name(attr)[namelen] != '\0')
		return false;

	const char *value = (const char *)blob_data(attr) + hdrlen;
	size_t value_len = payload - hdrlen;
	unsigned int type = blob_id(attr);
	if (type == BLOBMSG_TYPE_STRING)
		return value_len > 0 && value[value_len - 1] == '\0';
	return value_len >= min_value_len(type);
}

bool policy_matches(const blobmsg_policy *policy, const blob_attr *attr)
{
	if (policy->type != BLOBMSG_TYPE_UNSPEC && (unsigned int)policy->type != blob_id(attr))
		return false;
	if (!policy->name)
		return false;
	size_t namelen = name_len(attr);
	return strlen(policy->name) == namelen && memcmp(policy->name, blobmsg_name(attr), namelen) == 0;
}

} // namespace

size_t blobmsg_hdrlen(size_t namelen)
{
	size_t len = sizeof(struct blobmsg_hdr) + namelen + 1;
	return (len + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

void *blobmsg_data(const struct blob_attr *attr)
{
	char *data = (char *)blob_data(attr);
	if (blob_is_extended(attr))
		data += blobmsg_hdrlen(name_len(attr));
	return data;
}

// Never more than the payload, so that a bad name length cannot widen it.
size_t blobmsg_data_len(const struct blob_attr *attr)
{
	size_t skip = (size_t)((char *)blobmsg_data(attr) - (char *)blob_data(attr));
	size_t len = blob_len(attr);
	return skip > len ? 0 : len - skip;
}

int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
	size_t namelen = strlen(name);
	if (namelen > 0xffff)
		return -EINVAL;
	size_t hdrlen = blobmsg_hdrlen(namelen);
	size_t value_len = strlen(string) + 1;
	size_t len = sizeof(struct blob_attr) + hdrlen + value_len;
	if (value_len > BLOB_ATTR_LEN_MASK || len > BLOB_ATTR_LEN_MASK)
		return -ENOMEM;

	struct blob_attr *attr = blob_buf_append(buf, len);
	if (!attr)
		return -ENOMEM;
	blob_set_id_len(attr, BLOBMSG_TYPE_STRING, len, true);
	unsigned char *p = (unsigned char *)blob_data(attr);
	p[0] = (unsigned char)(namelen >> 8);
	p[1] = (unsigned char)namelen;
	memcpy(p + sizeof(struct blobmsg_hdr), name, namelen);
	memcpy(p + hdrlen, string, value_len);
	return 0;
}

/*
 * No data (null or zero length) is -EINVAL, as is a malformed attribute; the
 * latter also empties every slot again, so that a caller who does not look
 * at the result never sees a part of a table that failed.
 */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len,
		  struct blob_attr **tb, void *data, unsigned int len)
{
	if (policy_len > 0)
		memset(tb, 0, (size_t)policy_len * sizeof(*tb));
	if (!data || len == 0)
		return -EINVAL;

	const char *pos = (const char *)data;
	size_t rem = len;
	while (rem > 0) {
		const blob_attr *attr = (const blob_attr *)pos;
		if (rem < sizeof(blob_attr) || blob_raw_len(attr) > rem ||
		    !attr_is_valid(attr, blob_raw_len(attr))) {
			if (policy_len > 0)
				memset(tb, 0, (size_t)policy_len * sizeof(*tb));
			return -EINVAL;
		}
		for (int i = 0; i < policy_len; i++) {
			if (!tb[i] && policy_matches(&policy[i], attr)) {
				tb[i] = (blob_attr *)attr;
				break;
			}
		}
		// The last attribute may come without its padding.
		size_t step = blob_pad_len(attr);
		if (step > rem)
			step = rem;
		pos += step;
		rem -= step;
	}
	return 0;
}
