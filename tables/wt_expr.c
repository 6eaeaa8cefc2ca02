/* {{#expr:}} by recursive descent over the wiki's precedence levels, from
 * the lowest: or; and; = != <> < > <= >=; round; + -; * / div mod; ^; not
 * and the functions; unary + and -.  Calls the C library (its maths) only. */
#include "wt_expr.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

static const double k_pi = 3.14159265358979323846;
static const double k_e = 2.71828182845904523536;

struct expr {
    const char *p, *end;
    const char *error;
    int depth;
};

static void skip_space(struct expr *e)
{
    while (e->p < e->end && (*e->p == ' ' || *e->p == '\t' || *e->p == '\n' || *e->p == '\r'))
        e->p++;
}

static int lower(char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* Whether the word `w` (letters) comes next, not followed by a letter. */
static int take_word(struct expr *e, const char *w)
{
    skip_space(e);
    size_t n = strlen(w);
    if ((size_t)(e->end - e->p) < n)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (lower(e->p[i]) != w[i])
            return 0;
    if (e->p + n < e->end && lower(e->p[n]) >= 'a' && lower(e->p[n]) <= 'z')
        return 0;
    e->p += n;
    return 1;
}

static int take(struct expr *e, const char *op)
{
    skip_space(e);
    size_t n = strlen(op);
    if ((size_t)(e->end - e->p) < n || memcmp(e->p, op, n) != 0)
        return 0;
    e->p += n;
    return 1;
}

static double fail(struct expr *e, const char *message)
{
    if (e->error == NULL)
        e->error = message;
    return 0;
}

static double parse_or(struct expr *e);

/* Digits with at most one point, as a double: no strtod, whose locale and
 * size the library does without. */
static size_t read_number(const char *p, const char *end, double *value)
{
    double v = 0, scale = 1;
    int point = 0, digits = 0;
    const char *start = p;
    for (; p < end; p++) {
        if (*p >= '0' && *p <= '9') {
            if (point)
                scale /= 10;
            v = v * 10 + (*p - '0');
            digits++;
        } else if (*p == '.' && !point) {
            point = 1;
        } else {
            break;
        }
    }
    *value = v * scale;
    return digits > 0 ? (size_t)(p - start) : 0;
}

int wt_expr_number(const char *s, size_t n, double *value)
{
    int negative = n > 0 && s[0] == '-';
    size_t used = read_number(s + negative, s + n, value);
    if (negative)
        *value = -*value;
    return used > 0 && used + (size_t)negative == n;
}

static double parse_number(struct expr *e)
{
    skip_space(e);
    double v;
    size_t used = read_number(e->p, e->end, &v);
    if (used == 0)
        return fail(e, "Expression error: Unexpected operator.");
    e->p += used;
    return v;
}

static double parse_unary(struct expr *e)
{
    if (++e->depth > WT_EXPR_MAX_DEPTH)
        return fail(e, "Expression error: Too deeply nested.");
    double v;
    skip_space(e);
    if (e->p >= e->end) {
        v = fail(e, "Expression error: Missing operand.");
    } else if (take(e, "-")) {
        v = -parse_unary(e);
    } else if (take(e, "+")) {
        v = parse_unary(e);
    } else if (take_word(e, "not")) {
        v = parse_unary(e) == 0;
    } else if (take(e, "(")) {
        v = parse_or(e);
        if (!take(e, ")"))
            v = fail(e, "Expression error: Missing ) operator.");
    } else if (take_word(e, "abs")) {
        v = fabs(parse_unary(e));
    } else if (take_word(e, "floor")) {
        v = floor(parse_unary(e));
    } else if (take_word(e, "ceil")) {
        v = ceil(parse_unary(e));
    } else if (take_word(e, "trunc")) {
        v = trunc(parse_unary(e));
    } else if (take_word(e, "sqrt")) {
        double x = parse_unary(e);
        v = x < 0 ? fail(e, "Expression error: Invalid argument for sqrt.") : sqrt(x);
    } else if (take_word(e, "ln")) {
        double x = parse_unary(e);
        v = x <= 0 ? fail(e, "Expression error: Invalid argument for ln: <= 0.") : log(x);
    } else if (take_word(e, "exp")) {
        v = exp(parse_unary(e));
    } else if (take_word(e, "pi")) {
        v = k_pi;
    } else if (take_word(e, "e")) {
        v = k_e;
    } else {
        v = parse_number(e);
        /* "2e3": the exponent operator binds tightest. */
        if (take_word(e, "e"))
            v = v * pow(10, parse_unary(e));
    }
    e->depth--;
    return v;
}

static double parse_power(struct expr *e)
{
    double v = parse_unary(e);
    while (e->error == NULL && take(e, "^"))
        v = pow(v, parse_unary(e));
    return v;
}

static double parse_product(struct expr *e)
{
    double v = parse_power(e);
    while (e->error == NULL) {
        if (take(e, "*")) {
            v *= parse_power(e);
        } else if (take(e, "/") || take_word(e, "div")) {
            double d = parse_power(e);
            v = d == 0 ? fail(e, "Division by zero.") : v / d;
        } else if (take_word(e, "mod")) {
            double d = trunc(parse_power(e));
            double a = trunc(v);
            v = d == 0 ? fail(e, "Division by zero.") : fmod(a, d);
        } else if (take_word(e, "fmod")) {
            double d = parse_power(e);
            v = d == 0 ? fail(e, "Division by zero.") : fmod(v, d);
        } else {
            break;
        }
    }
    return v;
}

static double parse_sum(struct expr *e)
{
    double v = parse_product(e);
    while (e->error == NULL) {
        if (take(e, "+"))
            v += parse_product(e);
        else if (take(e, "-"))
            v -= parse_product(e);
        else
            break;
    }
    return v;
}

static double parse_round(struct expr *e)
{
    double v = parse_sum(e);
    while (e->error == NULL && take_word(e, "round")) {
        double digits = trunc(parse_sum(e));
        double scale = pow(10, digits);
        v = digits >= 0 ? round(v * scale) / scale : round(v / pow(10, -digits)) * pow(10, -digits);
    }
    return v;
}

static double parse_compare(struct expr *e)
{
    double v = parse_round(e);
    while (e->error == NULL) {
        if (take(e, "<=")) {
            v = v <= parse_round(e);
        } else if (take(e, ">=")) {
            v = v >= parse_round(e);
        } else if (take(e, "!=") || take(e, "<>")) {
            v = v != parse_round(e);
        } else if (take(e, "<")) {
            v = v < parse_round(e);
        } else if (take(e, ">")) {
            v = v > parse_round(e);
        } else if (take(e, "=")) {
            v = v == parse_round(e);
        } else {
            break;
        }
    }
    return v;
}

static double parse_and(struct expr *e)
{
    double v = parse_compare(e);
    while (e->error == NULL && take_word(e, "and")) {
        double w = parse_compare(e);
        v = v != 0 && w != 0;
    }
    return v;
}

static double parse_or(struct expr *e)
{
    double v = parse_and(e);
    while (e->error == NULL && take_word(e, "or")) {
        double w = parse_and(e);
        v = v != 0 || w != 0;
    }
    return v;
}

int wt_expr_eval(const char *s, size_t n, double *value, int *empty, const char **error)
{
    struct expr e = {s, s + n, NULL, 0};
    *empty = 0;
    *error = NULL;
    skip_space(&e);
    if (e.p == e.end) {
        *empty = 1;
        *value = 0;
        return 1;
    }
    double v = parse_or(&e);
    skip_space(&e);
    if (e.error == NULL && e.p != e.end)
        e.error = "Expression error: Unrecognized punctuation character.";
    if (e.error == NULL && (isnan(v) || isinf(v)))
        e.error = isnan(v) ? "NaN" : "INF";
    if (e.error != NULL) {
        *error = e.error;
        return 0;
    }
    *value = v;
    return 1;
}

/* The digits of v, a whole number below 2^63, after `out`; their count. */
static size_t put_digits(char *out, uint64_t v)
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return n;
}

size_t wt_expr_format(double value, char *out)
{
    size_t n = 0;
    if (value == 0)
        value = 0; /* no "-0" */
    if (value < 0) {
        out[n++] = '-';
        value = -value;
    }
    if (value < 1e15 && value == floor(value))
        return n + put_digits(out + n, (uint64_t)value);
    /* 14 significant digits, trailing zeros dropped, as the wiki writes a
     * float: fixed from 1e-5 to 1e15, else with an exponent. */
    int exponent = (int)floor(log10(value));
    double scaled = value / pow(10, exponent - 13);
    uint64_t mantissa = (uint64_t)llround(scaled);
    if (mantissa >= 100000000000000ULL) { /* rounding carried into a 15th digit */
        mantissa /= 10;
        exponent++;
    }
    char digits[24];
    size_t count = put_digits(digits, mantissa);
    while (count > 1 && digits[count - 1] == '0')
        count--;
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out[n++] = '0';
            out[n++] = '.';
            for (int z = -1; z > exponent; z--)
                out[n++] = '0';
            memcpy(out + n, digits, count);
            return n + count;
        }
        size_t whole = (size_t)exponent + 1;
        for (size_t i = 0; i < whole; i++)
            out[n++] = i < count ? digits[i] : '0';
        if (count > whole) {
            out[n++] = '.';
            memcpy(out + n, digits + whole, count - whole);
            n += count - whole;
        }
        return n;
    }
    out[n++] = digits[0];
    out[n++] = '.';
    if (count > 1) {
        memcpy(out + n, digits + 1, count - 1);
        n += count - 1;
    } else {
        out[n++] = '0';
    }
    out[n++] = 'E';
    out[n++] = exponent < 0 ? '-' : '+';
    return n + put_digits(out + n, (uint64_t)(exponent < 0 ? -exponent : exponent));
}
