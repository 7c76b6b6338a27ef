/*
 * Makes one HTTP request through uclient on the uloop event loop and logs each callback as a short
 * string in the returned Exchange. The callbacks share a Run on the stack of run_exchange, reached
 * through cl->priv, which therefore has to be set before connecting. They stop the loop through
 * uloop_cancelled; a guard timer does it when none of them do.
 */
#include "exchange.h"

#include <libubox/blobmsg.h>
#include <libubox/uclient.h>
#include <libubox/uloop.h>

namespace {

constexpr int guard_ms = 20000;

struct Run {
	const ExchangeOptions *opt;
	Exchange *ex;
	bool in_call = false;	/* the test is inside a uclient_* call */
	bool freed = false;
};

Run *run_of(uclient *cl)
{
	return static_cast<Run *>(cl->priv);
}

void note(uclient *cl, std::string event)
{
	Run *run = run_of(cl);
	// A callback fired from within uclient_connect or uclient_request puts "nested" just before
	// its own event.
	if (run->in_call)
		run->ex->events.push_back("nested");
	run->ex->events.push_back(std::move(event));
}

void end(uclient *cl)
{
	uclient_disconnect(cl);
	uloop_cancelled = true;
}

void on_header_done(uclient *cl)
{
	Run *run = run_of(cl);
	note(cl, "header " + std::to_string(cl->status_code));
	run->ex->meta = fields_of(cl->meta);
	if (run->opt->follow_redirects) {
		int rc = uclient_http_redirect(cl);
		run->ex->events.push_back("redirect " + std::to_string(rc));
		if (rc < 0)
			end(cl);
		// On 1 the loop goes on and a later header is logged for the new target; on 0 this
		// response counts as the final one.
		if (rc != 0)
			return;
	}
	if (run->opt->disconnect_in_header)
		uclient_disconnect(cl);
	if (run->opt->free_in_header) {
		uclient_free(cl);
		// Tells run_exchange to leave cl alone: error_code then stays -1 and there is no second
		// free.
		run->freed = true;
		uloop_cancelled = true;
	}
}

void on_data_read(uclient *cl)
{
	Run *run = run_of(cl);
	if (run->in_call)
		run->ex->events.push_back("nested");
	run->ex->data_reads++;
	std::string buf(run->opt->read_len, '\0');
	int n;
	while ((n = uclient_read(cl, &buf[0], run->opt->read_len)) > 0) {
		run->ex->body.append(buf.data(), n);
		if (run->opt->read_once)
			break;
	}
}

void on_data_eof(uclient *cl)
{
	note(cl, std::string("eof ") + (cl->data_eof ? "1" : "0"));
	end(cl);
}

void on_error(uclient *cl, int code)
{
	note(cl, "error " + std::to_string(code));
	run_of(cl)->ex->meta = cl->meta ? fields_of(cl->meta) : Fields();
	end(cl);
}

/* Also ends a run whose client was disconnected in header_done. */
void on_guard(uloop_timeout *t)
{
	(void)t;
	uloop_cancelled = true;
}

} // namespace

Exchange run_exchange(const std::string &url, const ExchangeOptions &opt)
{
	Exchange ex;
	Run run{&opt, &ex};
	uclient_cb cb = {};
	cb.data_read = on_data_read;
	cb.data_eof = on_data_eof;
	cb.header_done = on_header_done;
	cb.error = on_error;

	uloop_init();
	uclient *cl = uclient_new(url.c_str(), nullptr, &cb);
	if (!cl) {
		ex.events.push_back("no client");
		return ex;
	}
	cl->priv = &run;

	run.in_call = true;
	uclient_set_timeout(cl, opt.timeout_ms);
	ex.connect_rc = uclient_connect(cl);
	if (ex.connect_rc == 0) {
		uclient_http_set_request_type(cl, opt.method.c_str());
		uclient_http_reset_headers(cl);
		for (auto &f : opt.headers)
			uclient_http_set_header(cl, f.first.c_str(), f.second.c_str());
		ex.request_rc = uclient_request(cl);
	}
	run.in_call = false;

	if (ex.connect_rc == 0 && ex.request_rc == 0) {
		uloop_timeout guard = {};
		guard.cb = on_guard;
		/* A short guard suffices to show that nothing more comes. */
		uloop_timeout_set(&guard, opt.disconnect_in_header ? 200 : guard_ms);
		uloop_run_timeout(-1);
		// Still pending means a callback ended the loop. The timer lives in this block, so uloop
		// must let go of it before the block ends.
		if (guard.pending)
			uloop_timeout_cancel(&guard);
		else
			ex.events.push_back("guard");
	}
	if (!run.freed) {
		ex.error_code = cl->error_code;
		uclient_free(cl);
	}
	return ex;
}
