/* The markup's byte classes (wt_markup_rules.h) over whichever primitive
 * header was included before this one: stage 1's classifier and the byte
 * scans of wt_scan.h compare with the same bytes. */
#ifndef WT_SIMD_RULES_H
#define WT_SIMD_RULES_H

#include "wt_markup_rules.h"

/* TAB, LF, CR and SPACE, as wt_is_space says; `line_feed` is the compare
 * with LF, which the caller has made already. */
static inline wt_simd_match wt_match_space(wt_simd_bytes bytes, wt_simd_match line_feed)
{
    return wt_simd_or(wt_simd_or(line_feed, wt_simd_eq(bytes, ' ')),
                      wt_simd_or(wt_simd_eq(bytes, '\t'), wt_simd_eq(bytes, '\r')));
}

/* The first byte of each guard pair, from the bytes and the bytes one
 * further on. */
static inline wt_simd_match wt_match_guard_pairs(wt_simd_bytes bytes, wt_simd_bytes next)
{
    return wt_simd_or(wt_simd_and(wt_simd_eq(bytes, WT_GUARD_LINK_FIRST),
                                  wt_simd_eq(next, WT_GUARD_LINK_SECOND)),
                      wt_simd_and(wt_simd_eq(bytes, WT_GUARD_VARIANT_FIRST),
                                  wt_simd_eq(next, WT_GUARD_VARIANT_SECOND)));
}

#endif
