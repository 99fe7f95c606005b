# Types of the quorvel_scan extension module, for type checkers (a stub-only package: the module
# itself is native code and carries no annotations).

import os
from collections.abc import Buffer, Callable, Iterable, Iterator
from typing import SupportsFloat, SupportsIndex, TypeVar, final


__all__ = ["search", "scan", "search_bytes"]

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

def scan(
    query: str,
    files: _Path | Iterable[_Path],
    mapping: dict[str, _Weight] | None = None,
    field_name: str | None = None,
    limit: SupportsIndex | None = None,
    jobs: SupportsIndex | None = None,
    read_size: SupportsIndex | None = None,
    progress: Callable[[int], object] | None = None,
    allow_nan: bool = False,
) -> Results:
    """search() that returns a Results in place of a list: the same texts, each made when it is
    asked for."""

@final
class Results:
    """The texts of a scan, best first: a sequence of str, each made when it is asked for."""

    @property
    def records(self) -> int: ...
    @property
    def searchable(self) -> int: ...
    @property
    def first_record(self) -> str | None: ...
    def input_index(self, i: SupportsIndex, /) -> int: ...
    def __len__(self) -> int: ...
    def __getitem__(self, i: SupportsIndex, /) -> str: ...
    def __iter__(self) -> Iterator[str]: ...
