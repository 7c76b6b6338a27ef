/*
 * Turns a package name into a parsed package: load checks the name and looks for a duplicate
 * before touching the disk, read_file fetches the whole text, and the parser builds the package
 * and links it into the context. The text buffer lives only until parsing ends. uci_load records
 * the outcome in ctx->err.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uci.h>

#include "parse.h"
#include "tree.h"

namespace {

int open_error(int err)
{
	switch (err) {
	case ENOENT:
	case ENOTDIR:
	case ENAMETOOLONG:
		return UCI_ERR_NOTFOUND;
	case ENOMEM:
		return UCI_ERR_MEM;
	default:
		return UCI_ERR_IO;
	}
}

/* Reads a whole regular file; anything else (a directory, a FIFO) is an I/O error. */
int read_file(const char *path, char **data, size_t *len)
{
	/* Non-blocking so that a FIFO cannot stall the open. */
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return open_error(errno);
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		return UCI_ERR_IO;
	}

	// Leaves room for the extra byte added below and rejects sizes that size_t cannot hold.
	if ((unsigned long long)st.st_size >= (size_t)-1 / 2) {
		close(fd);
		return UCI_ERR_MEM;
	}
	// The size is only a first guess, as the file may change while being read. The spare byte lets
	// end of file be seen without growing: a 100-byte file gets 101 bytes, and the read after the
	// data returns 0. An empty file still gets a buffer.
	size_t size = 0, capacity = (size_t)st.st_size + 1;
	char *buf = nullptr;
	int rc = UCI_OK;
	for (;;) {
		if (!buf || size == capacity) {
			if (buf && capacity > (size_t)-1 / 2) {
				rc = UCI_ERR_MEM;
				break;
			}
			size_t grown = buf ? capacity * 2 : capacity;
			char *bigger = (char *)realloc(buf, grown);
			if (!bigger) {
				rc = UCI_ERR_MEM;
				break;
			}
			buf = bigger;
			capacity = grown;
		}
		ssize_t n = read(fd, buf + size, capacity - size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			rc = UCI_ERR_IO;
			break;
		}
		if (n == 0)
			break;
		size += (size_t)n;
	}
	close(fd);
	if (rc != UCI_OK) {
		free(buf);
		return rc;
	}
	*data = buf;
	*len = size;
	return UCI_OK;
}

int load(struct uci_context *ctx, const char *name, struct uci_package **package)
{
	/* The name becomes a file name in the configuration directory. */
	if (!name || !uci_valid_package_name(name))
		return UCI_ERR_INVAL;
	if (uci_tree_find(&ctx->root, name))
		return UCI_ERR_DUPLICATE;

	size_t path_len = strlen(ctx->confdir) + 1 + strlen(name) + 1;
	char *path = (char *)malloc(path_len);
	if (!path)
		return UCI_ERR_MEM;
	snprintf(path, path_len, "%s/%s", ctx->confdir, name);
	char *data = nullptr;
	size_t len = 0;
	int rc = read_file(path, &data, &len);
	free(path);
	if (rc != UCI_OK)
		return rc;

	struct uci_package *pkg = nullptr;
	rc = uci_parse_package(ctx, name, data, len, &pkg);
	free(data);
	// The context keeps the package either way, so a caller may pass null and look it up later.
	if (rc == UCI_OK && package)
		*package = pkg;
	return rc;
}

} // namespace

int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package)
{
	if (!ctx)
		return UCI_ERR_INVAL;
	return ctx->err = load(ctx, name, package);
}
