"""Peak memory of Python's tables() on a large text, with and without reading
every table's cells: the text's size against the process's peak resident
size.  A benchmark, not a test.

usage: python3 bench/python_memory.py [--mb 50] [--cells]
       (TRIVANEX_WIKITEXT_TABLE_LIBRARY=build/libtrivanex-wikitext-table.so.1
        when the package is not installed)
"""
import argparse
import os
import resource
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from trivanex_wikitext_table import tables  # noqa: E402


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=50)
    ap.add_argument("--cells", action="store_true", help="read every table's cells too")
    args = ap.parse_args()
    row = "|-\n| [[Item|item 1]] || two words || 1,204 || {{sort|5|five}}\n"
    table = '{| class="wikitable"\n! A !! B !! C !! D\n' + row * 200 + "|}\n"
    block = "== Section ==\nSome prose here.\n" + table
    text = block * int(args.mb * 1e6 / len(block))
    before = peak_mb()
    start = time.perf_counter()
    found = tables(text)
    cells = sum(len(t.cells) for t in found) if args.cells else 0
    seconds = time.perf_counter() - start
    print(f"{len(text) / 1e6:.0f} MB of tables: {len(found)} tables"
          f"{f', {cells} cells read' if args.cells else ''} in {seconds:.2f} s; "
          f"peak {peak_mb():.0f} MB ({before:.0f} MB with the text alone)")


if __name__ == "__main__":
    main()
