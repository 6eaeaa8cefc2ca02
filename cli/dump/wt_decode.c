/* The decoders of bzip2, gzip, xz and zstd behind one interface
 * (wt_decode.h).  Calls libbz2, zlib, liblzma and libzstd only. */
#include "wt_decode.h"

#include <bzlib.h>
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

struct wt_decoder {
    enum wt_codec codec;
    int in_stream; /* a stream is begun and not ended */
    bz_stream bz;
    z_stream gz;
    int gz_ready;  /* inflateInit2 done: later members only reset it */
    lzma_stream xz;
    ZSTD_DStream *zs;
    char error[160];
};

enum wt_codec wt_codec_of(const unsigned char *head, size_t len)
{
    if (len >= 4 && head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' &&
        head[3] <= '9')
        return WT_CODEC_BZIP2;
    if (len >= 2 && head[0] == 0x1F && head[1] == 0x8B)
        return WT_CODEC_GZIP;
    if (len >= 6 && memcmp(head, "\xFD" "7zXZ\0", 6) == 0)
        return WT_CODEC_XZ;
    if (len >= 4 && memcmp(head, "\x28\xB5\x2F\xFD", 4) == 0)
        return WT_CODEC_ZSTD;
    return WT_CODEC_NONE;
}

const char *wt_codec_name(enum wt_codec codec)
{
    static const char *const names[] = {"none", "bzip2", "gzip", "xz", "zstd"};
    return names[codec];
}

struct wt_decoder *wt_decoder_new(enum wt_codec codec)
{
    struct wt_decoder *d = calloc(1, sizeof *d);
    if (d == NULL)
        return NULL;
    d->codec = codec;
    d->xz = (lzma_stream)LZMA_STREAM_INIT;
    if (codec == WT_CODEC_ZSTD && (d->zs = ZSTD_createDStream()) == NULL) {
        free(d);
        return NULL;
    }
    return d;
}

void wt_decoder_free(struct wt_decoder *d)
{
    if (d == NULL)
        return;
    if (d->codec == WT_CODEC_BZIP2 && d->in_stream)
        BZ2_bzDecompressEnd(&d->bz);
    if (d->gz_ready)
        inflateEnd(&d->gz);
    lzma_end(&d->xz);
    ZSTD_freeDStream(d->zs);
    free(d);
}

int wt_decoder_between(const struct wt_decoder *d)
{
    return !d->in_stream;
}

const char *wt_decoder_error(const struct wt_decoder *d)
{
    return d->error;
}

static enum wt_decode_status fail(struct wt_decoder *d, const char *what)
{
    snprintf(d->error, sizeof d->error, "damaged %s stream: %s", wt_codec_name(d->codec), what);
    return WT_DECODE_ERROR;
}

static enum wt_decode_status begin(struct wt_decoder *d)
{
    int ok = 1;
    switch (d->codec) {
    case WT_CODEC_BZIP2:
        memset(&d->bz, 0, sizeof d->bz);
        ok = BZ2_bzDecompressInit(&d->bz, 0, 0) == BZ_OK;
        break;
    case WT_CODEC_GZIP:
        if (!d->gz_ready) {
            memset(&d->gz, 0, sizeof d->gz);
            ok = d->gz_ready = inflateInit2(&d->gz, 16 + MAX_WBITS) == Z_OK;
        } else {
            ok = inflateReset(&d->gz) == Z_OK;
        }
        break;
    case WT_CODEC_XZ:
        ok = lzma_stream_decoder(&d->xz, UINT64_MAX, 0) == LZMA_OK;
        break;
    case WT_CODEC_ZSTD:
        ok = !ZSTD_isError(ZSTD_initDStream(d->zs));
        break;
    case WT_CODEC_NONE:
        break;
    }
    if (!ok) {
        snprintf(d->error, sizeof d->error, "out of memory");
        return WT_DECODE_ERROR;
    }
    d->in_stream = 1;
    return WT_DECODE_MORE;
}

static const char *lzma_message(lzma_ret rc)
{
    switch (rc) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return "cut off";
    default: return "decoder error";
    }
}

enum wt_decode_status wt_decode(struct wt_decoder *d, const unsigned char *in, size_t in_len,
                                size_t *in_used, unsigned char *out, size_t out_cap,
                                size_t *out_len)
{
    size_t in_at = *in_used, out_at = *out_len;
    /* xz pads between streams with NUL bytes. */
    if (!d->in_stream && d->codec == WT_CODEC_XZ)
        while (in_at < in_len && in[in_at] == 0)
            in_at++;
    *in_used = in_at;
    if (in_at == in_len || out_at == out_cap)
        return WT_DECODE_MORE;
    if (!d->in_stream && begin(d) == WT_DECODE_ERROR)
        return WT_DECODE_ERROR;
    /* Each library is given at most 1 GiB at a time: their counts are 32-bit. */
    size_t avail_in = in_len - in_at < (1u << 30) ? in_len - in_at : (1u << 30);
    size_t avail_out = out_cap - out_at < (1u << 30) ? out_cap - out_at : (1u << 30);
    enum wt_decode_status status = WT_DECODE_MORE;
    size_t took = 0, made = 0;
    switch (d->codec) {
    case WT_CODEC_BZIP2: {
        d->bz.next_in = (char *)(in + in_at);
        d->bz.avail_in = (unsigned)avail_in;
        d->bz.next_out = (char *)(out + out_at);
        d->bz.avail_out = (unsigned)avail_out;
        int rc = BZ2_bzDecompress(&d->bz);
        took = avail_in - d->bz.avail_in;
        made = avail_out - d->bz.avail_out;
        if (rc == BZ_STREAM_END) {
            BZ2_bzDecompressEnd(&d->bz);
            status = WT_DECODE_END;
        } else if (rc != BZ_OK) {
            status = fail(d, rc == BZ_MEM_ERROR ? "out of memory" : "corrupt data");
        }
        break;
    }
    case WT_CODEC_GZIP: {
        d->gz.next_in = (unsigned char *)(in + in_at);
        d->gz.avail_in = (uInt)avail_in;
        d->gz.next_out = out + out_at;
        d->gz.avail_out = (uInt)avail_out;
        int rc = inflate(&d->gz, Z_NO_FLUSH);
        took = avail_in - d->gz.avail_in;
        made = avail_out - d->gz.avail_out;
        if (rc == Z_STREAM_END)
            status = WT_DECODE_END;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            status = fail(d, d->gz.msg != NULL ? d->gz.msg : "corrupt data");
        break;
    }
    case WT_CODEC_XZ: {
        d->xz.next_in = in + in_at;
        d->xz.avail_in = avail_in;
        d->xz.next_out = out + out_at;
        d->xz.avail_out = avail_out;
        lzma_ret rc = lzma_code(&d->xz, LZMA_RUN);
        took = avail_in - d->xz.avail_in;
        made = avail_out - d->xz.avail_out;
        if (rc == LZMA_STREAM_END)
            status = WT_DECODE_END;
        else if (rc != LZMA_OK && rc != LZMA_BUF_ERROR)
            status = fail(d, lzma_message(rc));
        break;
    }
    case WT_CODEC_ZSTD: {
        ZSTD_inBuffer zin = {in + in_at, avail_in, 0};
        ZSTD_outBuffer zout = {out + out_at, avail_out, 0};
        size_t rc = ZSTD_decompressStream(d->zs, &zout, &zin);
        took = zin.pos;
        made = zout.pos;
        if (ZSTD_isError(rc))
            status = fail(d, ZSTD_getErrorName(rc));
        else if (rc == 0)
            status = WT_DECODE_END;
        break;
    }
    case WT_CODEC_NONE:
        made = avail_in < avail_out ? avail_in : avail_out;
        memcpy(out + out_at, in + in_at, made);
        took = made;
        break;
    }
    if (status == WT_DECODE_END)
        d->in_stream = 0;
    *in_used = in_at + took;
    *out_len = out_at + made;
    return status;
}
