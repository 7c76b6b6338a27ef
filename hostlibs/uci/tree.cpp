#include "tree.h"

#include <stdlib.h>
#include <string.h>

void uci_tree_list_init(struct uci_list *head)
{
	head->next = head;
	head->prev = head;
}

// On an empty list head->prev is the head itself, so the node becomes both first and last. The old
// tail is reached through head->prev, which therefore has to change last.
void uci_tree_list_append(struct uci_list *head, struct uci_list *node)
{
	node->prev = head->prev;
	node->next = head;
	head->prev->next = node;
	head->prev = node;
}

static void list_remove(struct uci_list *node)
{
	node->prev->next = node->next;
	node->next->prev = node->prev;
	uci_tree_list_init(node);
}

static char *copy_string(const char *s)
{
	size_t len = strlen(s) + 1;
	char *copy = (char *)malloc(len);
	if (copy)
		memcpy(copy, s, len);
	return copy;
}

/* An element with its own copy of the name, not yet in any list. */
static void *element_new(size_t size, enum uci_type type, const char *name)
{
	struct uci_element *e = (struct uci_element *)calloc(1, size);
	if (!e)
		return nullptr;
	e->name = copy_string(name);
	if (!e->name) {
		free(e);
		return nullptr;
	}
	e->type = type;
	uci_tree_list_init(&e->list);
	return e;
}

static void element_free(struct uci_element *e)
{
	free(e->name);
	free(e);
}

static void items_free(struct uci_list *items)
{
	while (items->next != items) {
		struct uci_element *item = list_to_element(items->next);
		list_remove(&item->list);
		element_free(item);
	}
}

// The type decides whether v holds a list or a string. The caller unlinks the option first.
static void option_free(struct uci_option *o)
{
	if (o->type == UCI_TYPE_LIST)
		items_free(&o->v.list);
	else
		free(o->v.string);
	element_free(&o->e);
}

static void section_free(struct uci_section *s)
{
	while (s->options.next != &s->options) {
		struct uci_option *o = uci_to_option(list_to_element(s->options.next));
		list_remove(&o->e.list);
		option_free(o);
	}
	free(s->type);
	element_free(&s->e);
}

struct uci_package *uci_tree_package_new(struct uci_context *ctx, const char *name)
{
	struct uci_package *pkg = (struct uci_package *)
		element_new(sizeof(struct uci_package), UCI_TYPE_PACKAGE, name);
	if (!pkg)
		return nullptr;
	uci_tree_list_init(&pkg->sections);
	pkg->ctx = ctx;
	return pkg;
}

void uci_tree_package_free(struct uci_package *pkg)
{
	while (pkg->sections.next != &pkg->sections) {
		struct uci_section *s = uci_to_section(list_to_element(pkg->sections.next));
		list_remove(&s->e.list);
		section_free(s);
	}
	list_remove(&pkg->e.list);
	element_free(&pkg->e);
}

struct uci_element *uci_tree_find(struct uci_list *list, const char *name)
{
	struct uci_element *e;
	uci_foreach_element(list, e) {
		if (strcmp(e->name, name) == 0)
			return e;
	}
	return nullptr;
}

// No lookup is made: a repeated name gives a second section, and uci_tree_find returns the first.
struct uci_section *uci_tree_section_add(struct uci_package *pkg, const char *type,
					 const char *name, bool anonymous)
{
	struct uci_section *s = (struct uci_section *)
		element_new(sizeof(struct uci_section), UCI_TYPE_SECTION, name);
	if (!s)
		return nullptr;
	s->type = copy_string(type);
	if (!s->type) {
		element_free(&s->e);
		return nullptr;
	}
	uci_tree_list_init(&s->options);
	s->package = pkg;
	s->anonymous = anonymous;
	uci_tree_list_append(&pkg->sections, &s->e.list);
	return s;
}

// Returns the option linked but without type or value; the caller must set both.
static struct uci_option *option_add(struct uci_section *s, const char *name)
{
	struct uci_option *o = (struct uci_option *)
		element_new(sizeof(struct uci_option), UCI_TYPE_OPTION, name);
	if (!o)
		return nullptr;
	o->section = s;
	uci_tree_list_append(&s->options, &o->e.list);
	return o;
}

int uci_tree_option_set(struct uci_section *s, const char *name, const char *value)
{
	// Copying before the old value is freed lets value point into the option itself, and running
	// out of memory keeps the old value.
	char *copy = copy_string(value);
	if (!copy)
		return UCI_ERR_MEM;
	struct uci_option *o = uci_to_option(uci_tree_find(&s->options, name));
	if (!o) {
		o = option_add(s, name);
		if (!o) {
			free(copy);
			return UCI_ERR_MEM;
		}
	} else if (o->type == UCI_TYPE_LIST) {
		items_free(&o->v.list);
	} else {
		free(o->v.string);
	}
	o->type = UCI_TYPE_STRING;
	o->v.string = copy;
	return UCI_OK;
}

int uci_tree_list_add(struct uci_section *s, const char *name, const char *value)
{
	struct uci_element *item = (struct uci_element *)
		element_new(sizeof(struct uci_element), UCI_TYPE_ITEM, value);
	if (!item)
		return UCI_ERR_MEM;
	struct uci_option *o = uci_to_option(uci_tree_find(&s->options, name));
	if (!o) {
		o = option_add(s, name);
		if (!o) {
			element_free(item);
			return UCI_ERR_MEM;
		}
		o->type = UCI_TYPE_LIST;
		uci_tree_list_init(&o->v.list);
	} else if (o->type == UCI_TYPE_STRING) {
		/* The single value becomes the first item; it keeps its storage. */
		struct uci_element *first = (struct uci_element *)
			calloc(1, sizeof(struct uci_element));
		if (!first) {
			element_free(item);
			return UCI_ERR_MEM;
		}
		first->type = UCI_TYPE_ITEM;
		// The pointer moves before v.list is initialised, because both share v. With "a" stored
		// and "b" added, the list holds "a", then "b".
		first->name = o->v.string;
		o->type = UCI_TYPE_LIST;
		uci_tree_list_init(&o->v.list);
		uci_tree_list_append(&o->v.list, &first->list);
	}
	uci_tree_list_append(&o->v.list, &item->list);
	return UCI_OK;
}
