/*
 * Counts, logs and on request fails the calls that pass through it, with all state in the one
 * global spy. A load turns recording on and a context release turns it off. Outside that window
 * strdup, calloc and free go straight to the real functions.
 */
#include "alloc_spy.h"

#include <uci.h>

extern "C" {
struct uci_context *__real_uci_alloc_context(void);
void __real_uci_free_context(struct uci_context *ctx);
int __real_uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);
char *__real_strdup(const char *s);
void *__real_calloc(size_t n, size_t size);
void __real_free(void *p);

struct uci_context *__wrap_uci_alloc_context(void);
void __wrap_uci_free_context(struct uci_context *ctx);
int __wrap_uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);
char *__wrap_strdup(const char *s);
void *__wrap_calloc(size_t n, size_t size);
void __wrap_free(void *p);
}

AllocSpy spy;

void spy_reset()
{
	spy = AllocSpy();
}

struct uci_context *__wrap_uci_alloc_context(void)
{
	if (spy.fail_context)
		return nullptr;
	struct uci_context *ctx = __real_uci_alloc_context();
	if (ctx)
		spy.contexts_allocated++;
	return ctx;
}

void __wrap_uci_free_context(struct uci_context *ctx)
{
	// Cleared before the real release, so that the context's own frees stay out of the log.
	spy.recording = false;
	if (ctx)
		spy.contexts_freed++;
	__real_uci_free_context(ctx);
}

int __wrap_uci_load(struct uci_context *ctx, const char *name, struct uci_package **package)
{
	int rc = __real_uci_load(ctx, name, package);
	// Set only after the real load, even a failed one, so that the load's own allocations go
	// uncounted.
	spy.recording = true;
	return rc;
}

char *__wrap_strdup(const char *s)
{
	if (!spy.recording)
		return __real_strdup(s);
	// With fail_strdup at 3 the third call fails; 0 never matches, because the count is already 1
	// at the first comparison.
	if (++spy.strdups == spy.fail_strdup)
		return nullptr;
	char *copy = __real_strdup(s);
	if (copy && spy.copy_count < AllocSpy::max_log)
		spy.copies[spy.copy_count++] = copy;
	return copy;
}

void *__wrap_calloc(size_t n, size_t size)
{
	if (!spy.recording)
		return __real_calloc(n, size);
	if (spy.fail_calloc)
		return nullptr;
	return spy.array = __real_calloc(n, size);
}

void __wrap_free(void *p)
{
	if (spy.recording && p && spy.freed_count < AllocSpy::max_log)
		spy.freed[spy.freed_count++] = p;
	__real_free(p);
}
