// What configuration texts parse into, and which ones are syntax errors.
#include "uci_fixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One accepted text and the dump expected of the package it loads into.
struct Parsed {
	std::string text;
	std::string sections;	// as UciTest::dump shows them
};

// Used by the test framework to show a failing parameter. PrintToString escapes line breaks and
// control bytes, so the text stays readable on one line.
std::ostream &operator<<(std::ostream &os, const Parsed &p)
{
	return os << testing::PrintToString(p.text);
}

// Rows to know before changing the parser: in double quotes a backslash just yields the next
// character, so \n gives the letter n. Two backslashes before a line break are one literal
// backslash, and the break still ends the line. A second "config t n" continues the first, so
// options 1 and 2 end up in one section at the first one's place. A list line after an option
// turns x into the first item, giving ['x','y','z'], while an option line after a list replaces
// the whole list.
const Parsed parsed[] = {
	{ "", "" },
	{ "# only a comment\n\n   \n", "" },
	{ "package test\nconfig mirrors stable\n", "stable(mirrors):\n" },
	{ "config t n\n\toption a 'x y'\n\tlist l \"1\"\n\tlist l 2\n",
	  "n(t): a='x y' l=['1','2']\n" },
	// tokens
	{ "config t n\noption a 'x'\"y\"z\n", "n(t): a='xyz'\n" },
	{ "config t n\noption a x\\ y\\'\n", "n(t): a='x y''\n" },
	{ "config t n\noption a \"q\\\"b\\\\s\\n\"\n", "n(t): a='q\"b\\sn'\n" },
	{ "config t n\noption a 'lit\\'\n", "n(t): a='lit\\'\n" },
	{ "config t n\noption a ''\n", "n(t): a=''\n" },
	{ "config t n\noption a 'x#y;z'\n", "n(t): a='x#y;z'\n" },
	{ "config t n\noption a 'one\ntwo'\noption b \"3\n\"\n", "n(t): a='one\ntwo' b='3\n'\n" },
	{ "config t n\noption a x\\\ry\n", "n(t): a='x\ry'\n" },
	// a backslash before a line break joins the lines, outside single quotes
	{ "config t n\noption a x\\\ny\\\r\nz\n", "n(t): a='xyz'\n" },
	{ "config t n\noption a \"x\\\ny\\\r\nz\"\n", "n(t): a='xyz'\n" },
	{ "config t n\noption a 'x\\\ny'\n", "n(t): a='x\\\ny'\n" },
	{ "con\\\nfig t n\noption a \\\n  b\n", "n(t): a='b'\n" },
	{ "config t n\noption a b\\\n# c\n", "n(t): a='b'\n" },
	{ "# c \\\nconfig t n\n", "n(t):\n" },
	{ "config t n\noption a b\\\n", "n(t): a='b'\n" },
	{ "config t n\noption a x\\\\\noption b \"y\\\\\"\n", "n(t): a='x\\' b='y\\'\n" },
	// comments, ';', white space
	{ "config t n # note\noption a b#c\noption c d # e\n", "n(t): a='b' c='d'\n" },
	{ "config t n; option a 1;option b 2 ;\n", "n(t): a='1' b='2'\n" },
	{ "config t n\r\n\toption a b\r\n", "n(t): a='b'\n" },
	{ "config t n\noption a b", "n(t): a='b'\n" },
	// sections
	{ "config t\noption a 1\nconfig t ''\noption a 2\n", "*(t): a='1'\n*(t): a='2'\n" },
	{ "config t n\noption a 1\nconfig u m\nconfig t n\noption b 2\n",
	  "n(t): a='1' b='2'\nm(u):\n" },
	{ "config my-branch 'b'\nconfig a.b\nconfig '!~' n\n", "b(my-branch):\n*(a.b):\nn(!~):\n" },
	// option and list under the same name
	{ "config t n\noption a x\nlist a y\nlist a z\n", "n(t): a=['x','y','z']\n" },
	{ "config t n\nlist a x\nlist a y\noption a z\n", "n(t): a='z'\n" },
	{ "config t n\noption a x\noption a y\n", "n(t): a='y'\n" },
	{ "config t n\nlist a x\noption b 1\nlist a x\n", "n(t): a=['x','x'] b='1'\n" },
};

// UciTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ParsesTo : public UciTest, public testing::WithParamInterface<Parsed> {};

TEST_P(ParsesTo, Sections)
{
	ASSERT_EQ(load_text(GetParam().text), UCI_OK);
	ASSERT_NE(pkg, nullptr);
	// Most texts have no package line, so the name comes from the file that load_text writes.
	EXPECT_STREQ(pkg->e.name, "test");
	EXPECT_EQ(dump(pkg), GetParam().sections);
}

// Each row runs as a test with its own context. In a shared one the second load of "test" would be
// a duplicate.
INSTANTIATE_TEST_SUITE_P(Syntax, ParsesTo, testing::ValuesIn(parsed));

// Some rows are one step from an accepted text: a repeated section name fails only when the type
// differs, and a final backslash only when no line break follows it. The joined line "option a b
// option c d" has too many words. The s suffix keeps the bytes after a NUL; without it "option a
// b\0c" would end at b and be valid.
const std::string rejected[] = {
	"option a b\n",
	"list a b\n",
	"# comment\noption a b\nconfig t n\n",
	"bogus\n",
	"Config t n\n",
	"config\n",
	"config t n extra\n",
	"config t n\nconfig u n\n",
	"config t n\noption a\n",
	"config t n\noption a b c\n",
	"config t n\nlist a\n",
	"config t n\noption a 'open\n",
	"config t n\noption a \"open\\\"\n",
	"config t n\noption a b\\",
	"config t n\noption a \"b\\",
	"config t n\noption a \"b\\\n",
	"config t n\noption a b \\\noption c d\n",
	"config t n\noption a b\0c\n"s,
	"config t n\noption a '\0'\n"s,
	"config 'a b' n\n",
	"config '' n\n",
	"config 'a\tb' n\n",
	"config 'a\x7f' n\n",
	"config 'caf\xc3\xa9' n\n",
	"config t a.b\n",
	"config t a-b\n",
	"config t n\noption 'a-b' c\n",
	"config t n\noption '' c\n",
	"package\n",
	"package a/b\n",
};

class Rejects : public UciTest, public testing::WithParamInterface<std::string> {};

TEST_P(Rejects, AsParseError)
{
	// A marker that is neither null nor a package. It is only compared, never followed, and shows
	// that a failed load leaves the caller's pointer alone.
	pkg = reinterpret_cast<struct uci_package *>(this);
	EXPECT_EQ(load_text(GetParam()), UCI_ERR_PARSE);
	EXPECT_EQ(pkg, reinterpret_cast<struct uci_package *>(this)) << "package pointer changed";
	// Rows such as "option a b c" fail after their section was read, so this also covers a partly
	// built package.
	EXPECT_EQ(ctx->root.next, &ctx->root) << "package left in the context";
}

INSTANTIATE_TEST_SUITE_P(Syntax, Rejects, testing::ValuesIn(rejected));

using AnonymousSections = UciTest;

TEST_F(AnonymousSections, GetDistinctNamesThatLookupFinds)
{
	ASSERT_EQ(load_text("config t\noption a 1\nconfig t\noption a 2\nconfig u\n"), UCI_OK);
	std::vector<std::string> names;
	struct uci_element *e;
	uci_foreach_element(&pkg->sections, e) {
		// The flag stays set although the section has received a name, which is how dump knows to
		// print "*".
		EXPECT_TRUE(uci_to_section(e)->anonymous);
		ASSERT_NE(e->name, nullptr);
		EXPECT_STRNE(e->name, "");
		for (const std::string &earlier : names)
			EXPECT_NE(earlier, e->name);
		names.push_back(e->name);

		struct uci_element *found = nullptr;
		EXPECT_EQ(uci_lookup_next(ctx, &found, &pkg->sections, e->name), UCI_OK);
		// Compares the elements and not just their names: with a shared name the lookup could
		// return the earlier section.
		EXPECT_EQ(found, e);
	}
	// Shows that the loop really ran over three sections, as its checks would pass on an empty
	// list.
	EXPECT_EQ(names.size(), 3u);
}

// A generated name must not fall on a section named so explicitly, which a
// later anonymous section of the same type would otherwise continue.
TEST_F(AnonymousSections, AvoidNamesAlreadyTaken)
{
	// Learns a generated name by loading a lone anonymous section, so the test does not depend on
	// how such names are formed.
	ASSERT_EQ(load_text("config t\n", "first"), UCI_OK);
	std::string generated = list_to_element(pkg->sections.next)->name;

	// Needs another package name, since "first" is still loaded in the same context.
	ASSERT_EQ(load_text("config t " + generated + "\noption a 1\nconfig t\noption a 2\n", "second"),
		  UCI_OK);
	// If both sections shared the name, the second would continue the first and the dump would
	// show one section with a='2'.
	EXPECT_EQ(dump(pkg), generated + "(t): a='1'\n*(t): a='2'\n");
}

} // namespace
