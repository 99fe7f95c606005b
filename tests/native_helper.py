"""Helpers for the tests that use _quorvel_testing, the test-only module that `make test`
installs next to quorvel."""

import fcntl
import os


def load_testing_module():
    import _quorvel_testing

    return _quorvel_testing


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
