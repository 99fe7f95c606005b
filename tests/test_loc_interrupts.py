"""Exceptions that end a loc call unchanged: an interrupt, an exit, any BaseException that is not
an Exception (InternalFailure aside), and the interpreter running out of memory or stack, raised
by the Python code that the record walk runs. Other exceptions keep their own handling: a
sequence whose iteration fails is passed over, a failed serialisation is an InternalFailure.

Every case runs in a child interpreter, so that a crash or a hang fails that case alone."""

import pytest

# The places where the walk runs Python code: the size query, the iterator's creation and its
# steps of a sequence (the middle element of [R, Seq(), R]; steps by `__next__` of an iterator
# of its own, or by `__getitem__` when it has none), and the import of json, the lookup of
# json.dumps and its call while a record is serialised.
HOOKS = ["__len__", "__iter__", "__next__", "__getitem__", "import json", "json.dumps lookup", "json.dumps"]

CHILD = """
import builtins, json, sys, types
import quorvel

class Custom(BaseException):
    pass

class MemorySub(MemoryError):
    pass

class RecursionSub(RecursionError):
    pass

def internal_failure():
    try:
        quorvel.loc("a", [{{"k": {{1}}}}], {{}})
    except BaseException as error:
        return error

HOOK = {hook!r}
error = {error}
R = {{"id": "hit"}}

def raise_error(*args, **kwargs):
    raise error

class Steps:
    def __init__(self):
        self.taken = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.taken += 1
        if HOOK == "__next__" and self.taken == 2:
            raise_error()
        if self.taken > 2:
            raise StopIteration
        return R

class Seq:
    def __len__(self):
        if HOOK == "__len__":
            raise_error()
        return 2
    def __getitem__(self, index):
        return [R, R][index]
    def __iter__(self):
        if HOOK == "__iter__":
            raise_error()
        return Steps()

class ByIndex:
    def __getitem__(self, index):
        if HOOK == "__getitem__" and index == 1:
            raise_error()
        return [R, R][index]

if HOOK == "import json":
    real_import = builtins.__import__
    def hook(name, *args, **kwargs):
        if name == "json":
            raise_error()
        return real_import(name, *args, **kwargs)
    builtins.__import__ = hook
elif HOOK == "json.dumps lookup":
    fake = types.ModuleType("json")
    fake.__getattr__ = raise_error
    sys.modules["json"] = fake
elif HOOK == "json.dumps":
    json.dumps = raise_error

sys.stderr.flush()
try:
    result = quorvel.loc("hit", [R, ByIndex() if HOOK == "__getitem__" else Seq(), R], {{}})
    print("returned", len(result))
except BaseException as caught:
    print("the same exception" if caught is error else "other " + type(caught).__name__)
"""

ENDING = {
    "KeyboardInterrupt": "KeyboardInterrupt()",
    "SystemExit": "SystemExit(3)",
    "GeneratorExit": "GeneratorExit()",
    "BaseException subclass": "Custom('mine')",
    "MemoryError": "MemoryError()",
    "MemoryError subclass": "MemorySub()",
    "RecursionError": "RecursionError('deep')",
    "RecursionError subclass": "RecursionSub()",
}


def run_case(run_python, hook, error):
    child = run_python(CHILD.format(hook=hook, error=error), timeout=60)
    assert child.returncode == 0, child.stderr
    return child.stdout.strip(), child.stderr


@pytest.mark.parametrize("hook", HOOKS)
@pytest.mark.parametrize("kind", ENDING)
def test_an_interrupt_exit_or_exhaustion_ends_the_call_unchanged(run_python, kind, hook):
    outcome, stderr = run_case(run_python, hook, ENDING[kind])
    assert outcome == "the same exception"
    assert stderr == ""  # no failure report


@pytest.mark.parametrize(
    "hook, error, expected, reported",
    [
        # The size query only sizes the snapshot: the sequence is still walked.
        pytest.param("__len__", "ValueError('x')", "returned 4", False, id="ValueError in __len__"),
        # A sequence that cannot be iterated is passed over whole.
        pytest.param("__iter__", "ValueError('x')", "returned 2", False, id="ValueError in __iter__"),
        pytest.param("__next__", "ValueError('x')", "returned 2", False, id="ValueError in __next__"),
        pytest.param("__next__", "StopAsyncIteration()", "returned 2", False, id="StopAsyncIteration in __next__"),
        pytest.param("__getitem__", "KeyError('x')", "returned 2", False, id="KeyError in __getitem__"),
        # A failed serialisation is an internal failure, reported.
        pytest.param("import json", "ImportError('x')", "other InternalFailure", True, id="ImportError of json"),
        pytest.param("json.dumps lookup", "AttributeError('x')", "other InternalFailure", True,
                     id="AttributeError for json.dumps"),
        pytest.param("json.dumps", "ValueError('x')", "other InternalFailure", True, id="ValueError in json.dumps"),
        pytest.param("json.dumps", "TypeError('x')", "other InternalFailure", True, id="TypeError in json.dumps"),
        # An InternalFailure raised again by Python code is resumed as a new one.
        pytest.param("__iter__", "internal_failure()", "other InternalFailure", True, id="InternalFailure in __iter__"),
        pytest.param("json.dumps", "internal_failure()", "other InternalFailure", True,
                     id="InternalFailure in json.dumps"),
    ],
)
def test_other_exceptions_keep_their_handling(run_python, hook, error, expected, reported):
    outcome, stderr = run_case(run_python, hook, error)
    assert outcome == expected
    assert ("internal failure" in stderr) == reported, stderr


SIGNAL_CHILD = """
import json, signal, threading
import quorvel

R = {"id": "hit"}

class Records:
    # A custom sequence of many records, each fetched by Python code.
    def __getitem__(self, index):
        if index >= 20_000_000:
            raise IndexError
        return R

def slow_dumps(obj):
    return real_dumps(obj)

real_dumps = json.dumps
if SHAPE == "json.dumps":
    json.dumps = slow_dumps
    database_input = [R] * 5_000_000
else:
    database_input = Records()

# Python's own SIGINT handler, installed also where the child starts with SIGINT ignored (a job
# started in the background, as CI may start the suite): there Python leaves SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
threading.Timer(0.2, signal.pthread_kill, (threading.get_ident(), signal.SIGINT)).start()
try:
    result = quorvel.loc("hit", database_input, {})
    print("returned", len(result))
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("shape", ["iteration", "json.dumps"])
def test_ctrl_c_during_a_long_call_is_a_keyboard_interrupt(run_python, shape):
    child = run_python(f"SHAPE = {shape!r}\n" + SIGNAL_CHILD, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "KeyboardInterrupt"
    assert "internal failure" not in child.stderr


RESUMED_CHILD = """
import quorvel

class Loud:
    # The argument of an InternalFailure whose str() raises.
    def __init__(self, error):
        self.error = error
    def __str__(self):
        raise self.error

def internal_failure_class():
    try:
        quorvel.loc("a", [{{"k": {{1}}}}], {{}})
    except BaseException as error:
        return type(error)

raised = {error}
failure = internal_failure_class()(Loud(raised))

class Seq:
    def __len__(self):
        return 1
    def __getitem__(self, index):
        return {{"id": "hit"}}
    def __iter__(self):
        raise failure

try:
    print("returned", len(quorvel.loc("hit", [Seq()], {{}})))
except BaseException as caught:
    print("the same exception" if caught is raised else type(caught).__name__ + ": " + str(caught))
"""


@pytest.mark.parametrize(
    "error, expected",
    [
        ("KeyboardInterrupt()", "the same exception"),
        ("MemoryError()", "the same exception"),
        ("ValueError('x')", "InternalFailure: Unwrapped panic from Python code"),
    ],
)
def test_a_resumed_failure_whose_text_fails(run_python, error, expected):
    # The message of an InternalFailure raised again by Python code is its str(): an interrupt or
    # exhaustion while making it ends the call, any other failure leaves a message of its own.
    child = run_python(RESUMED_CHILD.format(error=error), timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == expected
