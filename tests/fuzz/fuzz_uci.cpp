// Arbitrary bytes as a configuration package: the parser must neither crash
// nor leak nor read past the input, and what it accepts must be a sound tree.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <uci.h>

#include "parse.h"

namespace {

void require(bool ok)
{
	if (!ok)
		abort();
}

/* Reads every byte of the string, for the sanitizer to check. */
bool readable(const char *s)
{
	return strlen(s) != (size_t)-1;
}

void check_list(struct uci_list *head)
{
	for (struct uci_list *l = head->next; l != head; l = l->next)
		require(l->next->prev == l && l->prev->next == l);
}

void check_package(struct uci_context *ctx, struct uci_package *pkg)
{
	struct uci_element *se, *oe, *ie, *found;
	require(strcmp(pkg->e.name, "fuzz") == 0 && pkg->e.type == UCI_TYPE_PACKAGE);
	check_list(&pkg->sections);
	uci_foreach_element(&pkg->sections, se) {
		struct uci_section *s = uci_to_section(se);
		require(se->type == UCI_TYPE_SECTION && s->package == pkg && *se->name && *s->type);
		require(uci_lookup_next(ctx, &found, &pkg->sections, se->name) == UCI_OK && found == se);
		check_list(&s->options);
		uci_foreach_element(&s->options, oe) {
			struct uci_option *o = uci_to_option(oe);
			require(oe->type == UCI_TYPE_OPTION && o->section == s && *oe->name);
			if (o->type == UCI_TYPE_STRING) {
				require(readable(o->v.string));
				continue;
			}
			require(o->type == UCI_TYPE_LIST);
			check_list(&o->v.list);
			uci_foreach_element(&o->v.list, ie)
				require(ie->type == UCI_TYPE_ITEM && readable(ie->name));
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	struct uci_context *ctx = uci_alloc_context();
	if (!ctx)
		return 0;
	struct uci_package *pkg = nullptr;
	int rc = uci_parse_package(ctx, "fuzz", reinterpret_cast<const char *>(data), size, &pkg);
	require(rc == UCI_OK || rc == UCI_ERR_PARSE);
	if (rc == UCI_OK)
		check_package(ctx, pkg);
	else
		require(ctx->root.next == &ctx->root);
	uci_free_context(ctx);
	return 0;
}
