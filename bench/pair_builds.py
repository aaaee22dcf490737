#!/usr/bin/env python3
"""Two builds of quizday, or a build and a floor, run in turns on one board.

Each pair runs both, the order flipped from one pair to the next; before each
run the round file given is put back and the machine flushed, so that both
meet the same state. Prints each side's median time with its lowest and
highest, and the median of the pairs' ratios (the second over the first) with
theirs: the way a change is judged here, on a machine whose speed drifts by
more than most changes differ.

  python3 bench/pair_builds.py --board DIR --round SAVED.RND OLD NEW
  python3 bench/pair_builds.py --board DIR --round OLD.RND --second-round NEW.RND OLD NEW
  python3 bench/pair_builds.py --board DIR --word CHECK --time user OLD NEW
  python3 bench/pair_builds.py --board DIR --word IMPORT --input ROWS.CSV \
      --remove QUIZDAY.DBF --time user OLD NEW

A side is a program given the command word, or, with --floor, a whole
command line (split on blanks) run as it stands, such as
"build/bench/floor_read 4 QUIZDAY.DBF".
"""

import argparse
import os
import shutil
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("first", help="the program (or command) the ratio is over")
    parser.add_argument("second")
    parser.add_argument("--board", required=True, help="the board folder both run in")
    parser.add_argument("--word", default="SHUFFLE", help="the command word (SHUFFLE)")
    parser.add_argument("--round", help="a QUIZDAY.RND put back before each run")
    parser.add_argument("--second-round",
                        help="the QUIZDAY.RND put back before the second side's runs, "
                        "when the builds write round files of different layouts")
    parser.add_argument("--input", help="a file each run reads on standard input")
    parser.add_argument("--remove", action="append", default=[],
                        help="a file of the board removed before each run (IMPORT's "
                        "QUIZDAY.DBF, so that each starts anew)")
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("--time", choices=("wall", "user"), default="wall",
                        help="wall time, or the processor time in user mode")
    parser.add_argument("--floor", action="append", default=[], choices=("first", "second"),
                        help="that side is a whole command line, not a program")
    args = parser.parse_args()

    saved = {"first": None, "second": None}
    if args.round:
        with open(args.round, "rb") as f:
            saved["first"] = saved["second"] = f.read()
    if args.second_round:
        with open(args.second_round, "rb") as f:
            saved["second"] = f.read()
    env = dict(os.environ, TERM="dumb")

    def command(side):
        text = getattr(args, side)
        words = text.split() if side in args.floor else [text, args.word]
        # Run in the board's folder: a program named by a path is found from here.
        if os.sep in words[0]:
            words[0] = os.path.abspath(words[0])
        return words

    def run(side):
        if saved[side] is not None:
            with open(os.path.join(args.board, "QUIZDAY.RND"), "wb") as f:
                f.write(saved[side])
        for name in args.remove:
            path = os.path.join(args.board, name)
            if os.path.lexists(path):
                os.unlink(path)
        os.sync()
        stdin = open(args.input, "rb") if args.input else subprocess.DEVNULL
        try:
            start = time.monotonic()
            child = subprocess.Popen(command(side), cwd=args.board, env=env, stdin=stdin,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.monotonic() - start
        finally:
            if args.input:
                stdin.close()
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("%s ended with %d" % (" ".join(command(side)),
                                                    os.waitstatus_to_exitcode(status)))
        return wall if args.time == "wall" else usage.ru_utime

    if shutil.which(command("first")[0]) is None or shutil.which(command("second")[0]) is None:
        raise SystemExit("both sides must be programs that can be run")
    times = {"first": [], "second": []}
    for turn in range(args.pairs):
        for side in ("first", "second") if turn % 2 == 0 else ("second", "first"):
            times[side].append(run(side))
    ratios = sorted(b / a for a, b in zip(times["first"], times["second"]))
    for side in ("first", "second"):
        values = times[side]
        print("%-6s %8.1f ms (%.1f-%.1f)  %s" % (
            side, statistics.median(values) * 1e3, min(values) * 1e3, max(values) * 1e3,
            " ".join(command(side))))
    print("second/first %.3f (%.3f-%.3f), %d pairs, %s time" % (
        statistics.median(ratios), ratios[0], ratios[-1], args.pairs, args.time))


if __name__ == "__main__":
    main()
