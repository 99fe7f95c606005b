"""CONTRIBUTING.md keeps up with the tree: it names every make target and every source file of the
module, so that its list of targets and its map from behaviour to file stay whole."""

import pathlib
import re

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
GUIDE = (REPO / "CONTRIBUTING.md").read_text(encoding="utf-8")


def phony_targets():
    makefile = (REPO / "Makefile").read_text(encoding="utf-8")
    declared = re.search(r"^\.PHONY:((?:.*\\\n)*.*)$", makefile, re.MULTILINE)
    return declared[1].replace("\\\n", " ").split()


@pytest.mark.parametrize("target", phony_targets())
def test_every_make_target_is_described(target):
    assert f"make {target}`" in GUIDE or f"make {target} " in GUIDE or f"`{target}`" in GUIDE, (
        f"CONTRIBUTING.md does not describe `make {target}`: add it to the table of make targets"
    )


@pytest.mark.parametrize("name", sorted(path.name for path in (REPO / "src").iterdir()))
def test_every_source_file_is_placed(name):
    # A header is placed with its .cpp file.
    stem = name.rsplit(".", 1)[0]
    assert f"src/{name}" in GUIDE or (name.endswith(".h") and f"src/{stem}.cpp" in GUIDE), (
        f"CONTRIBUTING.md does not name src/{name}: add it to the map of where each behaviour lives"
    )
