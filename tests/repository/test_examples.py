"""The examples under examples/ run and print what they promise: the Dask search with the scanner
gives the result of one loc call over every record, on Dask's local schedulers and on a
dask.distributed cluster of worker processes on this machine (loopback only)."""

import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

import pytest

import quorvel
from support import city_catalog

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"
WEIGHTS = quorvel.load_mapping(str(EXAMPLES / "weights.json"))


@pytest.fixture(scope="module")
def catalog_files():
    """The JSON-lines files the README's Dask command searches, which hold the example catalog one
    JSON value a line (a list of records stays one line); returns the files and the catalog."""
    catalog = json.loads((EXAMPLES / "catalog.json").read_text(encoding="utf-8"))
    files = sorted((EXAMPLES / "catalog").glob("*.jsonl"))
    lines = [line for path in files for line in path.read_text(encoding="utf-8").splitlines()]
    assert len(files) == 3 and [json.loads(line) for line in lines] == catalog
    return files, catalog


@pytest.fixture(scope="module")
def city_files(tmp_path_factory):
    """Three thousand generated cities in three JSON-lines files of different sizes, and the same
    cities in one indented JSON document and in one gzip-compressed document."""
    folder = tmp_path_factory.mktemp("cities")
    cities = city_catalog.make_catalog(3000)
    bounds = [0, 400, 1900, 3000]
    files = [city_catalog.write(folder / f"part-{n}.jsonl", cities[start:end])
             for n, (start, end) in enumerate(zip(bounds, bounds[1:]))]
    documents = [city_catalog.write(folder / "cities.json", cities, "document"),
                 city_catalog.write(folder / "cities.json.gz", cities, "document", packed=True)]
    return files, documents, cities


def run_example(arguments):
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / "search_jsonl.py"), *map(str, arguments)],
        capture_output=True, text=True, encoding="utf-8", timeout=300,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def one_call(query, records, options):
    field_name = options[options.index("--field") + 1] if "--field" in options else None
    top = int(options[options.index("--top") + 1]) if "--top" in options else None
    return quorvel.loc(query, records, WEIGHTS, field_name)[:top]


@pytest.mark.parametrize(
    ("query", "options"),
    [
        pytest.param("cà phê coffee", ["--scheduler", "processes"], id="a-partition-per-file-in-processes"),
        pytest.param("cà phê coffee", ["--scheduler", "sync", "--blocksize", "150"], id="blocks-of-a-file"),
        pytest.param("ĐỒ đá coffee", ["--scheduler", "threads", "--top", "3"], id="first-three"),
        pytest.param("đá", ["--scheduler", "sync", "--field", "name", "--blocksize", "100"], id="field-name"),
        pytest.param("nothing-matches", ["--scheduler", "sync"], id="no-match"),
        pytest.param("cà phê coffee đá", ["--workers", "2", "--blocksize", "120"], id="local-cluster"),
    ],
)
def test_search_jsonl_with_dask_gives_one_call_result(catalog_files, query, options):
    files, catalog = catalog_files
    expected = one_call(query, catalog, options)
    assert run_example([query, *files, *options]) == expected
    assert query == "nothing-matches" or len(expected) >= 2


@pytest.mark.parametrize(
    "options",
    [
        pytest.param(["--workers", "2", "--blocksize", "50000"], id="blocks-on-two-workers"),
        pytest.param(["--workers", "2", "--field", "name", "--top", "5"], id="field-and-top"),
    ],
)
def test_city_catalog_on_a_local_cluster_gives_one_call_result(city_files, options):
    files, _, cities = city_files
    query = "tokyo ΑΘΗΝΑ a"
    expected = one_call(query, cities, options)
    assert len(expected) >= 5
    assert run_example([query, *files, *options]) == expected


@pytest.mark.parametrize("which", [0, 1], ids=["document", "gzip-document"])
def test_a_document_is_one_partition(city_files, which):
    _, documents, cities = city_files
    options = ["--scheduler", "threads", "--top", "20"]
    assert run_example(["москва tokyo", documents[which], *options]) == one_call("москва tokyo", cities, options)


def test_readme_dask_command_gives_one_call_result(catalog_files):
    """The README's Dask command, run as printed from the top of the repository, on a cluster of
    worker processes that it starts on this machine."""
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    commands = re.findall(r"^python examples/search_jsonl\.py .*--workers.*$", readme, re.MULTILINE)
    assert len(commands) == 1, commands
    path = os.pathsep.join([os.path.dirname(sys.executable), os.environ.get("PATH", "")])
    done = subprocess.run(["sh", "-c", commands[0]], capture_output=True, text=True, encoding="utf-8", cwd=REPO,
                          timeout=300, env={**os.environ, "PATH": path})
    assert done.returncode == 0, done.stderr
    arguments = shlex.split(commands[0])
    assert arguments[3] == "examples/catalog/*.jsonl"
    _, catalog = catalog_files
    assert done.stdout.splitlines() == one_call(arguments[2], catalog, arguments[4:])
