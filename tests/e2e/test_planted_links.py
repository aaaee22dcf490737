"""Links planted against the program. A "tempfile" link slipped in while
packing makes its work file must never be written through nor renamed into
QUIZDAY.DBF. In a board folder that everyone may write (1777), a link that
another user planted as QUIZDAY.QUE, QUIZDAY.ANS, QUIZDAY.SEQ, QUIZDAY.DBF or
"tempfile", and a hard link to another user's file, are never followed: the
run ends with 75 (or packs, for "tempfile", which is only ever removed) and
nothing outside the folder changes. A sysop's own links keep working."""

import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import fault_support as f

OTHER_USER = "nobody"
THIRD_USER = "daemon"
QUE, ANS, SEQ, DBF, RND, WORK = ("QUIZDAY.QUE", "QUIZDAY.ANS",
                                 "QUIZDAY.SEQ", "QUIZDAY.DBF", "QUIZDAY.RND",
                                 "tempfile")
PACK_KEYS = [(b")uit", b"Q"), (b"Press A Key", b"x")]
SECRET = f.record("the private file's first line", "kept from the board")


def snapshot(root):
    """Every entry under root: a link's target, a file's mode and bytes."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            if name == "QUIZDAY.LCK":
                continue  # the board's lock, made once and kept
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                state[path] = ("link", os.readlink(path), st.st_uid)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as data:
                    state[path] = ("file", stat.S_IMODE(st.st_mode), data.read())
            else:
                state[path] = ("folder", stat.S_IMODE(st.st_mode))
    return state


def as_user(name):
    entry = pwd.getpwnam(name)
    return ["setpriv", "--reuid=%d" % entry.pw_uid,
            "--regid=%d" % entry.pw_gid, "--clear-groups"]


def headless(folder, word, wrapper=()):
    env = dict(f.ENV)
    env.pop("TERM")
    return subprocess.run(list(wrapper) + [f.binary(), word], cwd=folder,
                          env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=20)


class Board(unittest.TestCase):
    """A board folder of the sysop (root) and a folder elsewhere."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quizday-links-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.chmod(self.root, 0o755)
        self.board = os.path.join(self.root, "board")
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(self.board)
        os.mkdir(self.elsewhere)
        self.dbf = f.dbf(5, deleted=[2])
        self.put(DBF, self.dbf)
        self.put(SEQ, f.seq(" 1 "))
        self.put(QUE, b"old question bulletin\r\n")
        self.put(ANS, b"old answer bulletin\r\n")
        self.victim = self.other("victim", b"not the program's\r\n", 0o644)

    def put(self, name, data):
        with open(os.path.join(self.board, name), "wb") as out:
            out.write(data)

    def other(self, name, data, mode):
        path = os.path.join(self.elsewhere, name)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, mode)
        return path


class RacingWorkFileLink(Board):

    def test_a_link_planted_while_the_work_file_is_made(self):
        # The creation of "tempfile" is held back 1.5 s; in that time a helper
        # puts a link to a file elsewhere under the name each time it is
        # missing, as an attacker who may write the folder would.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        work = os.path.join(self.board, WORK)
        stop = threading.Event()

        def plant():
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline and not stop.is_set():
                if not os.path.lexists(work):
                    try:
                        os.symlink(self.victim, work)
                    except FileExistsError:
                        pass
                time.sleep(0.002)

        planter = threading.Thread(target=plant)
        keys = [(b")uit", b"Q", planter.start), (b"Press A Key", b"x")]
        status = f.run_on_pty(
            ["strace", "-f", "-o", "/dev/null", "-P", WORK, "-e",
             "trace=openat,open,creat", "-e",
             "inject=openat:delay_enter=1500000:when=1", f.binary(), "EDIT"],
            self.board, keys)
        stop.set()
        planter.join()
        with open(self.victim, "rb") as data:
            self.assertEqual(data.read(), b"not the program's\r\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.victim).st_mode), 0o644)
        dbf = os.path.join(self.board, DBF)
        self.assertFalse(os.path.islink(dbf))
        self.assertEqual(status, 0)
        with open(dbf, "rb") as data:
            self.assertEqual(data.read(), f.packed(self.dbf))
        self.assertFalse(os.path.lexists(work))
        print("racing \"tempfile\" link: status 0, packed, link target untouched")


class PlantedLinks(Board):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("planting as another user needs root and setpriv")
        os.chmod(self.board, 0o1777)
        self.outcomes = []

    def plant(self, name, target):
        """The other user puts a link `name` to `target` into the board."""
        path = os.path.join(self.board, name)
        if os.path.lexists(path):
            os.unlink(path)
        subprocess.run(as_user(OTHER_USER) + ["ln", "-s", target, path],
                       check=True)
        self.assertEqual(os.lstat(path).st_uid,
                         pwd.getpwnam(OTHER_USER).pw_uid)

    def test_links_another_user_planted(self):
        private = self.other("private.DBF", SECRET, 0o600)
        seq_copy = self.other("copy.SEQ", f.seq(" 2 "), 0o644)
        cases = [
            (QUE, self.victim, "SEQUENCE"),
            (ANS, self.victim, "RANDOM"),
            (SEQ, seq_copy, "RANDOM"),
            (DBF, private, "SEQUENCE"),
        ]
        for name, target, word in cases:
            with self.subTest(name):
                self.setUp_files()
                self.plant(name, target)
                before = snapshot(self.root)
                result = headless(self.board, word)
                self.assertEqual(result.returncode, 75, result.stderr)
                self.assertEqual(result.stderr, b"quizday: %s: 75 Path/File "
                                 b"Access Error\n" % name.encode())
                self.assertEqual(snapshot(self.root), before)
                self.outcomes.append("%s link of %s, %s: 75, nothing changed"
                                     % (name, OTHER_USER, word))

        with self.subTest(WORK):
            self.setUp_files()
            self.plant(WORK, self.victim)
            status = f.run_on_pty([f.binary(), "EDIT"], self.board, PACK_KEYS)
            self.assertEqual(status, 0)
            with open(os.path.join(self.board, DBF), "rb") as data:
                self.assertEqual(data.read(), f.packed(self.dbf))
            with open(self.victim, "rb") as data:
                self.assertEqual(data.read(), b"not the program's\r\n")
            self.assertFalse(os.path.lexists(os.path.join(self.board, WORK)))
            self.outcomes.append("%s link of %s, EDIT Q: packed, the link "
                                 "removed, its target untouched"
                                 % (WORK, OTHER_USER))
        self.report()

    def test_hard_link_to_another_users_file(self):
        # Made by root here, as any user could where the system does not
        # refuse hard links to files one cannot write.
        private = self.other("private.DBF", SECRET, 0o600)
        third = pwd.getpwnam(THIRD_USER)
        os.chown(private, third.pw_uid, third.pw_gid)
        os.unlink(os.path.join(self.board, DBF))
        os.link(private, os.path.join(self.board, DBF))
        before = snapshot(self.root)
        result = headless(self.board, "SEQUENCE")
        self.assertEqual(result.returncode, 75, result.stderr)
        self.assertEqual(snapshot(self.root), before)
        self.outcomes.append("DBF hard link to a 0600 file of %s, SEQUENCE: "
                             "75, nothing changed" % THIRD_USER)
        self.report()

    def test_hard_links_to_the_runners_own_file(self):
        # Another user links the sysop's private file into the board under
        # each name the program reads: its bytes must not reach a bulletin.
        private = self.other("private.DBF", SECRET, 0o600)
        for name, word in ((DBF, "SEQUENCE"), (SEQ, "RANDOM"),
                           (RND, "SHUFFLE")):
            with self.subTest(name):
                self.setUp_files()
                path = os.path.join(self.board, name)
                if os.path.lexists(path):
                    os.unlink(path)
                os.link(private, path)
                before = snapshot(self.root)
                result = headless(self.board, word)
                self.assertEqual(result.returncode, 75, result.stderr)
                self.assertIn(b"%s: 75 Path/File Access Error" % name.encode(),
                              result.stderr)
                self.assertEqual(snapshot(self.root), before)
                self.outcomes.append("%s hard link to the runner's own 0600 "
                                     "file, %s: 75, nothing changed"
                                     % (name, word))
        self.report()

    def test_a_round_file_link_to_a_pipe_is_never_opened(self):
        # Opening a pipe for reading releases whoever waits to write it; a
        # refused link must be refused before any open.
        fifo = os.path.join(self.elsewhere, "pipe")
        os.mkfifo(fifo)
        os.chmod(fifo, 0o666)
        self.plant(RND, fifo)
        writer = subprocess.Popen(as_user(OTHER_USER) + [
            "sh", "-c", 'exec 3>"$0"; echo released', fifo],
            stdout=subprocess.PIPE)
        self.addCleanup(writer.kill)
        time.sleep(0.2)
        result = headless(self.board, "SHUFFLE")
        self.assertEqual(result.returncode, 75, result.stderr)
        time.sleep(0.3)
        self.assertIsNone(writer.poll(), "the pipe's writer was released")
        self.outcomes.append("QUIZDAY.RND link of %s to a pipe, SHUFFLE: 75, "
                             "the pipe never opened" % OTHER_USER)
        self.report()

    def test_the_sysops_own_links_keep_working(self):
        seq_target = self.other("board.SEQ", f.seq(" 3 "), 0o640)
        que_target = self.other("board.QUE", b"old\r\n", 0o644)
        for name, target in ((SEQ, seq_target), (QUE, que_target)):
            os.unlink(os.path.join(self.board, name))
            os.symlink(target, os.path.join(self.board, name))
        result = headless(self.board, "SEQUENCE")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(seq_target, "rb") as data:
            self.assertEqual(data.read(), f.seq(" 4 "))
        self.assertEqual(stat.S_IMODE(os.stat(seq_target).st_mode), 0o640)
        with open(que_target, "rb") as data:
            self.assertIn(b"Question 3?", data.read())
        for name in (SEQ, QUE):
            self.assertTrue(os.path.islink(os.path.join(self.board, name)))
        self.outcomes.append("the sysop's own SEQ and QUE links, SEQUENCE: "
                             "targets replaced, links kept")
        self.report()

    def setUp_files(self):
        for name in os.listdir(self.board):
            os.unlink(os.path.join(self.board, name))
        self.put(DBF, self.dbf)
        self.put(SEQ, f.seq(" 1 "))
        self.put(QUE, b"old question bulletin\r\n")
        self.put(ANS, b"old answer bulletin\r\n")
        self.victim = self.other("victim", b"not the program's\r\n", 0o644)

    def report(self):
        for outcome in self.outcomes:
            print("1777 folder: " + outcome)


if __name__ == "__main__":
    f.main()
