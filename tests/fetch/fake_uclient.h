/*
 * A scripted stand-in for the HTTP client, linked instead of it. Each
 * uclient_new takes the next script; after uclient_request the script's
 * events reach the callbacks one per timer (0 ms unless delayed), inside the
 * event loop. Every call and every delivered callback goes into one log.
 */
#ifndef JELK_FAKE_UCLIENT_H
#define JELK_FAKE_UCLIENT_H

#include <string>
#include <utility>
#include <vector>

/* One uclient_read result: bytes to hand out, or a result of 0 or less. */
struct FakeRead {
	std::string bytes;
	int result;
};
FakeRead bytes_read(const std::string &bytes);
FakeRead result_read(int result);

struct FakeEvent {
	enum Kind { HEADER, DATA, END_OF_DATA, ERROR } kind;
	int status;						/* HEADER */
	std::vector<std::pair<std::string, std::string>> fields;	/* HEADER */
	std::vector<FakeRead> reads;				/* DATA */
	bool complete;						/* END_OF_DATA: cl->data_eof */
	bool late_error;	/* an error callback right after, connected or not */
	int delay_ms;		/* after the event before, or after the request */
};
FakeEvent header(int status, std::vector<std::pair<std::string, std::string>> fields = {});
FakeEvent data(std::vector<FakeRead> reads);
FakeEvent end_of_data(bool complete = true);
FakeEvent error_event();
FakeEvent with_late_error(FakeEvent event);
FakeEvent delayed(int ms, FakeEvent event);

enum FakeStep { SET_TIMEOUT, CONNECT, SET_REQUEST_TYPE, RESET_HEADERS, SET_HEADER, REQUEST, STEP_COUNT };

struct FakeScript {
	bool no_client = false;
	int step_result[STEP_COUNT] = {};
	std::vector<int> redirect_results;	/* one per call; 0 once used up */
	std::vector<FakeEvent> events;
	/* After the events, no callback ever comes, as from the device's client
	 * on some malformed framing; else the loop is ended ("script used up"). */
	bool falls_silent = false;
};

void fake_uclient_reset();
void fake_uclient_push(FakeScript script);
const std::vector<std::string> &fake_uclient_log();

#endif
