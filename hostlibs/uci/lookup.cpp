/*
 * Wraps the tree's name search with argument checks, recording the result in ctx->err unless the
 * context itself is null.
 */
#include <uci.h>

#include "tree.h"

int uci_lookup_next(struct uci_context *ctx, struct uci_element **e,
		    struct uci_list *list, const char *name)
{
	if (!ctx)
		return UCI_ERR_INVAL;
	if (!e || !list || !name)
		return ctx->err = UCI_ERR_INVAL;
	struct uci_element *found = uci_tree_find(list, name);
	if (!found)
		return ctx->err = UCI_ERR_NOTFOUND;
	*e = found;
	return ctx->err = UCI_OK;
}
