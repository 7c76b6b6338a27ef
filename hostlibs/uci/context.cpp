#include <stdlib.h>
#include <string.h>
#include <uci.h>

#include "tree.h"

struct uci_context *uci_alloc_context(void)
{
	struct uci_context *ctx = (struct uci_context *)calloc(1, sizeof *ctx);
	if (!ctx)
		return nullptr;
	ctx->confdir = strdup(UCI_CONFDIR);
	if (!ctx->confdir) {
		free(ctx);
		return nullptr;
	}
	uci_tree_list_init(&ctx->root);
	return ctx;
}

void uci_free_context(struct uci_context *ctx)
{
	if (!ctx)
		return;
	while (ctx->root.next != &ctx->root)
		uci_tree_package_free(uci_to_package(list_to_element(ctx->root.next)));
	free(ctx->confdir);
	free(ctx);
}
