/*
 * Compiled, not run: the conversions of <uci.h> take only the pointer type
 * they convert from. Without a WRONG_ definition every conversion is used
 * rightly and this must compile; each WRONG_ definition adds one call with
 * another pointer type, as a cast would let through, and must not.
 */
#include <uci.h>

struct uci_option *first_option(struct uci_context *ctx)
{
	struct uci_package *p = uci_to_package(list_to_element(ctx->root.next));
	struct uci_section *s = uci_to_section(list_to_element(p->sections.next));
	struct uci_element *e;
	uci_foreach_element(&s->options, e)
		return uci_to_option(e);
#if defined(WRONG_list_to_element)
	(void)list_to_element(&s->e);
#elif defined(WRONG_uci_to_package)
	(void)uci_to_package(ctx->root.next);
#elif defined(WRONG_uci_to_section)
	(void)uci_to_section(p->sections.next);
#elif defined(WRONG_uci_to_option)
	(void)uci_to_option(s);
#endif
	return NULL;
}
