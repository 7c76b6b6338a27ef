/*
 * Whether a download of the run has written a header block, against the
 * scripted client. The flag lives as long as the process and nothing resets
 * it: this program holds no other test, so that it starts out false. (A
 * forked child would inherit whatever earlier tests left set.)
 */
#include "fake_uclient.h"
#include "fetch.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libubox/uloop.h>
}

namespace {

const char url[] = "http://127.0.0.1/branch/file.bin";

struct Fetched {
	int result;
	std::string out;
};

Fetched run(bool probe, FakeScript script)
{
	fake_uclient_reset();
	fake_uclient_push(std::move(script));
	stdout_capture_begin();
	int result = probe ? spider_url(url) : get_url(url);
	return Fetched{result, stdout_capture_end()};
}

FakeScript answering(std::vector<FakeEvent> events)
{
	FakeScript s;
	s.events = std::move(events);
	return s;
}

TEST(FetchStartedTest, OnlyAWrittenHeaderBlockStartsTheResponse)
{
	ASSERT_EQ(uloop_init(), 0);
	EXPECT_FALSE(fetch_response_started());

	FakeScript no_client;
	no_client.no_client = true;
	FakeScript not_sent = answering({header(200), end_of_data()});
	not_sent.step_result[REQUEST] = -5;
	const struct {
		const char *name;
		bool probe;
		FakeScript script;
		int result;
	} not_started[] = {
		{"probe", true, answering({header(200, {{"content-length", "4"}})}), 0},
		{"download without a client", false, no_client, -12},
		{"download failing its set-up", false, not_sent, -5},
		{"download with an error before the header", false, answering({error_event()}), 1},
		{"download refused with 404", false, answering({header(404), end_of_data()}), 1},
	};
	for (const auto &c : not_started) {
		SCOPED_TRACE(c.name);
		Fetched r = run(c.probe, c.script);
		EXPECT_EQ(r.result, c.result);
		EXPECT_EQ(r.out, "");
		EXPECT_FALSE(fetch_response_started());
	}

	Fetched cut = run(false, answering({header(200, {{"content-length", "9"}}), error_event()}));
	EXPECT_EQ(cut.result, 1);
	EXPECT_EQ(cut.out, "Content-Length: 9\r\n\r\n");
	EXPECT_TRUE(fetch_response_started()) << "once a header block went out";

	EXPECT_EQ(run(true, answering({header(200)})).result, 0);
	EXPECT_TRUE(fetch_response_started()) << "for the rest of the run";
	uloop_done();
}

}  // namespace
