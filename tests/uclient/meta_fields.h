/* A client's header table as (name, value) pairs, for comparing in tests. */
#ifndef JELK_TEST_UCLIENT_META_FIELDS_H
#define JELK_TEST_UCLIENT_META_FIELDS_H

#include <libubox/blobmsg.h>

#include <string>
#include <utility>
#include <vector>

using Fields = std::vector<std::pair<std::string, std::string>>;

inline Fields fields_of(blob_attr *meta)
{
	Fields out;
	blob_attr *pos;
	size_t rem;
	blobmsg_for_each_attr(pos, meta, rem)
		out.emplace_back(blobmsg_name(pos), blobmsg_get_string(pos));
	return out;
}

#endif
