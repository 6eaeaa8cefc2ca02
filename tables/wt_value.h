/* A cell's value: the number or the date its text writes, as the page's
 * language writes them, read into a form a data frame takes (a JSON number,
 * an ISO date).  Reads clean cell text (wt_cell_text's), allocates nothing
 * and calls nothing of the rest of the library. */
#ifndef WT_VALUE_H
#define WT_VALUE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a language writes numbers and dates. */
struct wt_lang {
    char decimal;   /* '.' or ',' */
    unsigned char months; /* which month names besides English (enum in wt_value.c) */
};

/* The conventions of a language code ("de", "pt-BR", "zh_Hans"); English
 * ones, and 0, for a code not known here. */
int wt_lang_of(const char *code, size_t len, struct wt_lang *lang);
void wt_lang_english(struct wt_lang *lang);

enum wt_value_kind { WT_VALUE_NONE, WT_VALUE_NUMBER, WT_VALUE_DATE };

enum { WT_VALUE_MAX = 48, WT_UNIT_MAX = 32 };

struct wt_value {
    enum wt_value_kind kind;
    char text[WT_VALUE_MAX]; /* a JSON number, or "YYYY[-MM[-DD]]" */
    size_t len;
    char unit[WT_UNIT_MAX];  /* "" when there is none */
    size_t unit_len;
};

/* The value `text` writes, whole: a number (sign, currency, groups, decimal
 * separator, percent or unit after it) or a date.  Returns the kind. */
enum wt_value_kind wt_value_read(const struct wt_lang *lang, const char *text, size_t len,
                                 struct wt_value *v);

/* A sort key's value: a plain number or an ISO date, as machines write
 * them, or a date in English. */
enum wt_value_kind wt_value_of_sort(const char *key, size_t len, struct wt_value *v);

/* Whether a text only says that the value is missing ("—", "N/A", "?"...). */
int wt_value_missing(const char *text, size_t len);

#ifdef __cplusplus
}
#endif

#endif
