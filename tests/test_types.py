"""The type stubs (the quorvel-stubs package installed beside the module): they agree with the
module as it runs, and a type checker finds them and rejects wrong calls: the installed mypy, and
the lowest version that the test extra allows."""

import importlib.metadata
import os
import re
import subprocess
import sys

import pytest

from packaging.requirements import Requirement
from packaging.version import Version


@pytest.mark.parametrize("module", ["quorvel", "quorvel_scan"])
def test_stubs_match_the_module(tmp_path, module):
    # stubtest imports the module and compares every name, parameter (name, kind, default) and
    # __all__ with the stubs; it runs outside the source tree so that it sees what is installed.
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", module],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success: no issues found in 1 module" in done.stdout


# Lines of a user's script, each with what mypy must say about it: None for nothing, else the
# error code or the revealed type it reports on that line.
USER_LINES = [
    pytest.param('weights = quorvel.load_mapping("weights.json")', None, id="load_mapping"),
    pytest.param("reveal_type(weights)", 'Revealed type is "dict[str, float]"', id="load_mapping-returns-dict"),
    pytest.param('reveal_type(quorvel.loc("q", [], weights))', 'Revealed type is "list[str]"', id="loc-returns-list"),
    pytest.param('quorvel.loc("q", [{"a": "b"}], {"a": 1}, "name")', None, id="int-weights-field-by-position"),
    pytest.param(
        'quorvel.loc(query="q", database_input=None, mapping={"a": True}, field_name=None)', None,
        id="every-parameter-by-keyword",
    ),
    pytest.param('quorvel.loc("q", iter([]), {"a": 1.5, "b": 2})', None, id="database_input-any-object"),
    pytest.param("quorvel.loc(1, [], weights)", "[arg-type]", id="query-not-str"),
    pytest.param('quorvel.loc("q", [], weights, field_name=3)', "[arg-type]", id="field_name-not-str"),
    pytest.param('quorvel.loc("q", [], types.MappingProxyType(weights))', "[arg-type]", id="mapping-not-dict"),
    pytest.param('quorvel.loc("q", [], {"a": "1"})', "[type-var]", id="weight-not-a-number"),
    pytest.param('quorvel.loc("q", [], weights, None, "extra")', "[call-arg]", id="too-many-arguments"),
    pytest.param('quorvel.loc("q", [], weights, fields="name")', "[call-arg]", id="unknown-keyword"),
    pytest.param('quorvel.load_mapping(pathlib.Path("weights.json"))', "[arg-type]", id="path-not-str"),
    pytest.param('quorvel.search("q")', "[attr-defined]", id="unknown-attribute"),
    pytest.param('bad: list[bytes] = quorvel.loc("q", [], weights)', "[assignment]", id="result-is-list-of-str"),
    pytest.param('reveal_type(quorvel_scan.search("q", ["a.json", pathlib.Path("b.json.gz"), "-"], weights))',
                 'Revealed type is "list[str]"', id="scan-files"),
    pytest.param('quorvel_scan.search("q", "a.json", field_name="name", limit=10, jobs=4, progress=print)', None,
                 id="scan-keywords"),
    pytest.param('quorvel_scan.search_bytes("q", memoryview(b"{}"), {"a": 1})', None, id="scan-bytes"),
    pytest.param('quorvel_scan.search("q", 3)', "[arg-type]", id="scan-files-not-paths"),
    pytest.param('reveal_type([text for text in quorvel_scan.scan("q", "a.json")])', 'Revealed type is "list[str]"',
                 id="scan-results-iterate"),
    pytest.param('quorvel_scan.search_bytes("q", "text")', "[arg-type]", id="scan-data-not-bytes"),
]
USER_HEADER = ["import pathlib", "import types", "import quorvel", "import quorvel_scan"]


def lowest_allowed_mypy():
    """The lowest mypy version that the installed package's test extra allows."""
    for text in importlib.metadata.requires("quorvel"):
        requirement = Requirement(text)
        if requirement.name == "mypy":
            (bound,) = [clause.version for clause in requirement.specifier if clause.operator == ">="]
            return bound
    raise AssertionError("the test extra names no mypy")


# The mypy installed beside the tests, and the lowest one allowed, which `make test` installs in an
# environment of its own and names in QUORVEL_LOWEST_MYPY (its Python). That one reads the stubs of
# this environment through --python-executable.
MYPY_RUNNERS = [
    pytest.param([sys.executable, "-m", "mypy"], id="installed-mypy"),
    pytest.param(
        [os.environ.get("QUORVEL_LOWEST_MYPY", ""), "-m", "mypy", "--python-executable", sys.executable],
        marks=pytest.mark.skipif(
            not os.environ.get("QUORVEL_LOWEST_MYPY"), reason="QUORVEL_LOWEST_MYPY is set by make test"
        ),
        id="lowest-allowed-mypy",
    ),
]


@pytest.fixture(scope="module", params=MYPY_RUNNERS)
def mypy_messages(request, tmp_path_factory):
    """Runs a mypy once over a script made of USER_LINES; returns its messages by source line."""
    mypy = request.param
    where = tmp_path_factory.mktemp("mypy")
    if "--python-executable" in mypy:
        version = subprocess.run([*mypy[:3], "--version"], capture_output=True, text=True, check=True).stdout
        assert Version(version.split()[1]) == Version(lowest_allowed_mypy()), version
    lines = USER_HEADER + [case.values[0] for case in USER_LINES]
    (where / "user.py").write_text("\n".join(lines) + "\n")
    done = subprocess.run(
        [*mypy, "--no-error-summary", "--cache-dir", str(where / "cache"), "user.py"],
        capture_output=True, text=True, cwd=where, timeout=300,
    )
    assert done.returncode in (0, 1), done.stdout + done.stderr
    messages = {line: [] for line in lines}
    for found in re.finditer(r"^user\.py:(\d+): (?:error|note): (.*)$", done.stdout, re.MULTILINE):
        # Older versions name builtin types in full (builtins.dict[builtins.str, ...]).
        messages[lines[int(found[1]) - 1]].append(found[2].replace("builtins.", ""))
    return messages


@pytest.mark.parametrize(("line", "expected"), USER_LINES)
def test_mypy_checks_calls(mypy_messages, line, expected):
    said = mypy_messages[line]
    if expected is None:
        assert said == []
    else:
        assert any(expected in message for message in said), said
