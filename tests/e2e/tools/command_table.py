"""Runs the command table (tests/e2e/commandtable.py) through a build and keeps or
compares its results.

  command_table.py run BUILD SOURCE OUT
      Runs every request with BUILD's manager and gateway on a data root made from
      SOURCE (the tree BUILD was built from) and writes the results to OUT.
  command_table.py compare KEPT NEW
      Lists the requests whose results differ, with both sides of each difference.
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))


def cmd_run(args):
    os.environ["TVQ_BIN_DIR"] = os.path.abspath(args.build)
    os.environ["TVQ_SOURCE_DIR"] = os.path.abspath(args.source)
    import commandtable
    results = commandtable.run()
    commandtable.save(results, args.out)
    print(f"{len(results)} requests -> {args.out}")


def cmd_compare(args):
    import commandtable
    kept, new = commandtable.load(args.kept), commandtable.load(args.new)
    diffs = commandtable.differences(kept, new)
    print(f"{len(kept)} requests: {len(kept) - len(diffs)} the same, {len(diffs)} differ")
    for i, request, what in diffs:
        print(f"{i} {request}")
        for key in what:
            if i < len(kept) and i < len(new) and key in kept[i]:
                print(f"  {key}: {json.dumps(kept[i][key])}\n  {' ' * len(key)}  {json.dumps(new[i][key])}")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run")
    r.add_argument("build")
    r.add_argument("source")
    r.add_argument("out")
    c = sub.add_parser("compare")
    c.add_argument("kept")
    c.add_argument("new")
    args = ap.parse_args()
    {"run": cmd_run, "compare": cmd_compare}[args.cmd](args)


if __name__ == "__main__":
    main()
