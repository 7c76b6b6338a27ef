/*
 * The fetch against a scripted client on the real event loop.
 *
 * The redirect count is process-wide and never reset: every test that has
 * the client follow a redirect runs in a child process of its own
 * (EXPECT_IN_FRESH_PROCESS), so the main process keeps it at 0 and the other
 * tests always see uclient_http_redirect called once per header, in any
 * order of the tests.
 */
#include "fake_uclient.h"
#include "fetch.h"
#include "fresh_process.h"
#include "stdout_capture.h"
#include "stdout_spy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

extern "C" {
#include <libubox/uloop.h>
}

namespace {

using Log = std::vector<std::string>;

const char url[] = "http://127.0.0.1/branch/file.bin";

struct Outcome {
	int result;
	std::string out;
	StdoutCalls calls;
	Log log;	/* after the set-up calls, which are checked here */
};

// The order is part of what is checked: fetch compares these entries one by one, and the
// failing-step test cuts the list at the step that fails.
Log setup_calls()
{
	return {std::string("new ") + url, "set_timeout 10000", "connect", "set_request_type GET",
		"reset_headers", "set_header User-Agent: JELK proxy", "request"};
}

Outcome fetch(bool probe, FakeScript script)
{
	Outcome o;

	// The reset comes first because it clears scripts as well as the log; after the push it would
	// throw this script away.
	fake_uclient_reset();
	fake_uclient_push(std::move(script));
	stdout_capture_begin();
	// The spy runs only between the start and end of the capture, so the calls it counts are those
	// of the fetch and not of the capture.
	stdout_spy_start();
	o.result = probe ? spider_url(url) : get_url(url);
	o.calls = stdout_spy_stop();
	o.out = stdout_capture_end();

	Log all = fake_uclient_log();
	Log setup = setup_calls();
	// Only what follows the set-up is kept. If the set-up differs, the log stays empty and the
	// test fails here, before its own comparison fails as well.
	if (all.size() >= setup.size() && Log(all.begin(), all.begin() + setup.size()) == setup)
		o.log.assign(all.begin() + setup.size(), all.end());
	else
		ADD_FAILURE() << "set-up calls differ, first is '" << (all.empty() ? "" : all[0]) << "'";
	return o;
}

// With no redirect results given, the fake answers 0 to each redirect call, which means there is
// no redirect to follow and the header is judged by its status.
FakeScript answering(std::vector<FakeEvent> events, std::vector<int> redirect_results = {})
{
	FakeScript s;
	s.events = std::move(events);
	s.redirect_results = std::move(redirect_results);
	return s;
}

class FetchTest : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(uloop_init(), 0); }
	void TearDown() override { uloop_done(); }
};

const bool modes[] = {false, true};
const char *mode_name(bool probe) { return probe ? "probe" : "download"; }

TEST_F(FetchTest, NoClientIsMinus12WithNothingElseDone)
{
	for (bool probe : modes) {
		SCOPED_TRACE(mode_name(probe));
		fake_uclient_reset();
		FakeScript s;
		s.no_client = true;
		fake_uclient_push(s);
		stdout_capture_begin();
		int result = probe ? spider_url(url) : get_url(url);
		EXPECT_EQ(stdout_capture_end(), "");
		EXPECT_EQ(result, -12);
		// The log holds just the attempt to make a client. There is no free, since there was
		// nothing to release.
		EXPECT_EQ(fake_uclient_log(), Log{std::string("new ") + url});
	}
}

TEST_F(FetchTest, FailingSetUpStepIsReturnedUnchangedAndTheClientFreed)
{
	// Indexed by FakeStep. Positive and negative values are mixed so that any non-zero result has
	// to count as a failure, and neighbouring steps differ so that a wrong step's result would be
	// noticed.
	const int failure[STEP_COUNT] = {-22, 1, -95, 7, -12, -1};

	for (bool probe : modes) {
		for (int failing = 0; failing < STEP_COUNT; failing++) {
			SCOPED_TRACE(std::string(mode_name(probe)) + ", step " + std::to_string(failing));
			fake_uclient_reset();
			// The 200 header is there to expose a loop that runs despite the failure: its delivery
			// would add an entry to the log.
			FakeScript s = answering({header(200)});
			s.step_result[failing] = failure[failing];
			fake_uclient_push(s);
			stdout_capture_begin();
			int result = probe ? spider_url(url) : get_url(url);
			EXPECT_EQ(stdout_capture_end(), "");
			EXPECT_EQ(result, failure[failing]);

			// For a failing value of 2, the expected log is new, set_timeout, connect and
			// set_request_type, followed by free.
			Log expected = setup_calls();
			expected.resize(2 + failing);	/* "new", then the steps up to the failing one */
			expected.push_back("free");
			EXPECT_EQ(fake_uclient_log(), expected) << "no loop run, no later step";
		}
	}
}

struct ExchangeCase {
	const char *name;
	bool probe;
	std::vector<FakeEvent> events;
	int result;
	std::string out;
	Log log;
};

TEST_F(FetchTest, ExchangeEndsInOrderWithItsResult)
{
	const ExchangeCase cases[] = {
		{"probe 200", true, {header(200)}, 0, "",
		 {"> header_done 200", "redirect", "disconnect", "free"}},
		{"probe 200, then a late error", true, {with_late_error(header(200))}, 0, "",
		 {"> header_done 200", "redirect", "disconnect", "> error", "disconnect after cancel", "free"}},
		{"probe error", true, {error_event()}, 1, "", {"> error", "disconnect", "free"}},
		{"download complete", false,
		 {header(200, {{"content-type", "text/plain"}}), data({bytes_read("body"), result_read(0)}),
		  end_of_data()},
		 0, "Content-Type: text/plain\r\n\r\nbody",
		 {"> header_done 200", "redirect", "> data_read", "read 256", "read 256", "> data_eof",
		  "disconnect", "free"}},
		{"download with empty body", false, {header(200), end_of_data()}, 0, "\r\n",
		 {"> header_done 200", "redirect", "> data_eof", "disconnect", "free"}},
		{"download complete, then a late error", false, {header(200), with_late_error(end_of_data())}, 0,
		 "\r\n",
		 {"> header_done 200", "redirect", "> data_eof", "disconnect", "> error", "disconnect after cancel",
		  "free"}},
		{"download 200 does not end the fetch", false, {header(200)}, 1, "\r\n",
		 {"> header_done 200", "redirect", "script used up", "free"}},
		{"download closed mid-body", false,
		 {header(200, {{"content-length", "100"}}), data({bytes_read("part"), result_read(0)}),
		  end_of_data(false)},
		 1, "Content-Length: 100\r\n\r\npart",
		 {"> header_done 200", "redirect", "> data_read", "read 256", "read 256", "> data_eof incomplete",
		  "disconnect", "free"}},
		{"download error after header", false, {header(200), error_event()}, 1,
		 "\r\n", {"> header_done 200", "redirect", "> error", "disconnect", "free"}},
		{"download error before header", false, {error_event()}, 1, "", {"> error", "disconnect", "free"}},
	};

	for (const ExchangeCase &c : cases) {
		SCOPED_TRACE(c.name);
		Outcome o = fetch(c.probe, answering(c.events));
		EXPECT_EQ(o.result, c.result);
		EXPECT_EQ(o.out, c.out);
		EXPECT_EQ(o.log, c.log);
	}
}

TEST_F(FetchTest, StatusOtherThan200FailsWithNothingWritten)
{
	/* 301 here is a redirect that the client does not follow. */
	for (int status : {404, 204, 206, 301, 500}) {
		for (bool probe : modes) {
			SCOPED_TRACE(std::string(mode_name(probe)) + " " + std::to_string(status));
			Outcome o = fetch(probe, answering({header(status, {{"content-type", "text/html"}}),
							    data({bytes_read("error page")}), end_of_data()}));
			EXPECT_EQ(o.result, 1);
			EXPECT_EQ(o.out, "");
			// The data and end events are scripted but must not appear: the fetch disconnects
			// while handling the header, and that stops further delivery.
			EXPECT_EQ(o.log, (Log{"> header_done " + std::to_string(status), "redirect", "disconnect", "free"}));
		}
	}
}

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST_F(FetchTest, HeaderBlockCarriesTheContentTypeAndAValidLength)
{
	const std::string max_length(19, '9');
	const struct {
		Fields fields;
		std::string block;
	} cases[] = {
		{{{"content-type", "application/x-tar"}}, "Content-Type: application/x-tar\r\n\r\n"},
		{{}, "\r\n"},
		{{{"content-type", ""}}, "Content-Type: \r\n\r\n"},
		{{{"content-length", "0"}, {"location", "/x"}, {"content-type", "text/plain; charset=utf-8"},
		  {"server", "s"}},
		 "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n\r\n"},
		{{{"content-length", "0"}, {"etag", "\"1\""}}, "Content-Length: 0\r\n\r\n"},

		/* A control byte in the type could add lines of the mirror's own. */
		{{{"content-type", "text/plain\rStatus: 302 Found\rLocation: http://elsewhere/"},
		  {"content-length", "4"}},
		 "Content-Length: 4\r\n\r\n"},
		{{{"content-type", "text/plain\r\nX-Injected: 1"}}, "\r\n"},
		{{{"content-type", "text/plain\n"}}, "\r\n"},
		{{{"content-type", "a\x01" "b"}}, "\r\n"},
		{{{"content-type", "a\x1f" "b"}}, "\r\n"},
		{{{"content-type", "a\x7f" "b"}}, "\r\n"},
		{{{"content-type", "text/plain;\tcharset=utf-8"}}, "Content-Type: text/plain;\tcharset=utf-8\r\n\r\n"},
		{{{"content-type", "a\x80\xff b~"}}, "Content-Type: a\x80\xff b~\r\n\r\n"},

		/* Only a length that a web server can use as it is. */
		{{{"content-length", "1"}}, "Content-Length: 1\r\n\r\n"},
		{{{"content-length", max_length}}, "Content-Length: " + max_length + "\r\n\r\n"},
		{{{"content-length", "007"}}, "Content-Length: 007\r\n\r\n"},
		{{{"content-length", max_length + "9"}}, "\r\n"},
		{{{"content-length", "12a"}}, "\r\n"},
		{{{"content-length", ""}}, "\r\n"},
		{{{"content-length", "+5"}}, "\r\n"},
		{{{"content-length", "-1"}}, "\r\n"},
		{{{"content-length", " 5"}}, "\r\n"},
		{{{"content-length", "5 "}}, "\r\n"},
		{{{"content-length", "5\r"}}, "\r\n"},
		{{{"content-length", "5, 5"}}, "\r\n"},
		{{{"content-type", "text/plain"}, {"transfer-encoding", "chunked"}, {"content-length", "4"}},
		 "Content-Type: text/plain\r\n\r\n"},
		{{{"content-length", "4"}, {"transfer-encoding", "identity"}}, "\r\n"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.fields));
		Outcome o = fetch(false, answering({header(200, c.fields), data({bytes_read("body"), result_read(0)}),
						    end_of_data()}));
		EXPECT_EQ(o.result, 0);
		EXPECT_EQ(o.out, c.block + "body") << "the body follows as usual";
	}
}

TEST_F(FetchTest, CloseEndsTheBodyCompleteOnlyWithoutLengthOrChunking)
{
	/* The device's client never marks the end of such a body complete. */
	const struct {
		const char *name;
		Fields fields;
		bool marked_complete;
		int result;
	} cases[] = {
		{"no framing fields", {}, false, 0},
		{"only other fields", {{"content-type", "text/plain"}, {"server", "s"}}, false, 0},
		{"length", {{"content-length", "4"}}, false, 1},
		{"unusable length", {{"content-length", "12a"}}, false, 1},
		{"empty length", {{"content-length", ""}}, false, 1},
		{"chunked", {{"transfer-encoding", "chunked"}}, false, 1},
		{"chunked with a length", {{"transfer-encoding", "chunked"}, {"content-length", "4"}}, false, 1},
		{"length, marked complete", {{"content-length", "4"}}, true, 0},
		{"no framing fields, marked complete", {}, true, 0},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Outcome o = fetch(false, answering({header(200, c.fields), data({bytes_read("body"), result_read(0)}),
						    end_of_data(c.marked_complete)}));
		EXPECT_EQ(o.result, c.result);
	}
}

std::string pattern(size_t n, int start)
{
	std::string s;
	// Values wrap at 256, so the 88 bytes starting at 200 run up to 255 and on from 0 to 31.
	// Different starts make blocks that are swapped or repeated visible.
	for (size_t i = 0; i < n; i++)
		s.push_back(static_cast<char>((start + i) & 0xff));
	return s;
}

// Both writes and flushes cover the body only: the case without a data callback expects none of
// either, though the blank line still goes out.
struct RelayCase {
	const char *name;
	std::vector<FakeEvent> data_events;
	std::string body;
	std::vector<size_t> writes;
	int flushes;
	int reads;
};

TEST_F(FetchTest, BodyIsRelayedInReadsOf256WithOneFlushPerBatch)
{
	const std::string a = pattern(256, 0), b = pattern(256, 7), c = pattern(88, 200);
	// In the first case four reads return 256, 256, 88 and 0; the three with data are each written
	// at once, and the 0 ends the batch with one flush. A batch whose first read gives nothing is
	// flushed too. After a negative read, "unread" must stay where it is, so two reads are
	// expected there.
	const RelayCase cases[] = {
		{"256, 256 and 88", {data({bytes_read(a), bytes_read(b), bytes_read(c), result_read(0)})}, a + b + c,
		 {256, 256, 88}, 1, 4},
		{"exactly 256", {data({bytes_read(a), result_read(0)})}, a, {256}, 1, 2},
		{"first read 0", {data({result_read(0)})}, "", {}, 1, 1},
		{"first read negative", {data({result_read(-5)})}, "", {}, 1, 1},
		{"negative read ends the batch like 0",
		 {data({bytes_read(std::string("\0\r\n\xff", 4)), result_read(-1), bytes_read("unread")})},
		 std::string("\0\r\n\xff", 4), {4}, 1, 2},
		{"two batches", {data({bytes_read("one"), result_read(0)}), data({bytes_read("two"), result_read(0)})},
		 "onetwo", {3, 3}, 2, 4},
		{"no data callback", {}, "", {}, 0, 0},
	};

	for (const RelayCase &rc : cases) {
		SCOPED_TRACE(rc.name);
		// The same header and complete end surround each case, so result 0 and the leading blank
		// line are constant and only the batches vary.
		std::vector<FakeEvent> events{header(200)};
		events.insert(events.end(), rc.data_events.begin(), rc.data_events.end());
		events.push_back(end_of_data());
		Outcome o = fetch(false, answering(events));

		EXPECT_EQ(o.result, 0) << "a read of 0 or less does not end the fetch";
		EXPECT_EQ(o.out, "\r\n" + rc.body);
		EXPECT_EQ(o.calls.write_sizes, rc.writes);
		EXPECT_EQ(o.calls.flushes, rc.flushes);
		int reads = 0;
		for (const std::string &entry : o.log) {
			if (entry.rfind("read ", 0) == 0) {
				EXPECT_EQ(entry, "read 256");
				reads++;
			}
		}
		EXPECT_EQ(reads, rc.reads);
	}
}

TEST_F(FetchTest, SecondFetchIsNotEndedByTheFlagTheFirstLeftSet)
{
	Outcome probe = fetch(true, answering({header(200)}));
	ASSERT_EQ(probe.result, 0);
	// Without the flag still set from the probe, the download below would prove nothing about
	// starting in that state.
	ASSERT_TRUE(uloop_cancelled);

	Outcome download = fetch(false, answering({header(200), data({bytes_read("file"), result_read(0)}),
						   end_of_data()}));
	EXPECT_EQ(download.result, 0);
	EXPECT_EQ(download.out, "\r\nfile");
}

TEST_F(FetchTest, SilentClientIsGivenUpFifteenSecondsAfterItsLastCallback)
{
	const struct {
		const char *name;
		std::vector<FakeEvent> events;
		long long last_callback_ms;
		std::string out;
		Log log;
	} cases[] = {
		{"before the header", {}, 0, "", {"disconnect", "free"}},
		/* Had the late batch not re-armed the limit, it would end 3 s early. */
		{"mid-body",
		 {header(200, {{"content-length", "100"}}), delayed(3000, data({bytes_read("part"), result_read(0)}))},
		 3000, "Content-Length: 100\r\n\r\npart",
		 {"> header_done 200", "redirect", "> data_read", "read 256", "read 256", "disconnect", "free"}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		FakeScript script = answering(c.events);
		script.falls_silent = true;
		auto start = std::chrono::steady_clock::now();
		Outcome o = fetch(false, script);
		auto waited = std::chrono::steady_clock::now() - start;
		long long silent_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() -
				      c.last_callback_ms;

		EXPECT_EQ(o.result, 1);
		EXPECT_EQ(o.out, c.out);
		EXPECT_EQ(o.log, c.log) << "disconnected before the loop was ended";
		/* The wait is all timer, no work: a slow machine adds little to it. */
		EXPECT_GE(silent_ms, 14000);
		EXPECT_LT(silent_ms, 20000);
	}
}

void redirects_followed_on_one_client()
{
	Outcome probe = fetch(true, answering({header(301), header(302), header(200)}, {1, 1, 0}));
	EXPECT_EQ(probe.result, 0);
	EXPECT_EQ(probe.out, "");
	EXPECT_EQ(probe.log, (Log{"> header_done 301", "redirect", "> header_done 302", "redirect",
				  "> header_done 200", "redirect", "disconnect", "free"}));

	/* Only the final response reaches standard output, and only its framing counts. */
	Outcome download = fetch(false, answering({header(307, {{"content-type", "text/html"},
								 {"content-length", "9"}}),
						   header(200, {{"content-type", "image/png"}}),
						   data({bytes_read("png"), result_read(0)}), end_of_data(false)},
						  {1, 0}));
	EXPECT_EQ(download.result, 0);
	EXPECT_EQ(download.out, "Content-Type: image/png\r\n\r\npng");
}

TEST_F(FetchTest, RedirectsAreFollowedOnOneClient)
{
	EXPECT_IN_FRESH_PROCESS(redirects_followed_on_one_client);
}

std::vector<FakeEvent> redirects_then(int count, std::vector<FakeEvent> final_events)
{
	// A count of 4 with a single 200 header gives five header events, and the redirect results
	// passed along must hold a 1 for each of the first four.
	std::vector<FakeEvent> events(count, header(302));
	events.insert(events.end(), final_events.begin(), final_events.end());
	return events;
}

// The calls build on each other through the process-wide count, so their order matters: 4
// redirects, then 5, then the tenth, then one that is refused.
void ten_redirects_across_fetches()
{
	/* Nine in a probe and a download. */
	EXPECT_EQ(fetch(true, answering(redirects_then(4, {header(200)}), {1, 1, 1, 1})).result, 0);
	FakeScript download = answering(redirects_then(5, {header(200), end_of_data()}), {1, 1, 1, 1, 1});
	EXPECT_EQ(fetch(false, download).result, 0);

	/* The tenth is still followed... */
	Outcome tenth = fetch(true, answering({header(301), header(200)}, {1}));
	EXPECT_EQ(tenth.result, 0);
	// The 200 header has no redirect entry after it: once ten have been followed, the fetch no
	// longer asks the client at all.
	EXPECT_EQ(tenth.log, (Log{"> header_done 301", "redirect", "> header_done 200", "disconnect", "free"}));

	/* ...the eleventh is judged as a plain response. */
	Outcome eleventh = fetch(false, answering({header(301), header(200)}, {1}));
	EXPECT_EQ(eleventh.result, 1);
	EXPECT_EQ(eleventh.out, "");
	EXPECT_EQ(eleventh.log, (Log{"> header_done 301", "disconnect", "free"}));

	// A used-up allowance affects redirects only; a plain 200 download still succeeds.
	Outcome after = fetch(false, answering({header(200), end_of_data()}, {1}));
	EXPECT_EQ(after.result, 0);
	EXPECT_EQ(after.log, (Log{"> header_done 200", "> data_eof", "disconnect", "free"}));
}

TEST_F(FetchTest, TenRedirectsAtMostAcrossAllFetches)
{
	EXPECT_IN_FRESH_PROCESS(ten_redirects_across_fetches);
}

void failed_redirect_not_counted()
{
	// Two redirects fail, one in each mode. If they were counted, only eight would be left and the
	// run of ten below would end with result 1.
	for (bool probe : modes) {
		Outcome failed = fetch(probe, answering({header(301), header(200)}, {-1}));
		EXPECT_EQ(failed.result, 1);
		EXPECT_EQ(failed.out, "");
		EXPECT_EQ(failed.log, (Log{"> header_done 301", "redirect", "disconnect", "free"}));
	}

	/* All ten are still there to follow. */
	Outcome ten = fetch(true, answering(redirects_then(10, {header(200)}), std::vector<int>(10, 1)));
	EXPECT_EQ(ten.result, 0);
	Log expected;
	for (int i = 0; i < 10; i++) {
		expected.push_back("> header_done 302");
		expected.push_back("redirect");
	}
	// The final header again has no redirect entry, which shows that the count reached ten exactly
	// here and not earlier.
	expected.insert(expected.end(), {"> header_done 200", "disconnect", "free"});
	EXPECT_EQ(ten.log, expected);
}

TEST_F(FetchTest, FailedRedirectFailsWithoutCounting)
{
	EXPECT_IN_FRESH_PROCESS(failed_redirect_not_counted);
}

}  // namespace
