"""Runs the label table (tests/e2e/labeltable.py) through a build and keeps or
compares what it printed.

  label_table.py run BUILD SOURCE OUT [--workers N] [--only REGEX]
      Prints every label with BUILD's manager and simulator on data roots made
      from SOURCE (the tree BUILD was built from) and writes the results to OUT.
  label_table.py compare KEPT NEW [--show NAME]
      Lists the labels whose results differ, and says for each whether the new
      side holds a label the kept side printed (and with which values); --show
      draws a label's printouts of both sides.
  label_table.py sizes RESULTS
      The box of the dots each auto-sized barcode printed for its third value
      ("99"), from which the table's fixed boxes are made.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def cmd_run(args):
    os.environ["TVQ_BIN_DIR"] = os.path.abspath(args.build)
    os.environ["TVQ_SOURCE_DIR"] = os.path.abspath(args.source)
    sys.path.insert(0, os.path.dirname(HERE))
    import labeltable
    labels = [x for x in labeltable.table(os.path.dirname(os.path.dirname(os.path.dirname(HERE))))
              if not args.only or re.search(args.only, x.name)]
    done = []

    def progress(name):
        done.append(name)
        if len(done) % 25 == 0:
            print(f"{len(done)}/{len(labels)}", file=sys.stderr, flush=True)

    results = labeltable.run(labels, workers=args.workers, progress=progress)
    labeltable.save(results, args.out)
    print(f"{len(results)} labels -> {args.out}")


def held_at(result):
    return any(m.startswith("E11055 ") for m in result["messages"])


def cmd_compare(args):
    sys.path.insert(0, os.path.dirname(HERE))
    import labeltable
    kept, new = labeltable.load(args.kept), labeltable.load(args.new)
    diffs = labeltable.differences(kept, new)
    names = sorted({n for n, _ in diffs})
    both = set(kept) & set(new)
    print(f"{len(set(kept) | set(new))} labels: {len(both - set(names))} the same, {len(names)} differ")
    kinds = {}
    for name in names:
        k, n = kept.get(name), new.get(name)
        kind = "other"
        if k and n:
            pk, pn = len(k["printed"]), len(n["printed"])
            same_start = k["printed"][:pn] == n["printed"][:pk]
            if held_at(n) and not held_at(k):
                kind = "newly held, the printouts before the same" if same_start and pn < pk else "newly held, other"
            elif held_at(k) and not held_at(n):
                kind = "no longer held" + (", the printouts before the same" if same_start else "")
            elif held_at(k) and held_at(n):
                kind = "held on both, " + (f"at another label ({pk} -> {pn})" if pk != pn else "other")
        kinds.setdefault(kind, []).append(name)
        line = (f"{name}: [{kind}] {len(k['printed'])} printed, {labeltable.brief(k['messages'])}, stored {k['stored']}"
                f" -> {len(n['printed'])} printed, {labeltable.brief(n['messages'])}, stored {n['stored']}"
                if k and n else f"{name}: only one side")
        print(line)
        if args.verbose:
            for n2, what in diffs:
                if n2 == name:
                    print(f"    {what}")
    print()
    for kind, members in sorted(kinds.items()):
        print(f"{len(members):4} {kind}")
    if args.show:
        for side, res in (("kept", kept), ("new", new)):
            r = res.get(args.show)
            if not r:
                continue
            print(f"== {side}: {r['messages']} stored {r['stored']}")
            for i, p in enumerate(r["printed"], 1):
                print(f"-- printout {i} ({p[0]}x{p[1]}, dots from {p[2]},{p[3]})")
                print(labeltable.art(p))


def cmd_sizes(args):
    sys.path.insert(0, os.path.dirname(HERE))
    import labeltable
    res = labeltable.load(args.results)
    for name in sorted(res):
        m = re.match(r"bc_(.*)_auto_r0$", name)
        if not m or len(res[name]["printed"]) < 3:
            continue
        W, H, x0, y0, w, h, _ = res[name]["printed"][2]
        print(f"{m.group(1)}: ({x0 + w - 4}, {y0 + h - 4})")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run")
    r.add_argument("build")
    r.add_argument("source")
    r.add_argument("out")
    r.add_argument("--workers", type=int, default=4)
    r.add_argument("--only")
    c = sub.add_parser("compare")
    c.add_argument("kept")
    c.add_argument("new")
    c.add_argument("--show")
    c.add_argument("-v", "--verbose", action="store_true")
    s = sub.add_parser("sizes")
    s.add_argument("results")
    args = p.parse_args()
    {"run": cmd_run, "compare": cmd_compare, "sizes": cmd_sizes}[args.cmd](args)


if __name__ == "__main__":
    main()
