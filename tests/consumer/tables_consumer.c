/* A host built against the installed tables library. */
#include <stdio.h>
#include <string.h>

#include "wttable_tables.h"

int main(void)
{
    static const char text[] = "{|\n! A\n|-\n| [[x|b]]\n|}";
    wtt_doc *doc = wtt_new();
    if (doc == NULL || wtt_parse(doc, text, sizeof text - 1, 0) != 1 ||
        wtt_table_count(doc) != 1 || strcmp(wtt_column(doc, 0, 0), "A") != 0 ||
        strcmp(wtt_slot(doc, 0, 1, 0), "b") != 0) {
        fprintf(stderr, "unexpected tables\n");
        return 1;
    }
    wtt_free(doc);
    printf("tables consumer: %s ok\n", wtt_version());
    return 0;
}
