/* A cell's value from its clean text (see wt_value.h).  A reading is
 * refused rather than guessed: a text is a value only when the whole of it
 * is one number or one date, so "4–3", "12 (2019)" and "1,5" on an English
 * page stay text. */
#include "wt_value.h"

#include <string.h>

enum months {
    MONTHS_EN, MONTHS_DE, MONTHS_FR, MONTHS_ES, MONTHS_IT, MONTHS_PT, MONTHS_NL,
    MONTHS_SV, MONTHS_PL, MONTHS_RU, MONTHS_COUNT
};

/* Month names as dates write them: Polish and Russian dates use the
 * genitive ("5 stycznia 2020"). */
static const char *const k_month_names[MONTHS_COUNT][12] = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"Januar", "Februar", "M\xc3\xa4rz", "April", "Mai", "Juni", "Juli", "August", "September",
     "Oktober", "November", "Dezember"},
    {"janvier", "f\xc3\xa9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xc3\xbbt",
     "septembre", "octobre", "novembre", "d\xc3\xa9" "cembre"},
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
     "octubre", "noviembre", "diciembre"},
    {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
     "settembre", "ottobre", "novembre", "dicembre"},
    {"janeiro", "fevereiro", "mar\xc3\xa7o", "abril", "maio", "junho", "julho", "agosto",
     "setembro", "outubro", "novembro", "dezembro"},
    {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september",
     "oktober", "november", "december"},
    {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september",
     "oktober", "november", "december"},
    {"stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia",
     "wrze\xc5\x9bnia", "pa\xc5\xba" "dziernika", "listopada", "grudnia"},
    {"\xd1\x8f\xd0\xbd\xd0\xb2\xd0\xb0\xd1\x80\xd1\x8f",
     "\xd1\x84\xd0\xb5\xd0\xb2\xd1\x80\xd0\xb0\xd0\xbb\xd1\x8f",
     "\xd0\xbc\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0",
     "\xd0\xb0\xd0\xbf\xd1\x80\xd0\xb5\xd0\xbb\xd1\x8f", "\xd0\xbc\xd0\xb0\xd1\x8f",
     "\xd0\xb8\xd1\x8e\xd0\xbd\xd1\x8f", "\xd0\xb8\xd1\x8e\xd0\xbb\xd1\x8f",
     "\xd0\xb0\xd0\xb2\xd0\xb3\xd1\x83\xd1\x81\xd1\x82\xd0\xb0",
     "\xd1\x81\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8f\xd0\xb1\xd1\x80\xd1\x8f",
     "\xd0\xbe\xd0\xba\xd1\x82\xd1\x8f\xd0\xb1\xd1\x80\xd1\x8f",
     "\xd0\xbd\xd0\xbe\xd1\x8f\xd0\xb1\xd1\x80\xd1\x8f",
     "\xd0\xb4\xd0\xb5\xd0\xba\xd0\xb0\xd0\xb1\xd1\x80\xd1\x8f"},
};

struct lang_rule {
    char code[8];
    unsigned char months;
};

/* Languages that write a decimal comma, sorted by code; the others write a
 * decimal point, as English does. */
static const struct lang_rule k_comma_langs[] = {
    {"af", MONTHS_EN}, {"als", MONTHS_EN}, {"an", MONTHS_EN},
    {"ast", MONTHS_EN}, {"az", MONTHS_EN}, {"ba", MONTHS_EN},
    {"bar", MONTHS_EN}, {"be", MONTHS_EN}, {"bg", MONTHS_EN},
    {"br", MONTHS_EN}, {"bs", MONTHS_EN}, {"ca", MONTHS_EN},
    {"co", MONTHS_EN}, {"cs", MONTHS_EN}, {"cv", MONTHS_EN},
    {"da", MONTHS_EN}, {"de", MONTHS_DE}, {"dsb", MONTHS_EN},
    {"el", MONTHS_EN}, {"eo", MONTHS_EN}, {"es", MONTHS_ES},
    {"et", MONTHS_EN}, {"eu", MONTHS_EN}, {"fi", MONTHS_EN},
    {"fo", MONTHS_EN}, {"fr", MONTHS_FR}, {"frr", MONTHS_EN},
    {"fur", MONTHS_EN}, {"fy", MONTHS_EN}, {"gl", MONTHS_EN},
    {"hr", MONTHS_EN}, {"hsb", MONTHS_EN}, {"hu", MONTHS_EN},
    {"hy", MONTHS_EN}, {"id", MONTHS_EN}, {"is", MONTHS_EN},
    {"it", MONTHS_IT}, {"ka", MONTHS_EN}, {"kk", MONTHS_EN},
    {"ky", MONTHS_EN}, {"lb", MONTHS_EN}, {"li", MONTHS_EN},
    {"lmo", MONTHS_EN}, {"lt", MONTHS_EN}, {"lv", MONTHS_EN},
    {"mk", MONTHS_EN}, {"nap", MONTHS_EN}, {"nb", MONTHS_EN},
    {"nds", MONTHS_EN}, {"nl", MONTHS_NL}, {"nn", MONTHS_EN},
    {"no", MONTHS_EN}, {"oc", MONTHS_EN}, {"os", MONTHS_EN},
    {"pl", MONTHS_PL}, {"pms", MONTHS_EN}, {"pt", MONTHS_PT},
    {"qu", MONTHS_EN}, {"rm", MONTHS_EN}, {"ro", MONTHS_EN},
    {"ru", MONTHS_RU}, {"sah", MONTHS_EN}, {"sc", MONTHS_EN},
    {"scn", MONTHS_EN}, {"se", MONTHS_EN}, {"sk", MONTHS_EN},
    {"sl", MONTHS_EN}, {"sq", MONTHS_EN}, {"sr", MONTHS_EN},
    {"stq", MONTHS_EN}, {"sv", MONTHS_SV}, {"szl", MONTHS_EN},
    {"tg", MONTHS_EN}, {"tr", MONTHS_EN}, {"tt", MONTHS_EN},
    {"uk", MONTHS_EN}, {"uz", MONTHS_EN}, {"vec", MONTHS_EN},
    {"vi", MONTHS_EN}, {"wa", MONTHS_EN},
};

/* Languages of a decimal point that are known here, for the return value. */
static const char k_point_langs[][8] = {"ar", "en", "fa", "he", "hi", "ja", "ko", "ms", "simple",
                                        "th", "zh"};

void wt_lang_english(struct wt_lang *lang)
{
    lang->decimal = '.';
    lang->months = MONTHS_EN;
}

int wt_lang_of(const char *code, size_t len, struct wt_lang *lang)
{
    wt_lang_english(lang);
    char c[8];
    size_t n = 0;
    while (n < len && n < sizeof c - 1 && code[n] != '-' && code[n] != '_') {
        char ch = code[n];
        c[n++] = ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch;
    }
    c[n] = '\0';
    if (n == 0 || (n < len && code[n] != '-' && code[n] != '_'))
        return 0;
    for (size_t i = 0; i < sizeof k_comma_langs / sizeof k_comma_langs[0]; i++)
        if (strcmp(c, k_comma_langs[i].code) == 0) {
            lang->decimal = ',';
            lang->months = k_comma_langs[i].months;
            return 1;
        }
    for (size_t i = 0; i < sizeof k_point_langs / sizeof k_point_langs[0]; i++)
        if (strcmp(c, k_point_langs[i]) == 0)
            return 1;
    return 0;
}

/* ---- bytes ---------------------------------------------------------------- */

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static int is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static int starts(const char *s, size_t i, size_t n, const char *lit)
{
    size_t k = strlen(lit);
    return n - i >= k && memcmp(s + i, lit, k) == 0;
}

/* The length of a space at s[i]: a space, a no-break space, a thin or a
 * narrow no-break space (the group separators of many languages); else 0. */
static size_t space_at(const char *s, size_t i, size_t n)
{
    if (i >= n)
        return 0;
    unsigned char c = (unsigned char)s[i];
    if (c == ' ')
        return 1;
    if (c == 0xc2)
        return i + 1 < n && (unsigned char)s[i + 1] == 0xa0 ? 2 : 0;
    if (c == 0xe2 && i + 2 < n && (unsigned char)s[i + 1] == 0x80)
        return (unsigned char)s[i + 2] == 0x89 || (unsigned char)s[i + 2] == 0xaf ? 3 : 0;
    return 0;
}

static size_t skip_spaces(const char *s, size_t i, size_t n)
{
    for (size_t k; (k = space_at(s, i, n)) != 0;)
        i += k;
    return i;
}

/* A minus: "-", "−" (U+2212) or the "–" (U+2013) many tables write for it,
 * when a digit, a point or a currency follows. */
static size_t minus_at(const char *s, size_t i, size_t n)
{
    if (i >= n)
        return 0;
    if (s[i] == '-')
        return 1;
    if ((unsigned char)s[i] != 0xe2)
        return 0;
    return starts(s, i, n, "\xe2\x88\x92") || starts(s, i, n, "\xe2\x80\x93") ? 3 : 0;
}

struct word {
    const char *text;
    unsigned char len;
};
#define WORD(s) {s, sizeof(s) - 1}

static const struct word k_currencies[] = {
    WORD("US$"), WORD("A$"), WORD("AU$"), WORD("C$"), WORD("CA$"), WORD("NZ$"), WORD("HK$"),
    WORD("S$"), WORD("R$"), WORD("Mex$"), WORD("NT$"), WORD("$"), WORD("\xe2\x82\xac"),
    WORD("\xc2\xa3"), WORD("\xc2\xa5"), WORD("\xe2\x82\xb9"), WORD("\xe2\x82\xa9"),
    WORD("\xe2\x82\xbd"), WORD("\xe2\x82\xba"), WORD("\xe2\x82\xb1"), WORD("\xe2\x82\xaa"),
    WORD("\xe2\x82\xab"), WORD("\xe0\xb8\xbf"), WORD("\xe2\x82\xb4"), WORD("Rs."), WORD("Rs"),
    WORD("CHF"), WORD("\xe2\x82\xa6")};

/* The first word of `words` that s[i] begins with; its length, or 0. */
static size_t word_at(const struct word *words, size_t count, const char *s, size_t i, size_t n)
{
    for (size_t k = 0; k < count; k++)
        if (words[k].text[0] == s[i] && n - i >= words[k].len &&
            memcmp(s + i, words[k].text, words[k].len) == 0)
            return words[k].len;
    return 0;
}

static size_t currency_at(const char *s, size_t i, size_t n)
{
    if (i >= n)
        return 0;
    switch ((unsigned char)s[i]) {
    case '$': case 'A': case 'C': case 'H': case 'M': case 'N': case 'R': case 'S': case 'U':
    case 0xc2: case 0xe0: case 0xe2:
        break;
    default: /* figures and most letters: no currency begins so */
        return 0;
    }
    return word_at(k_currencies, sizeof k_currencies / sizeof k_currencies[0], s, i, n);
}

/* ---- months --------------------------------------------------------------- */

static int same_folded(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        if (x != y)
            return 0;
    }
    return 1;
}

/* The month (1 to 12) a word names in English (full, three letters, with or
 * without a point, "Sept") or in the language's own names; else 0. */
static int month_named(const struct wt_lang *lang, const char *w, size_t n)
{
    if (n > 0 && w[n - 1] == '.')
        n--;
    if (n < 3)
        return 0;
    char first = (char)(w[0] | 0x20);
    for (int m = 0; m < 12; m++) {
        const char *en = k_month_names[MONTHS_EN][m];
        if ((en[0] | 0x20) != first)
            continue;
        size_t full = strlen(en);
        if ((n == full || n == 3 || (n == 4 && m == 8)) && same_folded(w, en, n))
            return m + 1;
    }
    if (lang->months != MONTHS_EN)
        for (int m = 0; m < 12; m++) {
            const char *name = k_month_names[lang->months][m];
            if ((name[0] | 0x20) == first && strlen(name) == n && same_folded(w, name, n))
                return m + 1;
        }
    if (lang->months == MONTHS_DE && n == 7 && same_folded(w, "J\xc3\xa4nner", 7))
        return 1;
    return 0;
}

/* ---- dates ---------------------------------------------------------------- */

static int days_in(int year, int month)
{
    static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2)
        return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    return days[month - 1];
}

static int digits_value(const char *s, size_t n, size_t lo, size_t hi, int *value)
{
    if (n < lo || n > hi)
        return 0;
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_digit(s[i]))
            return 0;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return 1;
}

static enum wt_value_kind put_date(struct wt_value *v, int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 0 || month > 12 || (day != 0 && month == 0) ||
        day < 0 || (day > 0 && day > days_in(year, month)))
        return WT_VALUE_NONE;
    char *p = v->text;
    p[0] = (char)('0' + year / 1000);
    p[1] = (char)('0' + year / 100 % 10);
    p[2] = (char)('0' + year / 10 % 10);
    p[3] = (char)('0' + year % 10);
    v->len = 4;
    if (month > 0) {
        p[4] = '-';
        p[5] = (char)('0' + month / 10);
        p[6] = (char)('0' + month % 10);
        v->len = 7;
    }
    if (day > 0) {
        p[7] = '-';
        p[8] = (char)('0' + day / 10);
        p[9] = (char)('0' + day % 10);
        v->len = 10;
    }
    v->text[v->len] = '\0';
    v->unit_len = 0;
    v->unit[0] = '\0';
    return v->kind = WT_VALUE_DATE;
}

/* "2020-05-17" or "2020-05". */
static int iso_date(const char *s, size_t n, int *y, int *m, int *d)
{
    *d = 0;
    if (n != 7 && n != 10)
        return 0;
    if (!digits_value(s, 4, 4, 4, y) || s[4] != '-' || !digits_value(s + 5, 2, 2, 2, m) ||
        *m < 1)
        return 0;
    return n == 7 || (s[7] == '-' && digits_value(s + 8, 2, 2, 2, d) && *d >= 1);
}

/* A day as dates write it: "5", "05", "5th", "1er", "5." or "1º". */
static int day_word(const char *w, size_t n, int *day)
{
    size_t k = 0;
    while (k < n && k < 2 && is_digit(w[k]))
        k++;
    if (k == 0 || !digits_value(w, k, 1, 2, day) || *day < 1 || *day > 31)
        return 0;
    const char *rest = w + k;
    size_t r = n - k;
    return r == 0 || (r == 1 && rest[0] == '.') ||
           (r == 2 && (same_folded(rest, "st", 2) || same_folded(rest, "nd", 2) ||
                       same_folded(rest, "rd", 2) || same_folded(rest, "th", 2) ||
                       memcmp(rest, "er", 2) == 0 || memcmp(rest, "\xc2\xba", 2) == 0 ||
                       memcmp(rest, "\xc2\xb0", 2) == 0));
}

static int year_word(const char *w, size_t n, int *year)
{
    return digits_value(w, n, 4, 4, year) && *year >= 1000;
}

/* Words that join a date's parts: "5 de enero de 2020", "the 5th of May". */
static int joining_word(const char *w, size_t n)
{
    return (n == 2 && (memcmp(w, "de", 2) == 0 || memcmp(w, "of", 2) == 0)) ||
           (n == 3 && memcmp(w, "del", 3) == 0) || (n == 3 && memcmp(w, "the", 3) == 0);
}

static enum wt_value_kind read_word_date(const struct wt_lang *lang, const char *s, size_t n,
                                         struct wt_value *v)
{
    const char *w[4];
    size_t wl[4], count = 0;
    for (size_t i = 0; i < n;) {
        size_t k;
        if (s[i] == ',' || (k = space_at(s, i, n)) != 0) {
            i += s[i] == ',' ? 1 : k;
            continue;
        }
        size_t start = i;
        while (i < n && s[i] != ',' && space_at(s, i, n) == 0)
            i++;
        if (joining_word(s + start, i - start))
            continue;
        if (count == 4)
            return WT_VALUE_NONE;
        w[count] = s + start;
        wl[count++] = i - start;
    }
    int year, month, day;
    if (count == 3 && day_word(w[0], wl[0], &day) && (month = month_named(lang, w[1], wl[1])) &&
        year_word(w[2], wl[2], &year))
        return put_date(v, year, month, day);
    if (count == 3 && (month = month_named(lang, w[0], wl[0])) && day_word(w[1], wl[1], &day) &&
        year_word(w[2], wl[2], &year))
        return put_date(v, year, month, day);
    if (count == 2 && (month = month_named(lang, w[0], wl[0])) && year_word(w[1], wl[1], &year))
        return put_date(v, year, month, 0);
    return WT_VALUE_NONE;
}

/* "17.05.2020", as languages of a decimal comma write dates. */
static enum wt_value_kind read_dotted_date(const char *s, size_t n, struct wt_value *v)
{
    size_t a = 0;
    while (a < n && is_digit(s[a]))
        a++;
    if (a == 0 || a > 2 || a >= n || s[a] != '.')
        return WT_VALUE_NONE;
    size_t b = a + 1;
    while (b < n && is_digit(s[b]))
        b++;
    int day, month, year;
    if (b - a - 1 < 1 || b - a - 1 > 2 || b >= n || s[b] != '.' ||
        !digits_value(s, a, 1, 2, &day) || !digits_value(s + a + 1, b - a - 1, 1, 2, &month) ||
        !year_word(s + b + 1, n - b - 1, &year) || month < 1 || day < 1)
        return WT_VALUE_NONE;
    return put_date(v, year, month, day);
}

/* "2020年5月17日", as Chinese and Japanese write dates. */
static enum wt_value_kind read_cjk_date(const char *s, size_t n, struct wt_value *v)
{
    static const char k_year[] = "\xe5\xb9\xb4", k_month[] = "\xe6\x9c\x88",
                      k_day[] = "\xe6\x97\xa5";
    int year, month, day = 0;
    if (n < 4 + 3 + 1 + 3 || !year_word(s, 4, &year) || !starts(s, 4, n, k_year))
        return WT_VALUE_NONE;
    size_t i = 7, k = i;
    while (k < n && is_digit(s[k]))
        k++;
    if (!digits_value(s + i, k - i, 1, 2, &month) || month < 1 || !starts(s, k, n, k_month))
        return WT_VALUE_NONE;
    i = k + 3;
    if (i < n) {
        k = i;
        while (k < n && is_digit(s[k]))
            k++;
        if (!digits_value(s + i, k - i, 1, 2, &day) || day < 1 || k + 3 != n ||
            !starts(s, k, n, k_day))
            return WT_VALUE_NONE;
    }
    return put_date(v, year, month, day);
}

/* Whether a text has a letter: a month's name. */
static int has_letter(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x80 || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
            return 1;
    }
    return 0;
}

static enum wt_value_kind read_date(const struct wt_lang *lang, const char *s, size_t n,
                                    struct wt_value *v)
{
    int y, m, d;
    if (n > 0 && is_digit(s[0])) {
        if (iso_date(s, n, &y, &m, &d))
            return put_date(v, y, m, d);
        if (lang->decimal == ',' && read_dotted_date(s, n, v))
            return WT_VALUE_DATE;
        if (read_cjk_date(s, n, v))
            return WT_VALUE_DATE;
    }
    /* Worded dates are short and hold a month name: a word of letters. */
    if (n < 6 || n > 40 || (is_digit(s[0]) && !has_letter(s, n)))
        return WT_VALUE_NONE;
    return read_word_date(lang, s, n, v);
}

/* ---- numbers -------------------------------------------------------------- */

struct number {
    char digits[32]; /* as written, the point left out */
    size_t count, point; /* point: digits before the decimal separator */
    int negative;
};

/* The digits of a number from s[i]: groups of three after a separator (the
 * same one throughout), then the decimal separator and its digits.
 * Returns the index after it, or 0 when there is no number. */
static size_t read_digits(const struct wt_lang *lang, const char *s, size_t i, size_t n,
                          struct number *num)
{
    char group = lang->decimal == ',' ? '.' : ',';
    size_t start = i;
    num->count = 0;
    while (i < n && is_digit(s[i])) {
        if (num->count == sizeof num->digits)
            return 0;
        num->digits[num->count++] = s[i++];
    }
    size_t lead = i - start;
    /* A separator: the language's group byte or a space; -1 until seen. */
    int sep = -1;
    while (lead > 0 && lead <= 3 && i < n) {
        size_t k = s[i] == group ? 1 : space_at(s, i, n);
        int this_sep = s[i] == group ? 1 : k > 0 ? (int)k + 1 : 0;
        if (k == 0 || (sep != -1 && this_sep != sep))
            break;
        size_t g = i + k;
        if (n - g < 3 || !is_digit(s[g]) || !is_digit(s[g + 1]) || !is_digit(s[g + 2]) ||
            (g + 3 < n && is_digit(s[g + 3])))
            break;
        if (num->count + 3 > sizeof num->digits)
            return 0;
        memcpy(num->digits + num->count, s + g, 3);
        num->count += 3;
        sep = this_sep;
        i = g + 3;
    }
    /* "1234,567" (a group after four digits) or "1,23" is no number on an
     * English page.  Where a comma is the decimal separator, a point that
     * is not before a group of three ("6.7", "10.25") can only be a decimal
     * point: many such pages write one. */
    char decimal = lang->decimal;
    if (i + 1 < n && s[i] == group && is_digit(s[i + 1])) {
        size_t k = i + 1;
        while (k < n && is_digit(s[k]))
            k++;
        if (decimal != ',' || sep != -1 || k - i - 1 == 3 || (k < n && (s[k] == ',' || s[k] == '.')))
            return 0;
        decimal = '.';
    }
    num->point = num->count;
    if (i + 1 < n && s[i] == decimal && is_digit(s[i + 1])) {
        for (i++; i < n && is_digit(s[i]); i++) {
            if (num->count == sizeof num->digits)
                return 0;
            num->digits[num->count++] = s[i];
        }
    }
    return num->count > 0 ? i : 0;
}

/* A number whose groups are marked by what the language writes for the
 * decimal separator, written two times or more ("1.048.576" on an English
 * page, "2,988,824" on a French one): no decimal separator is written twice,
 * so it is a group mark there; the other mark may then give the decimal
 * part.  Returns the index after it, or 0. */
static size_t read_groups_of(char mark, const char *s, size_t i, size_t n, struct number *num)
{
    num->count = 0;
    while (i < n && is_digit(s[i]) && num->count < 3)
        num->digits[num->count++] = s[i++];
    size_t groups = 0;
    while (i + 3 < n && s[i] == mark && is_digit(s[i + 1]) && is_digit(s[i + 2]) &&
           is_digit(s[i + 3]) && num->count + 3 <= sizeof num->digits) {
        memcpy(num->digits + num->count, s + i + 1, 3);
        num->count += 3;
        groups++;
        i += 4;
    }
    if (num->count == 0 || groups < 2 || (i < n && (is_digit(s[i]) || s[i] == mark)))
        return 0;
    num->point = num->count;
    char other = mark == ',' ? '.' : ',';
    if (i + 1 < n && s[i] == other && is_digit(s[i + 1]))
        for (i++; i < n && is_digit(s[i]) && num->count < sizeof num->digits; i++)
            num->digits[num->count++] = s[i];
    return i < n && is_digit(s[i]) ? 0 : i;
}

/* Words that multiply: "1.2 billion", "3,5 Mio." */
static const struct {
    struct word word;
    unsigned char zeros;
} k_scales[] = {
    {WORD("thousand"), 3},   {WORD("million"), 6},    {WORD("millions"), 6},
    {WORD("billion"), 9},    {WORD("trillion"), 12},  {WORD("Mio."), 6},
    {WORD("Mrd."), 9},       {WORD("Millionen"), 6},  {WORD("Milliarden"), 9},
    {WORD("Million"), 6},    {WORD("Milliarde"), 9},  {WORD("milliard"), 9},
    {WORD("milliards"), 9},  {WORD("millones"), 6},   {WORD("milioni"), 6},
    {WORD("miliardi"), 9},   {WORD("mil millones"), 9}};

static size_t scale_at(const char *s, size_t i, size_t n, unsigned *zeros)
{
    if (i >= n || (s[i] != 'm' && s[i] != 'M' && s[i] != 'b' && s[i] != 't'))
        return 0;
    for (size_t k = 0; k < sizeof k_scales / sizeof k_scales[0]; k++) {
        const struct word *w = &k_scales[k].word;
        if (w->text[0] == s[i] && n - i >= w->len && memcmp(s + i, w->text, w->len) == 0 &&
            (i + w->len == n || space_at(s, i + w->len, n) != 0)) {
            *zeros = k_scales[k].zeros;
            return w->len;
        }
    }
    return 0;
}

/* The number as JSON writes it: no leading zeros, "." for the point. */
static int put_number(struct wt_value *v, const struct number *num, unsigned zeros)
{
    char d[64];
    size_t count = num->count, point = num->point + zeros;
    memcpy(d, num->digits, count);
    while (count < point)
        d[count++] = '0';
    size_t first = 0;
    while (first + 1 < point && d[first] == '0')
        first++;
    size_t frac_end = count;
    if (zeros > 0) /* "1.50 million": the point moved, the zeros mean nothing now */
        while (frac_end > point && d[frac_end - 1] == '0')
            frac_end--;
    size_t len = (num->negative ? 1 : 0) + (point == 0 ? 1 : point - first) +
                 (frac_end > point ? 1 + frac_end - point : 0);
    if (len >= sizeof v->text)
        return 0;
    char *p = v->text;
    if (num->negative)
        *p++ = '-';
    if (point == 0)
        *p++ = '0';
    memcpy(p, d + first, point - first);
    p += point - first;
    if (frac_end > point) {
        *p++ = '.';
        memcpy(p, d + point, frac_end - point);
        p += frac_end - point;
    }
    *p = '\0';
    v->len = (size_t)(p - v->text);
    return 1;
}

/* Marks after a value that point at a note: "1,234*", "56†". */
static size_t trailing_marks(const char *s, size_t n)
{
    for (;;) {
        if (n > 0 && (s[n - 1] == '*' || s[n - 1] == '#' || s[n - 1] == '^' || s[n - 1] == ' '))
            n--;
        else if (n >= 3 && (memcmp(s + n - 3, "\xe2\x80\xa0", 3) == 0 ||
                            memcmp(s + n - 3, "\xe2\x80\xa1", 3) == 0))
            n -= 3;
        else if (n >= 2 && (memcmp(s + n - 2, "\xc2\xa7", 2) == 0 ||
                            memcmp(s + n - 2, "\xc2\xa0", 2) == 0))
            n -= 2;
        else
            return n;
    }
}

/* Whether what follows a number is its unit: a few short words ("km",
 * "km/h", "m²", "%", "people"), no figures but at the end of a unit's name
 * ("km2"), no punctuation that starts another thing. */
static int unit_word(const struct wt_lang *lang, const char *s, size_t n)
{
    if (n == 0 || n >= WT_UNIT_MAX)
        return 0;
    if (is_digit(s[0]) || minus_at(s, 0, n) || s[0] == '+' || s[0] == '/' || s[0] == '.' ||
        s[0] == '\'' || s[0] == '"')
        return 0;
    size_t spaces = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        /* "km2", "CO2", "m3": a 2 or 3 that ends a unit's name; "1e5" and
         * "0x1F" are no number and a unit. */
        if (is_digit(c) && !((c == '2' || c == '3') && i > 0 && is_ascii_letter(s[i - 1]) &&
                             (i + 1 == n || s[i + 1] == ' ' || s[i + 1] == '/')))
            return 0;
        if (strchr(",;:()[]{}=<>|\n\"", c) != NULL && c != '\0')
            return 0;
        if (starts(s, i, n, "\xe2\x80\x93") || starts(s, i, n, "\xe2\x80\x94"))
            return 0;
        if (c == ' ' && ++spaces > 2)
            return 0;
    }
    /* "5 January" is a date without its year, not five Januaries. */
    size_t first = 0;
    while (first < n && s[first] != ' ')
        first++;
    return month_named(lang, s, first) == 0;
}

static enum wt_value_kind read_number(const struct wt_lang *lang, const char *s, size_t n,
                                      struct wt_value *v)
{
    size_t i = 0, k;
    if (s[0] == '~')
        i = 1;
    else if (s[0] == 'c' && (starts(s, 0, n, "c. ") || starts(s, 0, n, "ca. ")))
        i = s[1] == '.' ? 3 : 4;
    else if (starts(s, 0, n, "\xe2\x89\x88")) /* ≈ */
        i = 3;
    i = skip_spaces(s, i, n);
    struct number num;
    num.negative = 0;
    if ((k = minus_at(s, i, n)) != 0) {
        num.negative = 1;
        i += k;
    } else if (i < n && s[i] == '+') {
        i++;
    }
    size_t cur_at = i, cur = currency_at(s, i, n);
    i = skip_spaces(s, i + cur, n);
    if (cur > 0 && !num.negative && (k = minus_at(s, i, n)) != 0) {
        num.negative = 1;
        i += k;
    }
    size_t end = 0;
    if (i < n && is_digit(s[i]))
        end = read_groups_of(lang->decimal, s, i, n, &num);
    if (end == 0 &&
        i < n && (is_digit(s[i]) || (i + 1 < n && s[i] == lang->decimal && is_digit(s[i + 1]))))
        end = read_digits(lang, s, i, n, &num);
    if (end == 0)
        return WT_VALUE_NONE;
    i = end;
    size_t tail = trailing_marks(s, n);
    if (tail < i)
        tail = i;
    /* An ordinal or a number closed by a point: "1st", "5.". */
    if (num.point == num.count &&
        ((tail - i == 2 && (same_folded(s + i, "st", 2) || same_folded(s + i, "nd", 2) ||
                            same_folded(s + i, "rd", 2) || same_folded(s + i, "th", 2))) ||
         (tail - i == 1 && s[i] == '.')))
        i = tail;
    unsigned zeros = 0;
    size_t j = skip_spaces(s, i, tail);
    size_t scale = scale_at(s, j, tail, &zeros);
    i = scale > 0 ? skip_spaces(s, j + scale, tail) : j;
    const char *rest = s + i;
    size_t rest_len = tail - i;
    if (rest_len > 0 && !unit_word(lang, rest, rest_len))
        return WT_VALUE_NONE;
    if (cur + (cur && rest_len ? 1 : 0) + rest_len >= WT_UNIT_MAX)
        return WT_VALUE_NONE;
    if (!put_number(v, &num, zeros))
        return WT_VALUE_NONE;
    char *u = v->unit;
    memcpy(u, s + cur_at, cur);
    u += cur;
    if (cur > 0 && rest_len > 0)
        *u++ = ' ';
    memcpy(u, rest, rest_len);
    u += rest_len;
    *u = '\0';
    v->unit_len = (size_t)(u - v->unit);
    return v->kind = WT_VALUE_NUMBER;
}

/* Whether a text that begins with a letter may still be a value: a date
 * that begins with its month, a currency written in letters ("US$ 5",
 * "CHF 20"), "c. 1,200".  Most texts that begin with a letter are words
 * and are done here. */
static int may_start_value(const struct wt_lang *lang, const char *s, size_t n)
{
    if (!is_ascii_letter(s[0]))
        return 1;
    if (currency_at(s, 0, n) != 0 || starts(s, 0, n, "c. ") || starts(s, 0, n, "ca. "))
        return 1;
    size_t w = 0;
    while (w < n && is_ascii_letter(s[w]))
        w++;
    if (w < n && (unsigned char)s[w] >= 0x80) /* "März", "février" */
        while (w < n && s[w] != ' ' && s[w] != ',')
            w++;
    if (w < n && s[w] == '.')
        w++;
    return month_named(lang, s, w) != 0;
}

enum wt_value_kind wt_value_read(const struct wt_lang *lang, const char *text, size_t len,
                                 struct wt_value *v)
{
    v->kind = WT_VALUE_NONE;
    v->len = v->unit_len = 0;
    v->text[0] = v->unit[0] = '\0';
    /* Values are short: a long text is prose, whatever it begins with. */
    if (len == 0 || len > 64)
        return WT_VALUE_NONE;
    /* Most texts hold no figure: they are done here.  A value is one line. */
    size_t d = 0;
    while (d < len && !is_digit(text[d]))
        d++;
    if (d == len || memchr(text, '\n', len) != NULL || !may_start_value(lang, text, len))
        return WT_VALUE_NONE;
    if (read_date(lang, text, len, v) == WT_VALUE_DATE)
        return WT_VALUE_DATE;
    return read_number(lang, text, len, v);
}

enum wt_value_kind wt_value_of_sort(const char *key, size_t len, struct wt_value *v)
{
    v->kind = WT_VALUE_NONE;
    v->len = v->unit_len = 0;
    v->text[0] = v->unit[0] = '\0';
    while (len > 0 && key[len - 1] == ' ')
        len--;
    while (len > 0 && key[0] == ' ')
        key++, len--;
    if (len == 0 || len > 64)
        return WT_VALUE_NONE;
    /* A plain number: "-12.5", "000123". */
    size_t i = key[0] == '-' || key[0] == '+' ? 1 : 0;
    struct number num = {{0}, 0, 0, key[0] == '-'};
    int point = 0, plain = i < len;
    for (; i < len && plain; i++) {
        if (is_digit(key[i]) && num.count < sizeof num.digits)
            num.digits[num.count++] = key[i];
        else if (key[i] == '.' && !point)
            point = 1, num.point = num.count;
        else
            plain = 0;
    }
    if (plain && num.count > 0) {
        if (!point)
            num.point = num.count;
        return put_number(v, &num, 0) ? (v->kind = WT_VALUE_NUMBER) : WT_VALUE_NONE;
    }
    /* An ISO date, also behind the zeros of a sorting template's key
     * ("000000002020-05-17-0000"). */
    size_t z = 0;
    while (z + 10 <= len && key[z] == '0' && is_digit(key[z + 4]))
        z++;
    int y, m, d;
    const char *at = key + z;
    size_t rest = len - z;
    if (rest > 10 && at[10] == '-')
        rest = 10;
    if (iso_date(at, rest, &y, &m, &d))
        return put_date(v, y, m, d);
    struct wt_lang english;
    wt_lang_english(&english);
    return read_word_date(&english, key, len, v);
}

int wt_value_missing(const char *s, size_t n)
{
    static const struct word k_missing[] = {
        WORD("-"), WORD("\xe2\x80\x93"), WORD("\xe2\x80\x94"), WORD("\xe2\x88\x92"), WORD("?"),
        WORD("??"), WORD("???"), WORD("N/A"), WORD("n/a"), WORD("N/a"), WORD("NA"), WORD("n.a."),
        WORD("TBA"), WORD("TBD"), WORD("tba"), WORD("tbd"), WORD("..."), WORD("\xe2\x80\xa6"),
        WORD("--"), WORD("\xe2\x80\x94\xe2\x80\x94")};
    if (n == 0 || n > 6)
        return 0;
    switch (s[0]) {
    case '-': case '?': case 'N': case 'n': case '.': case 'T': case 't': case '\xe2':
        break;
    default:
        return 0;
    }
    for (size_t k = 0; k < sizeof k_missing / sizeof k_missing[0]; k++)
        if (k_missing[k].len == n && k_missing[k].text[0] == s[0] &&
            memcmp(s, k_missing[k].text, n) == 0)
            return 1;
    return 0;
}
