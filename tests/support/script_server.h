/*
 * A scriptable HTTP server on 127.0.0.1 for tests, on a free port, served
 * from a background thread.
 *
 * Each accepted connection takes the next reply of the script, in order.
 * The server reads the request up to its empty line (recorded raw, per
 * connection), then sends the reply's pieces, each after its pause, and then
 * closes the connection or, for a hanging reply, keeps it open without a
 * word until the server stops, or, for a resetting reply, aborts it with a
 * reset. The bytes are sent as scripted, so a reply may
 * be malformed, oversized or cut short (close mid-body). A connection beyond
 * the script is closed at once without an answer.
 *
 *   ScriptServer server;
 *   server.add(redirect_reply(301, server.base_url() + "/target"));
 *   server.add(ok_reply("hello", "text/plain"));
 *   ... fetch server.base_url() + "/start" ...
 *   EXPECT_EQ(server.connection_count(), 2u);
 *   EXPECT_EQ(server.request(1).substr(0, 16), "GET /target HTTP");
 *
 * The destructor stops the server within about a second, whatever the
 * connections are doing. All methods may be called from any thread.
 *
 * Link: target_link_libraries(your_test PRIVATE jelk_test_http)
 */
#ifndef JELK_TEST_SCRIPT_SERVER_H
#define JELK_TEST_SCRIPT_SERVER_H

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ReplyPiece {
	int pause_ms;		/* before these bytes */
	std::string bytes;
};

struct Reply {
	std::vector<ReplyPiece> pieces;
	bool hang = false;	/* after the pieces: stay open, say nothing */
	bool reset = false;	/* after the pieces: abort the connection (RST) */
};

/* Replies built from raw bytes. */
Reply raw_reply(std::string bytes);
Reply hang_reply(std::string bytes = "");
/* "HTTP/1.1 200 OK" with Content-Length and, when given, Content-Type. */
Reply ok_reply(const std::string &body, const std::string &content_type = "");
/* A redirect status with a Location field and an empty body. */
Reply redirect_reply(int status, const std::string &location);

class ScriptServer {
public:
	ScriptServer();
	explicit ScriptServer(std::vector<Reply> script);
	~ScriptServer();
	ScriptServer(const ScriptServer &) = delete;
	ScriptServer &operator=(const ScriptServer &) = delete;

	/* Appends a reply for the next unscripted connection. */
	void add(Reply reply);

	int port() const { return port_; }
	/* "http://127.0.0.1:PORT" */
	std::string base_url() const;

	std::size_t connection_count() const;
	/* The raw request of connection i (0-based) up to and including its
	 * empty line, or what had come when the client stopped sending; empty
	 * for a connection that does not exist (yet). */
	std::string request(std::size_t i) const;
	/* Waits at most timeout_ms for n connections' requests; whether they came. */
	bool wait_for_requests(std::size_t n, int timeout_ms) const;

private:
	struct Connection;

	void accept_loop();
	void serve(Connection *conn);
	bool pause(int ms);

	int listen_fd_ = -1;
	int wake_fd_[2] = {-1, -1};
	int port_ = 0;

	mutable std::mutex mutex_;
	mutable std::condition_variable changed_;
	bool stop_ = false;
	std::vector<Reply> script_;
	std::vector<std::unique_ptr<Connection>> connections_;
	std::thread acceptor_;
};

#endif
