/* URL parsing and redirect resolution, below the client. */
#include "url.h"

#include <libubox/uclient.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The authority names the port only if it differs from the scheme's default, so 443 stays visible
// under http and 80 under https. IPv6 brackets are removed from host and put back in the
// authority. A query straight after the host gets a "/" in front, and escapes such as %zz are kept
// unchecked.
TEST(UrlParse, GoodUrlsAndTheirParts)
{
	struct Case {
		const char *url;
		bool https;
		const char *host;
		int port;
		const char *path;
		const char *authority;
	} cases[] = {
		{"http://example.org", false, "example.org", 80, "/", "example.org"},
		{"http://example.org/a/b.bin", false, "example.org", 80, "/a/b.bin", "example.org"},
		{"https://example.org/", true, "example.org", 443, "/", "example.org"},
		{"http://10.0.0.1:8080/x?y=1", false, "10.0.0.1", 8080, "/x?y=1", "10.0.0.1:8080"},
		{"https://h:80/", true, "h", 80, "/", "h:80"},
		{"http://h:443", false, "h", 443, "/", "h:443"},
		{"http://[::1]/f", false, "::1", 80, "/f", "[::1]"},
		{"http://[2001:db8::2]:65535", false, "2001:db8::2", 65535, "/", "[2001:db8::2]:65535"},
		{"http://h?q", false, "h", 80, "/?q", "h"},
		{"http://my-host_1.lan:1//double//", false, "my-host_1.lan", 1, "//double//", "my-host_1.lan:1"},
		{"http://h/%zz\xc3\xa4", false, "h", 80, "/%zz\xc3\xa4", "h"},
	};
	for (auto &c : cases) {
		uclient_url u;
		ASSERT_EQ(url_parse(c.url, &u), 0) << c.url;
		EXPECT_EQ(u.https, c.https) << c.url;
		EXPECT_STREQ(u.host, c.host) << c.url;
		EXPECT_EQ(u.port, c.port) << c.url;
		EXPECT_STREQ(u.path, c.path) << c.url;
		// The longest authority in the table, "[2001:db8::2]:65535", takes 19 characters plus the
		// terminator.
		char auth[64];
		url_authority(&u, auth, sizeof(auth));
		EXPECT_STREQ(auth, c.authority) << c.url;
		url_release(&u);
	}
}

// Goes through uclient_new to show that a bad URL yields no client at all. The scheme must be in
// lower case, ports run from 1 to 65535, and user info, blanks and control characters are refused.
TEST(UrlParse, MalformedUrlsGiveNoClient)
{
	uclient_cb cb = {};
	for (const char *url : {
		     "", "ftp://h/", "HTTP://h/", "http:/h/", "//h/", "http://", "http:///x", "http://:80/",
		     "http://h:/", "http://h:0/", "http://h:65536/", "http://h:123456/", "http://h:8a/",
		     "http://h:-1/", "http://h x/", "http://h/a b", "http://h/\x01", "http://h/\x7f",
		     "http://h/a\tb", "http://u@h/", "http://[::1/", "http://[]/", "http://[zz::1]/",
		     "http://[::1]x/", "http://::1/", "http://h%41/",
	     }) {
		uclient *cl = uclient_new(url, nullptr, &cb);
		EXPECT_EQ(cl, nullptr) << url;
		// Runs even when the check above fails, so a client made by mistake is not leaked.
		uclient_free(cl);
	}
	// Counterpart to the loop: the same callbacks with a good URL do give a client, so the nulls
	// above are due to the URLs.
	uclient *cl = uclient_new("http://h", nullptr, &cb);
	EXPECT_NE(cl, nullptr);
	uclient_free(cl);
}

// A relative location replaces what follows the last slash of the base path. For "../d" on
// /a/b/c?q, c?q goes, leaving /a/b/, then ".." removes b, giving /a/d; surplus ".." stop at the
// root. Dots are left alone in an absolute path and in a query. Fragments are dropped, an empty
// location keeps the base query, and "g:h" counts as a path, not a scheme.
TEST(UrlResolve, LocationsAgainstTheCurrentUrl)
{
	struct Case {
		const char *base;
		const char *location;
		const char *expected;
	} cases[] = {
		{"http://h:8080/a/b/c?q", "http://other/x", "http://other/x"},
		{"http://h:8080/a/b/c?q", "https://other:1/x", "https://other:1/x"},
		{"http://h:8080/a/b/c?q", "/r/../s", "http://h:8080/r/../s"},
		{"http://h:8080/a/b/c?q", "d", "http://h:8080/a/b/d"},
		{"http://h:8080/a/b/c?q", "d/", "http://h:8080/a/b/d/"},
		{"http://h:8080/a/b/c?q", "./d", "http://h:8080/a/b/d"},
		{"http://h:8080/a/b/c?q", "../d", "http://h:8080/a/d"},
		{"http://h:8080/a/b/c?q", "../../../../d", "http://h:8080/d"},
		{"http://h:8080/a/b/c?q", "./d/./e/../f", "http://h:8080/a/b/d/f"},
		{"http://h:8080/a/b/c?q", "..", "http://h:8080/a/"},
		{"http://h:8080/a/b/c?q", ".", "http://h:8080/a/b/"},
		{"http://h:8080/a/b/c?q", "d?x=/../y#frag", "http://h:8080/a/b/d?x=/../y"},
		{"http://h:8080/a/b/c?q", "?z", "http://h:8080/a/b/c?z"},
		{"http://h:8080/a/b/c?q", "", "http://h:8080/a/b/c?q"},
		{"http://h:8080/a/b/c?q", "#f", "http://h:8080/a/b/c?q"},
		{"http://h:8080/a/b/c?q", "g:h", "http://h:8080/a/b/g:h"},
		{"http://h/", "x/..//y", "http://h//y"},
		{"https://[::1]/a/b", "c", "https://[::1]/a/c"},
		{"http://[::1]:81/", "/c", "http://[::1]:81/c"},
	};
	for (auto &c : cases) {
		uclient_url base;
		ASSERT_EQ(url_parse(c.base, &base), 0) << c.base;
		char *got = url_resolve(&base, c.location);
		ASSERT_NE(got, nullptr) << c.location;
		EXPECT_STREQ(got, c.expected) << c.base << " + " << c.location;
		// The resolved string belongs to the caller and is released with free, separately from the
		// parts held by base.
		free(got);
		url_release(&base);
	}
}

} // namespace
