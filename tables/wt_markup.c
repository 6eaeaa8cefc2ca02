/* The line walk by the shared rules (common/wt_markup_walk.h), the split
 * of a text into top-level tables, the cuts of one markup line, and the one
 * pass that finds a nesting failure and the lines that matter.  Owns no
 * text: walks are over the caller's.  Calls common/ only. */
#include "wt_markup.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "wt_grow.h"
#include "wt_markup_walk.h"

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
    struct wt_text_line ln;
    wt_text_line_at(walk->base, start, walk->end, &ln);
    walk->p = ln.line_end < walk->end ? ln.line_end + 1 : walk->end;
    const char *stop = ln.raw_end, *t = ln.trimmed, *u = ln.stop;

    line->text = walk->base;
    line->start = start;
    line->len = (size_t)(stop - start);
    line->trimmed = t;
    line->trimmed_len = (size_t)(u - t);
    line->number = ++walk->number;
    line->depth = walk->depth;
    line->too_deep = 0;
    line->kind = classify(t, line->trimmed_len, walk->depth);
    if (line->kind == WT_LINE_TABLE_START)
        line->too_deep = !wt_open_table(&walk->depth);
    else if (line->kind == WT_LINE_TABLE_END) {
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

/* Pieces of a cell text, as many as there are; `low` as for
 * wt_scan_find_byte. */
static size_t count_pieces(const char *low, const char *s, size_t len)
{
    struct wt_pieces pieces;
    struct wt_piece piece;
    size_t count = 0;
    wt_pieces_init(&pieces, low, s, len);
    while (wt_next_piece(&pieces, &piece))
        count++;
    return count;
}

int wt_markup_cuts(const struct wt_line *line, struct wt_cuts *cuts)
{
    cuts->cells = cuts->cell_text = cuts->row_attrs = 0;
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
        /* "!!" and "||" are the same length: the text wanted is the rest. */
        cuts->cell_text = rest_len;
        cuts->cells = count_pieces(cuts->scratch, cuts->scratch,
                                   wt_header_cell_text(rest, rest_len, cuts->scratch));
    } else {
        cuts->cell_text = rest_len;
        cuts->cells = count_pieces(line->text, rest, rest_len < WTTABLE_CELL_TEXT_KEPT
                                             ? rest_len : WTTABLE_CELL_TEXT_KEPT);
    }
    return cuts->cell_text > WTTABLE_CELL_TEXT_KEPT || cuts->cells > WTTABLE_MAX_CELLS;
}

/* ---- the nesting failure and the marks ---------------------------------- */

/* Only table start and end lines change the depth, and only they and
 * heading lines matter outside tables: all are told by a line's first
 * bytes.  So one pass looks at the start of each line alone, the LFs found
 * 64 bytes at a time (wt_lf_scan), without the whole walk. */
struct scan {
    const char *end;
    int depth;
    struct wt_marks *marks;
    int no_memory;
};

static int add_mark(struct scan *sc, const char *base, const char *start, size_t line)
{
    struct wt_marks *marks = sc->marks;
    if (!wt_grow(&marks->items, &marks->cap, marks->count + 1, sizeof *marks->items)) {
        sc->no_memory = 1;
        return 0;
    }
    marks->items[marks->count].offset = (size_t)(start - base);
    marks->items[marks->count].line = line;
    marks->count++;
    return 1;
}

/* Whether a line that starts with c may matter: whitespace and colons may
 * lead to its markup, "{", "=" and "|" begin it.  Most lines are prose. */
static inline int may_matter(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == ':' || c == '{' || c == '=' || c == '|';
}

/* The line starting at p, by the rules of the walk (classify): follows the
 * depth and notes a mark.  Returns 1 at a start beyond the limit, -1 when
 * memory ran out. */
static int scan_line(struct scan *sc, const char *base, const char *p, size_t line)
{
    const char *start = p, *end = sc->end;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
        p++;
    if (p == end)
        return 0;
    size_t colons;
    const char *after;
    /* The rules read no further than "{|" or "|}": the line's end need not
     * be known. */
    if (wt_table_start(p, end, &colons, &after)) {
        if (!wt_open_table(&sc->depth))
            return 1;
        if (sc->marks != NULL && !add_mark(sc, base, start, line))
            return -1;
    } else if (*p == '=') {
        if (sc->marks != NULL && !add_mark(sc, base, start, line))
            return -1;
    } else if (sc->depth > 0 && end - p >= 2 && wt_marker_of(p, 2) == WT_MARK_TABLE_END) {
        sc->depth--;
    }
    return 0;
}

/* One pass for both: the failing line, and the marks. */
static size_t scan_text(const char *text, size_t len, struct wt_marks *marks, int *no_memory)
{
    struct scan sc = {text + len, 0, marks, 0};
    size_t line = 1;
    int found = len > 0 ? scan_line(&sc, text, text, line) : 0;
    struct wt_lf_scan lfs;
    wt_lf_scan_init(&lfs, text, text + len);
    for (const char *lf; found == 0 && (lf = wt_lf_scan_next(&lfs)) != NULL;) {
        line++;
        if (lf + 1 < sc.end && may_matter(lf[1]))
            found = scan_line(&sc, text, lf + 1, line);
    }
    *no_memory = sc.no_memory;
    return found == 1 ? line : 0;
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
