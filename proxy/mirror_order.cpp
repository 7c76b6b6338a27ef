/*
 * Walks forward, swapping entries with a randomly drawn one at or after them.
 */
#include "mirror_order.h"

#include <stdlib.h>

void shuffle_mirrors(char **mirrors, int count)
{
	for (int i = 0; i + 1 < count; i++) {
		int j = i + rand() / (2147483647 / (count - i) + 1);
		char *swap = mirrors[i];
		mirrors[i] = mirrors[j];
		mirrors[j] = swap;
	}
}
