/* Building attributes inside a blob_buf; shared by blob.cpp and blobmsg.cpp. */
#ifndef JELK_UBOX_BLOB_INTERNAL_H
#define JELK_UBOX_BLOB_INTERNAL_H

#include <libubox/blob.h>

void blob_set_id_len(struct blob_attr *attr, unsigned int id, size_t len, bool extended);

/*
 * Reserves len bytes (zeroed, padded to 4) at the end of the head table and
 * counts them in its length. The new attribute, or null when out of memory
 * or past the largest length; buf->head may have moved.
 */
struct blob_attr *blob_buf_append(struct blob_buf *buf, size_t len);

#endif
