/* How much stack one conversion needs: a thread whose stack is painted
 * with a pattern converts the worst case (64 open tables, each with a row
 * of 256 cells and a full header line), then the untouched part of the
 * stack is measured.  The same for the tables library, on that text and on
 * cells whose markup nests as deep as it is read.  Prints the figures the
 * README states. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wttable.h"
#include "wttable_tables.h"

enum { STACK_SIZE = 1 << 20, PAINT = 0xA5 };

static char *worst_case(void)
{
    size_t cap = 64 * 20000 + 4096;
    char *text = malloc(cap);
    size_t len = 0;
    for (int depth = 0; depth < 64; depth++) {
        len += (size_t)sprintf(text + len, "%.*s{| class=\"d%d\"\n|- r\n|", depth % 3, "::", depth);
        for (int c = 0; c < 255; c++)
            len += (size_t)sprintf(text + len, " c%d ||", c);
        len += (size_t)sprintf(text + len, " last\n! ");
        memset(text + len, 'h', 16000);
        len += 16000;
        len += (size_t)sprintf(text + len, " !! x\n");
    }
    text[len] = '\0';
    return text;
}

/* Cells whose markup nests past the depth the cell text is read to. */
static char *deep_cells(void)
{
    static const char *const opens[] = {"{{sort|", "[[a|", "<span>", "{{nowrap|", "[http://a "};
    static const char *const closes[] = {"}}", "]]", "</span>", "}}", "]"};
    size_t cap = 1 << 16;
    char *text = malloc(cap);
    size_t len = (size_t)sprintf(text, "{|\n");
    for (int kind = 0; kind < 6; kind++) {
        len += (size_t)sprintf(text + len, "| ");
        for (int d = 0; d < 48; d++)
            len += (size_t)sprintf(text + len, "%s", opens[kind < 5 ? kind : d % 5]);
        len += (size_t)sprintf(text + len, "x");
        for (int d = 47; d >= 0; d--)
            len += (size_t)sprintf(text + len, "%s", closes[kind < 5 ? kind : d % 5]);
        len += (size_t)sprintf(text + len, "\n|-\n");
    }
    len += (size_t)sprintf(text + len, "|}\n");
    return text;
}

static void *convert(void *text)
{
    wttable_parse_document(text);
    wttable_to_html(text);
    return NULL;
}

static int lines_seen(void *ctx, const char *lines, size_t len, size_t records, int cut)
{
    (void)lines, (void)records, (void)cut;
    *(size_t *)ctx += len;
    return 1;
}

static void *read_tables(void *text)
{
    wtt_doc *doc = wtt_new();
    size_t len = strlen(text), seen = 0;
    for (unsigned options = 0; options <= WTT_RAW_WIKITEXT; options++) {
        if (wtt_parse(doc, text, len, options | WTT_WIKITEXT) == 1) {
            wtt_html(doc, 0, &len);
            len = strlen(text);
            wtt_tables_json(doc, &seen);
        }
        wtt_json_lines(doc, text, len, options, 1 << 16, lines_seen, &seen);
    }
    wtt_free(doc);
    return NULL;
}

/* The stack a call of `work` on `text` reaches, in bytes. */
static size_t stack_used(void *(*work)(void *), char *text)
{
    char *stack = aligned_alloc(4096, STACK_SIZE);
    memset(stack, PAINT, STACK_SIZE);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, STACK_SIZE);
    pthread_t thread;
    if (pthread_create(&thread, &attr, work, text) != 0)
        exit(1);
    pthread_join(thread, NULL);
    size_t untouched = 0;
    while (untouched < STACK_SIZE && (unsigned char)stack[untouched] == PAINT)
        untouched++;
    free(stack);
    return STACK_SIZE - untouched;
}

int main(void)
{
    char *text = worst_case();
    char *deep = deep_cells();
    size_t used = stack_used(convert, text);
    printf("stack used by the worst case (64 open tables with cells): %zu bytes (%.1f KiB)\n", used,
           (double)used / 1024);
    size_t tables = stack_used(read_tables, text);
    size_t nested = stack_used(read_tables, deep);
    if (nested > tables)
        tables = nested;
    printf("stack used by the tables library (the same text, and markup nested past its depth): "
           "%zu bytes (%.1f KiB)\n", tables, (double)tables / 1024);
    free(deep);
    free(text);
    return 0;
}
