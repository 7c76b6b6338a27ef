/* The client against scripted servers on 127.0.0.1. */
#include "exchange.h"
#include "script_server.h"

#include <libubox/uclient.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// Fills the string from a fixed seed, so a size always gives the same bytes and the expected body
// can be compared with what arrived.
std::string binary_body(size_t size)
{
	std::string s(size, '\0');
	uint32_t x = 12345;
	for (size_t i = 0; i < size; i++) {
		// The unsigned product wraps modulo 2^32. The first step gives 3554416254, whose top byte
		// is 0xD3. The top byte is taken because the low bits of such a generator repeat after few
		// steps.
		x = x * 1103515245 + 12345;
		s[i] = (char)(x >> 24);	/* NUL bytes included */
	}
	return s;
}

// size() counts every byte, NULs too, so the declared length matches what is sent.
std::string with_length(const std::string &body)
{
	return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ClientRequest, WritesRequestLineHostAndFieldsInOrder)
{
	ScriptServer server({ok_reply("")});
	ExchangeOptions opt;
	opt.headers = {{"User-Agent", "JELK proxy"}, {"X-Second", "two words"}};
	Exchange ex = run_exchange(server.base_url() + "/dir/file.bin?x=1", opt);

	EXPECT_EQ(ex.events, (Events{"header 200", "eof 1"}));
	// The whole request is compared, so an additional field or another order fails as well. Host
	// carries the port because it is not the default one.
	EXPECT_EQ(server.request(0), "GET /dir/file.bin?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
					     std::to_string(server.port()) +
					     "\r\nUser-Agent: JELK proxy\r\nX-Second: two words\r\n\r\n");
}

TEST(ClientRequest, DefaultPathAndResetHeaders)
{
	ScriptServer server({ok_reply("")});
	ExchangeOptions opt;
	// With no fields set, Host is the only one left in the request, and a URL without a path asks
	// for "/".
	opt.headers = {};
	opt.method = "HEAD";
	run_exchange(server.base_url(), opt);
	EXPECT_EQ(server.request(0), "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
					     "\r\n\r\n");
}

TEST(ClientRequest, MethodsAndTimeoutValues)
{
	// No server is needed: the client is created and configured but never connected, so the empty
	// callback table is enough.
	uclient_cb cb = {};
	uclient *cl = uclient_new("http://127.0.0.1/", nullptr, &cb);
	ASSERT_NE(cl, nullptr);
	EXPECT_EQ(cl->timeout_msecs, 30000);
	for (const char *m : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"})
		EXPECT_EQ(uclient_http_set_request_type(cl, m), 0) << m;
	// Methods match by exact case and full length; even a trailing space is refused.
	for (const char *m : {"get", "PATCH", "", "GET "})
		EXPECT_EQ(uclient_http_set_request_type(cl, m), -EINVAL) << m;
	EXPECT_EQ(uclient_set_timeout(cl, 0), -EINVAL);
	EXPECT_EQ(uclient_set_timeout(cl, -5), -EINVAL);
	EXPECT_EQ(uclient_set_timeout(cl, 1), 0);
	// A line break inside a value would start a header line of its own in the request.
	EXPECT_EQ(uclient_http_set_header(cl, "X-Bad", "a\r\nInjected: 1"), -EINVAL);
	EXPECT_EQ(uclient_request(cl), -1) << "not connected";
	uclient_free(cl);
}

TEST(ClientBody, ContentLengthBodiesArriveByteIdentical)
{
	// The sizes run from no body at all to 3 MiB and 7 bytes, which cannot arrive in one piece.
	for (size_t size : {0u, 1u, 256u, 257u, 3u * 1024 * 1024 + 7}) {
		std::string body = binary_body(size);
		ScriptServer server({raw_reply(with_length(body))});
		Exchange ex = run_exchange(server.base_url() + "/f");
		EXPECT_EQ(ex.events, (Events{"header 200", "eof 1"})) << size;
		// Compared inside EXPECT_TRUE so that a failure prints the sizes and not megabytes of
		// binary data.
		EXPECT_TRUE(ex.body == body) << size << " bytes, got " << ex.body.size();
		if (size == 0) {
			EXPECT_EQ(ex.data_reads, 0);
		}
	}
}

TEST(ClientBody, BytesLeftUnreadComeInLaterCalls)
{
	std::string body = binary_body(64 * 1024 + 3);
	ScriptServer server({raw_reply(with_length(body))});
	ExchangeOptions opt;
	opt.read_once = true;
	opt.read_len = 1000;
	Exchange ex = run_exchange(server.base_url() + "/f", opt);
	EXPECT_EQ(ex.events, (Events{"header 200", "eof 1"}));
	EXPECT_TRUE(ex.body == body);
	// The body has 65539 bytes. At 1000 a read, 65 reads bring 65000 and a 66th is needed for the
	// last 539.
	EXPECT_GE(ex.data_reads, 66);
}

TEST(ClientBody, ChunkedWithExtensionsAndTrailersInPieces)
{
	Reply r;
	// The cuts fall inside a chunk extension, between the CR and LF after "hello", and before the
	// empty line that ends the trailers, so the parser has to keep its state between reads. The
	// size 1A is hexadecimal for the 26 letters. Extension and trailer must not show up in the
	// body.
	r.pieces = {{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=val"},
		    {20, "ue\r\nhello\r"},
		    {20, "\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: t\r\n"},
		    {20, "\r\n"}};
	ScriptServer server({r});
	Exchange ex = run_exchange(server.base_url() + "/f");
	EXPECT_EQ(ex.events, (Events{"header 200", "eof 1"}));
	EXPECT_EQ(ex.body, "helloabcdefghijklmnopqrstuvwxyz");
}

/* Only the close ends these: every byte arrives, yet data_eof stays false,
 * since nothing shows the body whole. */
TEST(ClientBody, BodyWithoutFramingEndsAtCloseNotKnownWhole)
{
	// An unknown transfer coding is passed on undecoded. "Content-Length 10" has no colon and so
	// is no field: all 300 bytes arrive, not ten.
	struct Case {
		std::string header;
		size_t size;
	} cases[] = {
		{"HTTP/1.0 200 OK\r\n\r\n", 100000},
		{"HTTP/1.1 200 OK\r\n\r\n", 0},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", 300},
		{"HTTP/1.1 200 OK\r\nContent-Length 10\r\n\r\n", 300},
	};
	for (auto &c : cases) {
		std::string body = binary_body(c.size);
		ScriptServer server({raw_reply(c.header + body)});
		Exchange ex = run_exchange(server.base_url() + "/f");
		EXPECT_EQ(ex.events, (Events{"header 200", "eof 0"})) << c.header;
		EXPECT_TRUE(ex.body == body) << c.header << c.size << " bytes, got " << ex.body.size();
	}
}

TEST(ClientBody, ResponsesWithoutBodyEndAfterHeader)
{
	// In HTTP the 1xx, 204 and 304 statuses and replies to HEAD have no body, whatever length they
	// declare. Two rows announce 50 bytes that never come; a client that waited for them would not
	// reach "eof 1".
	struct Case {
		const char *method;
		std::string reply;
	} cases[] = {
		{"GET", "HTTP/1.1 204 No Content\r\n\r\n"},
		{"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n"},
		{"GET", "HTTP/1.1 100 Continue\r\n\r\n"},
		{"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"},
		{"GET", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
	};
	for (auto &c : cases) {
		/* The connection stays open: only the framing can end these. */
		ScriptServer server({hang_reply(c.reply)});
		ExchangeOptions opt;
		opt.method = c.method;
		Exchange ex = run_exchange(server.base_url() + "/f", opt);
		// "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
		std::string status = c.reply.substr(9, 3);
		EXPECT_EQ(ex.events, (Events{"header " + status, "eof 1"})) << c.reply;
		EXPECT_EQ(ex.data_reads, 0) << c.reply;
	}
}

TEST(ClientBody, CloseBeforeTheDeclaredEndIsIncomplete)
{
	// In turn: 10 of 100 bytes, a complete chunk of 0xa bytes without the closing zero chunk, 10
	// bytes of a chunk of 0x10 (16), then a connection reset with and without a declared length.
	struct Case {
		std::string reply;
		bool reset;
	} cases[] = {
		{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n", false},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789", false},
		{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true},
		{"HTTP/1.0 200 OK\r\n\r\n0123456789", true},
	};
	for (auto &c : cases) {
		Reply reply = raw_reply(c.reply);
		reply.reset = c.reset;
		ScriptServer server({reply});
		Exchange ex = run_exchange(server.base_url() + "/f");
		// After the header, a reset is reported like an early close: as an end that is not known
		// to be whole, not as an error.
		EXPECT_EQ(ex.events, (Events{"header 200", "eof 0"})) << c.reply << " reset " << c.reset;
		// The bytes received before the break are still delivered.
		EXPECT_EQ(ex.body, "0123456789");
	}
}

TEST(ClientHeader, MetaHasLowerCaseNamesAndJoinedContinuations)
{
	ScriptServer server({raw_reply("HTTP/1.1 200 OK\r\nContent-TYPE:   text/plain\r\n"
				       "X-Long: first\r\n  second\r\n\tthird\r\nContent-Length: 2\r\n\r\nok")});
	Exchange ex = run_exchange(server.base_url() + "/f");
	EXPECT_EQ(ex.events, (Events{"header 200", "eof 1"}));
	// Spaces before a value are dropped, and each continuation is joined with one space whether it
	// began with two spaces or a tab. Fields keep the order of arrival.
	EXPECT_EQ(ex.meta, (Fields{{"content-type", "text/plain"},
				   {"x-long", "first second third"},
				   {"content-length", "2"}}));
}

TEST(ClientHeader, LinesWithoutColonAreSkipped)
{
	// In the second row the folded line belongs to the junk line before it and is dropped with it.
	// Joining it to the last good field would give x-a the value "1 folded: junk".
	struct Case {
		std::string lines;
		Fields meta;
	} cases[] = {
		{"Not a field\r\nContent-Length: 2\r\n", {{"content-length", "2"}}},
		{"X-A: 1\r\n<junk>\r\n folded: junk\r\nContent-Length: 2\r\n",
		 {{"x-a", "1"}, {"content-length", "2"}}},
	};
	for (auto &c : cases) {
		ScriptServer server({raw_reply("HTTP/1.1 200 OK\r\n" + c.lines + "\r\nok")});
		Exchange ex = run_exchange(server.base_url() + "/f");
		EXPECT_EQ(ex.events, (Events{"header 200", "eof 1"})) << c.lines;
		EXPECT_EQ(ex.meta, c.meta) << c.lines;
		EXPECT_EQ(ex.body, "ok") << c.lines;
	}
}

TEST(ClientHeader, MalformedResponsesFailThroughTheErrorCallback)
{
	// A line without a colon is fatal here because it holds a control character; a plain one is
	// skipped. The other rows have a two-digit status, foreign protocol names, a bare CR in a
	// value, an oversized field and reason, a chunk size of 2^60, two lengths that disagree, and a
	// close without a single byte.
	const std::string reply_of[] = {
		"HTTP/1.1 20 OK\r\n\r\n",
		"HTTP/2 200 OK\r\n\r\n",
		"ICY 200 OK\r\n\r\n",
		"HTTP/1.1 200 OK\r\nNo colon\x01here\r\n\r\n",
		"HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n",
		"HTTP/1.1 200 OK\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n",
		"HTTP/1.1 200 " + std::string(2000, 'r') + "\r\n\r\n",
		"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n",
		"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
		"",
	};
	for (const std::string &reply : reply_of) {
		ScriptServer server({raw_reply(reply)});
		Exchange ex = run_exchange(server.base_url() + "/f");
		ASSERT_FALSE(ex.events.empty());
		// Only the last event is checked, because the row with the huge chunk size has a valid
		// header and fails after it.
		EXPECT_EQ(ex.events.back(), "error 0") << reply.substr(0, 60);
		EXPECT_EQ(ex.error_code, UCLIENT_ERROR_UNKNOWN);
	}
}

TEST(ClientTimeLimit, SilentServerTimesOut)
{
	// The limit is tried at two stages: before the first byte, and after 5 of 10 declared body
	// bytes.
	for (std::string before : {"", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"}) {
		ScriptServer server({hang_reply(before)});
		ExchangeOptions opt;
		opt.timeout_ms = 300;
		auto start = std::chrono::steady_clock::now();
		Exchange ex = run_exchange(server.base_url() + "/f", opt);
		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
				  std::chrono::steady_clock::now() - start)
				  .count();
		ASSERT_FALSE(ex.events.empty());
		EXPECT_EQ(ex.events.back(), "error 2");
		EXPECT_EQ(ex.error_code, UCLIENT_ERROR_TIMEDOUT);
		// Allows 10 ms below the limit for rounding. There is no upper bound, so a slow machine
		// does not fail the test.
		EXPECT_GE(ms, 290);
	}
}

TEST(ClientConnect, RefusedPortFailsWithConnectError)
{
	// Gets a port with no listener: binding with port 0 lets the kernel choose one, getsockname
	// tells which, and closing the socket, on which listen was never called, leaves connections to
	// it refused.
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	ASSERT_EQ(bind(fd, (sockaddr *)&addr, sizeof(addr)), 0);
	ASSERT_EQ(getsockname(fd, (sockaddr *)&addr, &len), 0);
	close(fd);

	Exchange ex = run_exchange("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/f");
	EXPECT_NE(ex.connect_rc, 0);
	EXPECT_EQ(ex.error_code, UCLIENT_ERROR_CONNECT);
	// The failure is reported by the return value of the connect, so no callback runs.
	EXPECT_TRUE(ex.events.empty());
}

TEST(ClientConnect, HttpsNeedsAnSslContext)
{
	// The server really listens on this port, so a count of zero shows that the client gave up
	// before connecting.
	ScriptServer server;
	Exchange ex = run_exchange("https://127.0.0.1:" + std::to_string(server.port()) + "/f");
	EXPECT_NE(ex.connect_rc, 0);
	EXPECT_EQ(ex.error_code, UCLIENT_ERROR_MISSING_SSL_CONTEXT);
	EXPECT_EQ(server.connection_count(), 0u);
}

TEST(ClientRedirect, FollowsToTheResolvedLocationWithTheSameRequest)
{
	// Relative locations resolve against /a/b/c. Its directory is /a/b/, so "sibling" becomes
	// /a/b/sibling, and "../up/./file" goes up to /a/ and drops the dot, giving /a/up/file.
	struct Case {
		int status;
		std::string location;	/* "@" stands for the target's base URL */
		std::string target;	/* request target of the second request */
	} cases[] = {
		{301, "@/other/file", "/other/file"},
		{302, "/root/file?q=1", "/root/file?q=1"},
		{307, "../up/./file", "/a/up/file"},
		{301, "sibling", "/a/b/sibling"},
	};
	for (auto &c : cases) {
		// Only the absolute location leads to the second server. Its different port makes the Host
		// field of the repeated request differ too.
		ScriptServer first, second;
		bool absolute = c.location[0] == '@';
		ScriptServer &target = absolute ? second : first;
		std::string location = absolute ? second.base_url() + c.location.substr(1) : c.location;
		first.add(redirect_reply(c.status, location));
		target.add(ok_reply("moved body"));

		ExchangeOptions opt;
		opt.follow_redirects = true;
		opt.headers = {{"User-Agent", "JELK proxy"}, {"X-Keep", "1"}};
		Exchange ex = run_exchange(first.base_url() + "/a/b/c", opt);

		// "redirect 1" means a further request was sent, and "redirect 0" that the second response
		// had nothing to follow.
		EXPECT_EQ(ex.events, (Events{"header " + std::to_string(c.status), "redirect 1", "header 200",
					     "redirect 0", "eof 1"}))
			<< c.location;
		EXPECT_EQ(ex.body, "moved body");
		// A relative location comes back to the first server, where index 0 is the original
		// request.
		size_t index = absolute ? 0 : 1;
		EXPECT_EQ(target.request(index), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
							 std::to_string(target.port()) +
							 "\r\nUser-Agent: JELK proxy\r\nX-Keep: 1\r\n\r\n")
			<< c.location;
	}
}

TEST(ClientRedirect, NothingToFollowGivesZero)
{
	// Three reasons not to follow: no Location, a status that is not followed even with one, and a
	// Location on a plain 200.
	for (std::string reply : {
		     "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n",
		     "HTTP/1.1 303 See Other\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
		     "HTTP/1.1 200 OK\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
	     }) {
		ScriptServer server({raw_reply(reply)});
		ExchangeOptions opt;
		opt.follow_redirects = true;
		Exchange ex = run_exchange(server.base_url() + "/f", opt);
		EXPECT_EQ(ex.events, (Events{"header " + reply.substr(9, 3), "redirect 0", "eof 1"}));
		// A single connection confirms that no second request went out.
		EXPECT_EQ(server.connection_count(), 1u);
	}
}

/* The table of the redirect is gone once the next request is out: a next
 * response that fails in its header has none, whether its fields were kept
 * in the same table memory or grew it elsewhere. */
TEST(ClientRedirect, NextResponseFailingInItsHeaderLeavesNoMeta)
{
	// Twenty fields of 43 or 44 bytes come to 870 bytes of header, against 43 for one, to cover
	// both a small and a grown table.
	for (int count : {1, 20}) {
		std::string fields;
		for (int i = 0; i < count; i++)
			fields += "X-Field-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
		// The space in "Bad Name" makes the header invalid, but only after the good fields before
		// it have been read.
		ScriptServer server({redirect_reply(302, "/next"),
				     raw_reply("HTTP/1.1 200 OK\r\n" + fields + "Bad Name: v\r\n\r\n")});
		ExchangeOptions opt;
		opt.follow_redirects = true;
		Exchange ex = run_exchange(server.base_url() + "/f", opt);
		EXPECT_EQ(ex.events, (Events{"header 302", "redirect 1", "error 0"})) << count;
		EXPECT_TRUE(ex.meta.empty()) << count;
	}
}

TEST(ClientRedirect, UnreachableLocationGivesNegative)
{
	// Each location fails for its own reason: https without an SSL context, a port expected to
	// have no listener, and a space in the path. The codes may differ, so only the minus sign is
	// checked below.
	for (std::string location : {"https://127.0.0.1/x", "http://127.0.0.1:1/x", "/has space"}) {
		ScriptServer server({redirect_reply(302, location)});
		ExchangeOptions opt;
		opt.follow_redirects = true;
		opt.timeout_ms = 1000;
		Exchange ex = run_exchange(server.base_url() + "/f", opt);
		// Just the header and the redirect result: the failed attempt is reported by the return
		// value, with no error or eof event after it.
		ASSERT_EQ(ex.events.size(), 2u) << location;
		EXPECT_EQ(ex.events[1].substr(0, 10), "redirect -") << location;
	}
}

TEST(ClientDisconnect, InHeaderDoneNoFurtherCallbacks)
{
	// One reply has a megabyte of body still to deliver when the callback disconnects, the other
	// is already complete at its header, where eof would be the very next callback.
	for (std::string reply : {with_length(binary_body(1024 * 1024)), std::string("HTTP/1.1 204 No Content\r\n\r\n")}) {
		ScriptServer server({raw_reply(reply)});
		ExchangeOptions opt;
		opt.disconnect_in_header = true;
		Exchange ex = run_exchange(server.base_url() + "/f", opt);
		EXPECT_EQ(ex.events, (Events{"header " + reply.substr(9, 3), "guard"}));
		EXPECT_EQ(ex.data_reads, 0);
	}
}

TEST(ClientDisconnect, FreeInHeaderDoneIsSafe)
{
	for (std::string reply : {with_length(binary_body(1024 * 1024)), std::string("HTTP/1.1 204 No Content\r\n\r\n")}) {
		ScriptServer server({raw_reply(reply)});
		ExchangeOptions opt;
		// The callback frees the client that is calling it, so after it returns the client code
		// must not touch that memory again, neither to read the rest of the body nor to report the
		// end.
		opt.free_in_header = true;
		Exchange ex = run_exchange(server.base_url() + "/f", opt);
		EXPECT_EQ(ex.events, (Events{"header " + reply.substr(9, 3)}));
	}
}

} // namespace
