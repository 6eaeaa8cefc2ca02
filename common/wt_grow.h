/* The one way an array grows, for the tables library and the programs (the
 * converter allocates nothing of its own): capacity doubles, from 16, and
 * nothing changes when memory runs out or the size would overflow, so a
 * caller that gives up leaves a sound array behind. */
#ifndef WT_GROW_H
#define WT_GROW_H

#include <stdint.h>
#include <stdlib.h>

static inline int wt_grow_slow(void *items, size_t *cap, size_t want, size_t size)
{
    size_t n = *cap < 16 ? 16 : *cap;
    while (n < want)
        n = n > SIZE_MAX / 2 ? want : n * 2;
    if (n > SIZE_MAX / size)
        return 0;
    void *bigger = realloc(*(void **)items, n * size);
    if (bigger == NULL)
        return 0;
    *(void **)items = bigger;
    *cap = n;
    return 1;
}

/* Room in the array at *items (the address of its pointer) for `want` items
 * of `size` bytes, *cap being its capacity; 1, or 0 when there is none. */
static inline int wt_grow(void *items, size_t *cap, size_t want, size_t size)
{
    return want <= *cap || wt_grow_slow(items, cap, want, size);
}

#endif
