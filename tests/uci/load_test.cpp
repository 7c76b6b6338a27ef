// Loading packages from /etc/config: the codes of the ways it can fail.
#include "uci_fixture.h"

#include <sys/stat.h>

#include "private_config.h"

namespace {

using Load = UciTest;

TEST_F(Load, MissingFileIsNotFound)
{
	// Takes away a file of that name if there is one, so the code returned can only stand for the
	// absence of the file.
	private_config_remove("absent");
	EXPECT_EQ(uci_load(ctx, "absent", &pkg), UCI_ERR_NOTFOUND);
	EXPECT_EQ(ctx->err, UCI_ERR_NOTFOUND);
}

TEST_F(Load, UnreadableFileIsIoError)
{
	// A directory exists under the name but cannot be read as a file. Unlike a file without read
	// permission, this also fails for root.
	ASSERT_EQ(mkdir("/etc/config/adir", 0755), 0);
	EXPECT_EQ(uci_load(ctx, "adir", &pkg), UCI_ERR_IO);
	rmdir("/etc/config/adir");
}

TEST_F(Load, NameThatIsNoFileNameIsInvalid)
{
	// With this file in place, "../config/ok" appended to /etc/config/ would lead to a real file,
	// so UCI_ERR_INVAL shows that the name itself was refused.
	private_config_write("ok", "config t n\n");
	for (const char *name : { "", "/ok", "../config/ok", ".", "..", "a/b", "o k" }) {
		// Cleared for each name, so that the check below speaks for this call alone.
		pkg = nullptr;
		EXPECT_EQ(uci_load(ctx, name, &pkg), UCI_ERR_INVAL) << '"' << name << '"';
		EXPECT_EQ(pkg, nullptr);
	}
	EXPECT_EQ(uci_load(ctx, nullptr, &pkg), UCI_ERR_INVAL);
	// An empty list head points to itself: none of the refused names left a package behind.
	EXPECT_EQ(ctx->root.next, &ctx->root);
}

TEST_F(Load, PackageLoadedTwiceIsDuplicate)
{
	ASSERT_EQ(load_text("config t n\n", "twice"), UCI_OK);
	struct uci_package *first = pkg;
	EXPECT_EQ(uci_load(ctx, "twice", &pkg), UCI_ERR_DUPLICATE);
	// The refused load neither clears the caller's pointer nor puts a second copy there.
	EXPECT_EQ(pkg, first);
}

TEST_F(Load, PackagesAccumulateInTheContextUntilItIsFreed)
{
	ASSERT_EQ(load_text("config t a\noption o 1\nlist l x\n", "one"), UCI_OK);
	// The next load overwrites pkg, so the first package is kept here for the comparison.
	struct uci_package *one = pkg;
	ASSERT_EQ(load_text("config t b\n", "two-2"), UCI_OK);
	EXPECT_EQ(pkg->ctx, ctx);
	EXPECT_EQ(uci_to_section(list_to_element(pkg->sections.next))->package, pkg);

	struct uci_element *e = nullptr;
	ASSERT_EQ(uci_lookup_next(ctx, &e, &ctx->root, "one"), UCI_OK);
	EXPECT_EQ(uci_to_package(e), one);
	ASSERT_EQ(uci_lookup_next(ctx, &e, &ctx->root, "two-2"), UCI_OK);
	EXPECT_EQ(uci_to_package(e), pkg);
	// TearDown frees the context; the sanitizer build reports anything left.
}

TEST_F(Load, ElementsCarryTheirTypes)
{
	ASSERT_EQ(load_text("config t n\noption o 1\nlist l x\n"), UCI_OK);
	EXPECT_EQ(pkg->e.type, UCI_TYPE_PACKAGE);
	struct uci_section *s = uci_to_section(list_to_element(pkg->sections.next));
	EXPECT_EQ(s->e.type, UCI_TYPE_SECTION);
	struct uci_option *o = uci_to_option(list_to_element(s->options.next));
	EXPECT_EQ(o->e.type, UCI_TYPE_OPTION);
	EXPECT_EQ(o->section, s);
	// Options are linked through the list node in their own element, so the node after option o is
	// that of list l.
	struct uci_option *l = uci_to_option(list_to_element(o->e.list.next));
	EXPECT_EQ(l->type, UCI_TYPE_LIST);
	EXPECT_EQ(list_to_element(l->v.list.next)->type, UCI_TYPE_ITEM);
}

} // namespace
