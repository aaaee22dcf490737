"""Crash sweeps: packing, Add, Edit and Delete (EDIT on a pseudo-terminal),
the sequence file rewrite with the bulletins (SEQUENCE, headless) and the
random bulletins (RANDOM, headless) are killed with SIGKILL at each of their
file system calls in turn. After every kill QUIZDAY.DBF, QUIZDAY.SEQ,
QUIZDAY.QUE and QUIZDAY.ANS must each hold exactly the old or the new
content, and a second run must complete normally. The editor's record
writes must also be on disk (fdatasync) before the screen says they are
done.

How every call is reached: a first run under strace lists the calls of the
set below that the path makes. Then, for each of those system calls S, runs
with `-e inject=S:signal=SIGKILL:when=N` for N = 1, 2, ... kill the process
on entry to its N-th call of S, until a run completes without being killed.
Every call is the N-th call of its own S for one N, so each is a crash point
once. The set holds every call that creates, writes, flushes, renames,
removes or closes a file (and the terminal's writes, which are writes too);
a kill before any other call leaves the files as a kill before the next of
these does."""

import os
import shutil
import subprocess
import tempfile
import unittest
from collections import Counter

import fault_support as f

OWN_FILES = {"QUIZDAY.DBF", "QUIZDAY.SEQ", "QUIZDAY.QUE", "QUIZDAY.ANS"}
# The editor: Q on the browse screen, then any key to end the summary's pause.
PACK_KEYS = [(b")uit", b"Q"), (b"Press A Key", b"x")]
# Add one record, edit record 1's question, delete record 1; then Esc.
ADD_KEYS = [(b")uit", b"A"), (b"New Question", b"Added?\r"),
            (b"New Answer", b"Yes\r"), (b"ESCape To Finish!", b"\x1b"),
            (b")uit", b"\x1b")]
EDIT_KEYS = [(b")uit", b"E"), (b"New Question", b"Edited?\r"),
             (b"New Answer", b"\r"), (b"Press Return!", b"\r"),
             (b")uit", b"\x1b")]
DELETE_KEYS = [(b")uit", b"D"), (b"Record Deleted!", b"x"),
               (b"Press Enter To Continue", b"x"), (b")uit", b"\x1b")]


def headless(folder, word):
    def run(wrapper):
        env = dict(f.ENV)
        env.pop("TERM")
        return subprocess.run(wrapper + [f.binary(), word], cwd=folder,
                              env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL,
                              timeout=20).returncode
    return run


def record_writes_flushed_before_shown(run):
    """Whether every record write (a pwrite64 of 300 bytes) is followed by
    an fdatasync before the next write to the terminal (standard output)."""
    with tempfile.NamedTemporaryFile() as trace:
        status = run(["strace", "-f", "-o", trace.name, "-s", "0",
                      "-e", "trace=pwrite64,fdatasync,write"])
        assert status == 0, status
        writes, waiting = 0, False
        with open(trace.name, errors="replace") as lines:
            for line in lines:
                call = line.split(None, 1)[-1]
                if call.startswith("pwrite64(") and ", 300, " in call:
                    writes, waiting = writes + 1, True
                elif call.startswith("fdatasync("):
                    waiting = False
                elif call.startswith("write(1,") and waiting:
                    return False
        return writes > 0 and not waiting


class Sweep(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        f.skip_without_strace()

    def setUp(self):
        self.folder = f.Folder(tempfile.mkdtemp(prefix="quizday-crash-"))
        self.addCleanup(shutil.rmtree, self.folder.path)

    def reset(self, dbf_data, seq_data):
        for name in self.folder.names():
            os.unlink(self.folder.file(name))
        self.folder.write("QUIZDAY.DBF", dbf_data)
        self.folder.write("QUIZDAY.SEQ", seq_data)

    def strays(self):
        return [n for n in self.folder.names() if n not in OWN_FILES]

    def sweep(self, path, start, run, check):
        """Kills `run` at every call in turn. `start()` puts the old files in
        place; `check()` looks at the files after a kill, makes the second
        run, and gives "old" or "new" for what the kill left and the losses
        found (texts)."""
        strays_left = Counter()

        def after_kill():
            stray = self.strays()
            state, found = check()
            for name in self.strays():
                strays_left[name.split(".")[0] or name[:12]] += 1
            if stray and not self.strays():
                strays_left["removed by the second run"] += 1
            return state, found

        sweep = f.kill_sweep(start, run, after_kill)
        print("%s: crash points tried: %d, losses: %d (calls: %s; the kill "
              "left the old content %d times, the new %d)" % (
                  path, sweep.tried, len(sweep.losses), f.calls_text(sweep),
                  sweep.left["old"], sweep.left["new"]))
        if strays_left:
            print("%s: files beside ours after the second run: %s" % (
                path, dict(strays_left)))
        f.assert_no_losses(self, sweep)
        return strays_left

    def test_packing(self):
        old = f.dbf(500, deleted=range(3, 501, 3))
        new = f.packed(old)
        old_seq = f.seq(" 7 ")
        assert len(new) > 64 * 1024  # the work file takes more than a block

        def run(wrapper):
            return f.run_on_pty(wrapper + [f.binary(), "EDIT"],
                                self.folder.path, PACK_KEYS)

        def check():
            found = []
            dbf_data = self.folder.read("QUIZDAY.DBF")
            state = "new" if dbf_data == new else "old"
            if dbf_data not in (old, new):
                found.append("QUIZDAY.DBF is %d bytes, neither old nor new" %
                             len(dbf_data))
            if self.folder.read("QUIZDAY.SEQ") != old_seq:
                found.append("QUIZDAY.SEQ changed")
            status = run([])
            if status != 0:
                found.append("the second run ended with %d" % status)
            elif self.folder.read("QUIZDAY.DBF") != new:
                found.append("the second run did not pack")
            if "tempfile" in self.folder.names():
                found.append("a \"tempfile\" outlived the second run")
            return state, found

        strays = self.sweep("packing", lambda: self.reset(old, old_seq),
                            run, check)
        self.assertNotIn("tempfile", strays)

    def test_sequence_file_rewrite(self):
        old_dbf = f.dbf(10)
        old, new = f.seq(" 3 "), f.seq(" 4 ")

        run = headless(self.folder.path, "SEQUENCE")

        def check():
            found = []
            if self.folder.read("QUIZDAY.DBF") != old_dbf:
                found.append("QUIZDAY.DBF changed")
            seq_data = self.folder.read("QUIZDAY.SEQ")
            state = "new" if seq_data == new else "old"
            if seq_data not in (old, new):
                found.append("QUIZDAY.SEQ is %r" % seq_data)
                return state, found
            status = run([])
            after = f.seq(" 4 " if seq_data == old else " 5 ")
            if status != 0:
                found.append("the second run ended with %d" % status)
            elif self.folder.read("QUIZDAY.SEQ") != after:
                found.append("the second run wrote %r" %
                             self.folder.read("QUIZDAY.SEQ"))
            return state, found

        self.sweep("sequence file", lambda: self.reset(old_dbf, old), run,
                   check)

    def reference_bulletins(self, word, dbf_data, seq_data, runs):
        """The bulletins of `runs` runs in a folder of their own."""
        folder = f.Folder(tempfile.mkdtemp(prefix="quizday-reference-"))
        self.addCleanup(shutil.rmtree, folder.path)
        folder.write("QUIZDAY.DBF", dbf_data)
        folder.write("QUIZDAY.SEQ", seq_data)
        made = []
        for _ in range(runs):
            assert headless(folder.path, word)([]) == 0
            made.append((folder.read("QUIZDAY.QUE"),
                         folder.read("QUIZDAY.ANS")))
        return made

    def bulletin_sweep(self, path, word, old_dbf, seq_data, runs_after):
        """`runs_after(old)` gives what QUIZDAY.SEQ and the bulletins must
        hold after the second run, given whether the killed run left the
        sequence file old."""
        old_que, old_ans = b"old question\r\n", b"old answer\r\n"
        new = self.reference_bulletins(word, old_dbf, seq_data, 2)
        new_que, new_ans = new[0]
        run = headless(self.folder.path, word)
        mixed = Counter()

        def start():
            self.reset(old_dbf, seq_data)
            self.folder.write("QUIZDAY.QUE", old_que)
            self.folder.write("QUIZDAY.ANS", old_ans)

        def check():
            found = []
            if self.folder.read("QUIZDAY.DBF") != old_dbf:
                found.append("QUIZDAY.DBF changed")
            que = self.folder.read("QUIZDAY.QUE")
            ans = self.folder.read("QUIZDAY.ANS")
            seq_old = self.folder.read("QUIZDAY.SEQ") == seq_data
            if que not in (old_que, new_que):
                found.append("QUIZDAY.QUE is %r" % que[:80])
            if ans not in (old_ans, new_ans):
                found.append("QUIZDAY.ANS is %r" % ans[:80])
            if ans == new_ans and que != new_que:
                found.append("the answer bulletin took its name first")
            if not seq_old and ans != new_ans:
                found.append("QUIZDAY.SEQ moved on before the bulletins")
            state = {(old_que, old_ans): "old",
                     (new_que, new_ans): "new"}.get((que, ans), "mixed")
            mixed[state] += 1
            status = run([])
            seq_after, bulletins_after = runs_after(seq_old, new)
            if status != 0:
                found.append("the second run ended with %d" % status)
            elif (self.folder.read("QUIZDAY.SEQ") != seq_after or
                  (self.folder.read("QUIZDAY.QUE"),
                   self.folder.read("QUIZDAY.ANS")) != bulletins_after):
                found.append("the second run wrote other files")
            return state, found

        self.sweep(path, start, run, check)
        print("%s: the two bulletins of different runs after %d kills "
              "(between the two renames)" % (path, mixed["mixed"]))

    def test_sequence_bulletins(self):
        old_seq = f.seq(" 3 ")
        self.bulletin_sweep(
            "SEQUENCE bulletins", "SEQUENCE", f.dbf(10), old_seq,
            lambda seq_old, new: (f.seq(" 4 "), new[0]) if seq_old else
            (f.seq(" 5 "), new[1]))

    def test_random_bulletins(self):
        # One record: every draw takes it, so the new bulletins are known.
        old_seq = f.seq(" 7 ")
        self.bulletin_sweep("RANDOM bulletins", "RANDOM", f.dbf(1), old_seq,
                            lambda seq_old, new: (old_seq, new[0]))

    def editor_sweep(self, path, keys, new_dbf, after_again):
        old = f.dbf(5)
        old_seq = f.seq(" 2 ")

        def run(wrapper):
            return f.run_on_pty(wrapper + [f.binary(), "EDIT"],
                                self.folder.path, keys)

        self.reset(old, old_seq)
        self.assertTrue(record_writes_flushed_before_shown(run),
                        "a record write not flushed before the screen")

        def check():
            found = []
            dbf_data = self.folder.read("QUIZDAY.DBF")
            state = "new" if dbf_data == new_dbf else "old"
            if dbf_data not in (old, new_dbf):
                found.append("QUIZDAY.DBF is %d bytes, neither old nor new" %
                             len(dbf_data))
                return state, found
            if self.folder.read("QUIZDAY.SEQ") != old_seq:
                found.append("QUIZDAY.SEQ changed")
            status = run([])
            if status != 0:
                found.append("the second run ended with %d" % status)
            elif self.folder.read("QUIZDAY.DBF") != after_again(dbf_data):
                found.append("the second run left other records")
            return state, found

        self.sweep(path, lambda: self.reset(old, old_seq), run, check)

    def test_add(self):
        added = f.record("Added?", "Yes")
        self.editor_sweep("Add", ADD_KEYS, f.dbf(5) + added,
                          lambda left: left + added)

    def test_edit(self):
        edited = f.record("Edited?", "Answer 1") + f.dbf(5)[f.RECORD_SIZE:]
        self.editor_sweep("Edit", EDIT_KEYS, edited, lambda left: edited)

    def test_delete(self):
        deleted = f.dbf(5, deleted=[1])
        self.editor_sweep("Delete", DELETE_KEYS, deleted,
                          lambda left: deleted)


if __name__ == "__main__":
    f.main()
