/* How a line of table markup is read, over the rules of wt_markup_rules.h
 * and the scans of wt_scan.h, once for every reader: the converter's byte
 * walk (its window path decides the same from stage 1's masks, and the tests
 * hold the two together), the table model and the programs' line walk.
 *
 * A line is found and trimmed; a cell line's text (a header line's "!!"
 * turned into "||") is cut into pieces at "||"; a piece's first "|" parts
 * its attributes from its content unless a guard pair lies before it. */
#ifndef WT_MARKUP_WALK_H
#define WT_MARKUP_WALK_H

#include <stddef.h>
#include <string.h>

#include "wt_markup_rules.h"
#include "wt_scan.h"

/* ---- lines -------------------------------------------------------------- */

/* One line of a text: from its first byte up to its LF or the text's end. */
struct wt_text_line {
    const char *line_end; /* its LF, or the end of the text */
    const char *raw_end;  /* line_end, or the CR before it */
    const char *trimmed;  /* the first byte that is no whitespace, or raw_end */
    const char *stop;     /* behind the last byte that is no whitespace */
};

/* The line that starts at p; `low` as for wt_scan_find_byte. */
static inline void wt_text_line_at(const char *low, const char *p, const char *end,
                                   struct wt_text_line *ln)
{
    ln->line_end = wt_scan_find_byte(low, p, end, '\n');
    ln->raw_end = (ln->line_end > p && ln->line_end[-1] == '\r') ? ln->line_end - 1 : ln->line_end;
    ln->trimmed = wt_skip_space(p, ln->raw_end);
    ln->stop = wt_trim_end(ln->trimmed, ln->raw_end);
}

/* A table start line opens a table unless WTTABLE_MAX_DEPTH are open, where
 * the converter fails: then 0, and the depth stays. */
static inline int wt_open_table(int *depth)
{
    if (*depth == WTTABLE_MAX_DEPTH)
        return 0;
    (*depth)++;
    return 1;
}

/* ---- cell text ---------------------------------------------------------- */

/* A header line's cell text as the converter keeps it, into out (room for
 * WTTABLE_CELL_TEXT_KEPT bytes): each "!!", paired from the left, becomes
 * "||".  A unit that would pass the limit is dropped, but a single byte
 * behind a dropped pair may still take the last place.  Returns the kept
 * length; the text was cut when it is less than n. */
static inline size_t wt_header_cell_text(const char *rest, size_t n, char *out)
{
    const size_t limit = WTTABLE_CELL_TEXT_KEPT;
    size_t len = 0;
    size_t i = 0;
    while (i < n && len < limit) {
        const char *bang = wt_scan_find_byte(rest, rest + i, rest + n, '!');
        size_t run = (size_t)(bang - (rest + i));
        size_t take = run < limit - len ? run : limit - len;
        memcpy(out + len, rest + i, take);
        len += take;
        i += run;
        if (i == n || len == limit)
            break;
        if (wt_is_bang_pair(rest, i, n)) {
            if (len + 2 <= limit) {
                out[len++] = '|';
                out[len++] = '|';
            }
            i += 2;
        } else {
            out[len++] = '!';
            i += 1;
        }
    }
    return len;
}

/* The pieces of a cell text, cut at each "||": a final "||" gives no empty
 * last piece.  Each bar is looked at once.  The converter keeps
 * WTTABLE_MAX_CELLS pieces of a line; the caller stops there. */
struct wt_pieces {
    const char *low;   /* where the readable bytes before the text begin */
    const char *end;
    const char *start; /* of the next piece, or NULL when there is none */
};

struct wt_piece {
    const char *start;
    size_t len;
    size_t first_bar; /* offset of its first single "|", or len: the attribute separator */
};

/* `low` as for wt_scan_find_byte: the text itself, or where the readable
 * bytes before it begin. */
static inline void wt_pieces_init(struct wt_pieces *it, const char *low, const char *text,
                                  size_t len)
{
    it->low = low;
    it->end = text + len;
    it->start = text;
}

static inline int wt_next_piece(struct wt_pieces *it, struct wt_piece *piece)
{
    const char *start = it->start, *end = it->end, *first_bar = NULL, *p = start;
    if (start == NULL)
        return 0;
    for (;;) {
        const char *bar = wt_scan_find_byte(it->low, p, end, '|');
        if (bar + 1 < end && bar[1] == '|') {
            piece->start = start;
            piece->len = (size_t)(bar - start);
            piece->first_bar = first_bar ? (size_t)(first_bar - start) : piece->len;
            it->start = bar + 2 == end ? NULL : bar + 2;
            return 1;
        }
        if (bar < end) {
            if (first_bar == NULL)
                first_bar = bar;
            p = bar + 1;
            continue;
        }
        piece->start = start;
        piece->len = (size_t)(end - start);
        piece->first_bar = first_bar ? (size_t)(first_bar - start) : piece->len;
        it->start = NULL;
        return 1;
    }
}

/* A piece's attributes and content, both trimmed: the first "|" parts them
 * unless a "[[" or "-{" lies wholly before it (it belongs to a link or a
 * language variant, and the piece has no attributes).  Returns whether the
 * piece has that separator; `low` as for wt_scan_find_byte. */
static inline int wt_piece_parts(const char *low, const struct wt_piece *piece,
                                 const char **attrs, size_t *attrs_len, const char **content,
                                 size_t *content_len)
{
    const char *start = piece->start, *end = start + piece->len, *c = start;
    int parted = piece->first_bar < piece->len &&
                 !wt_scan_has_guard_pair(low, start, piece->first_bar);
    if (parted) {
        const char *a = wt_skip_space(start, start + piece->first_bar);
        *attrs = a;
        *attrs_len = (size_t)(wt_trim_end(a, start + piece->first_bar) - a);
        c = start + piece->first_bar + 1;
    } else {
        *attrs = start;
        *attrs_len = 0;
    }
    c = wt_skip_space(c, end);
    *content = c;
    *content_len = (size_t)(wt_trim_end(c, end) - c);
    return parted;
}

#endif
