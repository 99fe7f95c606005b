"""Calls on threads with small stacks: every way into the module ends with its result, or with
RecursionError when too little of the stack is left, or with InternalFailure where that is the
documented outcome, and never with a signal. Each thread size runs in a child process, so that a
crash fails only that case.

Two kinds of run in each child. As a user would: Python recursion (about 5 KB of native stack per
level) to every depth that the thread holds, then the call. And a sweep through the test module,
which makes the call from C with the stack left set in steps of 256 bytes, from well above the
admission check's reserve down to a few kilobytes: across the boundary where calls are refused.
How low the sweep may go is the interpreter's to say, and the child asks it (see below), so that
the cases mean the same on release and debug interpreters and on every architecture."""

import json
import os
import signal
import subprocess
import sys

import pytest

from support import smallest_thread_stack

pytestmark = pytest.mark.architecture

CHILD = r"""
import json, sys, threading
import _quorvel_testing, quorvel

WAY, STACK, MODULE_FLOOR = {way!r}, {stack!r}, {module_floor!r}
with open({weights!r}, "w") as weights:
    weights.write('{{"a": 1, "b": 2.5}}')
real_dumps = json.dumps
try:
    quorvel.loc("a", [{{"k": {{1, 2}}}}], {{}})
except BaseException as error:
    failure = error  # an InternalFailure, for the Python code that raises it again

def dumps_calling(call):
    def dumps(value, *args, **kwargs):
        call()
        return real_dumps(value, *args, **kwargs)
    return dumps

def raise_failure(value, *args, **kwargs):
    raise failure.with_traceback(None)

# Each way: the function and its arguments, and json.dumps as the call finds it (None: the real one).
WAYS = {{
    "load_mapping": (quorvel.load_mapping, ({weights!r},), None),
    "loc": (quorvel.loc, ("x", [{{"a": "x"}}, {{"b": ["y x"]}}], {{"x": 1.0}}), None),
    "InternalFailure, NaN weight": (quorvel.loc, ("x", [{{"a": "x"}}, {{"a": "x"}}], {{"x": float("nan")}}), None),
    "InternalFailure, json.dumps fails": (quorvel.loc, ("a", [{{"k": {{1, 2}}}}], {{}}), None),
    "InternalFailure raised again by Python code": (quorvel.loc, ("x", [{{"a": "x"}}], {{}}), raise_failure),
    "json.dumps calls load_mapping": (
        quorvel.loc, ("x", [{{"a": "x"}}], {{}}), dumps_calling(lambda: quorvel.load_mapping({weights!r}))),
    "json.dumps calls loc": (
        quorvel.loc, ("x", [{{"a": "x"}}], {{}}), dumps_calling(lambda: quorvel.loc("y", [{{"a": "x"}}], {{}}))),
}}
function, arguments, dumps = WAYS[WAY]
json.dumps = dumps or real_dumps
RESULTS = ({{"a": 1.0, "b": 2.5}}, ['{{"a": "x"}}', '{{"b": ["y x"]}}'], ['{{"a": "x"}}'])

def outcome(run, *args):
    try:
        result = run(*args)
    except BaseException as error:
        if "the thread's stack is nearly exhausted" in str(error):
            return "refused"
        return type(error).__name__
    return "result" if result in RESULTS else repr(result)

def nested(depth):
    # About 5 KB of native stack per level: sorted() calls its key function from C.
    left = _quorvel_testing.stack_left()
    if depth == 0 or left < SWEEP_FLOOR + 8192:
        return left, outcome(function, *arguments)
    found = []
    sorted([1], key=lambda _: found.append(nested(depth - 1)))
    return found[0]

def plain():
    return None

def refusal_point():
    # The stack left at which the interpreter first refuses a plain Python function called from C
    # (RecursionError), found from the top down so that no call is made below it; None when it runs
    # the function all the way down to MODULE_FLOOR (it does not check the stack itself).
    for left in range(report["top"] - 4096, MODULE_FLOOR, -256):
        try:
            _quorvel_testing.with_stack_left(left, plain)
        except RecursionError:
            return left
    return None

report = {{"by_depth": [], "sweep": []}}

def main():
    global SWEEP_FLOOR
    report["top"] = _quorvel_testing.stack_left()
    report["reserve"] = _quorvel_testing.stack_reserve()
    report["refusal"] = refusal_point()
    report["abort_line"] = _quorvel_testing.interpreter_abort_line()
    # The deepest the way goes (by painting the stack): the module's own path, with the real json.dumps.
    if dumps is None:
        report["deepest"] = max(_quorvel_testing.stack_use(function, *arguments)[0] for _ in range(3))
    # An interpreter that refuses calls below a point keeps room below it to do so (many kilobytes:
    # it ends the process only further down); the sweep goes 4 KB into that room.
    SWEEP_FLOOR = MODULE_FLOOR if report["refusal"] is None else report["refusal"] - 4096
    for depth in range(12):
        try:
            report["by_depth"].append(nested(depth))
        except RecursionError:  # the interpreter's own, on versions that check the stack
            report["by_depth"].append((None, "RecursionError"))
    # The module's function called straight from C, with no Python code in between.
    for left in range(min(report["top"] - 1024, report["reserve"] + 16384), SWEEP_FLOOR, -256):
        report["sweep"].append((left, outcome(_quorvel_testing.with_stack_left, left, function, *arguments)))

threading.stack_size(STACK)
worker = threading.Thread(target=main)
worker.start()
worker.join()
print(real_dumps(report))
"""

WAYS = {
    "load_mapping": {"result"},
    "loc": {"result"},
    "InternalFailure, NaN weight": {"InternalFailure"},
    "InternalFailure, json.dumps fails": {"InternalFailure"},
    "InternalFailure raised again by Python code": {"InternalFailure"},
    # The inner call may be refused while the outer one is not: its RecursionError ends both.
    "json.dumps calls load_mapping": {"result", "refused"},
    "json.dumps calls loc": {"result", "refused"},
}

# The smallest stack that threading accepts, sizes around it, and fixed sizes above those, one of
# whose reserve is a share of it. Where the smallest is larger (128 KB on aarch64, whose C library
# refuses anything less), the fixed sizes below it are left out.
SMALLEST = smallest_thread_stack()
STACKS = [SMALLEST, SMALLEST + 4096, SMALLEST + 12288] + [
    size for size in (64 * 1024, 192 * 1024) if size > SMALLEST + 12288
]

# The lowest stack left that the sweep makes a call with where the interpreter lets it: below about
# 1 KB (4 KB in a sanitized build) even the module's refusal would overflow. An interpreter that
# checks the stack itself (3.14 and later) refuses every call further up, at a point the child
# measures (about 36 KB left on x86_64, 68 KB in a debug build), and ends the process ("Unrecoverable
# stack overflow") further down, which Python code that calls the module never reaches.
MODULE_FLOOR = 8192

# The calls are made this far below the level at which the sweep sets the stack left (the test
# module's call and the entry's own frame, larger in a sanitized build).
ENTRY_SLACK = 4096


@pytest.mark.parametrize("stack", STACKS)
@pytest.mark.parametrize("way", WAYS)
def test_no_signal_on_a_small_stack(tmp_path, way, stack):
    # From a file, so that a printed traceback shows source lines, as it does for users.
    child = tmp_path / "child.py"
    child.write_text(CHILD.format(way=way, stack=stack, module_floor=MODULE_FLOOR, weights=str(tmp_path / "w.json")))
    done = subprocess.run([sys.executable, str(child)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.splitlines()[-1])
    reserve = report["reserve"]
    # RecursionError also from the interpreter, which on some versions checks the stack itself.
    allowed = WAYS[way] | {"refused", "RecursionError"}
    calls = report["by_depth"] + report["sweep"]
    assert {outcome for _, outcome in calls} <= allowed, report
    # A call is refused when the stack left is below the reserve (by the interpreter first, on
    # versions that check the stack), and (unless a call inside it is refused) only when it is
    # about the reserve or less.
    for left, outcome in calls:
        if left is None:  # the interpreter refused before the call was made
            continue
        if left < reserve:
            assert outcome in ("refused", "RecursionError"), (left, reserve)
        if left >= reserve + ENTRY_SLACK and "refused" not in WAYS[way]:
            assert outcome != "refused", (left, reserve)
    if "refused" not in WAYS[way]:
        assert report["by_depth"][0][1] != "refused", "a call at the thread's start was refused"
    # Where the interpreter ends the process below a line, the reserve holds the module's deepest
    # path above it: any call that the guard admits can call back into Python from anywhere on its
    # way. (Python code that a way runs is checked by the interpreter itself as it goes.)
    if report["abort_line"] and "deepest" in report:
        assert reserve >= report["abort_line"] + report["deepest"], report


ABORT_PROBE = r"""
import threading
import _quorvel_testing

def main():
    line = _quorvel_testing.interpreter_abort_line()
    print(line, flush=True)
    try:
        _quorvel_testing.with_stack_left(line + {offset}, abs, -1)
    except RecursionError:
        print("RecursionError", flush=True)

threading.stack_size({stack})
worker = threading.Thread(target=main)
worker.start()
worker.join()
"""


@pytest.mark.parametrize("offset", [4096, -2048])
def test_the_interpreters_abort_line_is_where_the_call_guard_takes_it(native, tmp_path, offset):
    # The call guard keeps the line below which the interpreter ends the process instead of raising
    # RecursionError, plus the module's deepest path, in reserve: so every call that it admits can
    # call back into Python. A builtin called from C just above that line must be refused, and
    # (unless the module is sanitized, when it takes the line higher, to be safe) just below it
    # must end the process, or the guard has the line wrong.
    if native.interpreter_abort_line() == 0:
        pytest.skip("this interpreter does not check the stack itself")
    sanitized = os.environ.get("QUORVEL_SANITIZED") == "1"
    if offset < 0 and sanitized:
        pytest.skip("a sanitized module takes the line higher than a release interpreter's")
    child = tmp_path / "child.py"
    child.write_text(ABORT_PROBE.format(offset=offset, stack=192 * 1024))
    done = subprocess.run([sys.executable, str(child)], capture_output=True, text=True, timeout=120)
    line = int(done.stdout.split()[0])
    assert line > 0
    if offset > 0:
        assert done.returncode == 0, done.stderr[-3000:]
        assert done.stdout.split()[1:] == ["RecursionError"]
    else:
        assert done.returncode == -signal.SIGABRT, (done.returncode, done.stdout, done.stderr[-3000:])
        assert "Unrecoverable stack overflow" in done.stderr
