#include "wt_markup.h"

#include <string.h>

void wt_line_walk_init(struct wt_line_walk *walk, const char *text, size_t len)
{
    walk->base = text;
    walk->p = text;
    walk->end = text + len;
    walk->number = 0;
    walk->depth = 0;
}

static enum wt_line_kind classify(const char *t, size_t n, int depth)
{
    size_t colons;
    const char *after;
    if (n == 0)
        return depth == 0 ? WT_LINE_OUTSIDE : WT_LINE_OTHER;
    if (wt_table_start(t, t + n, &colons, &after))
        return WT_LINE_TABLE_START;
    if (depth == 0)
        return WT_LINE_OUTSIDE;
    switch (wt_marker_of(t, n)) {
    case WT_MARK_NONE: return WT_LINE_OTHER;
    case WT_MARK_TABLE_END: return WT_LINE_TABLE_END;
    default: return WT_LINE_MARKUP;
    }
}

int wt_line_walk_next(struct wt_line_walk *walk, struct wt_line *line)
{
    if (walk->p >= walk->end)
        return 0;
    const char *start = walk->p;
    const char *lf = memchr(start, '\n', (size_t)(walk->end - start));
    const char *stop = lf != NULL ? lf : walk->end;
    walk->p = lf != NULL ? lf + 1 : walk->end;
    if (stop > start && stop[-1] == '\r')
        stop--;
    const char *t = start;
    const char *u = stop;
    while (t < u && wt_is_space((unsigned char)*t))
        t++;
    while (u > t && wt_is_space((unsigned char)u[-1]))
        u--;

    line->start = start;
    line->len = (size_t)(stop - start);
    line->trimmed = t;
    line->trimmed_len = (size_t)(u - t);
    line->number = ++walk->number;
    line->depth = walk->depth;
    line->too_deep = 0;
    line->kind = classify(t, line->trimmed_len, walk->depth);
    if (line->kind == WT_LINE_TABLE_START) {
        if (walk->depth == WTTABLE_MAX_DEPTH)
            line->too_deep = 1;
        else
            walk->depth++;
    } else if (line->kind == WT_LINE_TABLE_END) {
        walk->depth--;
    }
    return 1;
}

int wt_next_table(struct wt_line_walk *walk, struct wt_table_span *span)
{
    struct wt_line line;
    int open = 0;
    while (wt_line_walk_next(walk, &line)) {
        if (line.too_deep)
            return -1;
        if (!open) {
            if (line.kind != WT_LINE_TABLE_START)
                continue;
            open = 1;
            span->start = (size_t)(line.start - walk->base);
            span->line = line.number;
        }
        if (walk->depth == 0) {
            int after_lf = walk->p > walk->base && walk->p[-1] == '\n';
            span->end = (size_t)(walk->p - walk->base) - (size_t)after_lf;
            return 1;
        }
    }
    if (open)
        span->end = (size_t)(walk->end - walk->base);
    return open;
}

/* Pieces of a cell text split at "||"; a final "||" makes no empty piece. */
static size_t count_pieces(const char *s, size_t len)
{
    size_t pieces = 1;
    size_t pos = 0;
    for (;;) {
        const char *bar = pos < len ? memchr(s + pos, '|', len - pos) : NULL;
        while (bar != NULL && (size_t)(bar - s) + 1 < len && bar[1] != '|') {
            size_t next = (size_t)(bar - s) + 1;
            bar = memchr(s + next, '|', len - next);
        }
        if (bar == NULL || (size_t)(bar - s) + 1 >= len)
            return pieces;
        pos = (size_t)(bar - s) + 2;
        if (pos == len)
            return pieces;
        pieces++;
    }
}

size_t wt_header_cell_text(const char *rest, size_t n, char *out, size_t *wanted)
{
    size_t held = 0;
    size_t total = 0;
    for (size_t i = 0; i < n;) {
        int pair = wt_is_bang_pair(rest, i, n);
        size_t unit = pair ? 2 : 1;
        total += unit;
        if (held + unit <= WTTABLE_CELL_TEXT_KEPT) {
            out[held] = pair ? '|' : rest[i];
            if (pair)
                out[held + 1] = '|';
            held += unit;
        }
        i += unit;
    }
    *wanted = total;
    return held;
}

int wt_markup_cuts(const struct wt_line *line, struct wt_cuts *cuts)
{
    memset(cuts, 0, sizeof *cuts);
    const char *t = line->trimmed;
    size_t n = line->trimmed_len;
    if (line->kind != WT_LINE_MARKUP)
        return 0;
    enum wt_marker marker = wt_marker_of(t, n);
    if (marker == WT_MARK_ALONE)
        return 0;
    if (marker == WT_MARK_ROW) {
        size_t i = 0;
        while (i < n && wt_continues_row_marker(t[i]))
            i++;
        while (i < n && wt_is_space((unsigned char)t[i]))
            i++;
        cuts->row_attrs = n - i;
        return cuts->row_attrs > WTTABLE_ROW_ATTRS_KEPT;
    }
    size_t marker_len = wt_marker_len(marker);
    const char *rest = t + marker_len;
    size_t rest_len = n - marker_len;
    if (marker == WT_MARK_HEADER) {
        static char scratch[WTTABLE_CELL_TEXT_KEPT];
        size_t kept = wt_header_cell_text(rest, rest_len, scratch, &cuts->cell_text);
        cuts->cells = count_pieces(scratch, kept);
    } else {
        cuts->cell_text = rest_len;
        cuts->cells = count_pieces(rest, rest_len < WTTABLE_CELL_TEXT_KEPT
                                             ? rest_len : WTTABLE_CELL_TEXT_KEPT);
    }
    return cuts->cell_text > WTTABLE_CELL_TEXT_KEPT || cuts->cells > WTTABLE_MAX_CELLS;
}

/* ---- the nesting failure ------------------------------------------------ */

/* Only table start and end lines change the depth, and each holds "{|" or
 * "|}" behind nothing but whitespace (and colons, for a start): the depth is
 * followed from those pairs alone, found 16 bytes at a time where the target
 * has SSE2, without walking every line. */
#if defined(__SSE2__) && !defined(WTTABLE_NO_SIMD)
#include <emmintrin.h>
#define MARKUP_SIMD 1
#endif

/* Whether the pair at p ("{|" when `open`) begins its line's markup: only
 * whitespace, and for a start colons, stand before it on its line. */
static int pair_is_marker(const char *base, const char *p, int open)
{
    const char *q = p;
    if (open) {
        while (q > base && (q[-1] == ' ' || q[-1] == '\t'))
            q--;
        while (q > base && q[-1] == ':')
            q--;
    }
    while (q > base && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '\r'))
        q--;
    return q == base || q[-1] == '\n';
}

size_t wt_count_lfs(const char *p, size_t n)
{
    size_t count = 0;
    const char *end = p + n;
#if defined(MARKUP_SIMD)
    /* Each LF adds one to its lane (a compare gives -1), a lane's sum
     * taken before it can pass 255. */
    const __m128i zero = _mm_setzero_si128(), lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i lanes = zero;
        for (int k = 0; k < 255 && end - p >= 16; k++, p += 16)
            lanes = _mm_sub_epi8(
                lanes, _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(const void *)p), lf));
        __m128i sums = _mm_sad_epu8(lanes, zero);
        count += (size_t)_mm_cvtsi128_si32(sums) + (size_t)_mm_extract_epi16(sums, 4);
    }
#endif
    while ((p = memchr(p, '\n', (size_t)(end - p))) != NULL) {
        count++;
        p++;
    }
    return count;
}

static size_t line_of(const char *base, const char *p)
{
    return 1 + wt_count_lfs(base, (size_t)(p - base));
}

/* Whether only whitespace stands before p on its line. */
static int begins_line(const char *base, const char *p)
{
    while (p > base && (p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\r'))
        p--;
    return p == base || p[-1] == '\n';
}

static const char *line_start_of(const char *base, const char *p)
{
    while (p > base && p[-1] != '\n')
        p--;
    return p;
}

/* Whether the byte at p ("{" of a "{|", or "=") makes its line one that
 * matters outside tables. */
static int may_matter(const char *base, const char *p)
{
    return *p == '=' ? begins_line(base, p) : pair_is_marker(base, p, 1);
}

static int is_hit(const char *p, const char *end)
{
    return *p == '=' || (*p == '{' && p + 1 < end && p[1] == '|');
}

const char *wt_next_start_or_heading(const char *p, const char *end)
{
    const char *base = p;
    if (p < end && is_hit(p, end) && may_matter(base, p))
        return p;
#if defined(MARKUP_SIMD)
    /* Lane k: a "{|" at p + k, or an "=" behind an LF or whitespace: "="
     * inside a line, common in template parameters, is no candidate. */
    const __m128i equals = _mm_set1_epi8('='), open = _mm_set1_epi8('{'),
                  bar = _mm_set1_epi8('|');
    for (p = p < end ? p + 1 : p; end - p >= 17; p += 16) {
        __m128i before = _mm_loadu_si128((const __m128i *)(const void *)(p - 1));
        __m128i here = _mm_loadu_si128((const __m128i *)(const void *)p);
        __m128i next = _mm_loadu_si128((const __m128i *)(const void *)(p + 1));
        __m128i lead = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\n')),
                         _mm_cmpeq_epi8(before, _mm_set1_epi8(' '))),
            _mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\t')),
                         _mm_cmpeq_epi8(before, _mm_set1_epi8('\r'))));
        __m128i hits = _mm_or_si128(
            _mm_and_si128(_mm_cmpeq_epi8(here, equals), lead),
            _mm_and_si128(_mm_cmpeq_epi8(here, open), _mm_cmpeq_epi8(next, bar)));
        for (unsigned m = (unsigned)_mm_movemask_epi8(hits); m != 0; m &= m - 1) {
            const char *q = p + __builtin_ctz(m);
            if (may_matter(base, q))
                return line_start_of(base, q);
        }
    }
#endif
    for (; p < end; p++)
        if (is_hit(p, end) && may_matter(base, p))
            return line_start_of(base, p);
    return end;
}

void wt_line_walk_skip(struct wt_line_walk *walk, const char *to)
{
    walk->number += wt_count_lfs(walk->p, (size_t)(to - walk->p));
    walk->p = to;
}

/* Follows the depth over the pair at p; returns 1 at a start beyond the
 * limit. */
static int track_pair(const char *base, const char *p, int *depth)
{
    if (p[0] == '{') {
        if (!pair_is_marker(base, p, 1))
            return 0;
        if (*depth == WTTABLE_MAX_DEPTH)
            return 1;
        ++*depth;
    } else if (*depth > 0 && pair_is_marker(base, p, 0)) {
        --*depth;
    }
    return 0;
}

size_t wt_too_deep_line(const char *text, size_t len)
{
    int depth = 0;
    size_t i = 0;
    if (len < 2)
        return 0;
#if defined(MARKUP_SIMD)
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    for (; i + 17 <= len; i += 16) {
        /* Lane k: "{|" or "|}" at i + k.  No branch on the bars, which are
         * common: only on the pairs, which are rare. */
        __m128i here = _mm_loadu_si128((const __m128i *)(const void *)(text + i));
        __m128i next = _mm_loadu_si128((const __m128i *)(const void *)(text + i + 1));
        __m128i opens = _mm_and_si128(_mm_cmpeq_epi8(here, open), _mm_cmpeq_epi8(next, bar));
        __m128i closes = _mm_and_si128(_mm_cmpeq_epi8(here, bar), _mm_cmpeq_epi8(next, close));
        unsigned pairs = (unsigned)_mm_movemask_epi8(_mm_or_si128(opens, closes));
        for (; pairs != 0; pairs &= pairs - 1) {
            const char *p = text + i + (size_t)__builtin_ctz(pairs);
            if (track_pair(text, p, &depth))
                return line_of(text, p);
        }
    }
#endif
    for (; i + 1 < len; i++) {
        int pair = (text[i] == '{' && text[i + 1] == '|') || (text[i] == '|' && text[i + 1] == '}');
        if (pair && track_pair(text, text + i, &depth))
            return line_of(text, text + i);
    }
    return 0;
}
