// The test's private view: a fresh tmpfs on /tmp and an empty writable
// /etc/config, in a mount namespace that dies with the process.
#include "private_config.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool entered;

[[noreturn]] void fail(const std::string &what)
{
	fprintf(stderr, "private_config: %s: %s\n", what.c_str(), strerror(errno));
	abort();
}

void check(int rc, const std::string &what)
{
	if (rc != 0)
		fail(what);
}

void write_proc_file(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		fail(std::string("open ") + path);
	ssize_t n = write(fd, text.data(), text.size());
	if (n != (ssize_t)text.size())
		fail(std::string("write ") + path);
	close(fd);
}

// Mounting needs CAP_SYS_ADMIN; an unprivileged user gets it in a user
// namespace of its own, mapped onto root there.
void become_root_in_user_namespace()
{
	unsigned uid = getuid(), gid = getgid();
	check(unshare(CLONE_NEWUSER), "unshare(CLONE_NEWUSER)");
	write_proc_file("/proc/self/setgroups", "deny");
	write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
	write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// The first component below /tmp of `path` ("build-x" for
// "/tmp/build-x/tests/t"), or "" when `path` is not below /tmp.
std::string top_dir_below_tmp(const std::string &path)
{
	const std::string prefix = "/tmp/";
	if (path.compare(0, prefix.size(), prefix) != 0)
		return "";
	std::string rest = path.substr(prefix.size());
	return rest.substr(0, rest.find('/'));
}

std::string executable_path()
{
	char buf[4096];
	ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
	if (n < 0)
		return "";
	return std::string(buf, n);
}

std::string working_dir()
{
	char buf[4096];
	return getcwd(buf, sizeof buf) ? std::string(buf) : "";
}

// Builds usually live in /tmp; the test's own build tree (its executable and
// working directory) stays reachable at its old path in the new /tmp.
void keep_build_trees(int old_tmp)
{
	std::string kept[2] = { top_dir_below_tmp(executable_path()),
				top_dir_below_tmp(working_dir()) };
	int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (cwd < 0)
		fail("open working directory");
	for (int i = 0; i < 2; i++) {
		const std::string &dir = kept[i];
		if (dir.empty() || (i == 1 && dir == kept[0]))
			continue;
		std::string target = "/tmp/" + dir;
		check(mkdir(target.c_str(), 0755), "mkdir " + target);
		check(fchdir(old_tmp), "fchdir to the old /tmp");
		check(mount(dir.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr),
		      "bind " + dir + " into the new /tmp");
		check(fchdir(cwd), "fchdir back to the working directory");
	}
	close(cwd);
}

bool is_directory(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The layers live on a scratch tmpfs that is unmounted again once used:
// the overlay and the bind keep their own references to it.
void private_etc_config()
{
	const char *scratch = "/tmp/.private-config";
	check(mkdir(scratch, 0700), std::string("mkdir ") + scratch);
	check(mount("tmpfs", scratch, "tmpfs", 0, "mode=0700"), "mount scratch tmpfs");
	const std::string s = scratch;
	for (const char *sub : { "/upper", "/work", "/config" })
		check(mkdir((s + sub).c_str(), 0755), "mkdir " + s + sub);

	if (is_directory("/etc/config")) {
		check(mount((s + "/config").c_str(), "/etc/config", nullptr, MS_BIND, nullptr),
		      "bind a private /etc/config");
	} else {
		std::string opts = "lowerdir=/etc,upperdir=" + s + "/upper,workdir=" + s + "/work";
		check(mount("overlay", "/etc", "overlay", 0, opts.c_str()), "overlay /etc");
		check(mkdir("/etc/config", 0755), "mkdir /etc/config");
	}
	check(umount2(scratch, MNT_DETACH), "unmount scratch tmpfs");
	check(rmdir(scratch), std::string("rmdir ") + scratch);
}

std::string package_path(const char *package)
{
	return std::string("/etc/config/") + package;
}

} // namespace

void private_root_enter(void)
{
	if (entered)
		return;
	if (geteuid() != 0)
		become_root_in_user_namespace();
	check(unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)");
	check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make mounts private");

	int old_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (old_tmp < 0)
		fail("open /tmp");
	check(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), "mount a private /tmp");
	keep_build_trees(old_tmp);
	close(old_tmp);

	private_etc_config();
	entered = true;
}

void private_config_write(const char *package, const char *text)
{
	private_root_enter();
	std::string path = package_path(package);
	FILE *f = fopen(path.c_str(), "w");
	if (!f)
		fail("create " + path);
	size_t len = strlen(text);
	if (fwrite(text, 1, len, f) != len || fclose(f) != 0)
		fail("write " + path);
}

void private_config_remove(const char *package)
{
	private_root_enter();
	std::string path = package_path(package);
	if (unlink(path.c_str()) != 0 && errno != ENOENT)
		fail("remove " + path);
}
