"""Every table of a wiki text as data: rows, columns and clean cell text.

    >>> from trivanex_wikitext_table import tables
    >>> t = tables("{|\\n! Team !! Goals\\n|-\\n| [[Boston Bruins|Bruins]] || 7\\n|}")[0]
    >>> t.columns, t.rows
    (['Team', 'Goals'], [['Bruins', '7']])
    >>> t.cells[2].links
    [Link(target='Boston Bruins', text='Bruins')]

The tables come from the same walk and the same markup rules as the HTML of
``to_html``, over the trivanex-wikitext-tables library.  Each call has its
own state: calls from several threads run side by side.  A table's ``cells``
(most of a record's objects) are decoded when first read: callers that want
the grids alone do not pay for them.
"""
from __future__ import annotations

import ctypes
import json
import os
import re
import threading
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Union

from . import _native

__all__ = ["tables", "Table", "Cell", "Link"]

_ENV_VAR = "TRIVANEX_WIKITEXT_TABLES_LIBRARY"
_MAIN_ENV_VAR = "TRIVANEX_WIKITEXT_TABLE_LIBRARY"
_SONAME = "libtrivanex-wikitext-tables.so.1"
_LANG_CODE = re.compile(r"[A-Za-z][A-Za-z0-9_-]{1,15}\Z")



@dataclass(frozen=True)
class Link:
    """A link in a cell: where it goes (with its #section) and its text."""
    target: str
    text: str


@dataclass
class Cell:
    """One cell as written, placed on the grid (0-based row and column)."""
    row: int
    col: int
    rowspan: int
    colspan: int
    header: bool
    text: str
    links: List[Link]
    refs: List[str]
    sort: Optional[str]
    templates: List[str]
    tables: List[int]
    attrs: str
    wikitext: Optional[str] = None
    #: the number or ISO date the text writes (else its sort key), or None
    value: Union[int, float, str, None] = None
    #: what stood around a number: "%", "km", "$"...
    unit: Optional[str] = None


_Value = Union[int, float, str, None]


@dataclass
class Table:
    """One table: ``header`` and ``rows`` are grids of text with spans
    filled (``None`` where no cell is), ``columns`` one label a column."""
    table: int
    parent: Optional[int]
    line: int
    section: List[str]
    caption: Optional[str]
    attrs: str
    columns: List[str]
    header: List[List[Optional[str]]]
    rows: List[List[Optional[str]]]
    cells: List[Cell] = field(default_factory=list)
    flags: List[str] = field(default_factory=list)
    #: "data", "infobox", "navbox" or "layout" (see the README); these last
    #: three are last, so that tables made by hand need not give them
    kind: str = "data"
    #: the text of the leading rows of one cell over every column
    title: Optional[str] = None
    #: for each of ``rows``, the text of the last section row above it
    row_sections: List[Optional[str]] = field(default_factory=list)
    #: each column's type: "number", "date" or "text" (see the README)
    types: List[str] = field(default_factory=list)
    #: ``rows`` as values: a number, an ISO date or None a slot
    values: List[List[_Value]] = field(default_factory=list)

    def to_records(self) -> List[Dict[str, Optional[str]]]:
        """The body rows as dicts keyed by the column labels."""
        return [dict(zip(self.columns, row)) for row in self.rows]

    def to_pandas(self, typed: bool = True, sections: Union[bool, str] = False) -> Any:
        """The body rows as a pandas DataFrame with the column labels.

        With ``typed`` (the default) a column of ``types`` "number" holds
        its values as nullable integers (``Int64``) or floats, one of
        "date" as datetimes (as ISO dates when one lies outside 1677-2262,
        which datetimes cannot hold); a slot without a value there is
        missing (NA).
        ``typed=False`` gives every column as the text.  ``sections`` adds
        ``row_sections`` as the first column, named "section" or the name
        given."""
        try:
            import importlib
            pandas = importlib.import_module("pandas")
        except ImportError:
            raise ImportError("Table.to_pandas needs pandas (pip install pandas); "
                              "Table.rows and Table.to_records do not") from None
        frame = pandas.DataFrame(self.rows, columns=self.columns)
        # A table made by hand may lack the values: its text stays.
        if typed and len(self.types) == len(self.columns) and len(self.values) == len(self.rows):
            for c, kind in enumerate(self.types):
                if kind in ("number", "date"):
                    column = [row[c] for row in self.values]
                    typed_column = _typed_column(pandas, kind, column)
                    if hasattr(frame, "isetitem"):
                        frame.isetitem(c, typed_column)
                    else:  # pandas before 1.5
                        frame[frame.columns[c]] = typed_column
        if sections:
            name = sections if isinstance(sections, str) else "section"
            frame.insert(0, name, self.row_sections, allow_duplicates=True)
        return frame


def _typed_column(pandas: Any, kind: str, column: List[_Value]) -> Any:
    if kind == "date":
        # "YYYY" and "YYYY-MM" stand for their first day.
        days = [v + "-01-01"[len(v) - 4:] if isinstance(v, str) else None for v in column]
        dates = pandas.to_datetime(pandas.Series(days, dtype=object), format="%Y-%m-%d",
                                   errors="coerce")
        # A date datetimes cannot hold (outside 1677-2262): the column
        # keeps its ISO dates rather than lose one.
        if int(dates.isna().sum()) > days.count(None):
            return pandas.Series(days, dtype=object)
        return dates
    numbers = [v if isinstance(v, (int, float)) and not isinstance(v, bool) else None
               for v in column]
    # Whole numbers beyond 64 bits (up to 30 digits are read) become floats.
    if all(v is None or (isinstance(v, int) and -2**63 <= v < 2**63) for v in numbers):
        return pandas.array(numbers, dtype="Int64")
    return pandas.Series([float("nan") if v is None else float(v) for v in numbers],
                         dtype="float64")


class _CellsOnFirstUse:
    """``Table.cells`` of a table made by ``tables()``: its JSON, kept as
    bytes, becomes the list the first time it is read, and the list is the
    instance's own from then on (a non-data descriptor, like
    ``functools.cached_property``).  A table built by hand has its list in
    its ``__dict__`` already and never comes here."""

    def __get__(self, obj: Any, cls: Any = None) -> Any:
        if obj is None:
            return self
        state = obj.__dict__
        raw = state.get("_cells_json")
        cells = _cells(json.loads(raw)) if raw is not None else []
        # Threads reading at once decode it twice and keep one: no lock.
        cells = state.setdefault("cells", cells)
        state.pop("_cells_json", None)
        return cells


Table.cells = _CellsOnFirstUse()  # type: ignore[assignment]


# wtt_json_lines' callback: (ctx, lines, length, records, cut) -> go on.
_LINES_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                             ctypes.c_size_t, ctypes.c_int)
_CELLS_KEY = b', "cells": '
_FLAGS_KEY = b', "flags": ['

_FUNCTIONS = ("wtt_new", "wtt_free", "wtt_parse", "wtt_json_lines", "wtt_failed_line",
              "wtt_table_count", "wtt_tables_grids_json", "wtt_table_cells_json", "wtt_version",
              "wtt_set_namespaces", "wtt_set_language")

_loaded: Optional[ctypes.CDLL] = None
_load_lock = threading.Lock()


def _library() -> ctypes.CDLL:
    global _loaded
    with _load_lock:
        if _loaded is not None:
            return _loaded
        main = os.environ.get(_MAIN_ENV_VAR)
        lib = _native.load("trivanex-wikitext-tables", _ENV_VAR, _SONAME, _FUNCTIONS,
                           "wtt_version", also_beside=[main] if main else [])
        lib.wtt_new.restype = ctypes.c_void_p
        lib.wtt_new.argtypes = []
        lib.wtt_free.argtypes = [ctypes.c_void_p]
        lib.wtt_free.restype = None
        lib.wtt_parse.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                  ctypes.c_uint]
        lib.wtt_parse.restype = ctypes.c_int
        lib.wtt_failed_line.argtypes = [ctypes.c_void_p]
        lib.wtt_failed_line.restype = ctypes.c_size_t
        lib.wtt_table_count.argtypes = [ctypes.c_void_p]
        lib.wtt_table_count.restype = ctypes.c_size_t
        lib.wtt_tables_grids_json.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]
        lib.wtt_tables_grids_json.restype = ctypes.c_void_p
        lib.wtt_table_cells_json.argtypes = [ctypes.c_void_p, ctypes.c_size_t,
                                             ctypes.POINTER(ctypes.c_size_t)]
        lib.wtt_table_cells_json.restype = ctypes.c_void_p
        lib.wtt_json_lines.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                       ctypes.c_uint, ctypes.c_size_t, _LINES_FN, ctypes.c_void_p]
        lib.wtt_json_lines.restype = ctypes.c_int
        lib.wtt_set_namespaces.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.wtt_set_namespaces.restype = ctypes.c_int
        lib.wtt_set_language.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.wtt_set_language.restype = ctypes.c_int
        _loaded = lib
        return lib


def _filled(cls: Any, values: Dict[str, Any]) -> Any:
    # The record's keys are the dataclass's fields (a test holds them to it):
    # its dict becomes the instance's, without a call of __init__ per cell.
    obj = object.__new__(cls)
    obj.__dict__.update(values)
    return obj


def _cells(records: List[Dict[str, Any]]) -> List[Cell]:
    for i, c in enumerate(records):
        if c["links"]:
            c["links"] = [_filled(Link, link) for link in c["links"]]
        records[i] = _filled(Cell, c)
    return records  # type: ignore[return-value]


def _table(record: Dict[str, Any], cells_json: bytes) -> Table:
    table: Table = _filled(Table, record)
    table.__dict__["_cells_json"] = cells_json
    return table


def tables(text: Union[str, bytes, bytearray, memoryview, "os.PathLike[str]",
                       "os.PathLike[bytes]"], *,
           raw_wikitext: bool = True, spans: str = "fill", br: str = "newline",
           wikitext: bool = False, namespaces: Optional[List[str]] = None,
           kind: Optional[str] = None, lang: Optional[str] = None) -> List[Table]:
    """Every table of ``text`` in document order, nested ones included.

    ``text`` is the wiki text itself (``str``, or UTF-8 bytes), or a path
    object (``pathlib.Path``, any ``os.PathLike``) naming a file that holds
    it: a plain ``str`` is always the text, never a file name.

    ``raw_wikitext`` prepares a raw page first (comments, templates and
    parameters stay out of the cell markup), as ``wttable --raw-wikitext``.
    ``spans="blank"`` leaves "" in the slots a span covers after its first;
    ``br="space"`` makes ``<br>`` a space; ``wikitext`` keeps each cell's
    wikitext.  ``namespaces`` adds a wiki's own names for its file and
    category namespaces (those of many wikis are known): links to them show
    no text.  ``kind`` ("data", "infobox", "navbox", "layout") keeps only
    the tables of that kind.  ``lang`` is the page's language ("de",
    "pt-BR"): how its cells write numbers and dates, for ``Cell.value``
    (English by default, and for a code not known here).  Raises ``ValueError`` for a text that is not valid Unicode or
    holds a NUL, ``WikitextTableError`` beyond 64 nested tables.
    """
    from . import WikitextTableError, _as_bytes, _check_stack

    if spans not in ("fill", "blank"):
        raise ValueError(f"spans must be 'fill' or 'blank', not {spans!r}")
    if br not in ("newline", "space"):
        raise ValueError(f"br must be 'newline' or 'space', not {br!r}")
    if kind not in (None, "data", "infobox", "navbox", "layout"):
        raise ValueError(f"kind must be 'data', 'infobox', 'navbox' or 'layout', not {kind!r}")
    if lang is not None and not (isinstance(lang, str) and _LANG_CODE.match(lang)):
        raise ValueError(f"lang must be a language code such as 'en', 'de' or 'pt-BR', "
                         f"not {lang!r}")
    if isinstance(text, os.PathLike):
        with open(text, "rb") as f:
            text = f.read()
    data = _as_bytes(text)
    _check_stack()  # one guard for both libraries: this one needs less
    options = ((_native.RAW_WIKITEXT if raw_wikitext else 0)
               | (_native.SPANS_BLANK if spans == "blank" else 0)
               | (_native.BR_SPACE if br == "space" else 0)
               | (_native.WIKITEXT if wikitext else 0))
    lib = _library()
    doc = lib.wtt_new()
    if not doc:
        raise MemoryError("trivanex-wikitext-tables: out of memory")
    if namespaces:
        names = "\n".join(namespaces).encode("utf-8")
        if not lib.wtt_set_namespaces(doc, names, len(names)):
            lib.wtt_free(doc)
            raise MemoryError("trivanex-wikitext-tables: out of memory")
    if lang is not None:
        code = lang.encode("ascii")
        lib.wtt_set_language(doc, code, len(code))
    found: List[Table] = []
    failed: List[BaseException] = []

    def take(_ctx: Optional[int], lines: int, size: int, _records: int, _cut: int) -> int:
        # Records come as the outermost tables end, a batch at a time: the
        # library holds one table group, not the page's model, and each
        # batch's grids are decoded at once while its cells wait as JSON.
        try:
            grids, cells = [], []
            for line in ctypes.string_at(lines, size).splitlines():
                # A key's quotes are never those of a string inside it.
                at, end = line.index(_CELLS_KEY), line.rindex(_FLAGS_KEY)
                grids.append(line[:at] + line[end:])
                cells.append(line[at + len(_CELLS_KEY):end])
            records = json.loads(b"[" + b", ".join(grids) + b"]")
            found.extend(_table(record, c) for record, c in zip(records, cells)
                         if kind is None or record["kind"] == kind)
            return 1
        except BaseException as error:  # noqa: B902 - handed back after the call
            failed.append(error)
            return 0

    try:
        rc = lib.wtt_json_lines(doc, data, len(data), options, 1 << 20, _LINES_FN(take), None)
        if failed:
            raise failed[0]
        if rc == 0:
            raise MemoryError("trivanex-wikitext-tables: out of memory")
        if rc < 0:
            raise WikitextTableError(_native.nesting_failure(lib.wtt_failed_line(doc)))
        return found
    finally:
        lib.wtt_free(doc)
