"""The type stubs (the quorvel-stubs package installed beside the module): they agree with the
module as it runs, and a type checker finds them and rejects wrong calls."""

import re
import subprocess
import sys

import pytest


def test_stubs_match_the_module(tmp_path):
    # stubtest imports the module and compares every name, parameter (name, kind, default) and
    # __all__ with the stubs; it runs outside the source tree so that it sees what is installed.
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "quorvel"],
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
]
USER_HEADER = ["import pathlib", "import types", "import quorvel"]


@pytest.fixture(scope="module")
def mypy_messages(tmp_path_factory):
    """Runs mypy once over a script made of USER_LINES; returns its messages by source line."""
    where = tmp_path_factory.mktemp("mypy")
    lines = USER_HEADER + [case.values[0] for case in USER_LINES]
    (where / "user.py").write_text("\n".join(lines) + "\n")
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", str(where / "cache"), "user.py"],
        capture_output=True, text=True, cwd=where, timeout=300,
    )
    assert done.returncode in (0, 1), done.stdout + done.stderr
    messages = {line: [] for line in lines}
    for found in re.finditer(r"^user\.py:(\d+): (?:error|note): (.*)$", done.stdout, re.MULTILINE):
        messages[lines[int(found[1]) - 1]].append(found[2])
    return messages


@pytest.mark.parametrize(("line", "expected"), USER_LINES)
def test_mypy_checks_calls(mypy_messages, line, expected):
    said = mypy_messages[line]
    if expected is None:
        assert said == []
    else:
        assert any(expected in message for message in said), said
