/* Parsing a package from memory; internal to the library (and its fuzzer). */
#ifndef JELK_UCI_PARSE_H
#define JELK_UCI_PARSE_H

#include <stddef.h>
#include <uci.h>

/*
 * Parses `len` bytes of configuration text (any bytes, not NUL-terminated)
 * into a package called `name` and adds it to the context. UCI_OK with
 * *package set, or UCI_ERR_PARSE / UCI_ERR_MEM with nothing added.
 */
int uci_parse_package(struct uci_context *ctx, const char *name,
		      const char *data, size_t len, struct uci_package **package);

/* Package names become file names: letters, digits, '_' and '-' only. */
bool uci_valid_package_name(const char *name);

#endif
