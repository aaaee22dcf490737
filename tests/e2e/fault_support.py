"""Helpers of the fault tests: fixture files, a small tmpfs that can be
filled to the last page, headless runs, the editor in a terminal under a
private tmux server, runs on a pseudo-terminal of our own, and the kill
sweep (SIGKILL at each file-changing system call of a run, in turn)."""

import errno
import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from collections import Counter, namedtuple

import harness

RECORD_SIZE = 300
FIELD_SIZE = 150
PAGE = 4096
DISK_FULL = "61 Disk Full"
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
ENV.pop("TMUX", None)
# The calls a kill sweep stops at: every call that creates, writes, flushes,
# renames, removes or closes a file (and the terminal's writes, which are
# writes too).
SYSCALLS = [
    "open", "openat", "creat", "write", "pwrite64", "writev", "pwritev",
    "pwritev2", "fsync", "fdatasync", "sync_file_range", "ftruncate",
    "truncate", "fallocate", "fchmod", "fchmodat", "chmod", "fchown",
    "fchownat", "chown", "lchown", "rename", "renameat", "renameat2", "link",
    "linkat", "symlink", "symlinkat", "unlink", "unlinkat", "mkdir",
    "mkdirat", "close", "copy_file_range", "sendfile",
]
STRACE = ["strace", "-f", "-o", "/dev/null"]
KILLED = -9


def field(text):
    data = text.encode("latin-1")
    return data + b" " * (FIELD_SIZE - len(data))


def record(question, answer):
    return field(question) + field(answer)


def dbf(count, deleted=()):
    """A question file of `count` records; those numbered in `deleted` are
    blank, as the editor's Delete leaves them."""
    return b"".join(
        record("", "") if n in deleted else
        record("Question %d?" % n, "Answer %d" % n)
        for n in range(1, count + 1))


def packed(data):
    """What packing makes of a question file."""
    records = [data[i:i + RECORD_SIZE]
               for i in range(0, len(data) - RECORD_SIZE + 1, RECORD_SIZE)]
    return b"".join(r for r in records if r[:1] != b" ")


def seq(number, prefixes=("P2", "P3", "P4", "P5", "P6 kept")):
    return "".join(line + "\r\n" for line in [number] + list(prefixes)).encode()


def binary():
    if len(sys.argv) < 2:
        sys.exit("usage: %s /path/to/quizday" % sys.argv[0])
    return os.path.abspath(sys.argv[1])


def main():
    binary()
    harness.run_tests()


class Folder:
    """The program's files in one directory."""

    def __init__(self, path):
        self.path = path

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def names(self):
        """The names in the folder, less the board's lock file, which the
        first bulletin run makes and every later one keeps."""
        return sorted(n for n in os.listdir(self.path) if n != "QUIZDAY.LCK")


class Tmpfs(Folder):
    """A tmpfs of `size` bytes mounted on a new directory; SkipTest where the
    system refuses the mount (not root, or no capability to mount)."""

    def __init__(self, size=1 << 20):
        super().__init__(tempfile.mkdtemp(prefix="quizday-full-"))
        result = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size,
             "tmpfs", self.path], stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            os.rmdir(self.path)
            raise unittest.SkipTest("SKIP: cannot mount a tmpfs here: %s" %
                                    result.stdout.strip().split("\n")[0])

    def free_pages(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize // PAGE

    def fill(self, leave_pages=0):
        """Takes every free page with a filler file, then gives back
        `leave_pages` of them."""
        fd = os.open(self.file("filler"), os.O_WRONLY | os.O_CREAT)
        try:
            chunk = b"\xff" * (64 * PAGE)
            while True:
                try:
                    if os.write(fd, chunk) == 0:
                        break
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    if len(chunk) == PAGE:
                        break
                    chunk = chunk[:PAGE]
            if leave_pages:
                size = os.fstat(fd).st_size
                os.ftruncate(fd, size - leave_pages * PAGE)
        finally:
            os.close(fd)
        assert self.free_pages() == leave_pages, self.free_pages()

    def unmount(self):
        subprocess.run(["umount", "-l", self.path], check=False)
        os.rmdir(self.path)


def run_headless(folder, *words, timeout=20):
    """A run as cron makes it: no terminal at either end."""
    env = dict(ENV)
    env.pop("TERM")
    return subprocess.run([binary()] + list(words), cwd=folder.path, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)


class Tmux:
    """One command in an 80x25 window of a private tmux server; the pane
    stays when the command ends, so that its last screen and its exit status
    can be read."""

    def __init__(self, name):
        self.socket = "quizday-faults-%d-%s" % (os.getpid(), name)

    def tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-u", "-L", self.socket, "-f",
                                 "/dev/null"] + list(args), env=ENV,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=10)
        if check and result.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (args, result.stderr))
        return result.stdout

    def start(self, folder, *words, wrapper=()):
        command = " ".join(shlex.quote(w) for w in
                           list(wrapper) + [binary()] + list(words))
        harness.start_tmux_session(self.tmux, self.socket, 80, 25,
                                   folder.path, command)

    def kill(self):
        self.tmux("kill-server", check=False)
        harness.remove_tmux_socket(self.socket)

    def keys(self, *names):
        self.tmux("send-keys", *names)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def screen(self):
        rows = self.tmux("capture-pane", "-p").split("\n")[:25]
        if rows and rows[-1].startswith("Pane is dead"):
            # The notice below the last row scrolled the screen by one.
            rows = self.tmux("capture-pane", "-p", "-S", "-1", "-E",
                             "23").split("\n")[:25]
        return [r.ljust(80) for r in rows + [""] * (25 - len(rows))]

    def wait_for(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen()
            if any(text in row for row in rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("no %r on the screen:\n%s" %
                                     (text, "\n".join(rows)))
            time.sleep(0.03)

    def exit_status(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            dead, status, signal_number, server = self.tmux(
                "display-message", "-p",
                "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}:#{pid}"
            ).strip().split(":")
            if signal_number:
                return -int(signal_number)
            if status:
                return int(status)
            if dead == "1":
                # tmux can miss the SIGCHLD; another one makes it look again.
                os.kill(int(server), signal.SIGCHLD)
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end:\n%s" %
                                     "\n".join(self.screen()))
            time.sleep(0.03)


def run_on_pty(command, cwd, replies, timeout=20, on_master=None):
    """Runs `command` on a new 80x25 pseudo-terminal. `replies` is a list of
    (text seen in the output, bytes to type[, function]): each is typed once
    its text has been written, and the function, if any, called after it.
    `on_master`, if given, is called with the terminal's master descriptor.
    Returns the exit status, minus the signal number when a signal ended the
    command."""
    master, slave = pty.openpty()
    if on_master is not None:
        on_master(master)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    process = subprocess.Popen(command, cwd=cwd, env=ENV, stdin=slave,
                               stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    seen = b""
    pending = list(replies)
    deadline = time.monotonic() + timeout
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:  # EIO: every end of the terminal is closed
                    data = b""
                if not data and process.poll() is not None:
                    break
                seen += data
                while pending and pending[0][0] in seen:
                    seen = seen[seen.index(pending[0][0]) +
                                len(pending[0][0]):]
                    _, typed, *after = pending.pop(0)
                    os.write(master, typed)
                    for call in after:
                        call()
            elif process.poll() is not None:
                break
            if time.monotonic() > deadline:
                process.kill()
                raise AssertionError("no end on the terminal; waiting for %r"
                                     % (pending[:1],))
        return process.wait()
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()
            process.wait()


def skip_without_strace():
    """SkipTest where strace is missing or cannot trace (no ptrace)."""
    if shutil.which("strace") is None:
        raise unittest.SkipTest("strace is not installed")
    if subprocess.run(STRACE + ["true"]).returncode != 0:
        raise unittest.SkipTest("strace cannot trace here (no ptrace)")


def calls_made(run):
    """The system calls of SYSCALLS that `run` makes, with their counts."""
    with tempfile.NamedTemporaryFile() as trace:
        status = run(["strace", "-f", "-o", trace.name,
                      "-e", "trace=" + ",".join(SYSCALLS)])
        assert status == 0, status
        counts = Counter()
        with open(trace.name, errors="replace") as lines:
            for line in lines:
                words = line.split(None, 1)
                name = words[1].split("(", 1)[0] if len(words) == 2 else ""
                if name in SYSCALLS:
                    counts[name] += 1
        return counts


KillSweep = namedtuple("KillSweep", "calls tried losses left")


def kill_sweep(start, run, after_kill):
    """Kills `run(wrapper)` at every call of SYSCALLS it makes, in turn: for
    each system call S, runs with N = 1, 2, ... kill on entry to the N-th
    call of S until a run completes without being killed. `start()` puts the
    old files in place before each run; `after_kill()` looks at the files
    after a kill, makes the second run, and gives "old" or "new" for what
    the kill left and the losses found (texts). Gives the calls made (with
    their counts), the kills made, every loss, and what the kills left."""
    start()
    counts = calls_made(run)
    tried, losses, left = 0, [], Counter()
    for syscall in counts:
        for n in range(1, counts[syscall] + 100):
            start()
            status = run(STRACE + [
                "-e", "trace=" + syscall,
                "-e", "inject=%s:signal=SIGKILL:when=%d" % (syscall, n)])
            if status != KILLED:
                # The call is not reached: this run went through.
                if status != 0:
                    losses.append("%s #%d: run ended with %d" %
                                  (syscall, n, status))
                break
            tried += 1
            where = "killed at %s #%d" % (syscall, n)
            state, found = after_kill()
            left[state] += 1
            losses += [where + ": " + text for text in found]
        else:
            losses.append("%s: never a run without a kill" % syscall)
    return KillSweep(counts, tried, losses, left)


# The calls that a full disk fails: those that write or flush, make a name
# or give a file its length.
DISK_FULL_CALLS = [
    "openat", "write", "pwrite64", "writev", "pwritev", "fsync", "fdatasync",
    "sync_file_range", "ftruncate", "fallocate", "renameat", "renameat2",
    "rename",
]


def disk_full_sweep(start, run, after_failure):
    """Fails each call of DISK_FULL_CALLS that `run(wrapper)` makes with
    ENOSPC, one call a run, as strace's fault injection does. `start()` puts
    the old files in place; `after_failure(status)` looks at the files after
    the run that ended with `status`, makes the second run and gives "old"
    or "new" for what the board shows and the losses found. Gives the calls
    made, the runs, every loss, and what the failures left."""
    start()
    counts = calls_made(run)
    tried, losses, left = 0, [], Counter()
    for syscall, n in ((s, n) for s in DISK_FULL_CALLS
                       for n in range(1, counts[s] + 1)):
        start()
        status = run(STRACE + [
            "-e", "trace=" + syscall,
            "-e", "inject=%s:error=ENOSPC:when=%d" % (syscall, n)])
        tried += 1
        state, found = after_failure(status)
        left[state] += 1
        losses += ["ENOSPC at %s #%d (status %d): %s" % (syscall, n, status, text)
                   for text in found]
    return KillSweep(counts, tried, losses, left)


def calls_text(sweep):
    return ", ".join("%s %d" % item for item in sweep.calls.items())


def assert_no_losses(test, sweep):
    """Prints the sweep's losses; fails on any, and unless kills fell on
    both sides of the moment the new content takes the name."""
    for loss in sweep.losses:
        print("  LOSS " + loss)
    test.assertEqual(sweep.losses, [])
    test.assertGreater(sweep.left["old"], 0)
    test.assertGreater(sweep.left["new"], 0)
