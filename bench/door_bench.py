#!/usr/bin/env python3
"""The door's figures, against a floor that does the same durable work.

  1. One caller's session, from start to verdict: `quizday DOOR` with a
     DOOR32.SYS on standard input and output and the answer already typed,
     against floor_try (bench/floor_try.c: the same SQLite transaction a try
     makes, with the same write-ahead log and synchronous=FULL, and nothing
     else). Paired runs taken in turns, the order flipping from pair to pair;
     each run is a new caller. The median and its spread are shown, with the
     door's peak memory.
  2. 1,000 callers on 8 nodes at once, each a door run of its own, against
     1,000 floor_try runs on 8 at once: the time per answer.

usage: door_bench.py QUIZDAY FLOOR_TRY [--pairs N] [--callers N]
The scratch board lives under $BENCH_DIR, or /tmp, and is removed after."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

RECORD = 300


def record(question, answer):
    return question.ljust(150).encode() + answer.ljust(150).encode()


def door32(n):
    lines = ["0", "-1", "115200", "Bench BBS", str(n), "Caller %d" % n, "caller%d" % n,
             "60", "45", "1", "1"]
    return "".join(line + "\r\n" for line in lines).encode()


def timed(command, cwd, stdin=b""):
    started = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True)
    if result.returncode != 0:
        sys.exit("%s failed: %r" % (command[0], result.stderr[-300:]))
    return time.perf_counter() - started


def peak_kib(command, cwd, stdin):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd, input=stdin,
                            capture_output=True)
    return int(result.stderr.decode().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("quizday")
    parser.add_argument("floor_try")
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("--callers", type=int, default=1000)
    args = parser.parse_args()
    quizday, floor = os.path.abspath(args.quizday), os.path.abspath(args.floor_try)
    root = tempfile.mkdtemp(prefix="quizday-door-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        board = os.path.join(root, "board")
        os.mkdir(board)
        with open(os.path.join(board, "QUIZDAY.DBF"), "wb") as out:
            out.write(b"".join(record("Question %d?" % n, "Answer %d" % n)
                               for n in range(1, 1001)))
        with open(os.path.join(board, "QUIZDAY.SEQ"), "wb") as out:
            out.write(b" 1 \r\n\r\n\r\n\r\n\r\n\r\n")
        subprocess.run([quizday, "--quiet", "SEQUENCE"], cwd=board, check=True)
        floor_db = os.path.join(root, "floor.sdb")
        caller = [0]

        def door_run():
            caller[0] += 1
            drop = os.path.join(root, "d%d.sys" % caller[0])
            with open(drop, "wb") as out:
                out.write(door32(caller[0]))
            return timed([quizday, "DOOR", drop], board, b"Answer 1\r")

        def floor_run():
            caller[0] += 1
            return timed([floor, floor_db, str(caller[0]), "caller%d" % caller[0]], root)

        door_times, floor_times = [], []
        for pair in range(args.pairs):
            runs = [(door_run, door_times), (floor_run, floor_times)]
            for run, times in (runs if pair % 2 == 0 else runs[::-1]):
                times.append(run())
        drop = os.path.join(root, "peak.sys")
        with open(drop, "wb") as out:
            out.write(door32(999999))
        peak = peak_kib([quizday, "DOOR", drop], board, b"Answer 1\r")

        def shown(times):
            return "%.1f ms (%.1f-%.1f)" % (1000 * statistics.median(times),
                                           1000 * min(times), 1000 * max(times))

        print("one caller, start to verdict (median of %d, lowest-highest):" % args.pairs)
        print("  quizday DOOR  %s, peak memory %d KiB" % (shown(door_times), peak))
        print("  floor_try     %s" % shown(floor_times))
        print("  ratio         %.2f" % (statistics.median(door_times) /
                                         statistics.median(floor_times)))

        def many(run_one):
            start_at = caller[0]
            started = time.perf_counter()
            with ThreadPoolExecutor(max_workers=8) as pool:
                list(pool.map(lambda n: run_one(start_at + n), range(1, args.callers + 1)))
            caller[0] = start_at + args.callers
            return (time.perf_counter() - started) / args.callers

        def door_one(n):
            drop = os.path.join(root, "m%d.sys" % n)
            with open(drop, "wb") as out:
                out.write(door32(n))
            subprocess.run([quizday, "DOOR", drop], cwd=board, input=b"Answer 1\r",
                           capture_output=True, check=True)

        def floor_one(n):
            subprocess.run([floor, floor_db, str(n), "caller%d" % n], cwd=root, check=True)

        door_each, floor_each = many(door_one), many(floor_one)
        print("%d callers on 8 nodes at once, time per answer:" % args.callers)
        print("  quizday DOOR  %.2f ms" % (1000 * door_each))
        print("  floor_try     %.2f ms" % (1000 * floor_each))
        print("  ratio         %.2f" % (door_each / floor_each))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
