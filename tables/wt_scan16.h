/* 16 bytes at a time for the tables library's scans: the converter's SIMD
 * primitives (load, compare with a byte, OR, AND, the bits of a compare) on
 * SSE2, which every x86-64 has, or on WebAssembly SIMD128, and the few more
 * these scans need.  WT_SCAN16 is defined where there is one; elsewhere, or
 * built with WTTABLE_NO_SIMD, the scans go a byte or a word at a time. */
#ifndef WT_SCAN16_H
#define WT_SCAN16_H

#if !defined(WTTABLE_NO_SIMD) && defined(__SSE2__)
#include "wt_simd_sse2.h"
#define WT_SCAN16 1

static inline void wt_simd_store(char *at, wt_simd_bytes bytes)
{
    _mm_storeu_si128((__m128i *)(void *)at, bytes);
}

/* Bytes from 0 to c. */
static inline wt_simd_match wt_simd_upto(wt_simd_bytes bytes, unsigned char c)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(bytes, _mm_set1_epi8((char)c)), _mm_setzero_si128());
}

/* Bytes from lo to hi. */
static inline wt_simd_match wt_simd_between(wt_simd_bytes bytes, unsigned char lo,
                                            unsigned char hi)
{
    return wt_simd_upto(_mm_sub_epi8(bytes, _mm_set1_epi8((char)lo)), (unsigned char)(hi - lo));
}

/* Bytes from 0x80 up. */
static inline wt_simd_match wt_simd_high(wt_simd_bytes bytes)
{
    return _mm_cmplt_epi8(bytes, _mm_setzero_si128());
}

/* Where a holds and b does not. */
static inline wt_simd_match wt_simd_andnot(wt_simd_match a, wt_simd_match b)
{
    return _mm_andnot_si128(b, a);
}

#elif !defined(WTTABLE_NO_SIMD) && defined(__wasm_simd128__)
#include "wt_simd_simd128.h"
#define WT_SCAN16 1

static inline void wt_simd_store(char *at, wt_simd_bytes bytes)
{
    wasm_v128_store(at, bytes);
}

static inline wt_simd_match wt_simd_upto(wt_simd_bytes bytes, unsigned char c)
{
    return wasm_u8x16_le(bytes, wasm_u8x16_splat(c));
}

static inline wt_simd_match wt_simd_between(wt_simd_bytes bytes, unsigned char lo,
                                            unsigned char hi)
{
    return wt_simd_upto(wasm_i8x16_sub(bytes, wasm_u8x16_splat(lo)), (unsigned char)(hi - lo));
}

static inline wt_simd_match wt_simd_high(wt_simd_bytes bytes)
{
    return wasm_i8x16_lt(bytes, wasm_i8x16_splat(0));
}

static inline wt_simd_match wt_simd_andnot(wt_simd_match a, wt_simd_match b)
{
    return wasm_v128_andnot(a, b);
}
#endif

#if defined(WT_SCAN16)
/* The bits of the bytes equal to c among the 16 at p. */
static inline unsigned wt_scan16_eq(const char *p, char c)
{
    return (unsigned)wt_simd_bits(wt_simd_eq(wt_simd_load(p), c));
}
#endif

#endif
