/* The mirror base URLs of one update branch, from UCI package "autoupdater". */
#ifndef JELK_MIRRORLIST_H
#define JELK_MIRRORLIST_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * On success returns the number of mirrors and stores a heap array of that
 * many heap strings in *mirrors (null when the load gave no package); on
 * failure returns a negative code and leaves *mirrors alone.
 */
int get_mirrorlist(char ***mirrors, const char *branch);
void free_mirrorlist(char **mirrors, int count);

#ifdef __cplusplus
}
#endif

#endif
