"""Searches JSON-lines files part by part with dask.bag, then merges the parts' results.

    python examples/search_jsonl.py QUERY FILE [FILE ...] [--weights PATH] [--field NAME]
        [--top K] [--blocksize BYTES] [--scheduler processes|threads|sync]

Every file (or every block of --blocksize bytes of a file, cut at line ends) is one partition.
A worker reads its partition's lines, ranks their records with quorvel.loc and sends back only
the JSON texts of the matching records. The merge loads those texts, in partition order, and
ranks them once more with the same arguments: the result is exactly that of one loc call over
every record of every file, in file order. With --top K every partition keeps its first K texts
and so does the merge, which still gives the first K of the whole.

The printed result is JSON lines, best match first. Each line of the input holds one JSON value:
a record, or a list of records, as loc accepts them.

loc holds the interpreter lock for the whole call, so threads gain nothing: the default
scheduler runs partitions in worker processes. The same code runs on a cluster: create a
dask.distributed Client before calling search() and compute() sends the partitions to its
workers (the files must then be readable by them, for example on shared storage).
"""

import argparse
import json
import pathlib

import dask.bag

import quorvel

HERE = pathlib.Path(__file__).parent


def search_partition(lines, query, weights, field_name, top):
    """Runs on a worker: one partition's lines in, the JSON texts of its best records out."""
    records = [json.loads(line) for line in lines if line.strip()]
    return quorvel.loc(query, records, weights, field_name)[:top]


def search(paths, query, weights, field_name=None, top=None, blocksize=None, scheduler=None):
    """The JSON texts of the records in `paths` that match `query`, best first."""
    lines = dask.bag.read_text([str(path) for path in paths], blocksize=blocksize)
    partial = lines.map_partitions(search_partition, query, weights, field_name, top)
    # compute() returns the partitions' texts concatenated in partition order.
    texts = partial.compute(scheduler=scheduler)
    return quorvel.loc(query, [json.loads(text) for text in texts], weights, field_name)[:top]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("query")
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    parser.add_argument("--weights", default=str(HERE / "weights.json"), help="a weight file for load_mapping")
    parser.add_argument("--field", default=None, help="search this field only")
    parser.add_argument("--top", type=int, default=None, help="keep the best K records")
    parser.add_argument("--blocksize", type=int, default=None, help="bytes per partition (default: a file each)")
    parser.add_argument("--scheduler", default="processes", choices=["processes", "threads", "sync"])
    args = parser.parse_args()

    weights = quorvel.load_mapping(args.weights)
    found = search(args.files, args.query, weights, args.field, args.top, args.blocksize, args.scheduler)
    for text in found:
        print(text)


if __name__ == "__main__":
    main()
