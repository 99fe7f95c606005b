"""The part of the suite that CI runs under emulation on aarch64 (`make test-aarch64-quick`: the
tests marked `architecture`) keeps every test of one architecture's own code. A test that takes the
`kernel` fixture is marked by tests/conftest.py wherever it lives; a test file that reaches the
kernel families or an architecture's code by name must be marked as a whole."""

import ast
import pathlib
import re

import pytest

TESTS = pathlib.Path(__file__).resolve().parents[1]
# The kernel families by name, the test-only module's entry points of one architecture, the CPU's
# features.
ARCHITECTURE_CODE = re.compile(r"\bkernel_families\b|\b\w+_(?:sse2|avx2|neon)\b|\bcpu_has_\w+")
MODULE_TESTS = sorted(path for path in TESTS.rglob("test_*.py") if "repository" not in path.relative_to(TESTS).parts)
REACHING = [path for path in MODULE_TESTS if ARCHITECTURE_CODE.search(path.read_text(encoding="utf-8"))]


def marks_of_the_whole_file(path):
    """The names of the marks that the module-level `pytestmark` puts on every test of the file."""
    for node in ast.parse(path.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.Assign) and any(getattr(target, "id", None) == "pytestmark" for target in node.targets):
            return {sub.attr for sub in ast.walk(node.value) if isinstance(sub, ast.Attribute)} - {"mark"}
    return set()


def test_the_kernel_tests_are_recognised():
    # The pattern finds what it is for: the files that compare the kernels of each family.
    names = {path.name for path in REACHING}
    assert {"test_term_search.py", "test_prefilter.py", "test_load_mapping_paths.py", "test_utf8.py"} <= names


@pytest.mark.parametrize("path", REACHING, ids=lambda path: str(path.relative_to(TESTS)))
def test_a_file_that_reaches_architecture_code_is_marked(path):
    assert "architecture" in marks_of_the_whole_file(path), (
        f"{path.relative_to(TESTS)} reaches kernel families or one architecture's code: "
        "add `pytestmark = pytest.mark.architecture` under its imports"
    )
