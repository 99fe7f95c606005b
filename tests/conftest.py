"""Shared fixtures of the test suite."""

import subprocess
import sys
import textwrap

import pytest
from hypothesis import settings

# Property-based tests run without a deadline: their speed depends on the load of the machine,
# never on the code under test.
settings.register_profile("quorvel", deadline=None)
settings.load_profile("quorvel")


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
