// Results of the configuration library that no configuration file yields.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_spy.h"
#include "fake_uci.h"
#include "mirrorlist.h"

namespace {

// An empty list is a head that points to itself both ways; with a zeroed head, a walk would follow
// a null pointer.
void list_init(struct uci_list *head)
{
	head->next = head->prev = head;
}

void list_append(struct uci_list *head, struct uci_list *node)
{
	// head->prev is the last node, so the new one goes between it and the head. It is overwritten
	// last because the steps before still need the old value.
	node->prev = head->prev;
	node->next = head;
	head->prev->next = node;
	head->prev = node;
}

// A non-null address that no allocation can return, which tells an output left alone from one set
// to null.
char **const untouched = reinterpret_cast<char **>(&spy);

class FakeUciMirrorList : public testing::Test {
protected:
	// Package "autoupdater" with section "stable" holding "mirror" as a
	// list option without items.
	void SetUp() override
	{
		spy_reset();
		fake_uci = FakeUci();
		pkg.e.name = const_cast<char *>("autoupdater");
		list_init(&pkg.sections);
		section.e.name = const_cast<char *>("stable");
		section.type = const_cast<char *>("branch");
		list_init(&section.options);
		list_append(&pkg.sections, &section.e.list);
		option.e.name = const_cast<char *>("mirror");
		option.type = UCI_TYPE_LIST;
		list_init(&option.v.list);
		list_append(&section.options, &option.e.list);
	}

	void TearDown() override
	{
		EXPECT_EQ(spy.contexts_freed, spy.contexts_allocated);
	}

	std::vector<void *> freed() const
	{
		return std::vector<void *>(spy.freed, spy.freed + spy.freed_count);
	}

	struct uci_package pkg = {};
	struct uci_section section = {};
	struct uci_option option = {};
	char **mirrors = untouched;
};

TEST_F(FakeUciMirrorList, LoadWithoutPackageGivesNoArray)
{
	// The fake load reports success without storing a package, and that counts as zero mirrors,
	// not as an error.
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), 0);
	EXPECT_EQ(mirrors, nullptr);
	EXPECT_EQ(spy.contexts_allocated, 1);

	// Releasing the context turned recording off; it has to be on again for this free to be
	// logged.
	spy.recording = true;
	free_mirrorlist(mirrors, 0);
	EXPECT_EQ(freed(), std::vector<void *>{});
}

TEST_F(FakeUciMirrorList, ListWithoutItemsGivesAnArrayOfNoSlots)
{
	fake_uci.package = &pkg;
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), 0);
	ASSERT_NE(mirrors, nullptr);
	ASSERT_NE(mirrors, untouched);

	spy.recording = true;
	free_mirrorlist(mirrors, 0);
	EXPECT_EQ(freed(), std::vector<void *>{ mirrors });
}

TEST_F(FakeUciMirrorList, LoadCodeIsNegatedNotTranslated)
{
	for (int code : { UCI_ERR_MEM, UCI_ERR_INVAL, UCI_ERR_DUPLICATE, UCI_ERR_UNKNOWN }) {
		// UCI_ERR_MEM is 1 and so must come back as -1, not as -12 (ENOMEM).
		fake_uci.load_result = code;
		EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), -code);
		EXPECT_EQ(mirrors, untouched);
	}
}

TEST_F(FakeUciMirrorList, LookupThatFindsNothingWithoutSayingSoIsNotFound)
{
	fake_uci.package = &pkg;
	// The lookup returns UCI_OK but writes no element, so its result alone must not be taken as a
	// find.
	fake_uci.lookup_leaves_element = true;
	EXPECT_EQ(get_mirrorlist(&mirrors, "stable"), -2);
	EXPECT_EQ(mirrors, untouched);
}

} // namespace
