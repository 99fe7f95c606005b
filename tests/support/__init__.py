"""What the tests and the benchmarks share. This module: catching InternalFailure, objects that
raise on purpose, the same-float check, the White_Space code points, records found by loc's
record collection, fragments of weight files, the smallest thread stack, and whether the suite
runs under emulation. Beside it:

- loc_model: loc written in plain Python, the model the tests compare loc with and the reference
  the loc benchmark times it against;
- weight_file_model: a byte-at-a-time model of reading a weight file;
- weight_documents: the benchmark's generator of large weight files;
- reading_path: the command's former reading path and search in parts, in plain Python, the
  reference the scanner is tested against and timed beside;
- city_catalog: the generated catalog of cities that the scanner's and the example's tests and the
  command's benchmarks search;
- strategies: the Hypothesis strategies that more than one test file draws from.

The tests find this package because pytest puts tests/ first on the import path. The benchmarks,
run as scripts, have their own directory first on it: benchmarks/support is a symbolic link to
this directory, so that they import the very same package without touching the path. What the
benchmarks import (this module, loc_model, weight_documents, reading_path, city_catalog) needs the
standard library and quorvel alone, not the test extra.
"""

import fcntl
import json
import math
import os
import threading

import quorvel

# `make test-aarch64` runs the suite on an emulated CPU (qemu-user) and says so with
# QUORVEL_EMULATED=1. There a process that reaches a limit on its address space does not see an
# allocation fail (no MemoryError): it hangs, plain Python code as much as the module. The cases
# that run into such a limit on purpose are skipped there; they run natively on every architecture.
EMULATED = os.environ.get("QUORVEL_EMULATED") == "1"
AT_ADDRESS_SPACE_LIMIT_UNDER_EMULATION = (
    "under emulation, reaching the address-space limit hangs instead of raising MemoryError"
)

# The White_Space property, as the Unicode standard lists it.
WHITE_SPACE = [
    *range(0x0009, 0x000E), 0x0020, 0x0085, 0x00A0, 0x1680, *range(0x2000, 0x200B),
    0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
]


def smallest_thread_stack():
    """The smallest stack size, in bytes, that this interpreter accepts for new threads (a whole
    number of 4 KB pages): threading.stack_size raises ValueError below it, and the minimum differs
    between versions."""
    previous = threading.stack_size()
    try:
        for size in range(4096, 1 << 30, 4096):
            try:
                threading.stack_size(size)
                return size
            except ValueError:
                pass
        raise AssertionError("threading.stack_size accepts no size below 1 GB")
    finally:
        threading.stack_size(previous)


def same_float(a, b):
    """Equal as doubles, the sign of zero included."""
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


# ---------------------------------------------------------------------------------------------
# InternalFailure
# ---------------------------------------------------------------------------------------------


def internal_failure_message(call):
    """Runs `call`, which must fail with InternalFailure, and returns the failure's message."""
    try:
        call()
    except BaseException as error:  # noqa: BLE001 - InternalFailure is a BaseException
        kind = type(error)
        assert (kind.__module__, kind.__name__) == ("internal_runtime", "InternalFailure"), error
        assert not isinstance(error, Exception)
        return str(error)
    raise AssertionError("the call did not fail")


def internal_failure():
    """Makes loc fail unrecoverably (a record json.dumps cannot serialise: a set) and returns the
    InternalFailure; its report goes to standard error."""
    try:
        quorvel.loc("a", [{"k": {1, 2}}], {})
    except BaseException as error:  # noqa: BLE001 - InternalFailure is a BaseException
        return error
    raise AssertionError("loc did not fail")


# ---------------------------------------------------------------------------------------------
# Objects that misbehave on purpose
# ---------------------------------------------------------------------------------------------


class Distinct(str):
    """Equal to nothing else and hashed apart, so that a dict holds it beside an equal str."""

    __eq__ = object.__eq__
    __hash__ = object.__hash__


class FloatRaising:
    """A weight whose conversion to float raises `error`, the very same object each time (its
    traceback reset, so that raising it again does not keep every frame it passed before)."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error.with_traceback(None)


class GetItemOnly:
    """Its items by index, IndexError after: no length and no iterator of its own."""

    def __init__(self, *items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]


class RaisesAfterTwo(GetItemOnly):
    """Iterating yields its two items, then raises ValueError."""

    def __getitem__(self, index):
        if index < 2:
            return self.items[index]
        raise ValueError("broken sequence")


class LengthFails(GetItemOnly):
    def __len__(self):
        raise RuntimeError("no length")


class IterFails(GetItemOnly):
    def __iter__(self):
        raise RuntimeError("no iterator")


class Raises:
    """A sequence of one None whose chosen method (the size query, the iterator or the item
    access) raises `error`, the very same object each time."""

    def __init__(self, method, error):
        self.method = method
        self.error = error

    def __getitem__(self, index):
        if self.method == "__getitem__":
            raise self.error.with_traceback(None)
        return None

    def __len__(self):
        if self.method == "__len__":
            raise self.error.with_traceback(None)
        return 1

    def __iter__(self):
        if self.method == "__iter__":
            raise self.error.with_traceback(None)
        return iter([self[0]])


# ---------------------------------------------------------------------------------------------
# Records
# ---------------------------------------------------------------------------------------------

# Every test record holds the text "hit" (or a field of it), so the query "hit" with an empty
# mapping returns the records in the order they were collected.
R1, R2, R3, R4 = ({"id": f"hit r{i}"} for i in range(1, 5))


def found(database_input, field_name=None):
    """The records that loc collected and matched with "hit", in collection order."""
    result = quorvel.loc("hit", database_input, {}, field_name)
    assert all(type(item) is str for item in result)
    return [json.loads(item) for item in result]


# ---------------------------------------------------------------------------------------------
# Weight files
# ---------------------------------------------------------------------------------------------

# Pieces of weight files that generated documents are made of: structure, escapes, numbers at
# the limits of the conversion, literals, and UTF-8 (valid, cut short, or invalid).
FRAGMENTS = [
    b"{", b"}", b"[", b"]", b'"', b":", b",", b" ", b"\n", b"\r\n", b"\t", b"\\", b"\\u", b"\\ud83d",
    b"\\ude00", b"\\udc00", b"\\u00e9", b"\\u2028", b"\\u0000", b"\\n", b'\\"', b"\\\\", b"-", b".", b"e", b"E",
    b"+", b"0", b"1", b"9", b"00", b"-0", b"12.5", b"1e400", b"1e-400", b"e308", b"e-309", b"0.0000001",
    b"18446744073709551616", b"1844674407370955161", b"123456789012345678901234567890", b"1e2147483648",
    b"null", b"true", b"false", b"nul", b"a", b"key", b"\xc3\xa9", b"\xcc\x81", b"\xe2\x82\xac",
    b"\xf0\x9f\x98\x80", b"\xff", b"\xc3", b"\xed\xa0\x80", b"\x00", b"\x01", b"\x7f", b'{"', b'": ', b', "',
]


def load_bytes(path, document, load_mapping=quorvel.load_mapping):
    """Writes `document` to `path` and loads it (with quorvel's load_mapping, or another way of
    calling it)."""
    path.write_bytes(document)
    return load_mapping(str(path))


def read_through_failing_pipe(native, document):
    """Runs the weight file reader on a non-blocking pipe that holds `document`: the read after
    its last byte fails with EAGAIN."""
    reading, writing = os.pipe()
    try:
        fcntl.fcntl(reading, fcntl.F_SETFL, os.O_NONBLOCK)
        fcntl.fcntl(writing, fcntl.F_SETPIPE_SZ, 1 << 20)
        os.write(writing, document)
        return native.read_weight_file(reading)
    finally:
        os.close(reading)
        os.close(writing)
