"""The native stack that each way into the module takes below its caller, and the reserve that the
admission check keeps on threads of a few sizes: the figures behind the check's reserve.

Each way runs in a thread of 1 MB, called from C through _quorvel_testing.stack_use, which paints
the unused stack with a pattern before the call and finds the deepest word the call overwrote.
The figure is the largest of a few calls (the first call of a kind may import or create what
later ones reuse); it includes the test module's call (a few hundred bytes). Run it with the
sanitized build too (`make install-asan`, then this script under the environment of
`make test-asan`), whose frames are several times larger.

    python benchmarks/bench_stack.py [--json PATH]
"""

import argparse
import json
import os
import resource
import sys
import tempfile
import threading

import _quorvel_testing
import quorvel
import report

CALLS = 5
real_dumps = json.dumps


def ways(weights, broken):
    """(name, function, arguments, json.dumps while it runs or None) for each way in."""
    failure = None
    try:
        quorvel.loc("a", [{"k": {1, 2}}], {})
    except BaseException as error:  # noqa: BLE001 - InternalFailure is a BaseException
        failure = error

    def raise_failure(value, *args, **kwargs):
        raise failure.with_traceback(None)

    def dumps_loading(value, *args, **kwargs):
        quorvel.load_mapping(weights)
        return real_dumps(value, *args, **kwargs)

    records = [{"a": "x"}, {"b": ["y x", {"c": "x"}]}]
    return [
        ("load_mapping", quorvel.load_mapping, (weights,), None),
        ("load_mapping, reader message", quorvel.load_mapping, (broken,), None),
        ("load_mapping, missing file", quorvel.load_mapping, (weights + ".missing",), None),
        ("loc (json.dumps included)", quorvel.loc, ("x", records, {"x": 1.0}), None),
        ("loc, TypeError", quorvel.loc, (1, [], {}), None),
        ("loc, InternalFailure (NaN weight)", quorvel.loc, ("x", [{"a": "x"}, {"a": "x"}], {"x": float("nan")}), None),
        ("loc, InternalFailure (json.dumps fails)", quorvel.loc, ("a", [{"k": {1, 2}}], {}), None),
        ("loc, InternalFailure raised again", quorvel.loc, ("x", records, {}), raise_failure),
        ("sys.excepthook alone (for scale)", sys.excepthook, (type(failure), failure, failure.__traceback__), None),
        ("loc, json.dumps calls load_mapping", quorvel.loc, ("x", records, {}), dumps_loading),
        ("json.dumps alone (for scale)", real_dumps, (records[1],), None),
    ]


def measure(rows, weights, broken):
    for name, function, arguments, dumps in ways(weights, broken):
        used = []
        for _ in range(CALLS):
            json.dumps = dumps or real_dumps
            try:
                taken, outcome = _quorvel_testing.stack_use(function, *arguments)
            finally:
                json.dumps = real_dumps
            used.append(taken)
        rows.append((name, max(used), type(outcome).__name__))
    # A refused call: made with a little less stack left than the reserve.
    left = _quorvel_testing.stack_reserve() - 256
    for name, arguments in [("loc", ("x", [], {})), ("load_mapping", (weights,))]:
        taken, outcome = _quorvel_testing.with_stack_left(left, _quorvel_testing.stack_use, getattr(quorvel, name), *arguments)
        rows.append((f"{name}, refused", taken, type(outcome).__name__))


def measure_unprinted(rows, weights, broken):
    """In a thread of 64 KB (16 KB of reserve), with 20 KB left: too little for the traceback of a
    failure raised again to be printed."""
    dumps = next(dumps for name, _, _, dumps in ways(weights, broken) if name == "loc, InternalFailure raised again")
    json.dumps = dumps
    try:
        taken, outcome = _quorvel_testing.with_stack_left(20 * 1024, _quorvel_testing.stack_use, quorvel.loc, "x", [{"a": "x"}], {})
    finally:
        json.dumps = real_dumps
    rows.append(("loc, InternalFailure raised again, 20 KB left", taken, type(outcome).__name__))


def in_thread(stack, target, *arguments):
    threading.stack_size(stack)
    worker = threading.Thread(target=target, args=arguments)
    worker.start()
    worker.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    report.add_json_option(parser)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        weights = os.path.join(directory, "weights.json")
        broken = os.path.join(directory, "broken.json")
        with open(weights, "w") as file:
            file.write('{"a": 1, "b": 2.5, "c": -3e5}')
        with open(broken, "w") as file:
            file.write('{"a": 1, "b": }')
        rows = []
        sys.stderr.flush()
        saved = os.dup(2)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 2)  # the failure reports
        try:
            in_thread(1 << 20, measure, rows, weights, broken)
            if sys.version_info < (3, 14):  # later versions refuse every call with under 36 KB left
                in_thread(64 * 1024, measure_unprinted, rows, weights, broken)
        finally:
            os.dup2(saved, 2)
    sanitized = " (sanitized build)" if os.environ.get("QUORVEL_SANITIZED") == "1" else ""
    print(f"Native stack taken below the caller, Python {sys.version.split()[0]}{sanitized}")
    for name, taken, outcome in rows:
        print(f"  {name:46s} {taken:7d} bytes  -> {outcome}")
    guard = resource.getpagesize()  # what a new thread has below its stack
    print(f"Reserve kept by the admission check on a new thread ({guard}-byte guard pages)")
    reserves = []
    for size in (32 * 1024, 53248, 64 * 1024, 128 * 1024, 256 * 1024, 1 << 20, 8 << 20):
        reserves.append({"thread_stack": size, "reserve": _quorvel_testing.stack_reserve(size, guard)})
        print(f"  thread stack {size:8d} bytes: {reserves[-1]['reserve']:6d} bytes")
    report.write_json(
        args.json, "stack",
        stack_taken=[{"way": name, "bytes": taken, "outcome": outcome} for name, taken, outcome in rows],
        reserve=reserves,
    )


if __name__ == "__main__":
    main()
