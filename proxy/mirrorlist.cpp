/*
 * Reads a branch's mirror list from UCI and hands out heap copies of its values. get_mirrorlist
 * owns a context for one call, and read_mirrors works inside it: section, then option, then
 * copies. Counts and negative codes share the return value, and free_mirrorlist needs that same
 * count back.
 */
#include "mirrorlist.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <uci.h>

namespace {

/* The branch's "mirror" list option, or a negative code. */
int find_mirror_option(struct uci_context *ctx, struct uci_package *pkg,
		       const char *branch, struct uci_option **option)
{
	struct uci_element *e = nullptr;
	if (uci_lookup_next(ctx, &e, &pkg->sections, branch) != 0 || !e)
		return -ENOENT;
	struct uci_section *section = uci_to_section(e);

	e = nullptr;
	if (uci_lookup_next(ctx, &e, &section->options, "mirror") != 0 || !e)
		return -ENOENT;
	*option = uci_to_option(e);
	// A plain string option stores a pointer where the list head would be, so the type must be
	// known before v.list is walked.
	if ((*option)->type != UCI_TYPE_LIST)
		return -EINVAL;
	return 0;
}

/* Copies of the list's values, so that the list outlives the context. */
int copy_values(struct uci_option *option, char ***mirrors)
{
	struct uci_element *e;
	int count = 0;
	uci_foreach_element(&option->v.list, e)
		count++;

	char **array = (char **)calloc(count, sizeof *array);
	if (!array)
		return -ENOMEM;
	int copied = 0;
	uci_foreach_element(&option->v.list, e) {
		array[copied] = strdup(e->name);
		if (!array[copied]) {
			// At this point copied counts just the entries that succeeded, so the failed slot is
			// not touched.
			while (copied > 0)
				free(array[--copied]);
			free(array);
			return -ENOMEM;
		}
		copied++;
	}
	*mirrors = array;
	return count;
}

int read_mirrors(struct uci_context *ctx, char ***mirrors, const char *branch)
{
	struct uci_package *pkg = nullptr;
	int rc = uci_load(ctx, "autoupdater", &pkg);
	// UCI's own codes are positive and would pass for a count without the sign change.
	if (rc != 0)
		return -rc;
	if (!pkg) {
		*mirrors = nullptr;
		return 0;
	}
	struct uci_option *option;
	rc = find_mirror_option(ctx, pkg, branch, &option);
	if (rc != 0)
		return rc;
	return copy_values(option, mirrors);
}

} // namespace

int get_mirrorlist(char ***mirrors, const char *branch)
{
	struct uci_context *ctx = uci_alloc_context();
	if (!ctx)
		return -ENOMEM;
	int rc = read_mirrors(ctx, mirrors, branch);
	/* The loaded package goes with the context. */
	uci_free_context(ctx);
	return rc;
}

void free_mirrorlist(char **mirrors, int count)
{
	if (!mirrors)
		return;
	for (int i = 0; i < count; i++)
		free(mirrors[i]);
	free(mirrors);
}
