/*
 * One exchange of the client against a URL on the real event loop, with
 * every callback recorded. Each run is bounded: a guard timer ends a loop
 * that would wait forever and records "guard".
 */
#ifndef JELK_TEST_UCLIENT_EXCHANGE_H
#define JELK_TEST_UCLIENT_EXCHANGE_H

#include "meta_fields.h"

#include <string>
#include <vector>

struct ExchangeOptions {
	int timeout_ms = 5000;
	std::string method = "GET";
	Fields headers = {{"User-Agent", "JELK proxy"}};
	bool follow_redirects = false;
	bool disconnect_in_header = false;
	/* Frees the client in header_done and ends the loop. */
	bool free_in_header = false;
	int read_len = 256;
	/* One read per data_read call, leaving the rest for the next call. */
	bool read_once = false;
};

struct Exchange {
	int connect_rc = 0;
	int request_rc = 0;
	int error_code = -1;		/* cl->error_code at the end */
	/* "header 200", "redirect 1", "eof 1" (data_eof), "error 2"; body
	 * reads are not listed. A callback from inside a call of the test
	 * adds "nested". */
	std::vector<std::string> events;
	Fields meta;			/* of the last header; at an error, what cl->meta holds then */
	std::string body;
	int data_reads = 0;
};

Exchange run_exchange(const std::string &url, const ExchangeOptions &opt = ExchangeOptions());

#endif
