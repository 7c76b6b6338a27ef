/* The random order in which one request tries its mirrors. */
#ifndef JELK_MIRROR_ORDER_H
#define JELK_MIRROR_ORDER_H

/* Shuffles the entries in place with count - 1 draws of rand(); seed first. */
void shuffle_mirrors(char **mirrors, int count);

#endif
