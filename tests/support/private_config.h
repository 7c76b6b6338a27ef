/*
 * A private /etc/config and /tmp for a test process.
 *
 * private_root_enter() moves the calling process into a mount namespace of
 * its own (and, when not root, a user namespace first) in which /etc/config
 * is an empty writable directory and /tmp an empty tmpfs. Nothing written
 * there is seen by the host or by other test runs, so tests may create UCI
 * packages and take "/tmp/jelk.lock" freely.
 *
 * When to call it: before the process starts any thread, because the
 * namespace switch only reliably applies to a single-threaded process.
 * GoogleTest runs every test on the main thread and starts none of its own,
 * so calling it from a fixture's SetUpTestSuite() (or SetUp()) is enough;
 * it is idempotent, so every fixture may call it. Child processes forked or
 * spawned afterwards (a CGI run, a death test) inherit the private view.
 * private_config_write() and private_config_remove() enter it themselves,
 * so they never touch the host's real /etc/config.
 *
 * Every function aborts the process with a message on standard error when
 * it fails; a test cannot go on safely without its private view.
 *
 * Link: target_link_libraries(your_test PRIVATE jelk_test_config)
 */
#ifndef JELK_TEST_PRIVATE_CONFIG_H
#define JELK_TEST_PRIVATE_CONFIG_H

#ifdef __cplusplus
extern "C" {
#endif

void private_root_enter(void);

/* Creates or replaces /etc/config/<package> with exactly `text`. */
void private_config_write(const char *package, const char *text);

/* Removes /etc/config/<package>; a package that does not exist is fine. */
void private_config_remove(const char *package);

#ifdef __cplusplus
}
#endif

#endif
