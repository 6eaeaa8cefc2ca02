/* wttable-dump: every table of every page of a wiki XML export dump, as
 * JSON Lines.  This file holds the options and the run: the files one after
 * another or in workers, one file cut into parts (wt_dump_split), or one
 * file's revisions streamed to worker processes.  Each read goes to a sink
 * of its own.  Decompressing is wt_source's, the XML wt_dump_reader's
 * (expat), each revision's line and its wire format wt_record's (the
 * libraries convert), what is said on standard error wt_progress's, and
 * every file written goes through wt_output. */
#define _GNU_SOURCE

#include <errno.h>
#include <expat.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "wt_bytes.h"
#include "wt_cli.h"
#include "wt_dump_reader.h"
#include "wt_dump_split.h"
#include "wt_io.h"
#include "wt_jobs.h"
#include "wt_output.h"
#include "wt_progress.h"
#include "wt_record.h"
#include "wt_signals.h"
#include "wt_stdfds.h"
#include "wttable.h"

enum { EXIT_FAILED = 1, EXIT_TROUBLE = 2 };
enum { MAX_NAMESPACE_ARGS = 64, FLUSH_BYTES = 1 << 20 };

static const char k_program[] = "wttable-dump";

static const char k_usage[] =
    "usage: wttable-dump [--namespace N|all]... [--all-pages] [--exact] [-j N]\n"
    "                    [--index FILE] [--keep-going]\n"
    "                    [--format html|data|both | --format csv --output-dir DIR]\n"
    "                    [--kind KIND] [--lang CODE] [--spans fill|blank]\n"
    "                    [--br newline|space] [--wikitext] [--max-pages N]\n"
    "                    [--progress|--no-progress] [--stats] [-q] [-o FILE] [FILE...|-]\n";

#define usage_error(...) wt_usage_error(k_program, k_usage, __VA_ARGS__)

static const char k_help[] =
    "Writes every table of every page of MediaWiki XML export dumps (plain, or\n"
    "compressed with bzip2, gzip, xz or zstd) as JSON Lines: one object per\n"
    "revision that holds a table, {\"id\", \"ns\", \"title\", \"revision\",\n"
    "\"timestamp\", \"tables\": [{\"line\", \"html\"}, ...]}.  Several files are one\n"
    "stream of pages, in the order given.\n"
    "\n"
    "      --namespace N        pages of namespace N (repeatable; default 0, the\n"
    "                           articles); \"all\" for every namespace\n"
    "      --all-pages          also revisions without tables (\"tables\": [])\n"
    "      --exact              convert the text exactly as the dump holds it, without\n"
    "                           the preparation of raw pages (templates, comments,\n"
    "                           lone \"|\" lines)\n"
    "  -j, --jobs N             N files at once, or one file in N processes (0: one\n"
    "                           per core): a multistream bzip2 file or a plain XML\n"
    "                           file is cut into parts each process reads whole;\n"
    "                           output as with one\n"
    "      --index FILE         the multistream file's index (...-multistream-index\n"
    "                           .txt.bz2): where its streams begin, without a scan\n"
    "      --keep-going         a multistream file's damaged bzip2 stream: skip its\n"
    "                           pages with a warning and go on (exit status 1)\n"
    "      --format FORMAT      html (the default); data: each table's record (rows,\n"
    "                           columns, clean cell text; nested tables too) in\n"
    "                           place of its HTML; both: the records, the top-level\n"
    "                           ones with their \"html\"\n"
    "                           csv (with --output-dir DIR): each table as\n"
    "                           DIR/<id mod 1000>/<id>-<revision>-<T>.csv, and a line\n"
    "                           for it in DIR/tables.jsonl (the page's fields and\n"
    "                           the record less its grids and cells)\n"
    "      --output-dir DIR     --format csv: where the files go\n"
    "      --spans fill|blank   data: a spanned slot repeats its cell's text, or is \"\"\n"
    "      --br newline|space   data: what <br> becomes in cell text\n"
    "      --wikitext           data: each cell's wikitext as well\n"
    "      --kind KIND          data, both, csv: only the tables of KIND (data,\n"
    "                           infobox, navbox, layout)\n"
    "      --lang CODE          data, both, csv: the pages' language (de, pt-BR...),\n"
    "                           how cells write numbers and dates; the default is\n"
    "                           the dump's own (xml:lang), else English\n"
    "      --max-pages N        stop after N pages of the chosen namespaces\n"
    "      --progress           show pages, tables and MB read on standard error\n"
    "      --no-progress        (the default is on when standard error is a terminal)\n"
    "      --stats              print a summary at the end\n"
    "  -o, --output FILE        write to FILE, replaced when the run ends\n"
    "  -q, --quiet              no warnings\n"
    "      --version            print the library's version\n"
    "  -h, --help               print this help\n"
    "\n"
    "Exit status: 0 success, 1 a revision's conversion failed or a damaged stream\n"
    "was skipped, 2 a dump is cut off, malformed or unreadable, a write error, or\n"
    "bad usage.\n";

struct options {
    enum wt_record_format format;
    const char *output_dir; /* --format csv: the tables' files and tables.jsonl */
    unsigned data_options;
    int all_namespaces;
    long namespaces[MAX_NAMESPACE_ARGS];
    int namespace_count;
    int all_pages;
    int exact;
    int workers;
    const char *index;   /* --index: the multistream file's stream starts */
    const char *kind;    /* --kind: only the tables of this kind */
    const char *lang;    /* --lang, or NULL */
    int keep_going;
    long long max_pages; /* -1: no limit */
    int progress;        /* -1: when standard error is a terminal */
    int stats;
    int quiet;
    const char *output;
};

/* Where one read's lines and messages go, and what it came to: the file
 * read in this process, a part held for its turn, or a worker's revision. */
struct sink {
    struct wt_bytes *out;  /* JSON lines not yet written */
    int fd;                /* where they are written as they grow; -1: held */
    struct wt_bytes *msgs; /* warnings and errors, written by the caller */
    int write_errno;
    int status;
    int files_failed;      /* --format csv: a table's file could not be written */
    struct wt_dump_totals totals;
};

static void sink_reset(struct sink *s, struct wt_bytes *out, int fd, struct wt_bytes *msgs)
{
    memset(s, 0, sizeof *s);
    s->out = out;
    s->fd = fd;
    s->msgs = msgs;
}

static void raise_status(int *status, int to)
{
    if (to > *status)
        *status = to;
}

/* What stays from one read to the next: the reader, the record writer, the
 * progress line, and one file's stream to workers. */
struct dump {
    const struct options *opt;
    struct wt_record_options record_opt;
    struct wt_dump_reader reader;
    struct wt_record_writer writer;
    struct wt_bytes out;      /* the lines of reads written as they go */
    struct sink *sink;        /* of the read under way */
    struct wt_stream *stream; /* -j with one file: revisions go to workers */
    struct wt_dump_totals streamed; /* the workers' results, as collected */
    int streamed_status;
    int progress;             /* show the progress line */
    struct wt_progress shown;
    struct wt_revision worker_rev; /* a worker's revision, reused */
    struct wt_bytes worker_msgs;
};

static void add_totals(struct wt_dump_totals *to, const struct wt_dump_totals *from)
{
    to->pages += from->pages;
    to->revisions += from->revisions;
    to->objects += from->objects;
    to->tables += from->tables;
    to->failed += from->failed;
    to->bytes += from->bytes;
}

static void flush_output(struct sink *s)
{
    if (s->out->len == 0 || s->fd < 0)
        return;
    if (s->write_errno == 0 && !wt_write_all(s->fd, s->out->data, s->out->len))
        s->write_errno = errno ? errno : EIO;
    s->out->len = 0;
}

/* When the run began (the workers inherit it): a table's file older than
 * this is a previous run's, to be replaced; a newer one is this run's. */
static struct timespec s_run_started;

static int written_by_this_run(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 &&
           (st.st_mtim.tv_sec > s_run_started.tv_sec ||
            (st.st_mtim.tv_sec == s_run_started.tv_sec &&
             st.st_mtim.tv_nsec >= s_run_started.tv_nsec));
}

/* One table's file, replaced whole as every output is (wt_output).  One
 * that this run wrote already (two pages with the same id and revision, or
 * without them: two wikis' dumps given together) is refused rather than
 * overwritten.  Returns 0 with a message. */
static int write_table_file(struct sink *s, const char *path, const char *data, size_t len)
{
    if (written_by_this_run(path)) {
        wt_bytes_printf(s->msgs, "wttable-dump: %s: this run wrote that file already (two pages "
                        "with the same id and revision, or without them): not overwritten\n",
                        path);
        return 0;
    }
    struct wt_output file;
    char *kept_copy = NULL;
    int ok = wt_output_open(&file, path);
    int wrote = ok && wt_write_all(file.fd, data, len);
    int saved = errno;
    if (ok && !wt_output_close(&file, wrote, &kept_copy) && wrote) {
        wrote = 0;
        saved = errno;
    }
    free(kept_copy);
    if (!wrote)
        wt_bytes_printf(s->msgs, "wttable-dump: %s: %s\n", path, strerror(saved ? saved : EIO));
    return wrote;
}

/* --format csv: the last revision's tables, each its own file in the output
 * folder (made as needed).  A failure ends the run as a write error does:
 * the folder is the trouble, so no further file is tried. */
static void write_table_files(const struct dump *d, struct sink *s)
{
    const struct wt_record_writer *w = &d->writer;
    for (size_t i = 0; i < w->file_count && !s->files_failed; i++) {
        const char *name = w->files.data + w->file_list[i].path;
        char path[PATH_MAX];
        int n = snprintf(path, sizeof path, "%s/%s", d->opt->output_dir, name);
        int err = n < 0 || (size_t)n >= sizeof path ? ENAMETOOLONG : 0;
        char *slash = err == 0 ? strrchr(path, '/') : NULL;
        if (slash != NULL) {
            *slash = '\0';
            if (mkdir(path, 0777) != 0 && errno != EEXIST)
                err = errno;
            *slash = '/';
        }
        if (err != 0)
            wt_bytes_printf(s->msgs, "wttable-dump: %s: %s\n", path, strerror(err));
        if (err != 0 || !write_table_file(s, path, w->files.data + w->file_list[i].data,
                                          w->file_list[i].data_len)) {
            s->files_failed = 1;
            raise_status(&s->status, EXIT_TROUBLE);
        }
    }
}

/* A revision converted in this process: its line joins the sink's. */
static void write_record(struct dump *d, struct sink *s, struct wt_revision *rev)
{
    unsigned long long tables;
    s->totals.revisions++;
    switch (wt_record_write(&d->writer, &d->record_opt, d->reader.name, rev, s->out, s->msgs,
                            &tables)) {
    case WT_RECORD_NONE:
        return;
    case WT_RECORD_NO_MEMORY:
        raise_status(&s->status, EXIT_TROUBLE);
        return;
    case WT_RECORD_FAILED:
        s->totals.failed++;
        raise_status(&s->status, EXIT_FAILED);
        break;
    case WT_RECORD_WRITTEN:
        if (d->opt->format == WT_RECORD_CSV)
            write_table_files(d, s);
        break;
    }
    s->totals.objects++;
    s->totals.tables += tables;
    if (s->out->len >= FLUSH_BYTES)
        flush_output(s);
}

static void on_revision(void *ctx, struct wt_revision *rev)
{
    struct dump *d = ctx;
    if (d->stream != NULL) {
        struct wt_revision_wire wire;
        wt_revision_to_wire(&wire, rev);
        if (!wt_stream_send(d->stream, wire.parts, wire.lens, WT_REVISION_PARTS))
            wt_dump_reader_stop(&d->reader);
    } else {
        write_record(d, d->sink, rev);
    }
}

static void show_progress(struct dump *d, int final)
{
    const struct wt_dump_reader *r = &d->reader;
    struct wt_progress_state state = {
        r->name, r->pages,
        d->sink->totals.tables +
            (d->stream != NULL ? __atomic_load_n(&d->streamed.tables, __ATOMIC_RELAXED) : 0),
        r->bytes_read, r->source != NULL ? wt_source_position(r->source) : 0, r->file_size};
    wt_progress_show(&d->shown, &state, final);
}

static void on_progress(void *ctx)
{
    show_progress(ctx, 0);
}

static int want_progress(const struct options *opt)
{
    return opt->progress > 0 || (opt->progress < 0 && isatty(2));
}

/* The reader set up for one read into sink `s`, of `path` or of a range
 * of it (`where` says which, or NULL). */
static struct wt_dump_reader *start_read(struct dump *d, struct sink *s, const char *path,
                                         const char *where, int progress)
{
    struct wt_dump_reader *r = &d->reader;
    d->sink = s;
    r->name = wt_display_name(path);
    r->where = where;
    r->msgs = s->msgs;
    r->status = 0;
    r->pages = 0;
    r->ctx = d;
    r->on_revision = on_revision;
    r->on_progress = progress ? on_progress : NULL;
    return r;
}

static void end_read(struct dump *d, struct sink *s)
{
    struct wt_dump_reader *r = &d->reader;
    r->where = NULL;
    raise_status(&s->status, r->status);
    flush_output(s);
    s->totals.pages += r->pages;
    s->totals.bytes += (unsigned long long)r->bytes_read;
}

/* Reads one file through to its end or first fault, into sink `s`. */
static void dump_file(struct dump *d, struct sink *s, const char *path)
{
    wt_progress_start(&d->shown);
    wt_dump_read_file(start_read(d, s, path, NULL, d->progress), path);
    end_read(d, s);
    /* With workers the final line waits for their last results. */
    if (d->progress && d->stream == NULL)
        show_progress(d, 1);
}

/* -j with one file: this process reads, decompresses and parses, and
 * streams each revision to a worker process that prepares, converts and
 * writes its JSON (wt_stream); the results come back in revision order. */
static void stream_work(void *ctx, const char *item, size_t len, struct wt_stream_result *result)
{
    struct dump *d = ctx;
    if (!wt_revision_from_wire(&d->worker_rev, item, len))
        _exit(3);
    struct sink s;
    d->out.len = 0;
    d->worker_msgs.len = 0;
    sink_reset(&s, &d->out, -1, &d->worker_msgs);
    write_record(d, &s, &d->worker_rev);
    result->out = d->out.data;
    result->out_len = d->out.len;
    result->msgs = d->worker_msgs.data;
    result->msgs_len = d->worker_msgs.len;
    result->report.status = s.status;
    result->report.totals.dump = s.totals;
}

/* In the writer thread: the progress line reads the tables meanwhile. */
static void stream_collect(void *ctx, const struct wt_job_report *report)
{
    struct dump *d = ctx;
    const struct wt_dump_totals *t = &report->totals.dump;
    raise_status(&d->streamed_status, report->status);
    d->streamed.revisions += t->revisions;
    d->streamed.objects += t->objects;
    __atomic_add_fetch(&d->streamed.tables, t->tables, __ATOMIC_RELAXED);
    d->streamed.failed += t->failed;
}

/* One file through the workers into sink `s`; returns 0 when they could not
 * be started (the caller then reads the file in this process). */
static int dump_file_streamed(struct dump *d, struct sink *s, const char *path, int workers)
{
    struct wt_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.workers = workers;
    stream.out_fd = s->fd;
    stream.msgs = s->msgs;
    stream.ctx = d;
    stream.work = stream_work;
    stream.collect = stream_collect;
    d->reader.name = wt_display_name(path); /* the workers' messages name the file */
    memset(&d->streamed, 0, sizeof d->streamed);
    d->streamed_status = 0;
    if (!wt_stream_start(&stream))
        return 0;

    /* This process's own messages wait until the revisions' are in. */
    struct wt_bytes own = {NULL, 0, 0, 0};
    struct sink reading = *s;
    reading.msgs = &own;
    d->stream = &stream;
    dump_file(d, &reading, path);
    d->stream = NULL;
    int complete = wt_stream_finish(&stream);
    if (!complete) {
        wt_bytes_printf(s->msgs, "wttable-dump: %s: a worker process ended unexpectedly\n",
                        d->reader.name);
        raise_status(&reading.status, EXIT_TROUBLE);
    }
    wt_bytes_append(s->msgs, own.data, own.len);
    wt_bytes_free(&own);
    reading.msgs = s->msgs;
    *s = reading;
    raise_status(&s->status, d->streamed_status);
    if (stream.write_errno != 0 && s->write_errno == 0)
        s->write_errno = stream.write_errno;
    add_totals(&s->totals, &d->streamed); /* the workers count no pages or bytes */
    d->sink = s;
    if (d->progress)
        show_progress(d, 1);
    return 1;
}

/* The run over all files: one after another, or by parts in workers. */
struct run {
    const struct options *opt;
    char **files;
    size_t count;
    struct wt_output out;
    struct dump dump;
    struct part {
        int spool;               /* -1: written straight to the output */
        int spool_failed;        /* holding it in TMPDIR failed: the run stops */
        struct wt_bytes msgs;
        struct sink sink;
    } parts[WT_JOBS_AHEAD];
    int status;
    int write_errno;
    struct wt_dump_totals totals;
    double started;
};

static const char *spool_dir(void)
{
    const char *dir = getenv("TMPDIR");
    return dir == NULL || dir[0] == '\0' ? "/tmp" : dir;
}

/* A part converted ahead of its turn waits in an unlinked temporary file:
 * its size is bounded by the disk, not by memory. */
static int open_spool(void)
{
    const char *dir = spool_dir();
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    char path[4096];
    snprintf(path, sizeof path, "%s/wttable-dump-XXXXXX", dir);
    fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0)
        unlink(path);
    return fd;
}

/* Holding a part in TMPDIR failed: the run stops there, naming the folder
 * (not the output, which is fine). */
static void spool_failed(struct part *p, const char *path, const char *what, int err)
{
    wt_bytes_printf(&p->msgs, "wttable-dump: %s: %s in %s (TMPDIR): %s\n",
                    wt_display_name(path), what, spool_dir(), strerror(err));
    raise_status(&p->sink.status, EXIT_TROUBLE);
    p->spool_failed = 1;
}

/* File i, read in this process or streamed to workers; a file read ahead
 * of its turn goes to a spool. */
static size_t prepare_part(void *ctx, size_t i, int slot, int hold)
{
    struct run *run = ctx;
    struct part *p = &run->parts[slot];
    struct dump *d = &run->dump;
    p->msgs.len = 0;
    p->spool = -1;
    p->spool_failed = 0;
    sink_reset(&p->sink, &d->out, run->out.fd, &p->msgs);
    if (hold) {
        p->spool = open_spool();
        if (p->spool < 0) {
            spool_failed(p, run->files[i], "cannot make a temporary file", errno);
            return 0;
        }
        p->sink.fd = p->spool;
    }
    if (run->opt->workers <= 1 || run->count > 1 ||
        !dump_file_streamed(d, &p->sink, run->files[i], run->opt->workers))
        dump_file(d, &p->sink, run->files[i]);
    if (p->spool >= 0 && p->sink.write_errno != 0) {
        /* The part was held in the temporary folder, not written to the
         * output: name the folder that failed. */
        spool_failed(p, run->files[i], "cannot hold the output", p->sink.write_errno);
        p->sink.write_errno = 0;
    }
    return 0;
}

static void emit_part(void *ctx, size_t i, int slot, struct wt_job_report *report)
{
    struct run *run = ctx;
    struct part *p = &run->parts[slot];
    (void)i;
    wt_write_all(2, p->msgs.data, p->msgs.len);
    report->write_errno = p->sink.write_errno;
    if (p->spool >= 0) {
        if (report->write_errno == 0 && !wt_copy_from_start(p->spool, run->out.fd))
            report->write_errno = errno ? errno : EIO;
        close(p->spool);
        p->spool = -1;
    }
    report->status = p->sink.status;
    report->totals.dump = p->sink.totals;
    report->stop = report->write_errno != 0 || p->spool_failed;
}

static int collect_part(void *ctx, size_t i, const struct wt_job_report *report)
{
    struct run *run = ctx;
    (void)i;
    raise_status(&run->status, report->status);
    add_totals(&run->totals, &report->totals.dump);
    if (report->write_errno != 0) {
        run->write_errno = report->write_errno;
        return 0;
    }
    /* --max-pages: the budget counts across files. */
    return !run->dump.reader.stopped;
}

/* One file cut into ranges (wt_dump_split), each read whole by a worker;
 * a range's lines and messages are held until its turn. */
struct split_run {
    struct run *run;
    const char *path;
    struct wt_dump_split split;
    char where[96];
    struct range_part {
        struct wt_bytes out, msgs;
        struct sink sink;
    } parts[WT_JOBS_AHEAD];
    unsigned long long pages, tables; /* collected so far, for the progress line */
    long long bytes;
    struct wt_progress shown;
};

static size_t prepare_range(void *ctx, size_t i, int slot, int hold)
{
    struct split_run *sr = ctx;
    struct range_part *p = &sr->parts[slot];
    struct dump *d = &sr->run->dump;
    (void)hold;
    p->out.len = p->msgs.len = 0;
    sink_reset(&p->sink, &p->out, -1, &p->msgs);
    snprintf(sr->where, sizeof sr->where, "the streams at bytes %lld-%lld, ", sr->split.cuts[i],
             sr->split.cuts[i + 1] - 1);
    wt_dump_split_read(&sr->split, i, start_read(d, &p->sink, sr->path, sr->where, 0),
                       sr->run->opt->keep_going);
    end_read(d, &p->sink);
    return p->out.len + p->msgs.len;
}

static void emit_range(void *ctx, size_t i, int slot, struct wt_job_report *report)
{
    struct split_run *sr = ctx;
    struct range_part *p = &sr->parts[slot];
    (void)i;
    if (!wt_write_all(sr->run->out.fd, p->out.data, p->out.len))
        report->write_errno = errno ? errno : EIO;
    wt_write_all(2, p->msgs.data, p->msgs.len);
    report->status = p->sink.status;
    report->totals.dump = p->sink.totals;
    /* A range that could not be read whole ends the output there, as one
     * reader of the file stops at its fault. */
    report->stop = report->write_errno != 0 || p->sink.status >= EXIT_TROUBLE;
    /* Held memory goes back, but not below a block's worth. */
    if (p->out.cap > 4 * FLUSH_BYTES)
        wt_bytes_free(&p->out);
}

static int collect_range(void *ctx, size_t i, const struct wt_job_report *report)
{
    struct split_run *sr = ctx;
    if (sr->run->dump.progress) {
        sr->pages += report->totals.dump.pages;
        sr->tables += report->totals.dump.tables;
        sr->bytes += (long long)report->totals.dump.bytes;
        struct wt_progress_state state = {wt_display_name(sr->path), sr->pages, sr->tables,
                                          sr->bytes, sr->split.cuts[i + 1], sr->split.size};
        wt_progress_show(&sr->shown, &state, i + 1 == sr->split.count);
    }
    return collect_part(sr->run, i, report);
}

/* Returns 0 when the file is not to be split (the caller reads it as
 * usual), 1 when it was read, and 2 on a planning error (said). */
static int dump_split_file(struct run *run, const char *path, int workers)
{
    static struct split_run sr; /* large: WT_JOBS_AHEAD parts */
    const struct options *opt = run->opt;
    struct wt_bytes msgs = {NULL, 0, 0, 0};
    memset(&sr, 0, sizeof sr);
    sr.run = run;
    sr.path = path;
    /* Parts of a few MB, several a worker: small enough to hold, enough
     * of them that the workers end together. */
    enum wt_split_plan plan = wt_dump_split_plan(&sr.split, path, opt->index,
                                                 8 * (size_t)workers, 4 << 20, &msgs);
    if (plan != WT_SPLIT_ERROR && opt->index != NULL && sr.split.kind != WT_SPLIT_BZIP2) {
        fprintf(stderr, "wttable-dump: %s: not a multistream bzip2 file: --index belongs to one\n",
                wt_display_name(path));
        plan = WT_SPLIT_ERROR;
    }
    /* One process reads plain XML best as one stream; a multistream file
     * is read a checked stream at a time whatever -j, so that a damaged or
     * cut one costs the same pages with every -j. */
    int one_reader = workers <= 1 && !opt->keep_going && sr.split.kind != WT_SPLIT_BZIP2;
    if (plan != WT_SPLIT_YES || one_reader) {
        wt_write_all(2, msgs.data, msgs.len);
        wt_bytes_free(&msgs);
        wt_dump_split_free(&sr.split);
        return plan == WT_SPLIT_ERROR ? 2 : 0;
    }
    wt_bytes_free(&msgs);
    sr.split.overlap = workers <= 1;
    wt_progress_start(&sr.shown);
    struct wt_jobs jobs = {sr.split.count, workers, NULL, 1, &sr, prepare_range, emit_range,
                           collect_range};
    if (!wt_jobs_run(&jobs, "wttable-dump"))
        run->status = EXIT_TROUBLE;
    for (size_t k = 0; k < WT_JOBS_AHEAD; k++) {
        wt_bytes_free(&sr.parts[k].out);
        wt_bytes_free(&sr.parts[k].msgs);
    }
    wt_progress_free(&sr.shown);
    wt_dump_split_free(&sr.split);
    return 1;
}

static int parse_long(const char *arg, long long lo, long long hi, long long *value)
{
    char *end;
    errno = 0;
    long long v = strtoll(arg, &end, 10);
    if (errno != 0 || end == arg || *end != '\0' || v < lo || v > hi)
        return 0;
    *value = v;
    return 1;
}

enum {
    OPT_NAMESPACE = 256, OPT_ALL_PAGES, OPT_EXACT, OPT_MAX_PAGES, OPT_PROGRESS, OPT_NO_PROGRESS,
    OPT_STATS, OPT_VERSION, OPT_FORMAT, OPT_DATA, OPT_OUTPUT_DIR, OPT_INDEX, OPT_KEEP_GOING,
    OPT_KIND, OPT_LANG
};

/* The options that exclude or need each other. */
static int check_args(const struct options *opt, const char *data_option, int files)
{
    if (opt->output != NULL && opt->output[0] == '\0')
        return usage_error("empty output name");
    if (data_option != NULL && opt->format == WT_RECORD_HTML)
        return usage_error("--%s is for the data formats (--format data, both or csv): "
                           "it means nothing with HTML output", data_option);
    if (opt->format == WT_RECORD_CSV && opt->output_dir == NULL)
        return usage_error("csv writes a file a table: give --output-dir DIR");
    if (opt->format == WT_RECORD_CSV && opt->output != NULL)
        return usage_error("csv writes its list of tables to DIR/tables.jsonl: -o means nothing with it");
    if (opt->format != WT_RECORD_CSV && opt->output_dir != NULL)
        return usage_error("--output-dir is for --format csv; the JSON lines go to -o FILE");
    if (opt->output_dir != NULL && opt->output_dir[0] == '\0')
        return usage_error("empty output folder name");
    if (opt->all_namespaces && opt->namespace_count > 0)
        return usage_error("--namespace all and --namespace N exclude each other");
    if (opt->index != NULL && files != 1)
        return usage_error("--index belongs to one dump file");
    if (opt->index != NULL && opt->max_pages >= 0)
        return usage_error("--max-pages reads the file from its start: --index means nothing with it");
    return 1;
}

static int parse_args(int argc, char **argv, struct options *opt, int *first_file)
{
    static const struct option k_long[] = {
        {"namespace", required_argument, NULL, OPT_NAMESPACE},
        {"all-pages", no_argument, NULL, OPT_ALL_PAGES},
        {"exact", no_argument, NULL, OPT_EXACT},
        {"jobs", required_argument, NULL, 'j'},
        {"index", required_argument, NULL, OPT_INDEX},
        {"keep-going", no_argument, NULL, OPT_KEEP_GOING},
        {"max-pages", required_argument, NULL, OPT_MAX_PAGES},
        {"progress", no_argument, NULL, OPT_PROGRESS},
        {"no-progress", no_argument, NULL, OPT_NO_PROGRESS},
        {"stats", no_argument, NULL, OPT_STATS},
        {"output", required_argument, NULL, 'o'},
        {"quiet", no_argument, NULL, 'q'},
        {"version", no_argument, NULL, OPT_VERSION},
        {"format", required_argument, NULL, OPT_FORMAT},
        {"output-dir", required_argument, NULL, OPT_OUTPUT_DIR},
        {"spans", required_argument, NULL, OPT_DATA},
        {"br", required_argument, NULL, OPT_DATA},
        {"wikitext", no_argument, NULL, OPT_DATA},
        {"kind", required_argument, NULL, OPT_KIND},
        {"lang", required_argument, NULL, OPT_LANG},
        {"help", no_argument, NULL, 'h'},
        {NULL, 0, NULL, 0},
    };
    int outputs = 0, help = 0, version = 0, progress_given = 0;
    const char *data_option = NULL; /* the first data-only option given */
    long long v;
    opterr = 0;
    for (;;) {
        int long_index = 0;
        int c = getopt_long(argc, argv, ":j:o:qh", k_long, &long_index);
        if (c == -1)
            break;
        switch (c) {
        case OPT_NAMESPACE:
            if (strcmp(optarg, "all") == 0) {
                opt->all_namespaces = 1;
            } else if (!parse_long(optarg, -1000000, 1000000000, &v)) {
                return usage_error("--namespace needs a namespace number or \"all\", not '%s'",
                                   optarg);
            } else if (opt->namespace_count == MAX_NAMESPACE_ARGS) {
                return usage_error("at most %d --namespace options", MAX_NAMESPACE_ARGS);
            } else {
                opt->namespaces[opt->namespace_count++] = (long)v;
            }
            break;
        case OPT_ALL_PAGES: opt->all_pages = 1; break;
        case OPT_EXACT: opt->exact = 1; break;
        case 'j':
            if (!wt_jobs_parse(optarg, &opt->workers))
                return usage_error("-j needs a number of jobs from 0 to 1024, not '%s'", optarg);
            break;
        case OPT_MAX_PAGES:
            if (!parse_long(optarg, 1, (long long)1 << 62, &opt->max_pages))
                return usage_error("--max-pages needs a whole number above 0, not '%s'", optarg);
            break;
        case OPT_PROGRESS:
        case OPT_NO_PROGRESS:
            if (progress_given++)
                return usage_error("give --progress or --no-progress once");
            opt->progress = c == OPT_PROGRESS;
            break;
        case OPT_STATS: opt->stats = 1; break;
        case 'o':
            opt->output = optarg;
            outputs++;
            break;
        case 'q': opt->quiet = 1; break;
        case OPT_VERSION: version = 1; break;
        case OPT_FORMAT:
            if (strcmp(optarg, "html") == 0)
                opt->format = WT_RECORD_HTML;
            else if (strcmp(optarg, "data") == 0)
                opt->format = WT_RECORD_DATA;
            else if (strcmp(optarg, "both") == 0)
                opt->format = WT_RECORD_BOTH;
            else if (strcmp(optarg, "csv") == 0)
                opt->format = WT_RECORD_CSV;
            else
                return usage_error("unknown format '%s': html, data, both or csv", optarg);
            break;
        case OPT_DATA:
            if (!wt_data_option(k_program, k_usage, k_long[long_index].name, optarg,
                                &opt->data_options, &data_option))
                return 0;
            break;
        case OPT_KIND:
            if (!wt_named_option(k_program, k_usage, "kind", optarg, &opt->kind, &data_option))
                return 0;
            break;
        case OPT_LANG:
            if (!wt_named_option(k_program, k_usage, "lang", optarg, &opt->lang, &data_option))
                return 0;
            break;
        case OPT_OUTPUT_DIR: opt->output_dir = optarg; break;
        case OPT_INDEX: opt->index = optarg; break;
        case OPT_KEEP_GOING: opt->keep_going = 1; break;
        case 'h': help = 1; break;
        default:
            return wt_option_error(k_program, k_usage, c, argv);
        }
    }
    if (help)
        wt_print_and_exit(k_program, k_usage, k_help);
    if (version)
        wt_print_version_and_exit(k_program);
    if (outputs > 1)
        return usage_error("give one output: -o FILE, once");
    if (!check_args(opt, data_option, argc - optind))
        return 0;
    if (opt->namespace_count == 0)
        opt->namespaces[opt->namespace_count++] = 0;
    *first_file = optind;
    return 1;
}

/* The reader and the writer as the options ask. */
static void set_up_dump(struct dump *d, const struct options *opt)
{
    d->opt = opt;
    d->record_opt.format = opt->format;
    d->record_opt.data_options = opt->data_options;
    d->record_opt.exact = opt->exact;
    d->record_opt.all_pages = opt->all_pages;
    d->record_opt.quiet = opt->quiet;
    d->record_opt.kind = opt->kind;
    d->record_opt.lang = opt->lang;
    d->progress = want_progress(opt);
    d->reader.all_namespaces = opt->all_namespaces;
    d->reader.namespaces = opt->namespaces;
    d->reader.namespace_count = opt->namespace_count;
    d->reader.limited = opt->max_pages >= 0;
    d->reader.page_budget = opt->max_pages >= 0 ? (unsigned long long)opt->max_pages : 0;
    wt_record_writer_init(&d->writer);
}

/* Opens the output: -o FILE, or with --format csv the manifest beside the
 * tables' files.  Returns 0 with a message. */
static int open_output(struct run *run, struct options *opt)
{
    static char manifest[PATH_MAX];
    if (opt->format == WT_RECORD_CSV) {
        if (!wt_output_make_dir(opt->output_dir)) {
            fprintf(stderr, "wttable-dump: %s: %s\n", opt->output_dir, strerror(errno));
            return 0;
        }
        int n = snprintf(manifest, sizeof manifest, "%s/tables.jsonl", opt->output_dir);
        if (n < 0 || (size_t)n >= sizeof manifest) {
            fprintf(stderr, "wttable-dump: %s: %s\n", opt->output_dir, strerror(ENAMETOOLONG));
            return 0;
        }
        opt->output = manifest;
    }
    if (!wt_output_open(&run->out, opt->output)) {
        fprintf(stderr, "wttable-dump: %s: %s\n", opt->output, strerror(errno));
        return 0;
    }
    return 1;
}

/* Every file: one cut into parts when it can be, else file by file. */
static void read_files(struct run *run)
{
    const struct options *opt = run->opt;
    /* --max-pages counts across files: they are read one after another. */
    int workers = opt->max_pages >= 0 ? 1 : opt->workers;
    workers = wt_jobs_worth(run->files, run->count, workers, WT_JOBS_SHARE_DECOMPRESS);
    if (opt->max_pages >= 0 && opt->workers > 1 && !opt->quiet)
        fprintf(stderr, "wttable-dump: --max-pages reads the files one after another\n");
    /* A multistream file is read by its parts with -j 1 too, as --keep-going
     * needs, and an --index is checked against the file whatever -j. */
    int split = run->count == 1 && opt->max_pages < 0
                    ? dump_split_file(run, run->files[0], workers) : 0;
    if (split == 2)
        run->status = EXIT_TROUBLE;
    if (split != 0)
        return;
    int *pinned = NULL;
    if (workers > 1 && (pinned = calloc(run->count, sizeof *pinned)) != NULL)
        for (size_t i = 0; i < run->count; i++)
            pinned[i] = wt_jobs_pin_input(run->files[i]);
    /* Parts are large: each worker takes one at a time. */
    struct wt_jobs jobs = {run->count, workers, pinned, 1, run, prepare_part, emit_part,
                           collect_part};
    if (!wt_jobs_run(&jobs, "wttable-dump"))
        run->status = EXIT_TROUBLE;
    free(pinned);
}

/* A cut-off dump keeps what was written of it; a write error does not,
 * nor a run that failed before writing a line (a missing or refused input
 * or index): the old file stays. */
static void close_output(struct run *run)
{
    int keep = run->write_errno == 0 && (run->status == 0 || run->totals.objects > 0);
    char *kept_copy = NULL;
    if (!run->out.in_place) /* a long fill in place stays interruptible */
        wt_signals_hold_until_exit();
    if (!wt_output_close(&run->out, keep, &kept_copy) && keep)
        run->write_errno = errno ? errno : EIO;
    if (run->write_errno != 0) {
        fprintf(stderr, "wttable-dump: %s: %s\n", run->out.name, strerror(run->write_errno));
        if (kept_copy != NULL)
            fprintf(stderr, "wttable-dump: the whole output is kept in %s\n", kept_copy);
        run->status = EXIT_TROUBLE;
    }
    free(kept_copy);
}

int main(int argc, char **argv)
{
    wt_standard_fds_guard();
    wt_signals_install(k_program);

    struct options opt;
    memset(&opt, 0, sizeof opt);
    opt.workers = 1;
    opt.max_pages = -1;
    opt.progress = -1;
    int first = argc;
    if (!parse_args(argc, argv, &opt, &first))
        return EXIT_TROUBLE;

    static struct run run; /* large: WT_JOBS_AHEAD parts */
    static char *k_stdin_only[] = {"-", NULL};
    run.opt = &opt;
    run.files = first < argc ? argv + first : k_stdin_only;
    run.count = first < argc ? (size_t)(argc - first) : 1;
    set_up_dump(&run.dump, &opt);
    run.started = wt_seconds_now();
    /* The coarse clock is the one file times are taken from. */
    clock_gettime(CLOCK_REALTIME_COARSE, &s_run_started);
    if (!open_output(&run, &opt))
        return EXIT_TROUBLE;
    read_files(&run);
    close_output(&run);
    if (opt.stats)
        wt_progress_stats(&run.totals, wt_seconds_now() - run.started);
    return run.status;
}
