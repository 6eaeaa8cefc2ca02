"""How the package finds its two native libraries, one rule for both, and
the few facts it shares with them: the option bits of the tables library and
the message of a text nested too deep."""
from __future__ import annotations

import ctypes
import os
from typing import List, Sequence

MAJOR = 1
MAX_DEPTH = 64
TABLES_FAILED = "Failed to parse table markup"

# wtt_parse's options (wttable_tables.h).
RAW_WIKITEXT, SPANS_BLANK, BR_SPACE, WIKITEXT = 1, 2, 4, 8


def nesting_failure(line: int) -> str:
    """The message of a text whose table start `line` is nested too deep."""
    return f"{TABLES_FAILED}: more than {MAX_DEPTH} nested tables at line {line}"


def _checked(lib: ctypes.CDLL, path: str, project: str, functions: Sequence[str],
             version: str) -> ctypes.CDLL:
    missing = [name for name in functions if not hasattr(lib, name)]
    if missing:
        raise ImportError(f"{project}: {path} is not this library: it lacks "
                          f"{', '.join(missing)}")
    get_version = getattr(lib, version)
    get_version.restype = ctypes.c_char_p
    get_version.argtypes = []
    found = get_version().decode("ascii", "replace")
    if found.split(".")[0] != str(MAJOR):
        raise ImportError(f"{project}: {path} is version {found}; this package "
                          f"needs major version {MAJOR}")
    return lib


def load(project: str, env_var: str, soname: str, functions: Sequence[str], version: str,
         also_beside: Sequence[str] = (), hint: str = "") -> ctypes.CDLL:
    """The library `soname`: the one $`env_var` names (an explicit choice is
    never replaced by another copy), else the copy inside the package, then
    one beside each of `also_beside`, then the system loader's.  It must
    have `functions` and the major version of this package."""
    explicit = os.environ.get(env_var)
    if explicit:
        try:
            lib = ctypes.CDLL(explicit)
        except OSError as error:
            raise ImportError(f"{project}: ${env_var} names {explicit}, which cannot be "
                              f"loaded: {error}") from None
        return _checked(lib, explicit, project, functions, version)
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.path.join(here, soname)]
    candidates += [os.path.join(os.path.dirname(path), soname) for path in also_beside]
    candidates.append(soname)
    tried: List[str] = []
    for candidate in candidates:
        try:
            lib = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
            continue
        return _checked(lib, candidate, project, functions, version)
    raise ImportError(f"{project}: the shared library was not found; tried "
                      + "; ".join(tried) + f". {hint}Point ${env_var} at a built library such "
                      f"as build/{soname}.")
