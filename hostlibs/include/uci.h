/* Read access to UCI configuration packages in /etc/config. */
#ifndef UCI_H
#define UCI_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UCI_CONFDIR "/etc/config"

enum {
	UCI_OK = 0,
	UCI_ERR_MEM,
	UCI_ERR_INVAL,
	UCI_ERR_NOTFOUND,
	UCI_ERR_IO,
	UCI_ERR_PARSE,
	UCI_ERR_DUPLICATE,
	UCI_ERR_UNKNOWN,
	UCI_ERR_LAST
};

/* Circular, doubly linked; an empty list points at itself. */
struct uci_list {
	struct uci_list *next;
	struct uci_list *prev;
};

enum uci_type {
	UCI_TYPE_UNSPEC = 0,
	UCI_TYPE_DELTA = 1,
	UCI_TYPE_PACKAGE = 2,
	UCI_TYPE_SECTION = 3,
	UCI_TYPE_OPTION = 4,
	UCI_TYPE_PATH = 5,
	UCI_TYPE_BACKEND = 6,
	UCI_TYPE_ITEM = 7,
	UCI_TYPE_HOOK = 8,
};

enum uci_option_type {
	UCI_TYPE_STRING = 0,
	UCI_TYPE_LIST = 1,
};

struct uci_element {
	struct uci_list list;
	enum uci_type type;
	char *name;
};

struct uci_context {
	struct uci_list root;	/* loaded packages */
	char *confdir;
	int err;
};

struct uci_package {
	struct uci_element e;
	struct uci_list sections;
	struct uci_context *ctx;
};

struct uci_section {
	struct uci_element e;
	struct uci_list options;
	struct uci_package *package;
	bool anonymous;
	char *type;
};

struct uci_option {
	struct uci_element e;
	struct uci_section *section;
	enum uci_option_type type;
	union {
		struct uci_list list;
		char *string;
	} v;
};

/*
 * The list is the first member of the element, and the element the first
 * member of package, section and option. Functions rather than casts, so that
 * a pointer of any other type fails to compile.
 */
static inline struct uci_element *list_to_element(struct uci_list *ptr)
{
	return (struct uci_element *)ptr;
}

static inline struct uci_package *uci_to_package(struct uci_element *ptr)
{
	return (struct uci_package *)ptr;
}

static inline struct uci_section *uci_to_section(struct uci_element *ptr)
{
	return (struct uci_section *)ptr;
}

static inline struct uci_option *uci_to_option(struct uci_element *ptr)
{
	return (struct uci_option *)ptr;
}

#define uci_foreach_element(_list, _ptr)				\
	for (_ptr = list_to_element((_list)->next);			\
	     &_ptr->list != (_list);					\
	     _ptr = list_to_element(_ptr->list.next))

/* Null when memory runs out. Freeing a context frees every package loaded into it. */
struct uci_context *uci_alloc_context(void);
void uci_free_context(struct uci_context *ctx);

/*
 * Parses UCI_CONFDIR/<name> into a package kept by the context. UCI_OK, or
 * UCI_ERR_INVAL (a name that is no plain file name), UCI_ERR_DUPLICATE
 * (already loaded), UCI_ERR_NOTFOUND (no such file), UCI_ERR_IO (not a
 * readable regular file), UCI_ERR_PARSE, UCI_ERR_MEM; also left in ctx->err.
 */
int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);

/* UCI_OK with *e set to the element of that name, else UCI_ERR_NOTFOUND and *e unchanged. */
int uci_lookup_next(struct uci_context *ctx, struct uci_element **e,
		    struct uci_list *list, const char *name);

#ifdef __cplusplus
}
#endif

#endif
