/* The response parser alone: framing, header table and rejection of bad input. */
#include "meta_fields.h"
#include "response.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Outcome of one parse() call. status and meta come from the latest HTTP_HEADER_DONE, while
// headers counts those events. After a close, last can also be HTTP_TRUNCATED.
struct Parsed {
	http_event last = HTTP_NEED_MORE;	/* END, ERROR, or NEED_MORE when input ran out */
	int headers = 0;
	int status = 0;
	Fields meta;
	std::string body;
};

/* Feeds the bytes in pieces of at most `piece`, reading body bytes `max_body`
 * at a time; with close, the connection ends after the bytes. */
Parsed parse(const std::string &bytes, size_t piece = 1 << 20, size_t max_body = 7,
	     bool head = false, bool close = false)
{
	Parsed p;
	http_response r;
	http_response_init(&r, head);
	// Input that ends right at the blank line still gets one more feed call, with len 0, so that
	// the parser can report what follows from the header alone, such as the end of an empty body.
	for (size_t off = 0; off < bytes.size() || p.last == HTTP_HEADER_DONE;) {
		size_t len = std::min(piece, bytes.size() - off);
		size_t used, body_len;
		const char *body;
		http_event ev = http_response_feed(&r, bytes.data() + off, len, max_body, &used, &body,
						   &body_len);
		// The parser may take fewer bytes than offered; the rest is offered again in the next
		// round.
		off += used;
		p.last = ev;
		if (ev == HTTP_HEADER_DONE) {
			p.headers++;
			p.status = r.status_code;
			p.meta = fields_of(r.meta.head);
		} else if (ev == HTTP_BODY) {
			p.body.append(body, body_len);
		} else if (ev != HTTP_NEED_MORE) {
			break;
		}
	}
	// An answer that already ended or failed keeps its result; the close only decides about one
	// still open.
	if (close && p.last != HTTP_END && p.last != HTTP_ERROR)
		p.last = http_response_close(&r);
	http_response_free(&r);
	return p;
}

// Names come out in lower case and blanks before a value are dropped, but blanks after it stay.
// Each folded line is joined with a single space, so "one", " \t two" and "\tthree  " give "one
// two three  ". A bare LF ends a line too. With no length given, the body lasts until the close,
// hence HTTP_END.
TEST(ResponseParser, HeaderTableAndStatus)
{
	Parsed p = parse("HTTP/1.0 302 Found it\r\nLocation: \t /x\r\nX-Empty:\r\nSet-COOKIE: a=1\n"
			 "x-fold: one\r\n \t two\r\n\tthree  \r\n\r\n",
			 1 << 20, 7, false, true);
	EXPECT_EQ(p.last, HTTP_END);
	EXPECT_EQ(p.headers, 1);
	EXPECT_EQ(p.status, 302);
	EXPECT_EQ(p.meta, (Fields{{"location", "/x"},
				  {"x-empty", ""},
				  {"set-cookie", "a=1"},
				  {"x-fold", "one two three  "}}));
	/* Bytes above ASCII may be in a value, not in a name. */
	EXPECT_EQ(parse("HTTP/1.1 200\r\nX: \xc3\xa4\r\nContent-Length: 0\r\n\r\n").meta,
		  (Fields{{"x", "\xc3\xa4"}, {"content-length", "0"}}));
	EXPECT_EQ(parse("HTTP/1.1 200\r\n\xc3\xa4: v\r\n\r\n").last, HTTP_ERROR);
}

/* A fold belongs to the line before it, whether that is a field or a line
 * without a colon, which is skipped. */
TEST(ResponseParser, SkippedLinesAndFolds)
{
	struct Case {
		std::string lines;	/* between the status line and the empty line */
		Fields meta;
	} cases[] = {
		{"A: 1\r\nNo colon here\r\nB: 2\r\n", {{"a", "1"}, {"b", "2"}}},
		{"<html>\n\xc3\xa4\nA: 1\n", {{"a", "1"}}},
		{"A: 1\r\njunk\r\n folded: x\r\n\tmore\r\nB: 2\r\n", {{"a", "1"}, {"b", "2"}}},
		{"Content-Length 5\r\n", {}},
		{"A: 1\r\n   \r\n\t\r\nB: 2\r\n", {{"a", "1"}, {"b", "2"}}},
		{"A: one \t\r\n \r\n  two\r\n", {{"a", "one two"}}},
		{"A:\r\n  x\r\n", {{"a", "x"}}},
		{"A: \t \r\n \r\n", {{"a", ""}}},
	};
	for (auto &c : cases) {
		Parsed p = parse("HTTP/1.1 200 OK\r\n" + c.lines + "\r\nbody", 1 << 20, 7, false, true);
		EXPECT_EQ(p.last, HTTP_END) << c.lines;
		EXPECT_EQ(p.meta, c.meta) << c.lines;
		EXPECT_EQ(p.body, "body") << c.lines;
	}
}

TEST(ResponseParser, RejectsMalformedHeaders)
{
	const std::string ok = "HTTP/1.1 200 OK\r\n";
	const std::string cases[] = {
		"HTTP/1.1 200OK\r\n\r\n",
		"HTTP/1.1 2000 OK\r\n\r\n",
		"HTTP/1.1 20a OK\r\n\r\n",
		"HTTP/1.1 099 Low\r\n\r\n",
		"HTTP/1.1  200 OK\r\n\r\n",
		"HTTP/1.x 200 OK\r\n\r\n",
		"HTTP/2.0 200 OK\r\n\r\n",
		"http/1.1 200 OK\r\n\r\n",
		"HTTP/1.1 200 O\x01K\r\n\r\n",
		"\r\nHTTP/1.1 200 OK\r\n\r\n",
		"HTTP/1.1 200 " + std::string(HTTP_MAX_STATUS_LINE, 'x') + "\r\n\r\n",
		ok + ": no name\r\n\r\n",
		ok + "Bad Name: v\r\n\r\n",
		ok + "Bad\tName: v\r\n\r\n",
		ok + " folded first: v\r\n\r\n",
		ok + " \r\nX: v\r\n\r\n",
		ok + "No colon \x01 but a control byte\r\n\r\n",
		ok + "No colon\rbare CR\r\n\r\n",
		ok + "X: bare\rCR\r\n\r\n",
		ok + "X: v\r\r\n\r\n",
		ok + std::string("X: nul\0byte\r\n\r\n", 16),
		ok + "X: esc\x1b\r\n\r\n",
		ok + "X: a\r\n \x7f\r\n\r\n",
		ok + "Content-Length: -1\r\n\r\n",
		ok + "Content-Length: 1e3\r\n\r\n",
		ok + "Content-Length: \r\n\r\n",
		ok + "Content-Length: 5, 5\r\n\r\n",
		ok + "Content-Length: 1234567890123456789\r\n\r\n",
		ok + "Content-Length: 99999999999999999999999\r\n\r\n",
		ok + "Content-Length: 5\r\ncontent-length: 6\r\n\r\n",
		ok + "X: " + std::string(HTTP_MAX_HEADER_BLOCK, 'a') + "\r\n\r\n",
		ok + std::string(HTTP_MAX_HEADER_BLOCK, 'a') + "\r\n\r\n",
	};
	for (const std::string &c : cases)
		EXPECT_EQ(parse(c).last, HTTP_ERROR) << c.substr(0, 80);

	/* Lines without a colon count against the field limit too. */
	for (int skipped : {0, 1, HTTP_MAX_FIELDS / 2}) {
		std::string lines = ok;
		for (int i = 0; i < HTTP_MAX_FIELDS; i++)
			lines += i < skipped ? "junk\r\n" : "X-" + std::to_string(i) + ": v\r\n";
		Parsed full = parse(lines + "\r\n", 1 << 20, 7, false, true);
		EXPECT_EQ(full.last, HTTP_END) << skipped;
		EXPECT_EQ(full.meta.size(), size_t(HTTP_MAX_FIELDS - skipped));
		EXPECT_EQ(parse(lines + "junk\r\n\r\n").last, HTTP_ERROR) << skipped;
		EXPECT_EQ(parse(lines + "X: v\r\n\r\n").last, HTTP_ERROR) << skipped;
	}
	EXPECT_EQ(parse(ok + "Content-Length: 5\r\nContent-Length: 5 \r\n\r\nhello").body, "hello");
}

TEST(ResponseParser, BodyFramingInAnySplit)
{
	struct Case {
		std::string bytes;
		std::string body;
		http_event end;		/* after the bytes, at close */
		bool head = false;
	} cases[] = {
		{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789trailing junk", "0123456789", HTTP_END},
		{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", "01234", HTTP_TRUNCATED},
		{"HTTP/1.1 200 OK\r\nContent-Length: 000\r\n\r\nignored", "", HTTP_END},
		{"HTTP/1.1 200 OK\r\n\r\nuntil close", "until close", HTTP_END},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw", "raw", HTTP_END},
		{"HTTP/1.1 200 OK\r\nContent-Length 3\r\n\r\nraw body", "raw body", HTTP_END},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\nContent-Length: 99\r\n\r\n"
		 "3\r\nabc\r\n0\r\n\r\n",
		 "abc", HTTP_END},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
		 "4;ext=1;e2=\"q\"\r\nWiki\r\n05 \r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
		 "0;last\r\nX-Trailer: yes\r\nOther: too\r\n\r\nafter",
		 "Wikipedia in\r\n\r\nchunks.", HTTP_END},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\n\nA\nabcdefghij\n0\n\n", "abcdefghij", HTTP_END},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabc", "abc", HTTP_TRUNCATED},
		{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "", HTTP_TRUNCATED},
		{"HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\nbody", "", HTTP_END},
		{"HTTP/1.1 304 Not Modified\r\n\r\nbody", "", HTTP_END},
		{"HTTP/1.1 101 Switching\r\n\r\nbody", "", HTTP_END},
		{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", "", HTTP_END, true},
		{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", "", HTTP_ERROR},
	};
	for (auto &c : cases) {
		for (size_t piece : {1u, 2u, 3u, 5u, 1000u}) {
			for (size_t max_body : {1u, 4u, 100u}) {
				Parsed p = parse(c.bytes, piece, max_body, c.head, true);
				EXPECT_EQ(p.last, c.end) << c.bytes << " in pieces of " << piece;
				EXPECT_EQ(p.body, c.body) << c.bytes << " in pieces of " << piece;
			}
		}
	}
}

TEST(ResponseParser, RejectsBadChunkFraming)
{
	const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
	for (const std::string &framing : std::vector<std::string>{
		     "1000000000000000\r\n",	/* 16 digits: past the bound */
		     "fffffffffffffffff\r\n",
		     "\r\n",
		     ";ext\r\n",
		     "g\r\n",
		     "-1\r\n",
		     "3\r\nabcX\r\n",
		     "3\r\nabc\rX",
		     "3\rX",
		     "3;ext\x01\r\n",
		     "0\r\nX-Trailer: " + std::string(HTTP_MAX_HEADER_BLOCK, 't') + "\r\n\r\n",
		     "0\r\nX: t\rX\r\n",
	     }) {
		// Byte by byte first, with a close that must not turn the error into a truncation; then in
		// one piece, where the bytes alone must cause it.
		EXPECT_EQ(parse(head + framing, 1, 7, false, true).last, HTTP_ERROR) << framing.substr(0, 40);
		EXPECT_EQ(parse(head + framing).last, HTTP_ERROR) << framing.substr(0, 40);
	}
	// Leading zeros do not change the size: the final a means 10, the number of digits sent.
	EXPECT_EQ(parse(head + "00000000000000a\r\n0123456789\r\n0\r\n\r\n").body, "0123456789");
}

// With max_body 0 a caller can learn that body data is there without taking it. The parser still
// works through the header and the chunk size line, then reports HTTP_BODY with length 0.
TEST(ResponseParser, ZeroMaxBodyOnlyTellsThatBytesWait)
{
	http_response r;
	http_response_init(&r, false);
	const std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
	size_t used, body_len;
	const char *body;
	ASSERT_EQ(http_response_feed(&r, bytes.data(), bytes.size(), 0, &used, &body, &body_len),
		  HTTP_HEADER_DONE);
	// used counts from the pointer given to that call, so the position in bytes is the sum over
	// both calls.
	size_t off = used;
	ASSERT_EQ(http_response_feed(&r, bytes.data() + off, bytes.size() - off, 0, &used, &body, &body_len),
		  HTTP_BODY);
	EXPECT_EQ(body_len, 0u);
	// The three data bytes are still unconsumed and will be offered again by a later feed.
	EXPECT_EQ(bytes.substr(off + used, 3), "abc");
	http_response_free(&r);
}

} // namespace
