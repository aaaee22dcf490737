"""SHUFFLE as cron runs it: killed with SIGKILL at each of its file system
calls in turn (as tests/e2e/test_crash_sweep.py does for the other paths),
and several runs started at once.

After every kill QUIZDAY.RND must hold exactly its old or its new content
(the new one with its shown mark set or cleared; the old one perhaps with the
key a run appended before its header followed), and the round must agree
with the board: a question whose bulletin took its name is asked, one whose
bulletin did not is not, and a second run must go on from there. A full
disk at any write or flush (strace's fault injection) leaves the same
agreement, and never a status other than 0 once the bulletins are out. Runs at once must never ask the same question: each either asks one
of its own or is refused with 70, and the round counts every question asked."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from collections import Counter

import fault_support as f
import test_crash_sweep as crash

REFUSED = 70
HELD = (b"quizday: QUIZDAY.LCK: 70 Permission Denied (held by another quizday "
        b"run: a SEQUENCE, RANDOM or SHUFFLE run under way; run again once it "
        b"ends)\n")
OWN_FILES = crash.OWN_FILES | {"QUIZDAY.RND"}
ECHO = re.compile(rb"Random # :  (\d+)")


def unmarked(round_data):
    """A round file with its shown mark (bytes 32-39) cleared, as a run
    leaves it once its bulletins are in place, and without the bytes past its
    keys, which are not part of the round."""
    if round_data[:16] != b"QUIZDAY ROUND 3\n":
        return round_data
    keys = (int.from_bytes(round_data[20:24], "little") +
            int.from_bytes(round_data[40:44], "little"))
    return round_data[:32] + bytes(8) + round_data[40:56 + 8 * keys]


def asked_in_round(folder):
    """How many questions CHECK counts as asked in the round."""
    line = [l for l in headless(folder, "CHECK").stdout.decode().splitlines()
            if l.startswith("QUIZDAY.RND:")][0]
    return int(re.search(r"(\d+) questions? of QUIZDAY.DBF asked", line).group(1))


def headless(folder, *words, wrapper=()):
    env = dict(f.ENV)
    env.pop("TERM")
    return subprocess.run(list(wrapper) + [f.binary()] + list(words),
                          cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)


class KillSweep(unittest.TestCase):

    setUpClass = classmethod(crash.Sweep.setUpClass.__func__)

    def setUp(self):
        self.folder = f.Folder(tempfile.mkdtemp(prefix="quizday-shuffle-"))
        self.addCleanup(shutil.rmtree, self.folder.path)

    def strays(self):
        return [n for n in self.folder.names() if n not in OWN_FILES]

    def board(self, dbf, seq, round_data, que, ans):
        """A start() for a sweep: the folder emptied, these files put."""
        def start():
            for name in self.folder.names():
                os.unlink(self.folder.file(name))
            for name, data in (("QUIZDAY.DBF", dbf), ("QUIZDAY.SEQ", seq),
                               ("QUIZDAY.RND", round_data),
                               ("QUIZDAY.QUE", que), ("QUIZDAY.ANS", ans)):
                self.folder.write(name, data)
        return start

    def run_shuffle(self, wrapper):
        return headless(self.folder.path, "SHUFFLE", wrapper=wrapper).returncode

    def test_round_file_rewrite(self):
        # The round has asked question 1 of two: the next run must ask
        # question 2, and the one after must begin round 2 with question 1.
        # So every state a kill can leave has one right continuation.
        seq = f.seq(" 1 ")
        reference = f.Folder(tempfile.mkdtemp(prefix="quizday-reference-"))
        self.addCleanup(shutil.rmtree, reference.path)
        reference.write("QUIZDAY.DBF", f.dbf(1))
        reference.write("QUIZDAY.SEQ", seq)
        self.assertEqual(headless(reference.path, "SHUFFLE").returncode, 0)
        old_round = reference.read("QUIZDAY.RND")
        reference.write("QUIZDAY.DBF", f.dbf(2))
        made = []
        for _ in range(2):
            self.assertEqual(headless(reference.path, "SHUFFLE").returncode, 0)
            made.append(tuple(reference.read(name) for name in
                              ("QUIZDAY.RND", "QUIZDAY.QUE", "QUIZDAY.ANS")))
        (new_round, new_que, new_ans), after_new = made
        self.assertIn(b"Question 2?", new_que)
        self.assertIn(b"Question 1?", after_new[1])
        old_que, old_ans = b"old question\r\n", b"old answer\r\n"

        start = self.board(f.dbf(2), seq, old_round, old_que, old_ans)

        def check():
            found = []
            round_data = self.folder.read("QUIZDAY.RND")
            que = self.folder.read("QUIZDAY.QUE")
            ans = self.folder.read("QUIZDAY.ANS")
            # What the board shows decides: the new question is out once its
            # question bulletin has taken the name.
            state = "new" if que == new_que else "old"
            if que not in (old_que, new_que) or ans not in (old_ans, new_ans):
                found.append("a bulletin is neither old nor new")
            if unmarked(round_data) not in (old_round, new_round):
                found.append("QUIZDAY.RND is %r" % round_data)
                return state, found
            round_new = unmarked(round_data) == new_round
            if state == "new" and not round_new:
                found.append("the question on the board is not counted as asked")
            if state == "old" and round_new and round_data == new_round:
                found.append("the question counted as asked before its "
                             "bulletin reached the board")
            if (self.folder.read("QUIZDAY.DBF") != f.dbf(2) or
                    self.folder.read("QUIZDAY.SEQ") != seq):
                found.append("QUIZDAY.DBF or QUIZDAY.SEQ changed")
            status = self.run_shuffle([])
            expected = made[0] if state == "old" else after_new
            if status != 0:
                found.append("the second run ended with %d" % status)
            elif tuple(self.folder.read(name) for name in
                       ("QUIZDAY.RND", "QUIZDAY.QUE", "QUIZDAY.ANS")) != expected:
                found.append("the second run did not go on from the %s round"
                             % state)
            return state, found

        crash.Sweep.sweep(self, "SHUFFLE round file", start, self.run_shuffle,
                          check)


    def test_a_full_disk_at_each_write(self):
        # The round has asked question 1 of three; each run below asks one of
        # the other two. Whatever a full disk stops, the round must count
        # the question on the board and no other, and the status must say
        # whether the bulletins are out.
        seq = f.seq(" 1 ")
        self.folder.write("QUIZDAY.DBF", f.dbf(1))
        self.folder.write("QUIZDAY.SEQ", seq)
        self.assertEqual(headless(self.folder.path, "SHUFFLE").returncode, 0)
        old_round = self.folder.read("QUIZDAY.RND")
        old_que, old_ans = b"old question\r\n", b"old answer\r\n"

        start = self.board(f.dbf(3), seq, old_round, old_que, old_ans)

        def asked():
            return asked_in_round(self.folder.path)

        def after_failure(status):
            found = []
            que = self.folder.read("QUIZDAY.QUE")
            state = "old" if que == old_que else "new"
            if status not in (0, 61):
                found.append("status %d" % status)
            if state == "old" and status == 0:
                found.append("status 0 with the old bulletins")
            if unmarked(self.folder.read("QUIZDAY.RND")) == old_round and state == "new":
                found.append("the question on the board is not in the round")
            if asked() != (2 if state == "new" else 1):
                found.append("the round counts %d questions asked" % asked())
            shown = re.search(rb"Question (\d)\?", que)
            second = headless(self.folder.path, "SHUFFLE")
            if second.returncode != 0:
                found.append("the second run ended with %d" % second.returncode)
            elif shown and shown.group(0) in self.folder.read("QUIZDAY.QUE"):
                found.append("the second run asked question %s again"
                             % shown.group(1).decode())
            elif asked() != (3 if state == "new" else 2):
                found.append("after the second run the round counts %d" % asked())
            return state, found

        sweep = f.disk_full_sweep(start, self.run_shuffle, after_failure)
        print("SHUFFLE on a full disk: runs %d, losses %d (calls: %s; the board "
              "kept the old bulletins %d times, showed the new %d)" % (
                  sweep.tried, len(sweep.losses), f.calls_text(sweep),
                  sweep.left["old"], sweep.left["new"]))
        f.assert_no_losses(self, sweep)


class RunsAtOnce(unittest.TestCase):

    def setUp(self):
        self.folder = f.Folder(tempfile.mkdtemp(prefix="quizday-shuffle-"))
        self.addCleanup(shutil.rmtree, self.folder.path)
        self.records = 20000  # some milliseconds a run: enough to overlap
        self.folder.write("QUIZDAY.DBF", f.dbf(self.records))
        self.folder.write("QUIZDAY.SEQ", f.seq(" 1 "))

    def start(self, wrapper=()):
        env = dict(f.ENV)
        env.pop("TERM")
        return subprocess.Popen(list(wrapper) + [f.binary(), "SHUFFLE"],
                                cwd=self.folder.path, env=env,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def asked_in_round(self):
        return asked_in_round(self.folder.path)

    def test_runs_started_together_never_ask_one_question_twice(self):
        asked, statuses = [], Counter()
        for _ in range(8):
            runs = [self.start() for _ in range(6)]
            for process in runs:
                out, err = process.communicate(timeout=60)
                statuses[process.returncode] += 1
                if process.returncode == 0:
                    asked.append(int(ECHO.search(out).group(1)))
                else:
                    self.assertEqual(process.returncode, REFUSED, err)
                    self.assertIn(b"70 Permission Denied", err)
        print("SHUFFLE runs started six at a time: %d asked, %d refused" %
              (statuses[0], statuses[REFUSED]))
        self.assertEqual(len(asked), len(set(asked)), sorted(asked))
        self.assertEqual(self.asked_in_round(), len(asked))

    def test_a_run_while_another_is_at_work_is_refused_and_changes_nothing(self):
        self.assertEqual(headless(self.folder.path, "SHUFFLE").returncode, 0)
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        # The first run rests half a second in each flush, holding the round
        # all the while; its new round file stands beside the old one from
        # the moment it holds the round until its last rename.
        first = self.start(["strace", "-f", "-o", "/dev/null", "-e",
                            "inject=fsync,fdatasync:delay_enter=500000"])
        deadline = time.monotonic() + 20
        while not any(n.startswith(".QUIZDAY.RND.") for n in self.folder.names()):
            self.assertLess(time.monotonic(), deadline, "the first run never began")
            time.sleep(0.005)
        # A new question file renamed over the name meanwhile, as IMPORT
        # and packing do, is still the same board.
        self.folder.write("copy", self.folder.read("QUIZDAY.DBF"))
        os.rename(self.folder.file("copy"), self.folder.file("QUIZDAY.DBF"))
        before = {name: self.folder.read(name) for name in self.folder.names()
                  if name in OWN_FILES}
        # Every bulletin run takes the same lock, so that both bulletins
        # always come from one run.
        for word in ("SHUFFLE", "SEQUENCE", "RANDOM"):
            second = headless(self.folder.path, word)
            self.assertEqual(second.returncode, REFUSED, second.stderr)
            self.assertEqual(second.stderr, HELD)
            self.assertEqual({name: self.folder.read(name) for name in before},
                             before)
        first.communicate(timeout=60)
        self.assertEqual(first.returncode, 0)
        self.assertEqual(self.asked_in_round(), 2)


    def test_no_stranger_can_hold_the_board(self):
        # Another user who may read the board's folder takes every lock he
        # can open, and holds it: the board's runs go on all the same.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("a second user needs root and setpriv")
        os.chmod(self.folder.path, 0o755)
        self.assertEqual(headless(self.folder.path, "SHUFFLE").returncode, 0)
        lock = self.folder.file("QUIZDAY.LCK")
        self.assertEqual(os.stat(lock).st_mode & 0o007, 0)
        stranger = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        holders = [subprocess.Popen(stranger + ["flock", "-n", path, "sleep", "30"],
                                    stderr=subprocess.DEVNULL)
                   for path in (self.folder.path, lock)]
        for holder in holders:
            self.addCleanup(holder.kill)
        time.sleep(0.3)
        self.assertIsNone(holders[0].poll(), "the stranger could not lock the folder")
        self.assertIsNotNone(holders[1].poll(), "the stranger opened QUIZDAY.LCK")
        for word in ("SHUFFLE", "SEQUENCE", "RANDOM"):
            result = headless(self.folder.path, word)
            self.assertEqual(result.returncode, 0, result.stderr)


class CheckOfARound(unittest.TestCase):
    """CHECK on a board in a round reads the question file once, with the
    round's count, by four threads."""

    def test_a_read_error_in_any_thread_ends_the_check_with_it(self):
        folder = f.Folder(tempfile.mkdtemp(prefix="quizday-shuffle-"))
        self.addCleanup(shutil.rmtree, folder.path)
        folder.write("QUIZDAY.DBF", f.dbf(230000))  # enough for four threads
        folder.write("QUIZDAY.SEQ", f.seq(" 1 "))
        self.assertEqual(headless(folder.path, "SHUFFLE").returncode, 0)
        self.assertEqual(asked_in_round(folder.path), 1)
        # Each thread's Nth read fails: at its first blocks, in the middle
        # of its share of the file, near its end.
        for nth in (3, 10, 30, 60):
            run = headless(folder.path, "CHECK", wrapper=[
                "strace", "-f", "-o", "/dev/null", "-e", "trace=pread64",
                "-e", "inject=pread64:error=EIO:when=%d" % nth])
            self.assertEqual((run.returncode, run.stderr),
                             (57, b"quizday: 57 Device l/O Error\n"), nth)
            self.assertEqual(run.stdout, b"", nth)


class AtATerminal(unittest.TestCase):

    def test_the_note_of_a_new_round_is_shown_once_the_screen_is_done(self):
        folder = f.Folder(tempfile.mkdtemp(prefix="quizday-shuffle-"))
        self.addCleanup(shutil.rmtree, folder.path)
        folder.write("QUIZDAY.DBF", f.dbf(3))
        folder.write("QUIZDAY.SEQ", f.seq(" 1 "))
        term = f.Tmux("shuffle-note")
        self.addCleanup(term.kill)
        term.start(folder, "SHUFFLE")
        self.assertEqual(term.exit_status(), 0)
        rows = term.wait_for("QUIZDAY.RND not found")
        self.assertIn("quizday: QUIZDAY.RND not found: a new round of SHUFFLE "
                      "begins", "\n".join(rows))
        self.assertEqual(len(folder.read("QUIZDAY.RND")), 56)


if __name__ == "__main__":
    f.main()
