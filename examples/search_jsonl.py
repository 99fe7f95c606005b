"""Searches JSON files part by part with Dask and the native scanner, then merges the parts'
results.

    python examples/search_jsonl.py QUERY FILE [FILE ...] [--weights PATH] [--field NAME] [--top K]
        [--blocksize BYTES] [--workers N | --cluster ADDRESS | --scheduler threads|processes|sync]

Every file (or every block of --blocksize bytes of a JSON-lines file, cut at line ends) is one
partition. A worker reads its partition's bytes itself, searches them with
quorvel_scan.search_bytes (in native code on the worker's cores, no Python object made for a
record that does not match) and sends back only the JSON texts of the records it keeps. The merge
searches those texts once more, in partition order and with the same arguments: the result is
exactly that of one quorvel.loc call over every record of every file, in file order. With --top K
every partition keeps its first K texts and so does the merge, which still gives the first K of
the whole.

The printed result is JSON lines, best match first. A file holds JSON values as the quorvel
command reads them (JSON lines, one document, values separated by white space); with
--blocksize, a value must not span lines, since blocks are cut at line ends.

Where the partitions run:
- --workers N starts a dask.distributed cluster on this machine, a scheduler and N worker
  processes that listen on the loopback address only, and stops it at the end;
- --cluster ADDRESS (tcp://HOST:8786) sends them to the workers of a running cluster, which read
  the files by the paths given here: the files must be at those paths on every worker (shared
  storage, or the same copy everywhere);
- otherwise Dask's local scheduler runs them (--scheduler, default threads: the scanner releases
  the interpreter lock while it searches).
"""

import argparse
import pathlib

import dask
import dask.bytes

import quorvel
import quorvel_scan

HERE = pathlib.Path(__file__).parent


def search_partition(block, query, weights, field_name, top):
    """Runs on a worker: one partition's bytes in, the JSON texts of its best records out."""
    return quorvel_scan.search_bytes(query, block, weights, field_name, top)


def merge(parts, query, weights, field_name, top):
    """The partitions' texts, in partition order, searched once more: the single call's result.
    Each text is one record's JSON, so the texts one a line are JSON lines."""
    kept = "".join(text + "\n" for texts in parts for text in texts)
    return quorvel_scan.search_bytes(query, kept.encode("ascii"), weights, field_name, top)


def search(paths, query, weights, field_name=None, top=None, blocksize=None, scheduler=None):
    """The JSON texts of the records in `paths` that match `query`, best first. `scheduler` is
    Dask's (None: a dask.distributed Client's when one exists, else Dask's default)."""
    # Only the blocks' places travel to the workers; each reads its own block's bytes.
    _, blocks = dask.bytes.read_bytes(
        [str(path) for path in paths], delimiter=b"\n", blocksize=blocksize, sample=False)
    searched = [dask.delayed(search_partition)(block, query, weights, field_name, top)
                for blocks_of_file in blocks for block in blocks_of_file]
    # compute() returns the partitions' results in the order they were given.
    parts = dask.compute(*searched, scheduler=scheduler)
    return merge(parts, query, weights, field_name, top)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("query")
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    parser.add_argument("--weights", default=str(HERE / "weights.json"), help="a weight file for load_mapping")
    parser.add_argument("--field", default=None, help="search this field only")
    parser.add_argument("--top", type=int, default=None, help="keep the best K records")
    parser.add_argument("--blocksize", type=int, default=None, help="bytes per partition (default: a file each)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, help="start a cluster of N worker processes on this machine")
    where.add_argument("--cluster", metavar="ADDRESS", help="the scheduler of a running dask.distributed cluster")
    where.add_argument("--scheduler", default="threads", choices=["threads", "processes", "sync"])
    args = parser.parse_args()

    weights = quorvel.load_mapping(args.weights)
    arguments = (args.files, args.query, weights, args.field, args.top, args.blocksize)
    if args.workers is not None or args.cluster is not None:
        from dask.distributed import Client, LocalCluster

        if args.workers is not None:
            # Scheduler and workers on this machine, reachable from it alone; no dashboard.
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=2, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
            with cluster, Client(cluster):
                found = search(*arguments)
        else:
            with Client(args.cluster):
                found = search(*arguments)
    else:
        found = search(*arguments, scheduler=args.scheduler)
    for text in found:
        print(text)


if __name__ == "__main__":
    main()
