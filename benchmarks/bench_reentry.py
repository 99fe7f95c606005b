"""The native stack that loc takes per level when Python code that it runs calls it again, and how
deep such calls go before the admission check refuses them with RecursionError.

Each case runs in a child process: loc called again from json.dumps or from a sequence's
__iter__, in the main thread and in a thread of 512 KB, with the recursion limit raised far above
what a stack holds. The stack left at each level comes from _quorvel_testing.stack_left(); the
report gives the bytes per level (the module's frames and the interpreter's between two entries)
and the depth reached.

    python benchmarks/bench_reentry.py
"""

import argparse
import json
import subprocess
import sys

CHILD = r"""
import json, sys, threading
import _quorvel_testing, quorvel

HOOK, PLACE = {hook!r}, {place!r}
sys.setrecursionlimit(10**6)
left = []

class Sequence:
    def __len__(self):
        return 1
    def __getitem__(self, index):
        raise IndexError(index)
    def __iter__(self):
        return again()

def again():
    left.append(_quorvel_testing.stack_left())
    if HOOK == "json.dumps":
        return quorvel.loc("r", [{{"t": "r"}}], {{}})
    return quorvel.loc("r", Sequence(), {{}})

write = json.dumps
if HOOK == "json.dumps":
    json.dumps = lambda value: again()

def run():
    try:
        again()
    except RecursionError:
        pass

if PLACE == "512 KB thread":
    threading.stack_size(512 * 1024)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
else:
    run()
steps = sorted({{a - b for a, b in zip(left[2:], left[3:])}})
print(write({{"depth": len(left), "per_level": steps, "left_at_refusal": left[-1]}}))
"""


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    print(f"{'hook':12s} {'place':14s} {'bytes per level':>16s} {'depth reached':>14s} {'KB left at the last':>20s}")
    for hook in ("json.dumps", "__iter__"):
        for place in ("main", "512 KB thread"):
            done = subprocess.run(
                [sys.executable, "-c", CHILD.format(hook=hook, place=place)],
                capture_output=True, text=True, check=True,
            )
            result = json.loads(done.stdout.splitlines()[-1])
            per_level = "/".join(str(step) for step in result["per_level"])
            print(f"{hook:12s} {place:14s} {per_level:>16s} {result['depth']:>14d} "
                  f"{result['left_at_refusal'] / 1024:>20.1f}")


if __name__ == "__main__":
    main()
