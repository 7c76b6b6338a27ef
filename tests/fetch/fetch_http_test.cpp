/*
 * The fetch with the real client and event loop against script servers on
 * 127.0.0.1, checking what reaches standard output byte for byte.
 *
 * Tests whose fetches follow redirects run in a child process of their own
 * (EXPECT_IN_FRESH_PROCESS): the redirect count lives as long as the process,
 * so the others never depend on the order of the tests. Their servers start
 * inside the child, whose fork would not carry a server thread along.
 */
#include "fetch.h"
#include "fresh_process.h"
#include "script_server.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libubox/uloop.h>
}

namespace {

struct Relayed {
	int result;
	std::string out;
};

// The result is stored before the capture ends, so everything the call prints lands in out and
// nothing of it in the test's own output.
Relayed fetch(bool probe, const std::string &url)
{
	stdout_capture_begin();
	int result = probe ? spider_url(url.c_str()) : get_url(url.c_str());
	return Relayed{result, stdout_capture_end()};
}

Relayed download(const std::string &url) { return fetch(false, url); }
Relayed probe(const std::string &url) { return fetch(true, url); }

/* Every byte value, NUL included, in no simple period. */
std::string binary(size_t n)
{
	std::string s(n, '\0');
	// Adding i >> 8 shifts the pattern by one every 256 bytes: offset 0 holds 0 and offset 256
	// holds 1. A lost or repeated block of 256 bytes therefore shows up as a difference.
	for (size_t i = 0; i < n; i++)
		s[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xff);
	return s;
}

/* Compares without printing megabytes on a mismatch. */
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected)
{
	if (actual == expected)
		return ::testing::AssertionSuccess();
	// If one string is the start of the other, the loop stops at the shorter length, and that is
	// the offset reported.
	size_t i = 0;
	while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
		i++;
	return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
					     << ", first difference at offset " << i;
}

std::string status_line_of(const std::string &request)
{
	// Without a line end, find gives npos and the whole request is returned, so a broken request
	// shows up in full in the failed comparison.
	return request.substr(0, request.find("\r\n"));
}

class FetchHttpTest : public ::testing::Test {
protected:
	// The loop is set up and torn down around each test, but uloop_cancelled and the redirect
	// count are process-wide and can outlast a single fetch.
	void SetUp() override { ASSERT_EQ(uloop_init(), 0); }
	void TearDown() override { uloop_done(); }
};

TEST_F(FetchHttpTest, DownloadRelaysTheBodyUnchanged)
{
	for (size_t size : {0u, 1u, 256u, 257u, 3u * 1024 * 1024 + 3}) {
		SCOPED_TRACE(size);
		const std::string body = binary(size);
		ScriptServer server({ok_reply(body, "application/octet-stream")});

		Relayed run = download(server.base_url() + "/dir/file.bin");
		EXPECT_EQ(run.result, 0);
		EXPECT_TRUE(same_bytes(run.out, "Content-Type: application/octet-stream\r\nContent-Length: " +
						    std::to_string(size) + "\r\n\r\n" + body));

		const std::string request = server.request(0);
		EXPECT_EQ(status_line_of(request), "GET /dir/file.bin HTTP/1.1");
		EXPECT_NE(request.find("\r\nUser-Agent: JELK proxy\r\n"), std::string::npos) << request;
	}
}

TEST_F(FetchHttpTest, BodyFramingsAreRelayedWhole)
{
	const struct {
		const char *name;
		Reply reply;
		std::string block;
		std::string body;
	} cases[] = {
		{"chunked, in pieces",
		 Reply{{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"},
			{20, "lo\r\n"},
			{20, std::string("3\r\n\0\r\n\r\n", 8)},
			{0, "0\r\n\r\n"}}},
		 "\r\n", std::string("hello\0\r\n", 8)},
		/* The client may not mark this end complete; it is all the same. */
		{"ended by the connection's close",
		 Reply{{{0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst "}, {20, "second"}}},
		 "\r\n", "first second"},
		{"ended by the close, from an HTTP/1.0 server",
		 Reply{{{0, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + binary(300)}, {20, binary(300)}}},
		 "Content-Type: text/plain\r\n\r\n", binary(300) + binary(300)},
		{"with a length, in pieces",
		 Reply{{{0, "HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n" + binary(300)}, {20, binary(300)}}},
		 "Content-Length: 600\r\n\r\n", binary(300) + binary(300)},
		/* The length does not hold once the body is chunked. */
		{"chunked, with a length as well",
		 Reply{{{0, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
			    "5\r\nhello\r\n0\r\n\r\n"}}},
		 "\r\n", "hello"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ScriptServer server({c.reply});
		Relayed run = download(server.base_url() + "/f");
		EXPECT_EQ(run.result, 0);
		EXPECT_TRUE(same_bytes(run.out, c.block + c.body));
	}
}

TEST_F(FetchHttpTest, HeaderBlockRelaysTheContentTypeAndLengthWhateverTheirCase)
{
	const struct {
		std::string fields;
		std::string block;
	} cases[] = {
		{"Content-Type: text/plain\r\nContent-Length: 2\r\n",
		 "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n"},
		{"CONTENT-TYPE:   application/x-gzip\r\ncontent-length:\t 2\r\n",
		 "Content-Type: application/x-gzip\r\nContent-Length: 2\r\n\r\n"},
		{"content-type: \r\nCONTENT-LENGTH: 2\r\n", "Content-Type: \r\nContent-Length: 2\r\n\r\n"},
		{"Content-Length: 2\r\nServer: test\r\nContent-Type: text/plain\r\n",
		 "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n"},
		{"Server: test\r\nContent-Length: 2\r\n", "Content-Length: 2\r\n\r\n"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.fields);
		ScriptServer server({raw_reply("HTTP/1.1 200 OK\r\n" + c.fields + "\r\nok")});
		Relayed run = download(server.base_url() + "/f");
		EXPECT_EQ(run.result, 0);
		EXPECT_EQ(run.out, c.block + "ok");
	}
}

TEST_F(FetchHttpTest, ProbeEndsAtTheHeaderAndWritesNothing)
{
	/* The body never comes: a probe that waited for it would time out. */
	ScriptServer server({hang_reply("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")});
	Relayed run = probe(server.base_url() + "/f");
	EXPECT_EQ(run.result, 0);
	EXPECT_EQ(run.out, "");
}

TEST_F(FetchHttpTest, ProbeThenDownloadAskTheServerTwice)
{
	ScriptServer server({ok_reply("file", "text/plain"), ok_reply("file", "text/plain")});
	const std::string url = server.base_url() + "/a/b";

	Relayed first = probe(url);
	EXPECT_EQ(first.result, 0);
	EXPECT_EQ(first.out, "");
	ASSERT_TRUE(uloop_cancelled) << "the probe leaves the flag set for the download";

	Relayed second = download(url);
	EXPECT_EQ(second.result, 0);
	EXPECT_EQ(second.out, "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\nfile");

	ASSERT_TRUE(server.wait_for_requests(2, 5000));
	EXPECT_EQ(server.connection_count(), 2u);
	EXPECT_EQ(server.request(0), server.request(1));
}

TEST_F(FetchHttpTest, StatusOtherThan200FailsWithNothingWritten)
{
	// 206 is a success code in HTTP, yet it has to fail like 404. The result is 1 and not
	// FETCH_FAILED_AFTER_OUTPUT because nothing has been written, so the caller can still send a
	// response of its own.
	for (const char *status : {"404 Not Found", "206 Partial Content"}) {
		for (bool is_probe : {false, true}) {
			SCOPED_TRACE(std::string(status) + (is_probe ? ", probe" : ", download"));
			ScriptServer server({raw_reply(std::string("HTTP/1.1 ") + status +
						       "\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nerror")});
			Relayed run = fetch(is_probe, server.base_url() + "/f");
			EXPECT_EQ(run.result, 1);
			EXPECT_EQ(run.out, "");
		}
	}
}

TEST_F(FetchHttpTest, MalformedResponseFailsWithNothingWritten)
{
	// The last case has a valid status line but a single field of 262144 bytes, so it is the size
	// alone that makes the response fail.
	const struct {
		const char *name;
		std::string response;
	} cases[] = {
		{"status line without a code", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok"},
		{"not HTTP", "hello there\r\n\r\nok"},
		{"oversized header block",
		 "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(256 * 1024, 'x') + "\r\nContent-Length: 2\r\n\r\nok"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ScriptServer server({raw_reply(c.response)});
		Relayed run = download(server.base_url() + "/f");
		EXPECT_EQ(run.result, 1);
		EXPECT_EQ(run.out, "");
	}
}

TEST_F(FetchHttpTest, CloseInTheMiddleOfTheBodyFailsAfterOutput)
{
	const struct {
		const char *name;
		std::string response;
		std::string relayed;
	} cases[] = {
		{"with a length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + binary(400),
		 "Content-Length: 1000\r\n\r\n" + binary(400)},
		{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n10\r\nefg",
		 "\r\nabcdefg"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ScriptServer server({raw_reply(c.response)});
		Relayed run = download(server.base_url() + "/f");
		EXPECT_EQ(run.result, 1);
		EXPECT_TRUE(same_bytes(run.out, c.relayed)) << "what went out stays";
	}
}

/* A port on 127.0.0.1 that nothing listens on once this returns. */
int closed_port()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in addr = {};
	socklen_t len = sizeof(addr);

	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The port in addr is still 0 here, which makes the system pick a free one, and getsockname
	// reads back which. The socket never listens, so a connection to that port is refused.
	if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 ||
	    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0)
		ADD_FAILURE() << "no free port";
	close(fd);
	return ntohs(addr.sin_port);
}

TEST_F(FetchHttpTest, FetchThatCannotStartFailsWithNothingWritten)
{
	Relayed refused = download("http://127.0.0.1:" + std::to_string(closed_port()) + "/f");
	// A refused connection has to give some non-zero result, whichever it is. The unsupported
	// scheme below must give exactly -12, the value fetch_unit_test.cpp expects when no client can
	// be made.
	EXPECT_NE(refused.result, 0);
	EXPECT_EQ(refused.out, "");

	Relayed unsupported = probe("ftp://127.0.0.1/f");
	EXPECT_EQ(unsupported.result, -12);
	EXPECT_EQ(unsupported.out, "");
}

TEST_F(FetchHttpTest, SilentServerFailsOnTheTenSecondLimit)
{
	ScriptServer server({hang_reply()});
	// A steady clock is used because setting the system time during the wait would distort the
	// measured span.
	auto start = std::chrono::steady_clock::now();
	Relayed run = download(server.base_url() + "/f");
	auto waited = std::chrono::steady_clock::now() - start;

	EXPECT_EQ(run.result, 1);
	EXPECT_EQ(run.out, "");
	/* The wait is all timer, no work: a slow machine adds little to it. */
	EXPECT_GE(waited, std::chrono::milliseconds(9900));
	// The bounds leave 100 ms below the limit of 10000 ms for timer rounding and five seconds
	// above it for a busy machine.
	EXPECT_LT(waited, std::chrono::seconds(15));
}

/* One redirect case per child: the probe and the download each spend one. */
struct RedirectCase {
	int status;
	const char *location;	/* "%s" stands for the server's base URL */
};
const RedirectCase redirect_cases[] = {
	{301, "%s/dir/target.bin"}, {302, "%s/dir/target.bin"}, {307, "%s/dir/target.bin"},
	{301, "/dir/target.bin"},   {302, "target.bin"},        {307, "/dir/target.bin"},
};
// Set before the child starts, because the function that runs there takes no arguments; the child
// sees the value through its copy of the memory.
const RedirectCase *redirect_case;

void probe_and_download_follow_a_redirect()
{
	const RedirectCase &c = *redirect_case;
	ScriptServer server;
	std::string location = c.location;
	if (location.rfind("%s", 0) == 0)
		location = server.base_url() + location.substr(2);
	for (int i = 0; i < 2; i++) {
		server.add(redirect_reply(c.status, location));
		server.add(ok_reply("target", "text/plain"));
	}
	const std::string url = server.base_url() + "/dir/start.bin";

	Relayed p = probe(url);
	EXPECT_EQ(p.result, 0);
	EXPECT_EQ(p.out, "");
	Relayed d = download(url);
	EXPECT_EQ(d.result, 0);
	EXPECT_EQ(d.out, "Content-Type: text/plain\r\nContent-Length: 6\r\n\r\ntarget");

	ASSERT_TRUE(server.wait_for_requests(4, 5000));
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(status_line_of(server.request(i)),
			  i % 2 ? "GET /dir/target.bin HTTP/1.1" : "GET /dir/start.bin HTTP/1.1");
}

TEST_F(FetchHttpTest, ProbeAndDownloadEachFollowTheirRedirect)
{
	// Each case follows two redirects, so the six cases together would need 12 and pass the limit
	// of ten if they shared a process.
	for (const RedirectCase &c : redirect_cases) {
		SCOPED_TRACE(std::to_string(c.status) + " to " + c.location);
		redirect_case = &c;
		EXPECT_IN_FRESH_PROCESS(probe_and_download_follow_a_redirect);
	}
}

void no_redirect_after_ten()
{
	ScriptServer server;
	// The probe goes from /start through /hop0 to /hop9, where the "x" reply answers: ten
	// redirects and 11 requests, which uses up the whole allowance.
	for (int i = 0; i < 10; i++)
		server.add(redirect_reply(302, "/hop" + std::to_string(i)));
	server.add(ok_reply("x"));
	server.add(redirect_reply(301, "/elsewhere"));
	server.add(ok_reply("never asked for"));

	EXPECT_EQ(probe(server.base_url() + "/start").result, 0);
	Relayed eleventh = download(server.base_url() + "/start");
	EXPECT_EQ(eleventh.result, 1);
	EXPECT_EQ(eleventh.out, "");
	// The 11 requests of the probe and one of the download make 12. A 13th would mean that the
	// download had followed its 301 to /elsewhere.
	EXPECT_EQ(server.connection_count(), 12u);
}

TEST_F(FetchHttpTest, TenRedirectsAtMostInARun)
{
	EXPECT_IN_FRESH_PROCESS(no_redirect_after_ten);
}

}  // namespace
