/*
 * Answers the uci calls from fake_uci and from lists built in memory, reading no configuration
 * file.
 */
#include "fake_uci.h"

#include <stdlib.h>
#include <string.h>

FakeUci fake_uci;

struct uci_context *uci_alloc_context(void)
{
	return static_cast<struct uci_context *>(calloc(1, sizeof(struct uci_context)));
}

void uci_free_context(struct uci_context *ctx)
{
	free(ctx);
}

int uci_load(struct uci_context *, const char *, struct uci_package **package)
{
	if (fake_uci.package)
		*package = fake_uci.package;
	return fake_uci.load_result;
}

int uci_lookup_next(struct uci_context *, struct uci_element **e, struct uci_list *list,
		    const char *name)
{
	// *e keeps whatever the caller had in it, although the result says found.
	if (fake_uci.lookup_leaves_element)
		return UCI_OK;
	struct uci_element *found;
	uci_foreach_element(list, found) {
		if (strcmp(found->name, name) == 0) {
			*e = found;
			// The first element of that name wins.
			return UCI_OK;
		}
	}
	return UCI_ERR_NOTFOUND;
}
