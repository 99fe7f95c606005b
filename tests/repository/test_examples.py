"""The examples under examples/ run and print what they promise."""

import json
import pathlib
import subprocess
import sys

import pytest

import quorvel

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture(scope="module")
def catalog_files():
    """The JSON-lines files the README's Dask command searches, which hold the example catalog one
    JSON value a line (a list of records stays one line); returns the files and the catalog."""
    catalog = json.loads((EXAMPLES / "catalog.json").read_text(encoding="utf-8"))
    files = sorted((EXAMPLES / "catalog").glob("*.jsonl"))
    lines = [line for path in files for line in path.read_text(encoding="utf-8").splitlines()]
    assert len(files) == 3 and [json.loads(line) for line in lines] == catalog
    return files, catalog


@pytest.mark.parametrize(
    ("query", "options"),
    [
        pytest.param("cà phê coffee", ["--scheduler", "processes"], id="a-partition-per-file-in-processes"),
        pytest.param("cà phê coffee", ["--scheduler", "sync", "--blocksize", "150"], id="blocks-of-a-file"),
        pytest.param("ĐỒ đá coffee", ["--scheduler", "threads", "--top", "3"], id="first-three"),
        pytest.param("đá", ["--scheduler", "sync", "--field", "name", "--blocksize", "100"], id="field-name"),
        pytest.param("nothing-matches", ["--scheduler", "sync"], id="no-match"),
    ],
)
def test_search_jsonl_with_dask_gives_one_call_result(catalog_files, query, options):
    files, catalog = catalog_files
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / "search_jsonl.py"), query, *map(str, files), *options],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    field_name = options[options.index("--field") + 1] if "--field" in options else None
    top = int(options[options.index("--top") + 1]) if "--top" in options else None
    weights = quorvel.load_mapping(str(EXAMPLES / "weights.json"))
    expected = quorvel.loc(query, catalog, weights, field_name)[:top]
    assert done.stdout.splitlines() == expected
    assert query == "nothing-matches" or len(expected) >= 2
