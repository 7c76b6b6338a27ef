/*
 * Input: key, a NUL byte, then the query string (up to a further NUL).
 * Without a NUL the whole input is the query and the key is "file".
 */
#include "query_param.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input(reinterpret_cast<const char *>(data), size);
	size_t nul = input.find('\0');
	std::string key = nul == std::string::npos ? "file" : input.substr(0, nul);
	std::string query = nul == std::string::npos ? input : input.substr(nul + 1);
	query = query.c_str();

	const std::string original = query;
	char *value = get_query_param(query.c_str(), key.c_str());
	if (query != original)
		abort();
	if (value) {
		/* A value follows "key=" and decoding never lengthens it. */
		size_t at = query.find(key + "=");
		if (at == std::string::npos)
			abort();
		if (strlen(value) > query.size() - at - key.size() - 1)
			abort();
		free(value);
	}
	return 0;
}
