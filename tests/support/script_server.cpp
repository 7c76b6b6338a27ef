/*
 * Plays scripted replies over loopback TCP, with one acceptor thread and one thread per
 * connection. A connection's position in connections_ selects its script entry, and entries stay
 * in that list until destruction, so indexes and Connection pointers remain valid. mutex_ guards
 * the script, the list, the recorded requests and the stop flag, while changed_ announces both
 * progress and shutdown. A byte in the wake pipe gets the acceptor out of poll, which a condition
 * variable cannot do.
 */
#include "script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

/* A request that never ends its header block is cut here. */
constexpr std::size_t max_request = 64 * 1024;

[[noreturn]] void fail(const char *what)
{
	std::perror(what);
	std::abort();
}

bool send_all(int fd, const std::string &bytes)
{
	std::size_t done = 0;
	while (done < bytes.size()) {
		// send may take only part of the bytes, so the loop resumes at done. MSG_NOSIGNAL turns a
		// vanished client into an error return instead of a SIGPIPE that would kill the test
		// process.
		ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		done += (std::size_t)n;
	}
	return true;
}

/* Reads up to and including the empty line that ends the header block. */
std::string read_request(int fd)
{
	std::string req;
	char buf[4096];
	while (req.size() < max_request) {
		ssize_t n = recv(fd, buf, sizeof(buf), 0);
		if (n <= 0)
			break;
		req.append(buf, (std::size_t)n);
		// Searching the whole buffer, not just the new chunk, finds a terminator split across two
		// reads. Bytes after it, such as a request body, are dropped.
		std::size_t end = req.find("\r\n\r\n");
		if (end != std::string::npos) {
			req.resize(end + 4);
			break;
		}
	}
	return req;
}

} // namespace

Reply raw_reply(std::string bytes)
{
	Reply r;
	r.pieces.push_back({0, std::move(bytes)});
	return r;
}

Reply hang_reply(std::string bytes)
{
	Reply r = raw_reply(std::move(bytes));
	r.hang = true;
	return r;
}

Reply ok_reply(const std::string &body, const std::string &content_type)
{
	std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
	if (!content_type.empty())
		head += "Content-Type: " + content_type + "\r\n";
	return raw_reply(head + "\r\n" + body);
}

Reply redirect_reply(int status, const std::string &location)
{
	return raw_reply("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
			 "\r\nContent-Length: 0\r\n\r\n");
}

// scripted and reply are set before the thread starts and are then read without the lock. fd,
// request and request_done change under mutex_ because other threads look at them.
struct ScriptServer::Connection {
	int fd;
	bool scripted;
	Reply reply;
	bool request_done = false;
	std::string request;
	std::thread thread;
};

ScriptServer::ScriptServer() : ScriptServer(std::vector<Reply>()) {}

ScriptServer::ScriptServer(std::vector<Reply> script) : script_(std::move(script))
{
	listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listen_fd_ < 0)
		fail("script server: socket");
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the kernel pick a free port, which getsockname then reports.
	addr.sin_port = 0;
	if (bind(listen_fd_, (sockaddr *)&addr, sizeof(addr)) < 0 || listen(listen_fd_, 16) < 0)
		fail("script server: bind/listen");
	socklen_t len = sizeof(addr);
	if (getsockname(listen_fd_, (sockaddr *)&addr, &len) < 0)
		fail("script server: getsockname");
	port_ = ntohs(addr.sin_port);
	if (pipe(wake_fd_) < 0)
		fail("script server: pipe");
	// Started last, since the thread uses the listening socket and the pipe at once.
	acceptor_ = std::thread(&ScriptServer::accept_loop, this);
}

ScriptServer::~ScriptServer()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stop_ = true;
		/* Wakes connection threads blocked in recv or send. */
		for (auto &c : connections_)
			if (c->fd >= 0)
				shutdown(c->fd, SHUT_RDWR);
	}
	changed_.notify_all();
	if (write(wake_fd_[1], "x", 1) < 0)
		std::perror("script server: wake");
	// The acceptor is the only thread that appends to connections_, so after this join the list
	// can be walked without the lock. Holding the lock while joining would deadlock, as serve
	// needs it to finish.
	acceptor_.join();
	for (auto &c : connections_)
		c->thread.join();
	close(listen_fd_);
	close(wake_fd_[0]);
	close(wake_fd_[1]);
}

void ScriptServer::add(Reply reply)
{
	std::lock_guard<std::mutex> lock(mutex_);
	script_.push_back(std::move(reply));
}

std::string ScriptServer::base_url() const
{
	return "http://127.0.0.1:" + std::to_string(port_);
}

std::size_t ScriptServer::connection_count() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return connections_.size();
}

std::string ScriptServer::request(std::size_t i) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return i < connections_.size() ? connections_[i]->request : std::string();
}

bool ScriptServer::wait_for_requests(std::size_t n, int timeout_ms) const
{
	std::unique_lock<std::mutex> lock(mutex_);
	// Counts finished reads, including those cut short by a client that closed early. The result
	// is the condition's final value, so requests that arrived before the call count too.
	return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
		std::size_t done = 0;
		for (auto &c : connections_)
			done += c->request_done;
		return done >= n;
	});
}

/* Sleeps ms unless the server stops first; false when it stops. */
bool ScriptServer::pause(int ms)
{
	std::unique_lock<std::mutex> lock(mutex_);
	return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_; });
}

void ScriptServer::accept_loop()
{
	for (;;) {
		pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
		if (poll(fds, 2, -1) < 0)
			continue;
		if (fds[1].revents)
			return;
		int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0)
			continue;

		std::lock_guard<std::mutex> lock(mutex_);
		// Stop may be set between poll and this lock. The destructor has then already shut down
		// the listed connections and would miss this one.
		if (stop_) {
			close(fd);
			return;
		}
		auto conn = std::make_unique<Connection>();
		conn->fd = fd;
		std::size_t index = connections_.size();
		// Decided once, at accept time: with two replies, the third connection has index 2 and
		// stays unscripted even if add() runs later.
		conn->scripted = index < script_.size();
		if (conn->scripted)
			conn->reply = script_[index];
		// The raw pointer survives the move below and any growth of the vector, because the
		// Connection itself stays on the heap.
		conn->thread = std::thread(&ScriptServer::serve, this, conn.get());
		connections_.push_back(std::move(conn));
		changed_.notify_all();
	}
}

void ScriptServer::serve(Connection *conn)
{
	std::string req = read_request(conn->fd);
	{
		std::lock_guard<std::mutex> lock(mutex_);
		conn->request = std::move(req);
		conn->request_done = true;
	}
	changed_.notify_all();

	// An unscripted connection, a failed send or a stop during a pause skips the remaining steps
	// and goes straight to the close.
	bool go_on = conn->scripted;
	for (const ReplyPiece &piece : conn->reply.pieces) {
		if (!go_on)
			break;
		go_on = (piece.pause_ms <= 0 || pause(piece.pause_ms)) && send_all(conn->fd, piece.bytes);
	}
	if (go_on && conn->reply.hang) {
		std::unique_lock<std::mutex> lock(mutex_);
		changed_.wait(lock, [&] { return stop_; });
	}

	std::lock_guard<std::mutex> lock(mutex_);
	if (go_on && conn->reply.reset) {
		// Lingering enabled with a zero timeout makes close send a reset instead of an orderly
		// end.
		linger abort = {1, 0};
		setsockopt(conn->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
	}
	close(conn->fd);
	// Closing and marking happen under one lock, so the destructor cannot shut down a descriptor
	// number that has since been reused.
	conn->fd = -1;
}
