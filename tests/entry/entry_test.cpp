/*
 * Runs the entry's program, built against scripted stand-ins of the mirror
 * list and the fetch, as a subprocess in a private /tmp and checks both
 * streams, the exit status and which calls it made.
 */
#include "private_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const char lock_path[] = "/tmp/jelk.lock";
const char trace_path[] = "/tmp/entry_trace";
const char stdout_path[] = "/tmp/entry_stdout";
const char stderr_path[] = "/tmp/entry_stderr";

struct Outcome {
	std::string out;
	std::string err;
	int status;
	std::string trace;
};

// A file that does not exist reads as an empty string, which is how a run without recorded calls
// gets its empty trace.
std::string read_file(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

std::vector<std::string> split_words(const char *text)
{
	std::vector<std::string> words;
	std::istringstream in(text ? text : "");
	for (std::string w; in >> w;)
		words.push_back(w);
	return words;
}

/* Environment of the run: ours without the variables a case sets, plus those. */
std::vector<std::string> run_environment(const std::optional<std::string> &query,
					 const std::map<std::string, std::string> &fakes)
{
	std::vector<std::string> env;
	for (char **e = environ; *e; e++)
		if (strncmp(*e, "QUERY_STRING=", 13) != 0 && strncmp(*e, "JELK_FAKE_", 10) != 0)
			env.push_back(*e);
	// No value leaves the variable unset, while an empty string sets it to nothing; the program
	// answers the two with different messages.
	if (query)
		env.push_back("QUERY_STRING=" + *query);
	env.push_back(std::string("JELK_FAKE_TRACE=") + trace_path);
	for (const auto &f : fakes)
		env.push_back("JELK_FAKE_" + f.first + "=" + f.second);
	return env;
}

Outcome run_proxy(const std::optional<std::string> &query,
	      const std::map<std::string, std::string> &fakes = {})
{
	// A run that records no calls may not create the file, and would otherwise be judged by the
	// trace of the run before.
	unlink(trace_path);
	// The emulator's words, if there are any, come first, so that it is the command and the
	// program its argument.
	std::vector<std::string> args = split_words(getenv("JELK_EMULATOR"));
	const char *program = getenv("JELK_FAKE_PROXY");
	if (!program)
		ADD_FAILURE() << "JELK_FAKE_PROXY not set";
	// A path that cannot be run turns a missing setting into a failed exec instead of a null
	// string.
	args.push_back(program ? program : "/nonexistent");
	std::vector<std::string> env = run_environment(query, fakes);

	// These arrays point into the strings of args and env, so neither vector may change between
	// here and the exec.
	std::vector<char *> argv, envp;
	for (std::string &a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	for (std::string &e : env)
		envp.push_back(&e[0]);
	envp.push_back(nullptr);

	pid_t pid = fork();
	if (pid == 0) {
		int out = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int err = open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
		// The child leaves through _exit, so it neither runs the test process's exit handlers nor
		// flushes its copied buffers a second time.
		if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
			_exit(127);
		execvpe(argv[0], argv.data(), envp.data());
		// Standard error is redirected by now, so a failed exec shows up in the captured text that
		// the case compares.
		perror(argv[0]);
		_exit(127);
	}
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	// The exit status below has a meaning only when the program ended by itself and not by a
	// signal.
	EXPECT_TRUE(WIFEXITED(status));
	return {read_file(stdout_path), read_file(stderr_path), WEXITSTATUS(status), read_file(trace_path)};
}

class Entry : public testing::Test {
protected:
	// Runs once before the suite's first test, so the tests share one lock file path and must cope
	// with what an earlier one left there.
	static void SetUpTestSuite() { private_root_enter(); }
};

// One row of the table: a label, the two inputs of run_proxy, then the four results expected. The
// keys of fakes are written without their "JELK_FAKE_" prefix, which run_environment adds.
struct RequestCase {
	const char *what;
	std::optional<std::string> query;
	std::map<std::string, std::string> fakes;
	std::string out;
	std::string err;
	int status;
	std::string trace;
};

// The escape "%61" is an "a", so a trace that says "stable" also shows that the branch was
// decoded.
const std::string ok_query = "branch=st%61ble&file=f.bin";
// With "/a%20" this makes 250 + 5 = 255 characters, the longest URL that fits the program's
// 256-byte buffer; one more "x" gets the mirror skipped.
const std::string long_base(250, 'b');

const RequestCase request_cases[] = {
	{"no query string", std::nullopt, {}, "", "No query string found\n", 144, ""},
	{"empty query", "", {}, "", "Failed to get param 'branch' from query string\n", 144, ""},
	{"both missing", "x=1", {}, "", "Failed to get param 'branch' from query string\n", 144, ""},
	{"file missing", "branch=stable", {}, "", "Failed to get param 'file' from query string\n", 144, ""},
	{"branch missing", "file=f.bin", {}, "", "Failed to get param 'branch' from query string\n", 144, ""},
	{"incomplete escape", "branch=stable&file=f%4", {}, "",
	 "Failed to get param 'file' from query string\n", 144, ""},
	{"mirror list error", ok_query, {{"LIST_ERROR", "-2"}}, "",
	 "Failed to get mirrorlist: No such file or directory(-2)\n", 0,
	 "uloop_init locked\nget_mirrorlist stable\nuloop_done\n"},
	{"zero mirrors", ok_query, {}, "", "", 0,
	 "uloop_init locked\nget_mirrorlist stable\nsrand time\nfree_mirrorlist 0\nuloop_done\n"},
	{"first mirror serves", ok_query, {{"MIRRORS", "http://a\nhttp://b/"}},
	 "Content-Type: text/plain\r\n\r\nbody of http://a/f.bin\n", "", 0,
	 "uloop_init locked\nget_mirrorlist stable\nsrand time\n"
	 "spider_url http://a/f.bin\nget_url http://a/f.bin\nfree_mirrorlist 2\nuloop_done\n"},
	{"every probe fails", ok_query, {{"MIRRORS", "http://a\nhttp://b/"}, {"SPIDER", "1,-12"}}, "",
	 "Failed to find file on mirror 'http://a', url: 'http://a/f.bin', skipping mirror\n"
	 "Failed to find file on mirror 'http://b/', url: 'http://b//f.bin', skipping mirror\n",
	 0,
	 "uloop_init locked\nget_mirrorlist stable\nsrand time\n"
	 "spider_url http://a/f.bin\nspider_url http://b//f.bin\nfree_mirrorlist 2\nuloop_done\n"},
	{"download fails before output", "branch=stable&file=a+b%0d%0aX",
	 {{"MIRRORS", "http://a\nhttp://b"}, {"GET", "1,0"}},
	 "Content-Type: text/plain\r\n\r\nbody of http://b/a%20b%0D%0AX\n",
	 "Failed to download file 'a%20b%0D%0AX' from mirror 'http://a', url: 'http://a/a%20b%0D%0AX', skipping mirror\n",
	 0,
	 "uloop_init locked\nget_mirrorlist stable\nsrand time\n"
	 "spider_url http://a/a%20b%0D%0AX\nget_url http://a/a%20b%0D%0AX\n"
	 "spider_url http://b/a%20b%0D%0AX\nget_url http://b/a%20b%0D%0AX\n"
	 "free_mirrorlist 2\nuloop_done\n"},
	{"download fails after output", ok_query,
	 {{"MIRRORS", "http://a\nhttp://b\nhttp://c"}, {"GET", "cut,0"}},
	 "Content-Type: text/plain\r\n\r\nstart of http://a/f.bin\n",
	 "Failed to download file 'f.bin' from mirror 'http://a', url: 'http://a/f.bin', skipping mirror\n"
	 "Partial response sent, not trying further mirrors\n",
	 0,
	 "uloop_init locked\nget_mirrorlist stable\nsrand time\n"
	 "spider_url http://a/f.bin\nget_url http://a/f.bin\nfree_mirrorlist 3\nuloop_done\n"},
	{"set-up failure with any code falls back", ok_query,
	 {{"MIRRORS", "http://a\nhttp://b"}, {"GET", "2,0"}},
	 "Content-Type: text/plain\r\n\r\nbody of http://b/f.bin\n",
	 "Failed to download file 'f.bin' from mirror 'http://a', url: 'http://a/f.bin', skipping mirror\n",
	 0,
	 "uloop_init locked\nget_mirrorlist stable\nsrand time\n"
	 "spider_url http://a/f.bin\nget_url http://a/f.bin\n"
	 "spider_url http://b/f.bin\nget_url http://b/f.bin\n"
	 "free_mirrorlist 2\nuloop_done\n"},
	{"overly long URL", "branch=stable&file=a%20",
	 {{"MIRRORS", long_base + "x\n" + long_base}, {"SPIDER", "1"}}, "",
	 "Skipping mirror '" + long_base + "x' with overly long file URL\n"
	 "Failed to find file on mirror '" + long_base + "', url: '" + long_base + "/a%20', skipping mirror\n",
	 0,
	 "uloop_init locked\nget_mirrorlist stable\nsrand time\n"
	 "spider_url " + long_base + "/a%20\nfree_mirrorlist 2\nuloop_done\n"},
};

TEST_F(Entry, RequestsGiveTheirMessagesStatusAndCalls)
{
	// The checks do not stop the loop, so one failing row still lets the others run, and the label
	// tells them apart.
	for (const RequestCase &c : request_cases) {
		Outcome run = run_proxy(c.query, c.fakes);
		EXPECT_EQ(run.out, c.out) << c.what;
		EXPECT_EQ(run.err, c.err) << c.what;
		EXPECT_EQ(run.status, c.status) << c.what;
		EXPECT_EQ(run.trace, c.trace) << c.what;
	}
}

/* Each batch of body data should leave in one write even when it is large. */
TEST_F(Entry, StandardOutputIsBufferedIn64KiB)
{
	Outcome run = run_proxy(ok_query, {{"MIRRORS", "http://a"}, {"STDOUT_REPORT", "1"}});
	EXPECT_EQ(run.out, "\r\nbuffer 65536\n");
	EXPECT_EQ(run.status, 0);
}

TEST_F(Entry, LockHeldElsewhereEndsAtOnceWith503)
{
	int fd = open(lock_path, O_RDONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	// The lock belongs to this open of the file, so the program's own open conflicts with it even
	// though the child inherits fd.
	ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
	// Both a missing and a valid query end the same way, which shows that the lock is tried before
	// the query is looked at.
	for (const std::optional<std::string> &query : {std::optional<std::string>(), std::optional(ok_query)}) {
		Outcome run = run_proxy(query, {{"MIRRORS", "http://a"}});
		EXPECT_EQ(run.out, "");
		EXPECT_EQ(run.err, "Failed to acquire lock, exiting\n");
		// The low eight bits of 503: 503 - 256 = 247.
		EXPECT_EQ(run.status, 247);
		EXPECT_EQ(run.trace, "");
	}
	close(fd);
}

const char link_target[] = "/tmp/lock_target";

/*
 * Anyone may put something at the lock's path in /tmp. What cannot be opened
 * is run without the lock; nothing there may make the run hang or create a
 * file elsewhere.
 */
TEST_F(Entry, WhatStandsAtTheLockPathNeverStopsTheRun)
{
	const struct {
		const char *what;
		int (*make)();
		const char *err;
		const char *lock;
	} cases[] = {
		{"directory", [] { return mkdir(lock_path, 0755); },
		 "Failed to open lockfile, continuing without lock!\n", "uloop_init unlocked"},
		{"dangling symlink", [] { return symlink(link_target, lock_path); },
		 "Failed to open lockfile, continuing without lock!\n", "uloop_init unlocked"},
		{"FIFO", [] { return mkfifo(lock_path, 0644); }, "", "uloop_init locked"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unlink(lock_path);
		unlink(link_target);
		ASSERT_EQ(c.make(), 0);
		Outcome run = run_proxy(ok_query, {{"MIRRORS", "http://a"}});
		struct stat st;
		EXPECT_NE(lstat(link_target, &st), 0) << "a link's target was created";
		remove(lock_path);
		EXPECT_EQ(run.out, "Content-Type: text/plain\r\n\r\nbody of http://a/f.bin\n");
		EXPECT_EQ(run.err, c.err);
		EXPECT_EQ(run.status, 0);
		EXPECT_EQ(run.trace.substr(0, run.trace.find('\n')), c.lock);
	}
}

TEST_F(Entry, LockFileIsCreatedReadableAndKept)
{
	unlink(lock_path);
	// The child inherits the mask. With 022 the requested 0644 comes out unchanged, while a
	// stricter mask such as 077 would leave 0600.
	mode_t old_mask = umask(022);
	Outcome run = run_proxy(std::nullopt);
	umask(old_mask);
	EXPECT_EQ(run.status, 144);
	struct stat st;
	// The run is over by now, so finding the file shows that the program unlocks it without
	// deleting it.
	ASSERT_EQ(stat(lock_path, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	EXPECT_EQ(st.st_size, 0);
}

} // namespace
