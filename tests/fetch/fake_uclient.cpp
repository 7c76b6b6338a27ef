#include "fake_uclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uclient.h>
#include <libubox/uloop.h>
}

namespace {

/* Long enough never to fire on a slow machine unless a fetch hangs, and
 * past the fetch's own limit on a silent client. */
const int watchdog_ms = 30000;

// The caller gets a pointer to cl inside this object, so the object must stay at one address until
// uclient_free deletes it.
struct FakeClient {
	struct uclient cl = {};
	const struct uclient_cb *cb = nullptr;
	FakeScript script;
	size_t next_event = 0;
	size_t next_redirect = 0;
	std::deque<FakeRead> reads;
	bool connected = false;
	bool meta_built = false;
	struct blob_buf meta = {};
	void *priv = nullptr;
	struct uloop_timeout delivery = {};
	struct uloop_timeout watchdog = {};
};

std::deque<FakeScript> scripts;
std::vector<std::string> calls;
FakeClient *current;

void log_call(const std::string &entry)
{
	calls.push_back(entry);
}

FakeClient &fake_of(struct uclient *cl)
{
	EXPECT_TRUE(current && cl == &current->cl) << "a call on a client the fake did not make";
	return *current;
}

// Logs before looking up the result, so a step that is scripted to fail still appears in the log.
int step(struct uclient *cl, FakeStep which, const std::string &entry)
{
	log_call(entry);
	return fake_of(cl).script.step_result[which];
}

void set_header_table(FakeClient &f, const FakeEvent &e)
{
	// A followed redirect brings a second header on the same client, so the table of the earlier
	// one is released first.
	if (f.meta_built)
		blob_buf_free(&f.meta);
	f.meta = {};
	blob_buf_init(&f.meta, 0);
	f.meta_built = true;
	for (const auto &field : e.fields)
		blobmsg_add_string(&f.meta, field.first.c_str(), field.second.c_str());
	f.cl.status_code = e.status;
	// Taken after the last field is added, since adding can reallocate the buffer and move its
	// head.
	f.cl.meta = f.meta.head;
}

void deliver_event(FakeClient &f, const FakeEvent &e)
{
	struct uclient *cl = &f.cl;

	EXPECT_EQ(cl->priv, f.priv) << "the fetch's record changed during the exchange";
	switch (e.kind) {
	case FakeEvent::HEADER:
		set_header_table(f, e);
		log_call("> header_done " + std::to_string(e.status));
		f.cb->header_done(cl);
		break;
	case FakeEvent::DATA:
		// Replaces whatever an earlier batch left unread, so a read never crosses from one data
		// event into the next.
		f.reads.assign(e.reads.begin(), e.reads.end());
		log_call("> data_read");
		f.cb->data_read(cl);
		break;
	case FakeEvent::END_OF_DATA:
		cl->data_eof = e.complete;
		log_call(e.complete ? "> data_eof" : "> data_eof incomplete");
		f.cb->data_eof(cl);
		break;
	case FakeEvent::ERROR:
		log_call("> error");
		f.cb->error(cl, UCLIENT_ERROR_TIMEDOUT);
		break;
	}
	// Sent without a look at connected, to show how the caller copes with an error after it has
	// already disconnected.
	if (e.late_error) {
		log_call("> error");
		f.cb->error(cl, UCLIENT_ERROR_UNKNOWN);
	}
}

/* The next event on its timer; after the last, the script's end, if any. */
void schedule_next(FakeClient &f)
{
	const std::vector<FakeEvent> &events = f.script.events;

	if (f.next_event < events.size())
		uloop_timeout_set(&f.delivery, events[f.next_event].delay_ms);
	else if (!f.script.falls_silent)
		uloop_timeout_set(&f.delivery, 0);
}

void on_delivery(struct uloop_timeout *)
{
	FakeClient &f = *current;

	if (f.next_event == f.script.events.size()) {
		log_call("script used up");
		uloop_cancelled = true;
		return;
	}
	deliver_event(f, f.script.events[f.next_event++]);
	if (f.connected)
		schedule_next(f);
	else if (!uloop_cancelled) {
		log_call("loop left running");
		uloop_cancelled = true;
	}
}

void on_watchdog(struct uloop_timeout *)
{
	log_call("watchdog");
	ADD_FAILURE() << "the fetch's event loop did not end";
	uloop_cancelled = true;
}

}  // namespace

FakeRead bytes_read(const std::string &bytes)
{
	return FakeRead{bytes, static_cast<int>(bytes.size())};
}

FakeRead result_read(int result)
{
	return FakeRead{std::string(), result};
}

FakeEvent header(int status, std::vector<std::pair<std::string, std::string>> fields)
{
	return FakeEvent{FakeEvent::HEADER, status, std::move(fields), {}, false, false, 0};
}

FakeEvent data(std::vector<FakeRead> reads)
{
	return FakeEvent{FakeEvent::DATA, 0, {}, std::move(reads), false, false, 0};
}

FakeEvent end_of_data(bool complete)
{
	return FakeEvent{FakeEvent::END_OF_DATA, 0, {}, {}, complete, false, 0};
}

FakeEvent error_event()
{
	return FakeEvent{FakeEvent::ERROR, 0, {}, {}, false, false, 0};
}

FakeEvent with_late_error(FakeEvent event)
{
	event.late_error = true;
	return event;
}

FakeEvent delayed(int ms, FakeEvent event)
{
	event.delay_ms = ms;
	return event;
}

void fake_uclient_reset()
{
	EXPECT_EQ(current, nullptr) << "a client was not freed";
	scripts.clear();
	calls.clear();
}

void fake_uclient_push(FakeScript script)
{
	scripts.push_back(std::move(script));
}

const std::vector<std::string> &fake_uclient_log()
{
	return calls;
}

extern "C" {

struct uclient *uclient_new(const char *url, const char *auth_str, const struct uclient_cb *cb)
{
	log_call(std::string("new ") + url);
	EXPECT_EQ(auth_str, nullptr);
	if (scripts.empty()) {
		ADD_FAILURE() << "no script for this client";
		return nullptr;
	}
	// The script is used up even when it asks for no client, so the next call gets the one after
	// it.
	FakeScript script = std::move(scripts.front());
	scripts.pop_front();
	if (script.no_client)
		return nullptr;
	EXPECT_EQ(current, nullptr) << "two clients at a time";

	current = new FakeClient;
	current->cb = cb;
	current->script = std::move(script);
	current->delivery.cb = on_delivery;
	current->watchdog.cb = on_watchdog;
	uloop_timeout_set(&current->watchdog, watchdog_ms);
	return &current->cl;
}

void uclient_free(struct uclient *cl)
{
	FakeClient *f = &fake_of(cl);

	log_call("free");
	uloop_timeout_cancel(&f->delivery);
	uloop_timeout_cancel(&f->watchdog);
	if (f->meta_built)
		blob_buf_free(&f->meta);
	delete f;
	current = nullptr;
}

int uclient_set_timeout(struct uclient *cl, int msecs)
{
	EXPECT_NE(cl->priv, nullptr) << "the record must be in place before the first call";
	// Remembered here so that deliver_event can check before each event that the caller's record
	// is still the same.
	fake_of(cl).priv = cl->priv;
	return step(cl, SET_TIMEOUT, "set_timeout " + std::to_string(msecs));
}

int uclient_connect(struct uclient *cl)
{
	int ret = step(cl, CONNECT, "connect");

	fake_of(cl).connected = ret == 0;
	return ret;
}

int uclient_http_set_request_type(struct uclient *cl, const char *type)
{
	return step(cl, SET_REQUEST_TYPE, std::string("set_request_type ") + type);
}

int uclient_http_reset_headers(struct uclient *cl)
{
	return step(cl, RESET_HEADERS, "reset_headers");
}

int uclient_http_set_header(struct uclient *cl, const char *name, const char *value)
{
	return step(cl, SET_HEADER, std::string("set_header ") + name + ": " + value);
}

int uclient_request(struct uclient *cl)
{
	int ret = step(cl, REQUEST, "request");

	if (ret == 0)
		schedule_next(fake_of(cl));
	return ret;
}

int uclient_http_redirect(struct uclient *cl)
{
	FakeClient &f = fake_of(cl);
	const std::vector<int> &results = f.script.redirect_results;

	log_call("redirect");
	return f.next_redirect < results.size() ? results[f.next_redirect++] : 0;
}

int uclient_read(struct uclient *cl, char *buf, int len)
{
	FakeClient &f = fake_of(cl);

	log_call("read " + std::to_string(len));
	if (f.reads.empty())
		return 0;
	FakeRead r = f.reads.front();
	f.reads.pop_front();
	// A result of 0 or less is passed on with buf untouched; a positive one hands out the entry's
	// bytes in one piece, which must fit in len.
	if (r.result <= 0)
		return r.result;
	EXPECT_LE(r.result, len);
	std::memcpy(buf, r.bytes.data(), r.bytes.size());
	return r.result;
}

void uclient_disconnect(struct uclient *cl)
{
	FakeClient &f = fake_of(cl);

	log_call(uloop_cancelled ? "disconnect after cancel" : "disconnect");
	// During a callback the timer is not pending, so it is this flag that keeps on_delivery from
	// setting it again; the cancel covers a disconnect made outside one.
	f.connected = false;
	uloop_timeout_cancel(&f.delivery);
}

}  // extern "C"
