/* A dump's bytes, decompressed on a thread of their own (wt_source.h).
 * Calls wt_decode and wt_stdfds. */
#define _GNU_SOURCE

#include "wt_source.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wt_decode.h"
#include "wt_stdfds.h"

enum { BLOCK_SIZE = 1 << 20, BLOCKS = 4, RAW_SIZE = 1 << 16 };

struct block {
    char *data;
    ssize_t len; /* bytes, 0 at the end, -1 on an error */
};

struct wt_source {
    struct wt_decoder *decoder;
    enum wt_codec codec;
    int fd;
    long long size;
    pthread_t thread;
    int started;

    pthread_mutex_t lock;
    pthread_cond_t filled;
    pthread_cond_t emptied;
    struct block blocks[BLOCKS];
    size_t head;     /* the next block the reader takes */
    size_t count;    /* blocks filled and not yet taken */
    int consuming;   /* the reader holds the block before head */
    int stop;
    volatile long long position;
    unsigned char raw[RAW_SIZE]; /* bytes of the file not yet decoded: raw[raw_at .. raw_len) */
    size_t raw_at, raw_len;
    long long read_bytes;    /* bytes read from fd so far */
    int raw_at_end;          /* read() returned 0 */
    char error[256];
};

/* Keeps the bytes not yet decoded and reads more behind them.  Returns 1,
 * or 0 with the error set. */
static int read_raw(struct wt_source *src)
{
    memmove(src->raw, src->raw + src->raw_at, src->raw_len - src->raw_at);
    src->raw_len -= src->raw_at;
    src->raw_at = 0;
    for (;;) {
        ssize_t n = read(src->fd, src->raw + src->raw_len, RAW_SIZE - src->raw_len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            snprintf(src->error, sizeof src->error, "%s", strerror(errno));
            return 0;
        }
        if (n == 0)
            src->raw_at_end = 1;
        src->raw_len += (size_t)n;
        src->read_bytes += n;
        return 1;
    }
}

/* The file's bytes consumed so far. */
static long long consumed(const struct wt_source *src)
{
    return src->read_bytes - (long long)(src->raw_len - src->raw_at);
}

/* After the end of a stream: another of the same compression may follow,
 * and nothing else.  Returns 1 to go on (the end included: *end set), 0
 * with the error set. */
static int after_stream(struct wt_source *src, int *end)
{
    /* Enough to tell a stream's start, or the file's end. */
    while (src->raw_len - src->raw_at < 6 && !src->raw_at_end)
        if (!read_raw(src))
            return 0;
    if (src->codec == WT_CODEC_XZ) /* xz pads between streams with NULs */
        while (src->raw_at < src->raw_len && src->raw[src->raw_at] == 0) {
            src->raw_at++;
            if (src->raw_at == src->raw_len && !src->raw_at_end && !read_raw(src))
                return 0;
        }
    size_t left = src->raw_len - src->raw_at;
    *end = left == 0 && src->raw_at_end;
    if (*end || wt_codec_of(src->raw + src->raw_at, left) == src->codec)
        return 1;
    snprintf(src->error, sizeof src->error,
             "data after the end of the %s stream at byte %lld: not part of the dump",
             wt_codec_name(src->codec), consumed(src));
    return 0;
}

/* Decodes into `out` until it is full, the input ends or a fault; returns
 * the bytes made, and sets *done at the end (*failed with the error at a
 * fault).  Bytes made before a fault are returned all the same. */
static size_t fill(struct wt_source *src, char *out, int *done, int *failed)
{
    size_t len = 0;
    while (len < BLOCK_SIZE) {
        if (src->raw_at == src->raw_len) {
            if (src->raw_at_end) {
                if (src->codec != WT_CODEC_NONE && !wt_decoder_between(src->decoder)) {
                    snprintf(src->error, sizeof src->error,
                             "the %s stream is cut off at byte %lld: truncated %s input",
                             wt_codec_name(src->codec), consumed(src), wt_codec_name(src->codec));
                    *failed = 1;
                }
                *done = 1;
                break;
            }
            if (!read_raw(src)) {
                *failed = *done = 1;
                break;
            }
            continue;
        }
        enum wt_decode_status status =
            wt_decode(src->decoder, src->raw, src->raw_len, &src->raw_at, (unsigned char *)out,
                      BLOCK_SIZE, &len);
        if (status == WT_DECODE_ERROR) {
            snprintf(src->error, sizeof src->error, "%s, at byte %lld",
                     wt_decoder_error(src->decoder), consumed(src));
            *failed = *done = 1;
            break;
        }
        if (status == WT_DECODE_END && src->codec != WT_CODEC_NONE) {
            int end = 0;
            if (!after_stream(src, &end)) {
                *failed = *done = 1;
                break;
            }
            if (end) {
                *done = 1;
                break;
            }
        }
    }
    src->position = consumed(src);
    return len;
}

/* The decompressing thread: fills free blocks until the end or an error. */
static void *decompress(void *arg)
{
    struct wt_source *src = arg;
    size_t slot = 0;
    int done = 0, failed = 0;
    for (;;) {
        pthread_mutex_lock(&src->lock);
        while (!src->stop && src->count + (size_t)src->consuming >= BLOCKS)
            pthread_cond_wait(&src->emptied, &src->lock);
        int stop = src->stop;
        pthread_mutex_unlock(&src->lock);
        if (stop)
            return NULL;

        struct block *b = &src->blocks[slot];
        /* Whatever was decoded before a fault comes first, then the fault
         * in a block of its own: the reader keeps every complete page. */
        ssize_t len = done ? (failed ? -1 : 0) : (ssize_t)fill(src, b->data, &done, &failed);
        b->len = len;

        pthread_mutex_lock(&src->lock);
        src->count++;
        pthread_cond_signal(&src->filled);
        pthread_mutex_unlock(&src->lock);
        slot = (slot + 1) % BLOCKS;
        if (len <= 0)
            return NULL;
    }
}

struct wt_source *wt_source_open(const char *path, char *error, size_t error_size)
{
    struct wt_source *src = calloc(1, sizeof *src);
    if (src == NULL) {
        snprintf(error, error_size, "%s", strerror(ENOMEM));
        return NULL;
    }
    src->size = -1;
    if (strcmp(path, "-") == 0) {
        src->fd = wt_stdin_was_closed() ? -1 : 0;
        if (src->fd < 0)
            errno = EBADF;
    } else {
        src->fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    struct stat st;
    if (src->fd < 0 || fstat(src->fd, &st) != 0) {
        snprintf(error, error_size, "%s", strerror(errno));
        if (src->fd > 0)
            close(src->fd);
        free(src);
        return NULL;
    }
    if (S_ISDIR(st.st_mode)) {
        snprintf(error, error_size, "%s", strerror(EISDIR));
        if (src->fd > 0)
            close(src->fd);
        free(src);
        return NULL;
    }
    if (S_ISREG(st.st_mode))
        src->size = (long long)st.st_size;

    int ok = 1;
    for (int i = 0; ok && i < BLOCKS; i++)
        ok = (src->blocks[i].data = malloc(BLOCK_SIZE)) != NULL;
    /* The first bytes say the compression: exactly those a dump comes in;
     * anything else reaches the XML check as it is and is named there. */
    while (ok && src->raw_len < 6 && !src->raw_at_end)
        ok = read_raw(src);
    if (!ok) {
        snprintf(error, error_size, "%s", src->error[0] != '\0' ? src->error : strerror(ENOMEM));
        wt_source_close(src);
        return NULL;
    }
    src->codec = wt_codec_of(src->raw, src->raw_len);
    if ((src->decoder = wt_decoder_new(src->codec)) == NULL) {
        snprintf(error, error_size, "%s", strerror(ENOMEM));
        wt_source_close(src);
        return NULL;
    }
    pthread_mutex_init(&src->lock, NULL);
    pthread_cond_init(&src->filled, NULL);
    pthread_cond_init(&src->emptied, NULL);
    if (src->raw_len == 0) {
        /* An empty input: one end block, no thread. */
        src->blocks[0].len = 0;
        src->count = 1;
        return src;
    }
    if (pthread_create(&src->thread, NULL, decompress, src) != 0) {
        snprintf(error, error_size, "cannot start a thread: %s", strerror(errno));
        wt_source_close(src);
        return NULL;
    }
    src->started = 1;
    return src;
}

ssize_t wt_source_read(struct wt_source *src, const char **block)
{
    pthread_mutex_lock(&src->lock);
    if (src->consuming) {
        src->consuming = 0;
        pthread_cond_signal(&src->emptied);
    }
    while (src->count == 0)
        pthread_cond_wait(&src->filled, &src->lock);
    struct block *b = &src->blocks[src->head];
    ssize_t len = b->len;
    if (len > 0) {
        src->head = (src->head + 1) % BLOCKS;
        src->count--;
        src->consuming = 1;
    }
    /* The end and an error stay where they are: every later call sees them. */
    pthread_mutex_unlock(&src->lock);
    *block = b->data;
    return len;
}

const char *wt_source_error(const struct wt_source *src)
{
    return src->error;
}

const char *wt_source_compression(const struct wt_source *src)
{
    return wt_codec_name(src->codec);
}

long long wt_source_position(const struct wt_source *src)
{
    return src->position;
}

long long wt_source_size(const struct wt_source *src)
{
    return src->size;
}

void wt_source_close(struct wt_source *src)
{
    if (src == NULL)
        return;
    if (src->started) {
        pthread_mutex_lock(&src->lock);
        src->stop = 1;
        pthread_cond_signal(&src->emptied);
        pthread_mutex_unlock(&src->lock);
        pthread_join(src->thread, NULL);
        pthread_mutex_destroy(&src->lock);
        pthread_cond_destroy(&src->filled);
        pthread_cond_destroy(&src->emptied);
    }
    wt_decoder_free(src->decoder);
    if (src->fd > 0)
        close(src->fd);
    for (int i = 0; i < BLOCKS; i++)
        free(src->blocks[i].data);
    free(src);
}

const char *wt_source_sniff_not_xml(const char *block, size_t len)
{
    const unsigned char *s = (const unsigned char *)block;
    static const struct {
        const char *magic;
        size_t len;
        const char *what;
    } k_formats[] = {
        {"PK\x03\x04", 4, "it looks like a zip archive, which is not supported"},
        {"7z\xBC\xAF\x27\x1C", 6, "it looks like a 7-Zip archive, which is not supported"},
        {"Rar!", 4, "it looks like a RAR archive, which is not supported"},
        {"\x04\x22\x4D\x18", 4, "it looks like lz4-compressed data, which is not supported"},
        {"LZIP", 4, "it looks like lzip-compressed data, which is not supported"},
        {"\x1F\x9D", 2, "it looks like compress (.Z) data, which is not supported"},
        {"%PDF", 4, "it looks like a PDF document"},
        {"\x7F" "ELF", 4, "it looks like an executable"},
    };
    if (len == 0)
        return NULL;
    for (size_t i = 0; i < sizeof k_formats / sizeof k_formats[0]; i++)
        if (len >= k_formats[i].len && memcmp(s, k_formats[i].magic, k_formats[i].len) == 0)
            return k_formats[i].what;
    if (len >= 262 && memcmp(s + 257, "ustar", 5) == 0)
        return "it looks like a tar archive, which is not supported";
    /* UTF-16 either way, with or without a byte order mark. */
    if (len >= 2 && ((s[0] == 0xFE && s[1] == 0xFF) || (s[0] == 0xFF && s[1] == 0xFE) ||
                     (s[0] == '<' && s[1] == 0) || (s[0] == 0 && s[1] == '<')))
        return NULL;
    size_t i = 0;
    if (len >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
        i = 3;
    while (i < len && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
        i++;
    if (i == len || s[i] == '<')
        return NULL;
    return "it does not begin with \"<\"";
}
