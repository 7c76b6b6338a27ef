// Attribute bytes written by hand, independent of the library under test.
#ifndef JELK_TESTS_BLOB_BYTES_H
#define JELK_TESTS_BLOB_BYTES_H

#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

inline void put_be32(bytes &out, uint32_t v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back((uint8_t)(v >> shift));
}

inline void pad4(bytes &out, size_t from)
{
	while ((out.size() - from) % 4)
		out.push_back(0);
}

// A named attribute: header word, name header, name, NUL, padding, value,
// padding. The value is taken as it is (a string needs its own NUL).
inline bytes named_attr(unsigned type, const std::string &name, const std::string &value)
{
	bytes out;
	uint32_t len = (uint32_t)(4 + ((2 + name.size() + 1 + 3) & ~(size_t)3) + value.size());
	put_be32(out, 0x80000000u | type << 24 | len);
	out.push_back((uint8_t)(name.size() >> 8));
	out.push_back((uint8_t)name.size());
	out.insert(out.end(), name.begin(), name.end());
	out.push_back(0);
	pad4(out, 0);
	out.insert(out.end(), value.begin(), value.end());
	pad4(out, 0);
	return out;
}

inline bytes string_attr(const std::string &name, const std::string &value)
{
	return named_attr(3, name, value + std::string(1, '\0'));
}

inline bytes concat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// A heap copy of exactly the given size, so that the sanitizer build
// reports any read past its end.
inline std::unique_ptr<uint8_t[]> exact_copy(const bytes &b)
{
	std::unique_ptr<uint8_t[]> p(new uint8_t[b.size() ? b.size() : 1]);
	std::copy(b.begin(), b.end(), p.get());
	return p;
}

#endif
