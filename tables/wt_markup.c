#include "wt_markup.h"

#include <stdlib.h>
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

struct scan {
    const char *base;
    int depth;
    struct wt_marks *marks;
    const char *counted; /* LFs before it are in `line` */
    size_t line;
};

/* Notes the line of p as one that matters outside tables. */
static int add_mark(struct scan *sc, const char *p)
{
    struct wt_marks *marks = sc->marks;
    const char *start = line_start_of(sc->base, p);
    if (marks->count > 0 && marks->items[marks->count - 1].offset == (size_t)(start - sc->base))
        return 1;
    if (marks->count == marks->cap) {
        size_t want = marks->cap < 64 ? 64 : marks->cap * 2;
        struct wt_mark *bigger = realloc(marks->items, want * sizeof *bigger);
        if (bigger == NULL)
            return 0;
        marks->items = bigger;
        marks->cap = want;
    }
    sc->line += wt_count_lfs(sc->counted, (size_t)(start - sc->counted));
    sc->counted = start;
    marks->items[marks->count].offset = (size_t)(start - sc->base);
    marks->items[marks->count].line = sc->line;
    marks->count++;
    return 1;
}

/* A "{|", "|}" or (with marks) "=" at p: returns 1 at the failing start, -1
 * when memory ran out. */
static int scan_hit(struct scan *sc, const char *p)
{
    if (*p == '=') {
        if (begins_line(sc->base, p) && !add_mark(sc, p))
            return -1;
        return 0;
    }
    if (track_pair(sc->base, p, &sc->depth))
        return 1;
    if (sc->marks != NULL && *p == '{' && pair_is_marker(sc->base, p, 1) && !add_mark(sc, p))
        return -1;
    return 0;
}

static int is_hit(const char *p, const char *end, int headings)
{
    if (p + 1 >= end)
        return headings && *p == '=';
    return (p[0] == '{' && p[1] == '|') || (p[0] == '|' && p[1] == '}') ||
           (headings && p[0] == '=');
}

/* One pass for both: the failing line, and the marks. */
static size_t scan_text(const char *text, size_t len, struct wt_marks *marks, int *no_memory)
{
    struct scan sc = {text, 0, marks, text, 1};
    const char *p = text, *end = text + len;
    int headings = marks != NULL, found = 0;
    *no_memory = 0;
    if (p < end && is_hit(p, end, headings))
        found = scan_hit(&sc, p++);
    else if (p < end)
        p++;
#if defined(MARKUP_SIMD)
    const __m128i bar = _mm_set1_epi8('|'), open = _mm_set1_epi8('{'),
                  close = _mm_set1_epi8('}'), equals = _mm_set1_epi8(headings ? '=' : '\0'),
                  space = _mm_set1_epi8(' '), zero = _mm_setzero_si128();
    for (; found == 0 && end - p >= 17; p += 16) {
        /* Lane k: "{|" or "|}" at p + k, or an "=" that may begin its line
         * ("=" inside a line, common in template parameters, does not).
         * Only the hits, which are rare, take a branch. */
        __m128i before = _mm_loadu_si128((const __m128i *)(const void *)(p - 1));
        __m128i here = _mm_loadu_si128((const __m128i *)(const void *)p);
        __m128i next = _mm_loadu_si128((const __m128i *)(const void *)(p + 1));
        __m128i opens = _mm_and_si128(_mm_cmpeq_epi8(here, open), _mm_cmpeq_epi8(next, bar));
        __m128i closes = _mm_and_si128(_mm_cmpeq_epi8(here, bar), _mm_cmpeq_epi8(next, close));
        /* Behind a byte up to SPACE: LF and whitespace, and a few others
         * that scan_hit tells apart. */
        __m128i lead = _mm_cmpeq_epi8(_mm_subs_epu8(before, space), zero);
        __m128i heads = _mm_and_si128(_mm_cmpeq_epi8(here, equals), lead);
        unsigned hits =
            (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(opens, closes), heads));
        for (; hits != 0 && found == 0; hits &= hits - 1) {
            const char *q = p + __builtin_ctz(hits);
            found = scan_hit(&sc, q);
            if (found == 1)
                return line_of(text, q);
        }
    }
#endif
    for (; found == 0 && p < end; p++) {
        if (is_hit(p, end, headings))
            found = scan_hit(&sc, p);
        if (found == 1)
            return line_of(text, p);
    }
    if (found == 1)
        return line_of(text, p - 1);
    *no_memory = found < 0;
    return 0;
}

size_t wt_too_deep_line(const char *text, size_t len)
{
    int no_memory;
    return scan_text(text, len, NULL, &no_memory);
}

int wt_marks_find(struct wt_marks *marks, const char *text, size_t len, size_t *too_deep_line)
{
    int no_memory;
    marks->count = 0;
    *too_deep_line = scan_text(text, len, marks, &no_memory);
    return !no_memory;
}

void wt_marks_free(struct wt_marks *marks)
{
    free(marks->items);
    memset(marks, 0, sizeof *marks);
}

void wt_line_walk_to(struct wt_line_walk *walk, const char *to, size_t line)
{
    walk->p = to;
    walk->number = line - 1;
}
