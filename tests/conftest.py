"""Fixtures shared by the test files, and the Hypothesis profile of the suite."""

import functools
import json
import subprocess
import sys
import textwrap

import pytest
from hypothesis import settings

# Property-based tests run without a deadline: their speed depends on the load of the machine,
# never on the code under test.
settings.register_profile("quorvel", deadline=None)
settings.load_profile("quorvel")


@pytest.fixture(scope="session")
def native():
    """_quorvel_testing, the test-only module that `make test` installs beside quorvel: internal
    functions of the module, called directly."""
    import _quorvel_testing

    return _quorvel_testing


def pytest_generate_tests(metafunc):
    """A test that takes `kernel` runs once per kernel family of this build and CPU (the portable
    one among them), by name, and is marked `architecture` wherever it lives, so that the part of
    the suite run under emulation (`-m architecture`) cannot miss it."""
    if "kernel" in metafunc.fixturenames:
        import _quorvel_testing

        families = _quorvel_testing.kernel_families()
        metafunc.parametrize("kernel", [pytest.param(name, marks=pytest.mark.architecture) for name in families])


@pytest.fixture(scope="session")
def loc_ways(native):
    """loc itself, then loc run whole with each kernel family of this build and CPU (through the
    test-only module's own copy of the sources), by name: the model tests hold for every one."""
    import quorvel

    return {"quorvel": quorvel.loc} | {
        family: functools.partial(native.loc_under, family) for family in native.kernel_families()
    }


@pytest.fixture(scope="session")
def load_mapping_ways(native):
    """load_mapping itself, then load_mapping run whole with each kernel family, as loc_ways."""
    import quorvel

    return {"quorvel": quorvel.load_mapping} | {
        family: functools.partial(native.load_mapping_under, family) for family in native.kernel_families()
    }


@pytest.fixture(scope="module")
def weight_path(tmp_path_factory):
    """A file path that tests write weight files to, one per test file (Hypothesis tests run
    many examples through one fixture value)."""
    return tmp_path_factory.mktemp("weights") / "weights.json"


@pytest.fixture
def dumps_calls(monkeypatch):
    """Every object that json.dumps is called with, in order; it must be called with nothing else."""
    calls = []
    real = json.dumps

    def spy(obj, *args, **kwargs):
        assert not args and not kwargs
        calls.append(obj)
        return real(obj)

    monkeypatch.setattr(json, "dumps", spy)
    return calls


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter and returns the finished process."""

    def run(code, timeout=120):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    return run
