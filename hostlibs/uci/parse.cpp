/*
 * Configuration text, one statement per line or per ';':
 *   package NAME | config TYPE [NAME] | option NAME VALUE | list NAME VALUE
 * Tokens are words, 'single-quoted' (literal) and "double-quoted" pieces,
 * joined when adjacent; a backslash outside single quotes takes the next
 * byte literally; '#' outside quotes starts a comment to the end of the line.
 * A backslash before a line break (LF or CRLF) outside single quotes joins
 * the lines: both are dropped as if the break were not there, inside a token
 * or between tokens. A comment ends at its line break, backslash or not; a
 * backslash that ends the input has nothing to take and is an error.
 */
#include "parse.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tree.h"

namespace {

/* A statement has at most a keyword and two arguments. */
const int max_tokens = 3;

struct parser {
	const char *in;
	const char *end;
	/* Decoded tokens of the current statement, each NUL-terminated. A
	 * decoded token is never longer than its text, so the scratch buffer
	 * needs the input's length plus one NUL per token. */
	char *scratch;
	size_t used;
	const char *tokens[max_tokens];
	int count;
	struct uci_package *pkg;
	struct uci_section *section;
	unsigned long anonymous_serial;
};

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool ends_word(char c)
{
	return is_blank(c) || c == '\n' || c == ';' || c == '#';
}

/* The length of the line break at p, 0 when there is none. */
size_t line_break_at(const struct parser *ps, const char *p)
{
	if (p < ps->end && *p == '\n')
		return 1;
	if (ps->end - p >= 2 && p[0] == '\r' && p[1] == '\n')
		return 2;
	return 0;
}

/* Steps over a backslash and the line break it joins, if that is what is next. */
bool skip_line_join(struct parser *ps)
{
	if (*ps->in != '\\')
		return false;
	size_t brk = line_break_at(ps, ps->in + 1);
	if (!brk)
		return false;
	ps->in += 1 + brk;
	return true;
}

/* Values are C strings, so a NUL byte in a token cannot be represented. */
bool put(struct parser *ps, char c)
{
	if (c == '\0')
		return false;
	ps->scratch[ps->used++] = c;
	return true;
}

bool read_single_quoted(struct parser *ps)
{
	for (ps->in++; ps->in < ps->end; ps->in++) {
		if (*ps->in == '\'') {
			ps->in++;
			return true;
		}
		if (!put(ps, *ps->in))
			return false;
	}
	return false;
}

bool read_double_quoted(struct parser *ps)
{
	ps->in++;
	while (ps->in < ps->end) {
		if (skip_line_join(ps))
			continue;
		char c = *ps->in++;
		if (c == '"')
			return true;
		if (c == '\\') {
			if (ps->in == ps->end)
				return false;
			c = *ps->in++;
		}
		if (!put(ps, c))
			return false;
	}
	return false;
}

bool read_token(struct parser *ps)
{
	ps->tokens[ps->count++] = ps->scratch + ps->used;
	while (ps->in < ps->end && !ends_word(*ps->in)) {
		if (skip_line_join(ps))
			continue;
		char c = *ps->in;
		if (c == '\'') {
			if (!read_single_quoted(ps))
				return false;
		} else if (c == '"') {
			if (!read_double_quoted(ps))
				return false;
		} else {
			if (c == '\\' && ++ps->in == ps->end)
				return false;
			if (!put(ps, *ps->in++))
				return false;
		}
	}
	ps->scratch[ps->used++] = '\0';
	return true;
}

/* Reads the next statement's tokens; false on a syntax error. */
bool read_statement(struct parser *ps)
{
	ps->count = 0;
	ps->used = 0;
	while (ps->in < ps->end) {
		if (skip_line_join(ps))
			continue;
		char c = *ps->in;
		if (is_blank(c)) {
			ps->in++;
		} else if (c == '\n' || c == ';') {
			ps->in++;
			return true;
		} else if (c == '#') {
			const char *eol = (const char *)memchr(ps->in, '\n', ps->end - ps->in);
			ps->in = eol ? eol : ps->end;
		} else if (ps->count == max_tokens || !read_token(ps)) {
			return false;
		}
	}
	return true;
}

bool is_identifier_char(char c, bool dash)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
	       (c >= '0' && c <= '9') || c == '_' || (dash && c == '-');
}

bool valid_name(const char *name, bool dash)
{
	if (!*name)
		return false;
	for (; *name; name++) {
		if (!is_identifier_char(*name, dash))
			return false;
	}
	return true;
}

/*
 * Section and option names are identifiers (letters, digits, '_'), so that
 * every name can be written in a configuration path.
 */
bool valid_identifier(const char *name)
{
	return valid_name(name, false);
}

/* A section type is only ever matched whole: any printable ASCII but space. */
bool valid_type(const char *type)
{
	if (!*type)
		return false;
	for (; *type; type++) {
		if (*type < '!' || *type > '~')
			return false;
	}
	return true;
}

/* A name no section of the package has yet. */
void make_anonymous_name(struct parser *ps, char *buf, size_t size)
{
	do {
		snprintf(buf, size, "cfg%06lx", ++ps->anonymous_serial);
	} while (uci_tree_find(&ps->pkg->sections, buf));
}

int do_config(struct parser *ps)
{
	if (ps->count < 2 || !valid_type(ps->tokens[1]))
		return UCI_ERR_PARSE;
	const char *type = ps->tokens[1];
	/* An empty name is no name: the section is anonymous. */
	const char *name = ps->count == 3 ? ps->tokens[2] : "";
	if (!*name) {
		char generated[32];
		make_anonymous_name(ps, generated, sizeof generated);
		ps->section = uci_tree_section_add(ps->pkg, type, generated, true);
		return ps->section ? UCI_OK : UCI_ERR_MEM;
	}
	if (!valid_identifier(name))
		return UCI_ERR_PARSE;
	struct uci_section *s = uci_to_section(uci_tree_find(&ps->pkg->sections, name));
	if (s) {
		if (strcmp(s->type, type) != 0)
			return UCI_ERR_PARSE;
		ps->section = s;
		return UCI_OK;
	}
	ps->section = uci_tree_section_add(ps->pkg, type, name, false);
	return ps->section ? UCI_OK : UCI_ERR_MEM;
}

int do_statement(struct parser *ps)
{
	if (ps->count == 0)
		return UCI_OK;
	const char *keyword = ps->tokens[0];
	if (strcmp(keyword, "package") == 0) {
		/* The package is named by its file; the statement only checks. */
		if (ps->count != 2 || !uci_valid_package_name(ps->tokens[1]))
			return UCI_ERR_PARSE;
		return UCI_OK;
	}
	if (strcmp(keyword, "config") == 0)
		return do_config(ps);
	bool option = strcmp(keyword, "option") == 0;
	if (!option && strcmp(keyword, "list") != 0)
		return UCI_ERR_PARSE;
	if (ps->count != 3 || !ps->section || !valid_identifier(ps->tokens[1]))
		return UCI_ERR_PARSE;
	if (option)
		return uci_tree_option_set(ps->section, ps->tokens[1], ps->tokens[2]);
	return uci_tree_list_add(ps->section, ps->tokens[1], ps->tokens[2]);
}

} // namespace

bool uci_valid_package_name(const char *name)
{
	return valid_name(name, true);
}

int uci_parse_package(struct uci_context *ctx, const char *name,
		      const char *data, size_t len, struct uci_package **package)
{
	struct parser ps = {};
	ps.in = data;
	ps.end = data + len;
	if (len > (size_t)-1 - max_tokens)
		return UCI_ERR_MEM;
	ps.scratch = (char *)malloc(len + max_tokens);
	ps.pkg = uci_tree_package_new(ctx, name);
	if (!ps.scratch || !ps.pkg) {
		free(ps.scratch);
		if (ps.pkg)
			uci_tree_package_free(ps.pkg);
		return UCI_ERR_MEM;
	}

	int rc = UCI_OK;
	while (rc == UCI_OK && ps.in < ps.end) {
		rc = read_statement(&ps) ? do_statement(&ps) : UCI_ERR_PARSE;
	}
	free(ps.scratch);
	if (rc != UCI_OK) {
		uci_tree_package_free(ps.pkg);
		return rc;
	}
	uci_tree_list_append(&ctx->root, &ps.pkg->e.list);
	*package = ps.pkg;
	return UCI_OK;
}
