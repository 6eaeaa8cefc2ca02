"""Runs every sample of the README as written, as a newcomer would: in a
scratch copy of the checkout whose build/ folder holds the built programs,
libraries and man pages, with the libraries installed into a scratch prefix
(PKG_CONFIG_PATH and LD_LIBRARY_PATH set for it, as the README says for a
prefix of one's own).

Fenced blocks run in order: `sh` blocks in one bash session (so an `export`
carries over), each from the checkout's root; `python` blocks with the
venv's Python that an earlier block made; `c` and `js` blocks are written to
the file that a `<!-- sample: file NAME -->` line before them names.  A
`<!-- sample: skip: REASON -->` line keeps a block from running, and says
why.  Other blocks (json, text) are output, not code.

Then the EXAMPLES of the programs' man pages, in a scratch folder that holds
inputs under the names they use (pages, a dump as one file, in parts and in
the multistream layout with its index, all made from examples/).

usage: readme_test.py README BUILD_DIR
"""
import bz2
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)
MARK = re.compile(r"<!-- sample: (skip|file)[: ]\s*(.*?) -->\s*$")
RUN = ("sh", "python", "c", "js")
# What a copy of the checkout leaves out: builds, installed packages, VCS.
NOT_COPIED = shutil.ignore_patterns(".git", "build", "build-*", "node_modules", "__pycache__",
                                    "*.egg-info", "venv")


def samples(readme):
    """(language, code, mark, argument) for each fenced block."""
    found = []
    for m in FENCE.finditer(readme):
        before = readme[:m.start()].rstrip("\n").rsplit("\n", 1)[-1]
        mark = MARK.match(before)
        found.append((m.group(1), m.group(2), *(mark.groups() if mark else (None, None))))
    return found


def checkout_copy(source, build, into):
    """The tracked tree without its builds, and a build/ folder that shows
    the built programs, libraries and man pages where the README says."""
    shutil.copytree(source, into, ignore=NOT_COPIED, symlinks=True)
    os.mkdir(os.path.join(into, "build"))
    for name in os.listdir(build):
        if name == "cli" or name.endswith(".3") or ".so" in name:
            os.symlink(os.path.join(build, name), os.path.join(into, "build", name))


def install_prefix(build, prefix, log):
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=log, stderr=subprocess.STDOUT)
    libdir = os.path.join(prefix, "lib")
    if not os.path.isdir(os.path.join(libdir, "pkgconfig")):
        libdir = os.path.dirname(subprocess.run(
            ["find", prefix, "-name", "pkgconfig", "-type", "d"], check=True,
            capture_output=True, text=True).stdout.split()[0])
    return libdir


def man_examples(page):
    """The command lines of a man page's EXAMPLES section, roff unescaped."""
    with open(page, encoding="utf-8") as f:
        roff = f.read()
    block = roff.split(".SH EXAMPLES\n.nf\n", 1)[1].split("\n.fi\n", 1)[0] + "\n"
    return block.replace("\\-", "-").replace("\\e", "\\")


def man_inputs(source, into):
    """The files the man pages' examples name, made from examples/."""
    examples = os.path.join(source, "examples")
    with open(os.path.join(examples, "article.wiki"), "rb") as f:
        article = f.read()
    for name in ("article.wiki", "page.wiki", "a.wiki", "b.wiki", "pages/one.wiki",
                 "pages/two.wiki", "dump/one.wiki"):
        os.makedirs(os.path.dirname(os.path.join(into, name)), exist_ok=True)
        with open(os.path.join(into, name), "wb") as f:
            f.write(article)
    multi = os.path.join(examples, "pages-multistream.xml.bz2")
    with open(multi, "rb") as f:
        xml = bz2.decompress(f.read())
    shutil.copy(multi, os.path.join(into, "enwiki-latest-pages-articles-multistream.xml.bz2"))
    shutil.copy(os.path.join(examples, "pages-multistream-index.txt.bz2"),
                os.path.join(into, "enwiki-latest-pages-articles-multistream-index.txt.bz2"))
    with open(os.path.join(into, "enwiki-latest-pages-articles.xml.bz2"), "wb") as f:
        f.write(bz2.compress(xml))
    # The wiki's parts: the pages cut in two, each part a whole export.
    text = xml.decode("utf-8")
    head, pages = text[:text.index("  <page>")], text[text.index("  <page>"):]
    pages = pages[:pages.rindex("</mediawiki>")]
    cut = pages.index("  <page>", len(pages) // 2)
    for n, part in enumerate((pages[:cut], pages[cut:]), 1):
        with open(os.path.join(into, f"enwiki-latest-pages-articles{n}.xml-p{n}p{n}.bz2"), "wb") as f:
            f.write(bz2.compress((head + part + "</mediawiki>\n").encode("utf-8")))


def main():
    readme_path, build = sys.argv[1], os.path.abspath(sys.argv[2])
    source = os.path.dirname(os.path.abspath(readme_path))
    with open(readme_path, encoding="utf-8") as f:
        blocks = samples(f.read())
    tmp = tempfile.mkdtemp(prefix="wttable-readme-")
    try:
        checkout = os.path.join(tmp, "checkout")
        checkout_copy(source, build, checkout)
        with open(os.path.join(tmp, "install.log"), "w") as log:
            libdir = install_prefix(build, os.path.join(tmp, "prefix"), log)
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"),
                   LD_LIBRARY_PATH=libdir, PIP_NO_INDEX="1", MANPAGER="cat", MANWIDTH="80")
        for name in ("TRIVANEX_WIKITEXT_TABLE_LIBRARY", "TRIVANEX_WIKITEXT_TABLES_LIBRARY",
                     "PYTHONPATH"):
            env.pop(name, None)
        session = ["set -e", f'cd "{checkout}"']
        passed = 0
        for n, (lang, code, mark, arg) in enumerate(blocks, 1):
            if lang not in RUN:
                continue
            if mark == "skip":
                print(f"sample {n} ({lang}) not run here: {arg}")
                continue
            if mark == "file":
                session.append(f"mkdir -p \"$(dirname '{arg}')\"\ncat > '{arg}' <<'README_SAMPLE'\n"
                               f"{code}README_SAMPLE")
            elif lang == "sh":
                session.append(f'echo "== sample {n}"\n{code}cd "{checkout}"')
            elif lang == "python":
                script = os.path.join(tmp, f"sample{n}.py")
                with open(script, "w", encoding="utf-8") as f:
                    f.write(code)
                session.append(f'echo "== sample {n}"\nvenv/bin/python "{script}"')
            else:
                raise SystemExit(f"sample {n}: a {lang} block needs a file line before it")
            passed += 1
        result = subprocess.run(["bash", "-c", "\n".join(session)], env=env)
        if result.returncode != 0:
            print(f"0 passed, 1 failed: the README's samples stopped (exit {result.returncode})")
            return 1
        print(f"readme: {passed} samples ran as written")

        scratch = os.path.join(tmp, "man")
        man_inputs(source, scratch)
        env["PATH"] = os.path.join(build, "cli") + os.pathsep + env["PATH"]
        for page in sorted(glob.glob(os.path.join(source, "cli", "*.1.in"))):
            lines = man_examples(page)
            print(f"== {os.path.basename(page)}: EXAMPLES\n{lines}", end="", flush=True)
            result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", lines], cwd=scratch,
                                    env=env)
            if result.returncode != 0:
                print(f"0 passed, 1 failed: {os.path.basename(page)}'s examples stopped")
                return 1
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
