"""The Makefile as a newcomer meets it: `make help` lists every target, and `make help` and
`make clean` run on a machine without a usable Python, while a target that builds says at once
that it needs one."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
pytestmark = pytest.mark.skipif(shutil.which("make") is None, reason="no make")


def make(*arguments):
    # PYTHON names no interpreter, so tools/find-python finds none (it takes $PYTHON alone when set).
    environment = {**os.environ, "PYTHON": "/nonexistent/python3"}
    environment.pop("MAKEFLAGS", None)
    return subprocess.run(["make", "--no-print-directory", "-C", str(REPO), *arguments],
                          capture_output=True, text=True, env=environment, timeout=60)


@pytest.mark.parametrize(
    "arguments, works",
    [
        pytest.param(["help"], True, id="help"),
        pytest.param(["-n", "clean"], True, id="clean"),
        # The control: the same environment leaves a target that builds without a Python.
        pytest.param(["-n", "install"], False, id="install"),
    ],
)
def test_only_the_targets_that_need_python_look_for_one(arguments, works):
    result = make(*arguments)
    assert (result.returncode == 0) is works, result.stderr
    if not works:
        assert "no Python 3.12 or later to build with" in result.stderr


def test_help_names_every_target():
    makefile = (REPO / "Makefile").read_text(encoding="utf-8")
    declared = re.search(r"^\.PHONY:((?:.*\\\n)*.*)$", makefile, re.MULTILINE)[1].replace("\\\n", " ").split()
    text = make("help").stdout
    listed = {line.split()[1] for line in text.splitlines() if line.startswith("make ")}
    listed |= set(re.findall(r"`make ([\w.-]+)`", text))
    assert set(declared) - listed == set()
