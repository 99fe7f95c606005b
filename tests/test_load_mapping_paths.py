"""The weight file reader's ways of taking the usual entries (the vector path of every kernel
family and the exact byte-at-a-time reader) give the same weights, or the same message at the same position, on
documents of many entries: ordinary ones, and ones where the vector path must hand an entry over."""

import os
import platform
import random
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from support.strategies import numbers
from support.weight_documents import generate

pytestmark = pytest.mark.architecture

def read(native, path, reader_path):
    fd = os.open(path, os.O_RDONLY)
    try:
        result = native.read_weight_file(fd, reader_path)
    finally:
        os.close(fd)
    # Weights by their bits, so that -0.0 and 0.0 (and NaN payloads) differ.
    return result if isinstance(result, str) else [(c, struct.pack("<d", w)) for c, w in result]


def assert_paths_agree(native, path, document):
    path.write_bytes(document)
    exact = read(native, path, "exact")
    for reader_path in [None, *native.kernel_families()]:
        assert read(native, path, reader_path) == exact, reader_path
    return exact


PLAIN_KEY_PARTS = ["a", "key", "é", "中文", "😀", " ", "\U0010ffff"]
UNUSUAL_KEY_PARTS = ["\\n", "\\u00e9", "\\ud83d\\ude00", "\\x", "\t", "\\", "\xff", "\x00"]
plain_keys = st.lists(st.sampled_from(PLAIN_KEY_PARTS), max_size=12).map("".join)
any_keys = st.lists(st.sampled_from(PLAIN_KEY_PARTS + UNUSUAL_KEY_PARTS), max_size=12).map("".join)
keys = plain_keys | plain_keys | plain_keys | any_keys
plain_numbers = (st.integers(-(2**70), 2**70).map(str)
                 | st.floats(allow_nan=False, allow_infinity=False).map(repr)
                 | st.tuples(st.integers(-999, 999), st.integers(-330, 330)).map(lambda p: f"{p[0]}e{p[1]}"))
values = plain_numbers | plain_numbers | numbers
spaces = st.sampled_from(["", " ", "\n", "\r\n", "\t ", "  \n  "])
entries = st.tuples(keys, spaces, spaces, values, spaces).map(
    lambda e: f'"{e[0]}"{e[1]}:{e[2]}{e[3]}{e[4]}'.encode("utf-8", "surrogatepass"))
# A document of many entries, its start padded so that entries cross the end of the first buffer;
# `damage` puts a fragment in place of a byte somewhere, or cuts the document short.
documents = st.tuples(
    st.sampled_from([0, 8100, 8180]),
    st.lists(st.tuples(entries, st.sampled_from([b",", b", ", b",\n", b" ,"])), min_size=1, max_size=40),
    st.none() | st.none() | st.tuples(st.integers(0, 1 << 16), st.sampled_from([b"", b"}", b",", b'"', b"\\", b"\n", b"1e999"])),
    st.sampled_from([b"}", b"\n}\n", b",}", b"} x"]),
)


def build(padding, parts, damage, tail):
    body = b"".join(entry + separator for entry, separator in parts)[: -len(parts[-1][1])]
    document = b"{" + b" " * padding + body + tail
    if damage is not None:
        at, fragment = damage
        at %= len(document) + 1
        document = document[:at] + fragment + document[at + 1:]
    return document


@settings(max_examples=400, deadline=None)
@given(documents)
def test_paths_agree_on_many_entry_documents(native, weight_path, document):
    assert_paths_agree(native, weight_path, build(*document))


@pytest.mark.parametrize(
    "document, expected",
    [
        pytest.param(b'{"ab": 1, "b\\u00e9": 2.5, "c": -0, "d": 1e3}', [("a", 1.0), ("b", 2.5), ("c", -0.0), ("d", 1e3)],
                     id="escaped-key-between-plain-ones"),
        pytest.param(b'{"a": 1,\n "b": 00, "c": 3}', "invalid number at line 2 column 8", id="leading-zero"),
        pytest.param(b'{"a": 1,\n\n "b": 1e400, "c": 3}', "number out of range at line 3 column 12", id="out-of-range"),
        pytest.param(b'{"a": 1, "\xc3": 2, "c": 3}', "invalid unicode code point at line 1 column 12",
                     id="invalid-utf8-key"),
        pytest.param(b'{"a": 1, "\xe4\xb8\xad\xed\xa0\x80": 2, "c": 3}', "invalid unicode code point at line 1 column 17",
                     id="encoded-surrogate-in-key"),
        pytest.param('{"a": 1, "\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2dx": 2, "\u00e9\u4e2d'
                     '\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d": 3, "c": 4}'.encode(),
                     [("a", 1.0), ("\u00e9", 3.0), ("c", 4.0)], id="non-ascii-keys-of-30-and-31-bytes"),
        pytest.param(b'{"": 1, "a": 2, "a": 3}', [("a", 3.0)], id="empty-key-and-repeated-key"),
        pytest.param(b'{"a": 1, "b": 2, }', "trailing comma at line 1 column 18", id="trailing-comma"),
    ],
)
def test_handed_over_entries(native, weight_path, document, expected):
    got = assert_paths_agree(native, weight_path, document)
    if isinstance(expected, str):
        assert got == expected
    else:
        assert got == [(c, struct.pack("<d", w)) for c, w in expected]


# Keys that are ASCII or not at random, enough of them for the vector path to check every short
# run of a key for UTF-8 rather than only those with bytes that are not ASCII.
MIXED_ENTRIES = b"{" + b",".join(
    f'"{"é" if i % 2 else "k"}{i}": {i}'.encode() if i % 4 else f'"\\u00e9{i}": {i}'.encode() for i in range(3000)) + b","


@pytest.mark.parametrize(
    "key",
    [
        pytest.param(b'"last"', id="plain-key"),
        pytest.param(b'"ab\xc3"', id="key-cut-short"),
        pytest.param(b'"\xe0\x80\x80"', id="overlong-key"),
        pytest.param(b'"\xed\xb0\x80x"', id="encoded-surrogate-key"),
        pytest.param(b'"\xf4\x90\x80\x80"', id="key-above-10FFFF"),
        pytest.param(b'"a\tb"', id="tab-in-key"),
        pytest.param(b'"' + "é".encode() * 20 + b'\xff"', id="long-invalid-key"),
    ],
)
def test_paths_agree_after_many_mixed_keys(native, weight_path, key):
    got = assert_paths_agree(native, weight_path, MIXED_ENTRIES + b" " + key + b': 1, "z": 2}')
    assert isinstance(got, str) == (key != b'"last"')


def test_paths_agree_on_a_generated_weight_file(native, tmp_path):
    # A megabyte of the benchmark's mix: escapes, non-ASCII keys, numbers of every kind.
    path = tmp_path / "weights.json"
    generate(path, 1, seed=random.Random(5).randrange(1 << 30))
    exact = read(native, path, "exact")
    assert len(exact) > 50
    for reader_path in [None, *native.kernel_families()]:
        assert read(native, path, reader_path) == exact, reader_path


def test_the_process_takes_the_widest_family_the_cpu_runs(native):
    families = native.kernel_families()
    assert families[0] == "portable"
    machine = platform.machine()
    if machine == "aarch64":
        # NEON is part of every aarch64 CPU: nothing is asked. /proc/cpuinfo means nothing here:
        # under emulation (qemu-user) it lists the flags of the x86 machine that runs the emulator.
        assert families == ["portable", "neon"]
        assert native.cpu_has_avx2() is False
        return
    if machine != "x86_64":
        assert families == ["portable"]
        return
    # On x86 the module asks the CPU itself; the kernel's list of the CPU's flags must say the same.
    try:
        with open("/proc/cpuinfo") as info:
            flags = next(line for line in info if line.startswith("flags")).split(":", 1)[1].split()
    except (OSError, StopIteration):
        pytest.skip("no CPU flags in /proc/cpuinfo")
    assert native.cpu_has_avx2() is ("avx2" in flags)
    assert families == (["portable", "sse2", "avx2"] if "avx2" in flags else ["portable", "sse2"])


def test_an_unknown_kernel_family_is_refused(native, weight_path):
    weight_path.write_bytes(b'{"a": 1}')
    with pytest.raises(ValueError, match="no kernel family"):
        read(native, weight_path, "widest")
