"""Depth and cycles of database_input: nesting walked down to its bound, endless nesting ended
with RecursionError, a sequence that never ends with MemoryError (in a child interpreter, so
that a crash fails the test, not the run)."""

import os

import pytest

from support import AT_ADDRESS_SPACE_LIMIT_UNDER_EMULATION, EMULATED, R1, R2, R3, R4, found

pytestmark = pytest.mark.architecture


@pytest.mark.parametrize("levels, outcome", [
    pytest.param(100_000, "100000 records", id="at the bound"),
    pytest.param(100_001, "RecursionError database_input is nested more than 100000 levels deep",
                 id="one level more"),
])
def test_nesting_is_walked_down_to_100000_levels(run_python, levels, outcome):
    child = run_python(
        f"""
        import quorvel
        nested = [{{"id": "hit bottom"}}]
        for _ in range({levels} - 1):
            nested = [nested, {{"id": "hit level"}}]
        try:
            result = quorvel.loc("hit", nested, {{}})
            print(len(result), "records", result[0], result[-1])
        except RecursionError as error:
            print("RecursionError", error)
        """
    )
    assert child.returncode == 0, child.stderr
    line = child.stdout.split("\n")[0]
    if outcome.startswith("RecursionError"):
        assert line == outcome
    else:
        assert line == outcome + ' {"id": "hit bottom"} {"id": "hit level"}'


# Objects whose nesting never ends: each level costs a small snapshot, so the bound comes long
# before memory runs out (under the sanitizer, which reserves address space, without a limit).
ENDLESS_NESTING = {
    "a list that contains itself": "a = [{'id': 'hit'}]; a.append(a); database_input = a",
    "a UserString": "database_input = [collections.UserString('r')]",
    "a fresh list at every level": (
        "class Deeper:\n"
        "    def __getitem__(self, index):\n"
        "        if index: raise IndexError\n"
        "        return [{'id': 'hit'}, Deeper()]\n"
        "database_input = Deeper()"
    ),
}


@pytest.mark.parametrize("shape", ENDLESS_NESTING)
def test_endless_nesting_ends_at_the_bound_with_recursion_error(run_python, shape):
    child = run_python(
        f"""
        import collections, os, resource
        import quorvel

        if not os.environ.get("QUORVEL_SANITIZED"):
            with open("/proc/self/statm") as statm:
                used = int(statm.read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
        exec({ENDLESS_NESTING[shape]!r})
        try:
            quorvel.loc("r", database_input, {{}})
        except RecursionError as error:
            print("RecursionError", error)
        print(quorvel.loc("hit", [{{"id": "hit"}}], {{}}))
        """,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:2] == [
        "RecursionError database_input is nested more than 100000 levels deep",
        repr(['{"id": "hit"}']),
    ]


class Pages:
    """Paged lazily: its first iteration yields a record and itself (the next pages), a later one
    the records of the pages after it."""

    def __init__(self):
        self.iterations = 0

    def __getitem__(self, index):
        raise AssertionError("iterated through __iter__ only")

    def __iter__(self):
        self.iterations += 1
        if self.iterations == 1:
            return iter([R1, self])
        return iter([R2, R3])


def test_a_sequence_met_again_below_itself_is_walked_again():
    assert found([Pages(), R4]) == [R1, R2, R3, R4]
    a = [R1]
    b = [a, R2]
    a.append(b)
    with pytest.raises(RecursionError):
        found([a])


@pytest.mark.skipif(bool(os.environ.get("QUORVEL_SANITIZED")), reason="the sanitizer reserves address space")
@pytest.mark.skipif(EMULATED, reason=AT_ADDRESS_SPACE_LIMIT_UNDER_EMULATION)
def test_a_sequence_that_never_ends_runs_out_of_memory_cleanly(run_python):
    child = run_python(
        """
        import resource
        import quorvel

        class Endless:
            def __getitem__(self, index):
                return None  # immortal: only the snapshot grows

        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), resource.RLIM_INFINITY))
        try:
            quorvel.loc("hit", [{"id": "hit"}, Endless()], {})
        except MemoryError:
            print("MemoryError")
        print(quorvel.loc("hit", [{"id": "hit"}], {}))
        """
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:2] == ["MemoryError", repr(['{"id": "hit"}'])]
