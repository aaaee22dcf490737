"""Packing killed with SIGKILL at moments spread over the whole copy, flush
and rename of a large question file. After every kill QUIZDAY.DBF must be
byte for byte the old file or the packed one, and the runs that follow (a
SEQUENCE bulletin, then packing again, which meets whatever work file the
killed run left) must complete normally."""

import os
import signal
import time
import unittest

import harness as h

RECORDS = 200000
KILLS = 21
# The last kills fall after the rename, while the closing summary is up.
LATEST_KILL = 1.5
BROWSE_MARK = ")uit"
SUMMARY_MARK = "Press A Key Or Wait"


def question_file():
    """RECORDS records, every third one deleted; and the file packed."""
    records = []
    for n in range(1, RECORDS + 1):
        if n % 3 == 0:
            records.append(b" " * h.RECORD_SIZE)
        else:
            records.append(h.record("Question %d: which one?" % n,
                                    "Answer %d" % n))
    old = b"".join(records)
    new = b"".join(r for r in records if r[:1] != b" ")
    return old, new


def remove_socket(term):
    """tmux leaves its socket file behind when its server ends; this test
    starts a few dozen servers."""
    directory = os.path.join(os.environ.get("TMUX_TMPDIR") or "/tmp",
                             "tmux-%d" % os.getuid())
    try:
        os.unlink(os.path.join(directory, term.socket))
    except OSError:
        pass


class PackCrash(unittest.TestCase):

    def setUp(self):
        h.need_tmux(self)
        self.scratch = h.scratch_with(self, seq_data=h.seq())
        self.path = os.path.join(self.scratch.path, "QUIZDAY.DBF")
        self.old, self.new = question_file()

    def put_old_file(self):
        """QUIZDAY.DBF as a new file, flushed, so that no write-back of it
        runs beside the packing that follows."""
        work = self.path + ".new"
        with open(work, "wb") as f:
            f.write(self.old)
            os.fsync(f.fileno())
        os.rename(work, self.path)

    def start_editor(self):
        """The editor on the browse screen, and the process id of quizday."""
        term = h.Terminal()
        self.addCleanup(remove_socket, term)
        self.addCleanup(term.kill)
        term.start("exec %s EDIT" % h.quote(h.binary()), self.scratch.path)
        term.wait_for(BROWSE_MARK, timeout=10)
        pid = int(term.info("#{pane_pid}"))
        self.assertEqual(os.path.realpath("/proc/%d/exe" % pid),
                         os.path.realpath(h.binary()))
        return term, pid

    def pack_to_the_end(self):
        """Packs in the editor until it ends; the seconds from the Q key to
        the rename that puts the packed file in place."""
        term, _ = self.start_editor()
        inode = os.stat(self.path).st_ino
        term.keys("Q")
        start = time.monotonic()
        while os.stat(self.path).st_ino == inode:
            self.assertLess(time.monotonic() - start, 60, "packing never ended")
            time.sleep(0.002)
        seconds = time.monotonic() - start
        term.wait_for(SUMMARY_MARK, timeout=10)
        term.keys("x")  # ends the summary's pause
        self.assertEqual(term.exit_status(timeout=10), 0)
        term.kill()
        self.assertEqual(self.scratch.read("QUIZDAY.DBF"), self.new)
        self.assertFalse(self.scratch.exists("tempfile"))
        return seconds

    def kill_packing(self, delay):
        """Presses Q, kills quizday `delay` seconds later; what the name
        QUIZDAY.DBF then holds: "old", "new" or what was lost."""
        term, pid = self.start_editor()
        term.keys("Q")
        time.sleep(delay)
        os.kill(pid, signal.SIGKILL)
        self.assertEqual(term.exit_status(timeout=10), -signal.SIGKILL)
        term.kill()
        self.work_files_left += self.scratch.exists("tempfile")
        if not os.path.exists(self.path):
            return "QUIZDAY.DBF missing"
        data = self.scratch.read("QUIZDAY.DBF")
        if data == self.old:
            return "old"
        if data == self.new:
            return "new"
        return "QUIZDAY.DBF of %d bytes, neither old nor new" % len(data)

    def check_runs_after(self, held):
        """A SEQUENCE run leaves the file as it is, and packing again gives
        the packed file and no work file."""
        before = self.scratch.read("QUIZDAY.DBF")
        run = h.run_headless(self.scratch, "SEQUENCE")
        self.assertEqual(run.returncode, 0, "SEQUENCE after a kill (%s): %r"
                         % (held, run.stdout[-300:]))
        self.assertEqual(self.scratch.read("QUIZDAY.DBF"), before)
        self.pack_to_the_end()

    def test_kills_during_packing_lose_nothing(self):
        # Is QUIZDAY.DBF after each kill the old or the packed file, never
        # missing or cut, and does the next run complete normally?
        self.put_old_file()
        self.work_files_left = 0
        packing_seconds = self.pack_to_the_end()
        outcomes = []
        for i in range(KILLS):
            delay = packing_seconds * LATEST_KILL * i / (KILLS - 1)
            self.put_old_file()
            held = self.kill_packing(delay)
            outcomes.append((delay, held))
            if held in ("old", "new"):
                self.check_runs_after(held)
        losses = [(d, held) for d, held in outcomes if held not in ("old", "new")]
        print("\npacking of %d records took %.3f s; kills from 0 to %.3f s: "
              "old file %d times, packed file %d times, a work file left %d "
              "times" % (RECORDS, packing_seconds, packing_seconds * LATEST_KILL,
                         sum(held == "old" for _, held in outcomes),
                         sum(held == "new" for _, held in outcomes),
                         self.work_files_left))
        print("crash points tried: %d, losses: %d" % (len(outcomes),
                                                      len(losses)))
        self.assertEqual(losses, [])
        # The kills must have met packing both before and after its rename.
        self.assertEqual({held for _, held in outcomes}, {"old", "new"})


if __name__ == "__main__":
    h.main()
