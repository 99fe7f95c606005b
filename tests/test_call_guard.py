"""The admission check at every entry: calls nested without end through Python code end with
RecursionError instead of overflowing the thread's stack, and a thread's first exception never
needs memory that has run out. Each case runs in a child process, so a crash fails only that case."""

import ast
import json
import os

import pytest

from support import AT_ADDRESS_SPACE_LIMIT_UNDER_EMULATION, EMULATED, smallest_thread_stack

pytestmark = pytest.mark.architecture

# A child that calls loc again from Python code that loc runs, without end, with the recursion
# limit far above what any stack holds. The deepest level to see an exception come up from below
# keeps it; the outermost caller must receive that very object. Prints a JSON line with what
# happened.
REENTRY = r"""
import json, resource, sys, threading

HOOK, PLACE, THREAD_STACK = {hook!r}, {place!r}, {thread_stack!r}
if PLACE == "main, 1 MB stack":  # before the module's first entry, which reads the bounds
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))
import quorvel

if PLACE == "main, lowered to 1 MB after the first call":  # the bounds are read by now
    quorvel.loc("", [], {{}})
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))
print_json = json.dumps
sys.setrecursionlimit(10**6)
outcome = {{"depth": 0}}
deepest = []

def again():
    outcome["depth"] += 1
    try:
        if HOOK == "json.dumps, load_mapping first":
            try:
                quorvel.load_mapping("/nonexistent/weights.json")
            except FileNotFoundError:
                pass
        if HOOK.startswith("json.dumps"):
            return quorvel.loc("r", [{{"t": "r"}}], {{}})
        return quorvel.loc("r", Sequence(), {{}})
    except BaseException as error:
        if not deepest:
            deepest.append(error)
        raise

class Sequence:
    def __len__(self):
        return again() if HOOK == "__len__" else 1
    def __iter__(self):
        return again() if HOOK == "__iter__" else iter([{{"t": "r"}}])
    def __getitem__(self, index):
        if HOOK == "__getitem__" and index == 0:
            return again()
        raise IndexError(index)

if HOOK == "__getitem__":
    del Sequence.__iter__
if HOOK.startswith("json.dumps"):
    json.dumps = lambda value, *args, **kwargs: again()

def run():
    try:
        again()
        outcome["outermost"] = "returned"
    except BaseException as error:
        outcome["outermost"] = type(error).__name__
        outcome["unchanged"] = bool(deepest) and error is deepest[0]

if THREAD_STACK:
    threading.stack_size(THREAD_STACK)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
else:
    run()
print(print_json(outcome))
"""

HOOKS = ["json.dumps", "json.dumps, load_mapping first", "__len__", "__iter__", "__getitem__"]
# Each place with the depth that the calls must reach at least, in every build: a sanitized build
# takes about six times the stack per level, and a thread with the smallest stack that the
# interpreter accepts keeps a share of it in reserve but still admits a call from inside a call.
PLACES = [
    ("main", 20),
    ("main, 1 MB stack", 20),
    ("main, lowered to 1 MB after the first call", 20),
    ("512 KB thread", 20),
    ("smallest thread", 2),
]


@pytest.mark.parametrize(("place", "depth"), PLACES, ids=[place for place, _ in PLACES])
@pytest.mark.parametrize("hook", HOOKS)
def test_endless_reentry_ends_with_recursion_error(run_python, hook, place, depth):
    if place == "smallest thread":
        thread_stack = smallest_thread_stack()
    elif place.endswith("KB thread"):
        thread_stack = int(place.split()[0]) * 1024
    else:
        thread_stack = None
    done = run_python(REENTRY.format(hook=hook, place=place, thread_stack=thread_stack))
    assert done.returncode == 0, done.stderr[-2000:]
    outcome = json.loads(done.stdout.splitlines()[-1])
    assert outcome["outermost"] == "RecursionError"
    assert outcome["unchanged"], "an enclosing call replaced the RecursionError"
    assert outcome["depth"] >= depth, "the calls were refused long before the stack ran short"


def test_nested_calls_work_in_a_small_thread(run_python):
    # Thirty levels of loc called from json.dumps in a 512 KB thread all give their result.
    done = run_python(
        """
        import json, threading
        import quorvel

        real_dumps = json.dumps
        depth = 0
        levels = []

        def dumps(value, *args, **kwargs):
            global depth
            depth += 1
            if depth < 31:
                levels.append(quorvel.loc("r", [{"t": "r"}], {}))
            return real_dumps(value, *args, **kwargs)

        json.dumps = dumps
        threading.stack_size(512 * 1024)
        worker = threading.Thread(target=lambda: levels.append(quorvel.loc("r", [{"t": "r"}], {})))
        worker.start()
        worker.join()
        print(len(levels), all(level == ['{"t": "r"}'] for level in levels))
        """
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["31", "True"]


# A child that walks an endless sequence under an address-space limit, then checks that the
# interpreter goes on. The limit leaves 128 MB above what the child has mapped when it is set.
EXHAUSTION = r"""
import json, resource, threading
import quorvel

KIND, PLACE = {kind!r}, {place!r}

class Endless:  # every item a new list
    def __getitem__(self, index):
        return [index]

class Deeper:  # one item, a new sequence of its own kind
    def __getitem__(self, index):
        if index:
            raise IndexError(index)
        return Deeper()

def mapped():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))

outcome = {{}}

def run():
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (mapped() + (128 << 20), hard))
    try:
        quorvel.loc("r", Endless() if KIND == "long" else Deeper(), {{}})
        outcome["ended"] = "returned"
    except BaseException as error:
        outcome["ended"] = type(error).__name__
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    outcome["after"] = quorvel.loc("r", [{{"t": "r"}}, list(range(100_000))], {{}})

if PLACE == "thread":
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
else:
    run()
print(json.dumps(outcome))
"""


@pytest.mark.skipif(os.environ.get("QUORVEL_SANITIZED") == "1", reason="the sanitizers map far more memory")
@pytest.mark.parametrize("run", range(3))
@pytest.mark.parametrize("place", ["main", "thread"])
@pytest.mark.parametrize(
    ("kind", "endings"),
    [
        pytest.param(
            "long", {"MemoryError"}, id="endlessly long",
            marks=pytest.mark.skipif(EMULATED, reason=AT_ADDRESS_SPACE_LIMIT_UNDER_EMULATION),
        ),
        # The walk's bound on nesting may come first.
        pytest.param("deep", {"MemoryError", "RecursionError"}, id="endlessly deep"),
    ],
)
def test_memory_exhaustion_ends_with_memory_error(run_python, kind, endings, place, run):
    done = run_python(EXHAUSTION.format(kind=kind, place=place))
    assert done.returncode == 0, done.stderr[-2000:]
    outcome = json.loads(done.stdout.splitlines()[-1])
    assert outcome["ended"] in endings
    assert outcome["after"] == ['{"t": "r"}']


# A child that makes one allocation of the interpreter fail, the n-th after the hook is set, for
# every n in turn, each in a forked process of its own, around a loc call (json.dumps replaced by
# Python code, so that only the module's own handling is looked at), a load_mapping call, and a
# loc call that fails with TypeError. Prints the outcomes and how often each came up.
ONE_FAILED_ALLOCATION = r"""
import collections, functools, json, os, sys, tempfile
import _testcapi
import quorvel

json.dumps = lambda value: repr(sorted(value))
records = [{{"t": "r \u00e9", "u": "x"}}, [{{"t": "rr"}}, ("r",)], {{"t": "\u03f1 r"}}]
with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as weights:
    weights.write('{{"r": 1.5, "\u00e9t\u00e9": -2, "x": 1e3}}')
calls = {{
    "loc": lambda: quorvel.loc("r", records, {{"r": 1.0}}, None),
    "load_mapping": lambda: quorvel.load_mapping(weights.name),
    # The TypeError names the argument's type, a name the host makes for a built-in type. No
    # Python frame lies between the failing call and the handler.
    "loc with a wrong type": functools.partial(quorvel.loc, 1, records, {{"r": 1.0}}),
}}
def outcome_of(call):
    try:
        return call()
    except BaseException as error:
        return error
def same(a, b):
    if isinstance(a, BaseException) or isinstance(b, BaseException):
        return type(a) is type(b) and a.args == b.args
    return a == b
expected = outcome_of(calls[{call!r}])
outcomes = collections.Counter()
for n in range({count}):
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reading)
        _testcapi.set_nomemory(n, n + 1)
        got = outcome_of(calls[{call!r}])
        _testcapi.remove_mem_hooks()
        if same(got, expected):
            outcome = "result"
        else:
            outcome = type(got).__name__ if isinstance(got, BaseException) else "wrong result"
        os.write(writing, outcome.encode())
        os._exit(0)
    os.close(writing)
    with os.fdopen(reading, "rb") as pipe:
        outcome = pipe.read().decode()
    _, status = os.waitpid(pid, 0)
    outcomes[outcome if os.WIFEXITED(status) else "crash (%d)" % os.WTERMSIG(status)] += 1
os.unlink(weights.name)
print(repr(dict(outcomes)))
"""


@pytest.mark.parametrize("call", ["loc", "load_mapping", "loc with a wrong type"])
def test_a_failed_allocation_ends_with_memory_error(run_python, call):
    done = run_python(ONE_FAILED_ALLOCATION.format(call=call, count=300))
    assert done.returncode == 0, done.stderr[-2000:]
    outcomes = ast.literal_eval(done.stdout.splitlines()[-1])
    assert set(outcomes) == {"result", "MemoryError"}, outcomes
