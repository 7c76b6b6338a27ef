/*
 * Gives each test a fresh context, loads texts through real files under /etc/config and turns the
 * parsed package back into text for comparison. The private root is entered once per suite, before
 * a test writes to that absolute path. Loaded packages belong to the context, so pkg is not to be
 * used after TearDown.
 */
#include "uci_fixture.h"

#include <fstream>

#include "private_config.h"

void UciTest::SetUpTestSuite()
{
	private_root_enter();
}

void UciTest::SetUp()
{
	ctx = uci_alloc_context();
	ASSERT_NE(ctx, nullptr);
}

void UciTest::TearDown()
{
	uci_free_context(ctx);
}

int UciTest::load_text(const std::string &text, const char *package)
{
	// The temporary stream is closed at the end of this statement, so the whole text is in the
	// file before uci_load reads it.
	std::ofstream(std::string("/etc/config/") + package, std::ios::binary | std::ios::trunc) << text;
	return uci_load(ctx, package, &pkg);
}

std::string UciTest::dump(struct uci_package *pkg)
{
	std::string out;
	struct uci_element *se, *oe, *ie;
	uci_foreach_element(&pkg->sections, se) {
		struct uci_section *s = uci_to_section(se);
		// Generated names are left out so that expected texts need not know them.
		out += s->anonymous ? std::string("*") : se->name;
		out += std::string("(") + s->type + "):";
		uci_foreach_element(&s->options, oe) {
			struct uci_option *o = uci_to_option(oe);
			out += std::string(" ") + oe->name + "=";
			if (o->type == UCI_TYPE_STRING) {
				out += std::string("'") + o->v.string + "'";
				continue;
			}
			out += "[";
			// A list item keeps its value in the element's name; each item but the first gets a
			// comma in front.
			uci_foreach_element(&o->v.list, ie)
				out += std::string(ie == list_to_element(o->v.list.next) ? "" : ",") +
				       "'" + ie->name + "'";
			out += "]";
		}
		out += "\n";
	}
	return out;
}
