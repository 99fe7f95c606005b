"""The sources include each other without a cycle: taking a source and its header as one unit (an
include of either is an include of the unit), no unit reaches itself through its includes, so that
each concern sits above the ones it uses and below the ones that use it."""

import pathlib
import re

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_graph(sources):
    """{unit: the units it includes}, a unit being a file name without its extension."""
    graph = {}
    for name, text in sources.items():
        unit = name.rsplit(".", 1)[0]
        included = {included.rsplit("/", 1)[-1].rsplit(".", 1)[0] for included in INCLUDE.findall(text)}
        graph.setdefault(unit, set()).update(included - {unit})
    return graph


def cycle_in(graph):
    """One cycle of `graph` as a list of units from a unit back to itself, or None."""
    state = {}  # unit: "open" while its includes are walked, "done" after
    trail = []

    def walk(unit):
        state[unit] = "open"
        trail.append(unit)
        for included in sorted(graph.get(unit, ())):
            if state.get(included) == "open":
                return trail[trail.index(included):] + [included]
            if included not in state and (found := walk(included)):
                return found
        trail.pop()
        state[unit] = "done"
        return None

    for unit in sorted(graph):
        if unit not in state and (found := walk(unit)):
            return found
    return None


def test_the_search_finds_a_cycle_through_a_header_and_its_source():
    # a.h -> b.h, b.cpp -> a.h: the units a and b include each other.
    sources = {"a.h": '#include "b.h"\n', "b.h": "", "b.cpp": '#include "b.h"\n#include "a.h"\n', "c.cpp": '#include "a.h"'}
    assert cycle_in(unit_graph(sources)) == ["a", "b", "a"]
    del sources["b.cpp"]
    assert cycle_in(unit_graph(sources)) is None


def test_the_sources_include_each_other_without_a_cycle():
    sources = {path.name: path.read_text(encoding="utf-8") for path in SRC.iterdir() if path.suffix in (".h", ".cpp")}
    assert cycle_in(unit_graph(sources)) is None
