"""The examples of README.md run as printed. Each ```python block runs on its own in a fresh
interpreter, from an empty folder (as a user who installed the package runs it), and prints
exactly the ```text block that follows it (nothing, when no such block follows). Each ```sh block
followed by a ```text block runs in a shell from the top of the repository, with the test
environment's commands first on PATH, and prints exactly that block."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
README = (REPO / "README.md").read_text(encoding="utf-8")
BLOCK = re.compile(r"```python\n(?P<code>.*?)```\n(?:\n```text\n(?P<output>.*?)```\n)?", re.DOTALL)
EXAMPLES = [
    pytest.param(found["code"], found["output"] or "", id=f"line-{README.count(chr(10), 0, found.start()) + 1}")
    for found in BLOCK.finditer(README)
]


SHELL_BLOCK = re.compile(r"```sh\n(?P<code>(?:(?!```).)*?)```\n\n```text\n(?P<output>.*?)```\n", re.DOTALL)
SHELL_EXAMPLES = [
    pytest.param(found["code"], found["output"], id=f"line-{README.count(chr(10), 0, found.start()) + 1}")
    for found in SHELL_BLOCK.finditer(README)
]


def test_readme_has_examples():
    assert len(EXAMPLES) >= 5
    assert len(SHELL_EXAMPLES) >= 1


@pytest.mark.parametrize(("code", "output"), EXAMPLES)
def test_readme_example_prints_what_it_shows(tmp_path, code, output):
    # A file rather than -c, so that worker processes that re-import the main module find it.
    script = tmp_path / "example.py"
    script.write_text(code, encoding="utf-8")
    done = subprocess.run(
        [sys.executable, str(script)], capture_output=True, text=True, encoding="utf-8", cwd=tmp_path, timeout=300
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == output


@pytest.mark.parametrize(("code", "output"), SHELL_EXAMPLES)
def test_readme_command_prints_what_it_shows(code, output):
    path = os.pathsep.join([os.path.dirname(sys.executable), os.environ.get("PATH", "")])
    done = subprocess.run(
        ["sh", "-c", code], capture_output=True, text=True, encoding="utf-8", cwd=REPO, timeout=300,
        env={**os.environ, "PATH": path},
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == output
