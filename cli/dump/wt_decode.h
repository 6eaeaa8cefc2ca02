/* The compressions a wiki dump comes in, each through its own library
 * (libbz2, zlib, liblzma, libzstd) behind one interface that hands out every
 * byte it decoded before a fault: a cut or damaged file keeps all that came
 * before the damage.  Streams of one compression that follow each other are
 * one input, as the command-line tools read them. */
#ifndef WT_DECODE_H
#define WT_DECODE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum wt_codec { WT_CODEC_NONE, WT_CODEC_BZIP2, WT_CODEC_GZIP, WT_CODEC_XZ, WT_CODEC_ZSTD };

/* The compression that `len` bytes of a file's start say, WT_CODEC_NONE for
 * any other content.  Needs at least 6 bytes to tell xz. */
enum wt_codec wt_codec_of(const unsigned char *head, size_t len);

/* "none", "bzip2", "gzip", "xz" or "zstd". */
const char *wt_codec_name(enum wt_codec codec);

struct wt_decoder;

/* A decoder for `codec`; NULL when memory runs out. */
struct wt_decoder *wt_decoder_new(enum wt_codec codec);
void wt_decoder_free(struct wt_decoder *d);

enum wt_decode_status {
    WT_DECODE_MORE,   /* give more input, or more room */
    WT_DECODE_END,    /* a stream ended: what follows must begin another or be the end */
    WT_DECODE_ERROR   /* the input is damaged: wt_decoder_error says how */
};

/* Decodes from in[*in_used ..] into out[*out_len .. out_cap), advancing
 * both.  At WT_DECODE_END the next call begins a new stream. */
enum wt_decode_status wt_decode(struct wt_decoder *d, const unsigned char *in, size_t in_len,
                                size_t *in_used, unsigned char *out, size_t out_cap,
                                size_t *out_len);

/* Whether the decoder is between streams (none begun, or one just ended). */
int wt_decoder_between(const struct wt_decoder *d);

const char *wt_decoder_error(const struct wt_decoder *d);

#ifdef __cplusplus
}
#endif

#endif
