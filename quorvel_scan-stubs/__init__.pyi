# Types of the quorvel_scan extension module, for type checkers (a stub-only package: the module
# itself is native code and carries no annotations).

import os
from collections.abc import Buffer, Callable, Iterable
from typing import SupportsFloat, SupportsIndex, TypeVar


__all__ = ["search", "search_bytes"]

# A weight, as quorvel.loc takes it (see the quorvel stubs).
_Weight = TypeVar("_Weight", bound=SupportsFloat | SupportsIndex)

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

def search(
    query: str,
    files: _Path | Iterable[_Path],
    mapping: dict[str, _Weight] | None = None,
    field_name: str | None = None,
    limit: SupportsIndex | None = None,
    jobs: SupportsIndex | None = None,
    read_size: SupportsIndex | None = None,
    progress: Callable[[int], object] | None = None,
    allow_nan: bool = False,
) -> list[str]:
    """Searches JSON files ("-" for standard input; gzip read as it is) and returns the JSON texts
    of the records that match query, best first: exactly quorvel.loc over every top-level value of
    every file, in order. Raises OSError for a file that cannot be read and ValueError for bad
    input."""

def search_bytes(
    query: str,
    data: Buffer,
    mapping: dict[str, _Weight] | None = None,
    field_name: str | None = None,
    limit: SupportsIndex | None = None,
    jobs: SupportsIndex | None = None,
    read_size: SupportsIndex | None = None,
    progress: Callable[[int], object] | None = None,
    allow_nan: bool = False,
) -> list[str]:
    """search() over the bytes of data instead of files."""
