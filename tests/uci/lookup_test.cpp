// Finding sections and options by name.
#include "uci_fixture.h"

namespace {

using Lookup = UciTest;

TEST_F(Lookup, FindsSectionAndOptionByExactName)
{
	// The names differ only in case or by one added character, and each section has its own type,
	// so the type shows which one was found.
	ASSERT_EQ(load_text("config a stable\noption mirror x\nconfig b Stable\nconfig c stable2\n"),
		  UCI_OK);
	struct uci_element *e = nullptr;
	ASSERT_EQ(uci_lookup_next(ctx, &e, &pkg->sections, "stable"), UCI_OK);
	ASSERT_NE(e, nullptr);
	EXPECT_STREQ(uci_to_section(e)->type, "a");

	struct uci_element *o = nullptr;
	// The same call searches options when it is given a section's option list.
	ASSERT_EQ(uci_lookup_next(ctx, &o, &uci_to_section(e)->options, "mirror"), UCI_OK);
	EXPECT_STREQ(uci_to_option(o)->v.string, "x");
}

TEST_F(Lookup, NoSuchNameIsNotFoundAndLeavesTheElement)
{
	ASSERT_EQ(load_text("config a stable\noption mirror x\n"), UCI_OK);
	struct uci_section *s = uci_to_section(list_to_element(pkg->sections.next));
	// Near misses: nothing, a prefix, a trailing space and another case.
	for (const char *name : { "", "stabl", "stable ", "Stable" }) {
		// Starts from a real element, so that a failed search which cleared or moved the pointer
		// would show.
		struct uci_element *e = &s->e;
		EXPECT_EQ(uci_lookup_next(ctx, &e, &pkg->sections, name), UCI_ERR_NOTFOUND) << name;
		EXPECT_EQ(e, &s->e);
	}
	struct uci_element *e = nullptr;
	EXPECT_EQ(uci_lookup_next(ctx, &e, &s->options, "mirrors"), UCI_ERR_NOTFOUND);
	EXPECT_EQ(e, nullptr);
	EXPECT_EQ(ctx->err, UCI_ERR_NOTFOUND);
}

TEST_F(Lookup, EmptyListIsNotFound)
{
	// An empty text still loads as a package, one whose section list is empty.
	ASSERT_EQ(load_text(""), UCI_OK);
	struct uci_element *e = nullptr;
	EXPECT_EQ(uci_lookup_next(ctx, &e, &pkg->sections, "stable"), UCI_ERR_NOTFOUND);
	EXPECT_EQ(e, nullptr);
}

} // namespace
