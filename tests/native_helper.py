"""Finds and imports _quorvel_testing, the test-only module that `make test` builds into build/.

`make test` and `make test-asan` name its directory in QUORVEL_TESTING_DIR; then a missing
module fails the test. Run by hand without that variable, the usual build directory is tried
and the tests that need the module are skipped when it is not there.
"""

import fcntl
import importlib.util
import os
import pathlib
import sys
import sysconfig

import pytest

REPO = pathlib.Path(__file__).resolve().parent.parent


def load_testing_module():
    named = os.environ.get("QUORVEL_TESTING_DIR")
    version = "%d.%d" % sys.version_info[:2]
    directory = pathlib.Path(named) if named else REPO / "build" / f"testing-{version}"
    path = directory / ("_quorvel_testing" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not path.is_file():
        message = f"the test-only module {path} is missing (`make test` builds it)"
        if named:
            pytest.fail(message)
        pytest.skip(message)
    found = importlib.util.spec_from_file_location("_quorvel_testing", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def read_through_failing_pipe(native, document):
    """Runs the weight file reader on a non-blocking pipe that holds `document`: the read after
    its last byte fails with EAGAIN."""
    reading, writing = os.pipe()
    try:
        fcntl.fcntl(reading, fcntl.F_SETFL, os.O_NONBLOCK)
        fcntl.fcntl(writing, fcntl.F_SETPIPE_SZ, 1 << 20)
        os.write(writing, document)
        return native.read_weight_file(reading)
    finally:
        os.close(reading)
        os.close(writing)
