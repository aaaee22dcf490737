"""The door's try and score under stress: killed with SIGKILL at each of its
file system calls in turn, a try must be whole or absent (never a score
without its try, nor two tries), and a second run must go on from there;
and 8 nodes with 1,000 callers at once, each caller started on two nodes,
must keep exactly one try a caller."""

import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import fault_support as f
import harness as h
import test_door as door

CALLERS = 1000
NODES = 8


def tries_of(folder, record=42, alias="Jane"):
    path = os.path.join(folder, "QUIZDAY.SDB")
    if not os.path.exists(path):
        return None
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        if not db.execute("SELECT name FROM sqlite_master WHERE name = 'tries'").fetchone():
            return (0, 0)  # killed before the schema was made
        return db.execute(
            "SELECT COUNT(*), COALESCE(SUM(points), 0) FROM tries JOIN callers "
            "ON callers.id = tries.caller WHERE user_record = ? AND alias = ?",
            (record, alias)).fetchone()


class KillSweep(unittest.TestCase):

    def setUp(self):
        f.skip_without_strace()
        self.folder = f.Folder(tempfile.mkdtemp(prefix="quizday-door-"))
        self.addCleanup(shutil.rmtree, self.folder.path)

    def test_the_try_and_its_score(self):
        board = {}

        def start():
            for name in self.folder.names():
                os.unlink(self.folder.file(name))
            if not board:
                self.folder.write("QUIZDAY.DBF", h.dbf(door.QUESTIONS))
                self.folder.write("QUIZDAY.SEQ", h.seq())
                assert f.run_headless(self.folder, "--quiet", "SEQUENCE").returncode == 0
                board.update({n: self.folder.read(n) for n in self.folder.names()})
            for name, data in board.items():
                self.folder.write(name, data)
            self.folder.write("DOOR32.SYS", door.door32())

        def run(wrapper):
            return subprocess.run(wrapper + [f.binary(), "DOOR", "DOOR32.SYS"],
                                  cwd=self.folder.path, input=b"four\r",
                                  capture_output=True, timeout=30).returncode

        def check():
            found = []
            tried = tries_of(self.folder.path)
            count, points = tried if tried else (0, 0)
            if count not in (0, 1):
                found.append("%d tries" % count)
            if points != 10 * count:
                found.append("%d points for %d tries" % (points, count))
            second = subprocess.run([f.binary(), "DOOR", "DOOR32.SYS"], cwd=self.folder.path,
                                    input=b"four\r", capture_output=True, timeout=30)
            if second.returncode != 0:
                found.append("the second run ended with %d" % second.returncode)
            wanted = b"already" if count == 1 else b"Right!"
            if wanted not in second.stdout:
                found.append("the second run did not say %r" % wanted)
            if tries_of(self.folder.path) != (1, 10):
                found.append("after the second run: %r" % (tries_of(self.folder.path),))
            return ("new" if count == 1 else "old"), found

        sweep = f.kill_sweep(start, run, check)
        print("DOOR try: crash points tried: %d, losses: %d (calls: %s; the kill left no "
              "try %d times, the try %d)" % (sweep.tried, len(sweep.losses),
                                            f.calls_text(sweep), sweep.left["old"],
                                            sweep.left["new"]))
        f.assert_no_losses(self, sweep)


class ManyNodesAtOnce(unittest.TestCase):

    def test_nodes_that_start_on_a_new_score_file_together(self):
        # Eight callers at once on a board whose QUIZDAY.SDB is not made yet:
        # until one run has made it a write-ahead log with its tables, SQLite
        # refuses one of two that write at once without waiting. Every run
        # must still end 0. Done again on a new board each round, as the race
        # is won or lost in milliseconds.
        for round_number in range(40):
            scratch = h.scratch_with(self, h.dbf(door.QUESTIONS), h.seq())
            self.assertEqual(h.run_headless(scratch, "--quiet", "SEQUENCE").returncode, 0)
            drops = []
            for n in range(1, NODES + 1):
                drop = os.path.join(scratch.path, "c%d.sys" % n)
                with open(drop, "wb") as out:
                    out.write(door.door32(record=str(n), alias="caller%d" % n))
                drops.append(drop)

            def caller(drop):
                result = subprocess.run([h.binary(), "DOOR", drop], cwd=scratch.path,
                                        input=b"four\r", capture_output=True, timeout=60)
                return result.returncode, result.stderr

            with ThreadPoolExecutor(max_workers=NODES) as pool:
                results = list(pool.map(caller, drops))
            self.assertEqual([status for status, _ in results], [0] * NODES,
                             "round %d: %r" % (round_number,
                                               [err for status, err in results if status]))

    def test_eight_nodes_and_a_thousand_callers(self):
        scratch = h.scratch_with(self, h.dbf(door.QUESTIONS), h.seq())
        self.assertEqual(h.run_headless(scratch, "--quiet", "SEQUENCE").returncode, 0)
        for node in range(1, NODES + 1):
            os.mkdir(os.path.join(scratch.path, "node%d" % node))

        def caller(job):
            node, n = job
            drop = os.path.join(scratch.path, "node%d" % node, "c%d.sys" % n)
            with open(drop, "wb") as out:
                out.write(door.door32(record=str(n), alias="caller%d" % n))
            guess = b"four\r" if n % 3 else b"five\r"
            result = subprocess.run([h.binary(), "DOOR", drop], cwd=scratch.path,
                                    input=guess, capture_output=True, timeout=60)
            return result.returncode, result.stdout

        # Each caller on two nodes at about the same time.
        jobs = [(1 + (n * 2 + k) % NODES, n) for n in range(1, CALLERS + 1) for k in (0, 1)]
        started = time.monotonic()
        with ThreadPoolExecutor(max_workers=NODES) as pool:
            results = list(pool.map(caller, jobs))
        elapsed = time.monotonic() - started
        self.assertTrue(all(status == 0 for status, _ in results),
                        [(status, out[-200:]) for status, out in results if status != 0][:3])
        verdicts = sum(1 for _, out in results if b"Right!" in out or b"Not this time." in out)
        already = sum(1 for _, out in results if b"already" in out)
        with sqlite3.connect(os.path.join(scratch.path, "QUIZDAY.SDB")) as db:
            per_caller = db.execute(
                "SELECT user_record, COUNT(*), SUM(points) FROM tries JOIN callers "
                "ON callers.id = tries.caller GROUP BY callers.id").fetchall()
        print("%d door runs on %d nodes in %.1f s (%.1f ms an answer): %d verdicts, %d told "
              "they had answered" % (len(jobs), NODES, elapsed, 1000 * elapsed / len(jobs),
                                     verdicts, already))
        self.assertEqual(verdicts, CALLERS)
        self.assertEqual(already, CALLERS)
        self.assertEqual(len(per_caller), CALLERS)
        self.assertTrue(all(count == 1 for _, count, _ in per_caller))
        self.assertTrue(all(points == (10 if record % 3 else 0)
                            for record, _, points in per_caller))


if __name__ == "__main__":
    h.main()
