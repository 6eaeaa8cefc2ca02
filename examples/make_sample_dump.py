"""Writes the small wiki dump that the README's samples read:
examples/pages-multistream.xml.bz2 in the wiki's multistream layout (a bzip2
stream for the header and <siteinfo>, one for each run of pages, the closing
tag in the last) and its index, examples/pages-multistream-index.txt.bz2
("offset:page id:title" lines), from examples/article.wiki and a few pages
written here.  The files are kept in the tree; run this to make them anew.

    python3 examples/make_sample_dump.py
"""
import bz2
import os
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
PER_STREAM = 2

HEAD = """<mediawiki xmlns="http://www.mediawiki.org/xml/export-0.11/" version="0.11" xml:lang="en">
  <siteinfo>
    <sitename>Example</sitename>
    <namespaces>
      <namespace key="0" case="first-letter" />
      <namespace key="6" case="first-letter">File</namespace>
      <namespace key="10" case="first-letter">Template</namespace>
      <namespace key="14" case="first-letter">Category</namespace>
    </namespaces>
  </siteinfo>
"""

OTHER_PAGES = [
    ("Vrana", """The '''Vrana''' flows into [[Lake Ostrava]].
{| class="wikitable sortable"
! Town !! Population !! Founded
|-
| Hradek || {{sort|1204|1,204}} || 1350
|-
| Lipno || 873 || 1412
|}
"""),
    ("Template:Lake", "<includeonly>A template page: not in namespace 0.</includeonly>"),
    ("Brook Tis", "A short brook without tables."),
    ("Lakes of Ostrava", """{| class="wikitable"
|+ Lakes by area
! Lake !! Area (km²)
|-
| [[Lake Ostrava]] || 42.5
|-
| Small Pond <!-- a comment the records leave out --> || 0.3
|}
"""),
]


def page(pid, title, text):
    ns = 10 if title.startswith("Template:") else 0
    return (f"  <page>\n    <title>{escape(title)}</title>\n    <ns>{ns}</ns>\n    <id>{pid}</id>\n"
            f"    <revision>\n      <id>{1000 + pid}</id>\n"
            f"      <timestamp>2026-01-0{pid}T12:00:00Z</timestamp>\n"
            f"      <text xml:space=\"preserve\">{escape(text)}</text>\n    </revision>\n  </page>\n")


def main():
    with open(os.path.join(HERE, "article.wiki"), encoding="utf-8") as f:
        pages = [("Lake Ostrava", f.read())] + OTHER_PAGES
    numbered = [(pid, title, page(pid, title, text)) for pid, (title, text) in enumerate(pages, 1)]
    dump_path = os.path.join(HERE, "pages-multistream.xml.bz2")
    index = []
    with open(dump_path, "wb") as out:
        out.write(bz2.compress(HEAD.encode()))
        for k in range(0, len(numbered), PER_STREAM):
            run = numbered[k:k + PER_STREAM]
            body = "".join(xml for _, _, xml in run)
            if k + PER_STREAM >= len(numbered):
                body += "</mediawiki>\n"
            offset = out.tell()
            index.extend(f"{offset}:{pid}:{title}\n" for pid, title, _ in run)
            out.write(bz2.compress(body.encode()))
    with open(os.path.join(HERE, "pages-multistream-index.txt.bz2"), "wb") as f:
        f.write(bz2.compress("".join(index).encode()))


if __name__ == "__main__":
    main()
