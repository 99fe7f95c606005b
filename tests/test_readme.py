"""The Python examples of README.md run as printed: each ```python block runs on its own in a
fresh interpreter, from the top of the repository, and prints exactly the ```text block that
follows it (nothing, when no such block follows)."""

import pathlib
import re
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent
README = (REPO / "README.md").read_text(encoding="utf-8")
BLOCK = re.compile(r"```python\n(?P<code>.*?)```\n(?:\n```text\n(?P<output>.*?)```\n)?", re.DOTALL)
EXAMPLES = [
    pytest.param(found["code"], found["output"] or "", id=f"line-{README.count(chr(10), 0, found.start()) + 1}")
    for found in BLOCK.finditer(README)
]


def test_readme_has_examples():
    assert len(EXAMPLES) >= 5


@pytest.mark.parametrize(("code", "output"), EXAMPLES)
def test_readme_example_prints_what_it_shows(tmp_path, code, output):
    # A file rather than -c, so that worker processes that re-import the main module find it.
    script = tmp_path / "example.py"
    script.write_text(code, encoding="utf-8")
    done = subprocess.run(
        [sys.executable, str(script)], capture_output=True, text=True, encoding="utf-8", cwd=REPO, timeout=300
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == output
