"""tools/find-python, which the Makefile asks for an interpreter: when PYTHON names one it cannot
use, it says why, in a line that names PYTHON's value."""

import os
import pathlib
import subprocess
import sys

import pytest

FIND_PYTHON = pathlib.Path(__file__).resolve().parents[2] / "tools" / "find-python"


def fake_python(folder, body):
    """A command in `folder` that runs the shell `body` instead of Python."""
    path = folder / "python-fake"
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(0o755)
    return str(path)


@pytest.mark.parametrize(
    ("make_python", "reason"),
    [
        pytest.param(lambda folder: "no-such-python3", "not found", id="missing"),
        pytest.param(
            lambda folder: fake_python(folder, 'echo "pyenv: python3.12: command not found" >&2; exit 127'),
            "fails to run: pyenv: python3.12: command not found", id="fails-to-run",
        ),
        # It fails the version check (the code that calls sys.exit) and prints its version otherwise.
        pytest.param(
            lambda folder: fake_python(folder, 'case "$2" in *exit*) exit 1;; *) echo 3.11.7;; esac'),
            "Python 3.11.7, too old", id="too-old",
        ),
    ],
)
def test_an_unusable_python_is_named_with_the_reason(tmp_path, make_python, reason):
    python = make_python(tmp_path)
    done = subprocess.run(
        [str(FIND_PYTHON)], capture_output=True, text=True, timeout=60, env={**os.environ, "PYTHON": python},
    )
    assert done.returncode == 1
    assert done.stdout == ""
    first, second = done.stderr.splitlines()
    assert first == f"PYTHON={python} cannot be used: {reason}."
    assert "Set PYTHON to a Python 3.12 or later" in second


def test_a_usable_python_is_printed():
    done = subprocess.run(
        [str(FIND_PYTHON)], capture_output=True, text=True, timeout=60, env={**os.environ, "PYTHON": sys.executable},
    )
    assert done.returncode == 0, done.stderr
    assert os.path.samefile(done.stdout.strip(), sys.executable)
