// A configuration context over the test's private /etc/config.
#ifndef JELK_TEST_UCI_FIXTURE_H
#define JELK_TEST_UCI_FIXTURE_H

#include <gtest/gtest.h>
#include <uci.h>

#include <string>

class UciTest : public testing::Test {
protected:
	static void SetUpTestSuite();
	void SetUp() override;
	void TearDown() override;

	// Writes the package file byte for byte (NULs included) and loads it.
	int load_text(const std::string &text, const char *package = "test");

	// Sections one per line: "name(type): opt='v' lst=['a','b']", with "*"
	// in place of the name of an anonymous section.
	static std::string dump(struct uci_package *pkg);

	struct uci_context *ctx = nullptr;
	struct uci_package *pkg = nullptr;
};

#endif
