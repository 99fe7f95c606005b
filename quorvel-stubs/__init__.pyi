# Types of the quorvel extension module, for type checkers (a stub-only package: the module
# itself is native code and carries no annotations).

from typing import SupportsFloat, SupportsIndex, TypeVar

__all__ = ["load_mapping", "loc"]

def load_mapping(path: str) -> dict[str, float]:
    """Reads a JSON file holding one object of texts to numbers; returns a dict from the first
    character of each key to its weight as a float."""

# A weight is anything float() takes without parsing text: a float, an int, a bool, or an object
# with __float__ or __index__. The type variable lets a dict[str, float] or a dict[str, int] be
# passed as it is (a dict's value type is invariant). It is declared with TypeVar, not with the
# `def loc[W: ...]` syntax, which mypy before 1.12 reads wrongly. Only a dict or a subclass of dict is accepted, not any Mapping; its keys must be
# strings of one character.
_Weight = TypeVar("_Weight", bound=SupportsFloat | SupportsIndex)

def loc(
    query: str,
    database_input: object,
    mapping: dict[str, _Weight],
    field_name: str | None = None,
) -> list[str]:
    """Ranks the records found in database_input against query and returns their json.dumps
    texts, best first. Records are dicts with str keys, found inside lists, tuples and other
    sequences; anything else in database_input is passed over."""
