/* The wiki's {{#expr:}}: arithmetic, comparisons and logic over numbers,
 * with the operators and precedence its documentation gives, and its
 * results written as the wiki writes them.  Bounded: an expression nested
 * deeper than WT_EXPR_MAX_DEPTH is an error, so no text can exhaust the
 * stack. */
#ifndef WT_EXPR_H
#define WT_EXPR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { WT_EXPR_MAX_DEPTH = 64 };

/* Evaluates `n` bytes of `s`.  Returns 1 with *value; 0 with *error set to
 * the wiki's message ("Division by zero." ...); an empty expression gives
 * 1 and *empty. */
int wt_expr_eval(const char *s, size_t n, double *value, int *empty, const char **error);

/* A decimal number (digits, one point, a leading "-"), the whole text. */
int wt_expr_number(const char *s, size_t n, double *value);

/* Writes a result as the wiki does: an integer without a point, else up to
 * 14 significant digits; returns the length (out holds 32 bytes). */
size_t wt_expr_format(double value, char *out);

#ifdef __cplusplus
}
#endif

#endif
