/* Resolving the host and opening the TCP connection within the time limit. */
#include "client.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A connected socket, or -1 when this address fails or time runs out. */
int try_address(const struct addrinfo *ai, int64_t deadline)
{
	int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
		return fd;
	if (errno != EINPROGRESS) {
		close(fd);
		return -1;
	}

	for (;;) {
		int64_t left = deadline - now_ms();
		if (left <= 0)
			break;
		struct pollfd p = {fd, POLLOUT, 0};
		int n = poll(&p, 1, left > INT32_MAX ? INT32_MAX : (int)left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		int err = 0;
		socklen_t len = sizeof(err);
		if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
			return fd;
		break;
	}
	close(fd);
	return -1;
}

} // namespace

/* The name lookup itself is the resolver's and not bounded here. */
int connection_open(const struct uclient_url *url, int timeout_ms)
{
	struct addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_NUMERICSERV | (url->ipv6 ? AI_NUMERICHOST : 0);
	char port[8];
	snprintf(port, sizeof(port), "%u", (unsigned int)url->port);

	struct addrinfo *res;
	if (getaddrinfo(url->host, port, &hints, &res) != 0)
		return -1;
	int64_t deadline = now_ms() + timeout_ms;
	int fd = -1;
	for (struct addrinfo *ai = res; ai && fd < 0 && now_ms() < deadline; ai = ai->ai_next)
		fd = try_address(ai, deadline);
	freeaddrinfo(res);
	return fd;
}
