/* Building and releasing the package tree; internal to the library. */
#ifndef JELK_UCI_TREE_H
#define JELK_UCI_TREE_H

#include <uci.h>

void uci_tree_list_init(struct uci_list *head);
void uci_tree_list_append(struct uci_list *head, struct uci_list *node);

/* Null when memory runs out; the name is copied. */
struct uci_package *uci_tree_package_new(struct uci_context *ctx, const char *name);
void uci_tree_package_free(struct uci_package *pkg);

/* The element of that name in a list of packages, sections or options, or null. */
struct uci_element *uci_tree_find(struct uci_list *list, const char *name);

/* A new, empty section at the end of the package; name and type are copied. */
struct uci_section *uci_tree_section_add(struct uci_package *pkg, const char *type,
					 const char *name, bool anonymous);

/*
 * The statements of a section's body; each returns UCI_OK or UCI_ERR_MEM and
 * leaves the tree consistent either way.
 */
int uci_tree_option_set(struct uci_section *s, const char *name, const char *value);
int uci_tree_list_add(struct uci_section *s, const char *name, const char *value);

#endif
