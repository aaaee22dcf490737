"""Shared helpers of the end-to-end tests: fixture files, headless runs, and
the program driven in a real terminal under a private tmux server."""

import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

RECORD_SIZE = 300
FIELD_SIZE = 150
TITLE_LINE = "Quizday - V1.0 - Written By: Tolvane"
COMMAND_LINE = ("↑ -1   ↓ +1  PgDn: +10  PgUp: -10  G)o To  S)earch  "
                "D)elete  E)dit  A)dd  Q)uit ")

# UTF-8 everywhere: tmux and the program both take their character set from
# the locale, and the glyphs of code page 437 are checked as UTF-8 text.
UTF8_ENV = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}

_binary = None


def binary():
    return _binary


def main():
    """Runs the tests of the calling script; argv[1] is the quizday binary."""
    global _binary
    if len(sys.argv) < 2:
        sys.exit("usage: %s /path/to/quizday [unittest options]" % sys.argv[0])
    _binary = os.path.abspath(sys.argv[1])
    if not os.access(_binary, os.X_OK):
        sys.exit("not an executable program: %s" % _binary)
    run_tests()


# CTest's SKIP_RETURN_CODE for the end-to-end tests: a script in which a case
# was skipped says so, instead of passing as though it had all run.
SKIPPED = 77


def run_tests():
    """Runs the calling script's cases; 1 when one fails, SKIPPED when none
    failed but some were skipped, else 0."""
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2,
                           exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    for case, reason in result.skipped:
        print("skipped: %s: %s" % (case.id(), reason))
    sys.exit(SKIPPED if result.skipped else 0)


def need_tmux(test_case):
    if shutil.which("tmux") is None:
        test_case.skipTest("tmux is not installed")


# ---- Fixture files -------------------------------------------------------

def field(text):
    """A field as stored: the text's bytes, blank-padded to 150."""
    data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    assert len(data) <= FIELD_SIZE, text
    return data + b" " * (FIELD_SIZE - len(data))


def record(question, answer):
    return field(question) + field(answer)


def dbf(records):
    """A question file from (question, answer) pairs."""
    return b"".join(record(q, a) for q, a in records)


def seq(number=" 1 ", prefixes=("", "", "", "", "")):
    """A sequence file: the next record number, then five prefix lines."""
    lines = [number] + list(prefixes)
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def split_records(data):
    return [data[i:i + RECORD_SIZE] for i in range(0, len(data), RECORD_SIZE)]


class Scratch:
    """A scratch directory holding the program's files."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="quizday-e2e-")
        self.path = self._dir.name

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.path, name))

    def names(self):
        """The names in the folder, less the board's lock file, which the
        first bulletin run makes and every later one keeps."""
        return sorted(n for n in os.listdir(self.path) if n != "QUIZDAY.LCK")

    def cleanup(self):
        self._dir.cleanup()


def scratch_with(test_case, dbf_data=None, seq_data=None):
    """A scratch directory removed when the test ends, with the files given."""
    scratch = Scratch()
    test_case.addCleanup(scratch.cleanup)
    if dbf_data is not None:
        scratch.write("QUIZDAY.DBF", dbf_data)
    if seq_data is not None:
        scratch.write("QUIZDAY.SEQ", seq_data)
    return scratch


# ---- Headless runs -------------------------------------------------------

def run_headless(scratch, *words, timeout=10):
    """Runs the program as cron does: no terminal at either end."""
    env = dict(os.environ, **UTF8_ENV)
    env.pop("TERM", None)
    return subprocess.run([binary()] + list(words), cwd=scratch.path, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)


# ---- A real terminal under tmux ------------------------------------------

_server_numbers = itertools.count(1)
_DEAD_PANE_NOTICE = "Pane is dead"


class WaitFailed(AssertionError):
    pass


def remove_tmux_socket(socket):
    """tmux leaves the socket file of an ended server behind."""
    path = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"),
                        "tmux-%d" % os.getuid(), socket)
    try:
        os.unlink(path)
    except OSError:
        pass


def start_tmux_session(tmux, socket, width, height, cwd, command):
    """A new server on `socket` with one window of width x height running
    `command` in `cwd`; the pane stays after the command ends. Under a heavy
    load a new server now and then quits before its first session is made
    ("server exited unexpectedly"), taking the window's command with it
    before any key could reach it; a second server is started then."""
    args = ["start-server", ";",
            "set-option", "-g", "remain-on-exit", "on", ";",
            "set-option", "-g", "status", "off", ";",
            "new-session", "-d", "-x", str(width), "-y", str(height),
            "-c", cwd, "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8", command]
    try:
        tmux(*args)
    except RuntimeError as error:
        if "server exited unexpectedly" not in str(error):
            raise
        tmux("kill-server", check=False)
        remove_tmux_socket(socket)
        tmux(*args)


class Terminal:
    """One private tmux server with one window running one command."""

    def __init__(self, width=80, height=25):
        self.socket = "quizday-e2e-%d-%d" % (os.getpid(),
                                             next(_server_numbers))
        self.width = width
        self.height = height
        self.env = dict(os.environ, **UTF8_ENV)
        self.env.pop("TMUX", None)

    def tmux(self, *args, check=True):
        result = subprocess.run(
            ["tmux", "-u", "-L", self.socket, "-f", "/dev/null"] + list(args),
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, timeout=10)
        if check and result.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (args, result.stderr))
        return result.stdout

    def start(self, command, cwd):
        """Starts `command` (a shell command line) in a window of the
        terminal's size. The pane stays after the command ends, so its last
        screen and status can be read."""
        start_tmux_session(self.tmux, self.socket, self.width, self.height,
                           cwd, command)

    def start_program(self, scratch, *words):
        self.start(" ".join([quote(binary())] + [quote(w) for w in words]),
                   scratch.path)

    def kill(self):
        self.tmux("kill-server", check=False)
        remove_tmux_socket(self.socket)

    # Keys: tmux key names ("Down", "NPage", "Escape", "Enter") or, with
    # literal text, the characters as typed.
    def keys(self, *names):
        self.tmux("send-keys", *names)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def screen(self, escapes=False):
        """The visible rows, each padded to the window's width (without
        escapes)."""
        args = ["capture-pane", "-p"] + (["-e"] if escapes else [])
        rows = self.tmux(*args).split("\n")[:self.height]
        if rows and rows[-1].startswith(_DEAD_PANE_NOTICE):
            # tmux writes its notice of a dead pane below the last row, which
            # scrolls the screen up by one: read the rows where they stood.
            rows = self.tmux(*args, "-S", "-1", "-E", str(self.height - 2))
            rows = rows.split("\n")[:self.height]
        rows += [""] * (self.height - len(rows))
        if escapes:
            return rows
        return [row.ljust(self.width) for row in rows]

    def styled(self):
        """The visible rows as lists of (character, Style); trailing blanks
        are left out."""
        return styled_rows(self.screen(escapes=True))

    def row(self, number):
        """Row `number`, counted from 1, padded to the window's width."""
        return self.screen()[number - 1]

    def info(self, format_text):
        return self.tmux("display-message", "-p", format_text).strip()

    def exit_status(self, timeout=5.0):
        """Waits for the command to end and gives its exit status, or minus
        the number of the signal that ended it."""
        ended = {}

        def reaped(rows):
            dead, status, signal_number, server = self.info(
                "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}:#{pid}"
            ).split(":")
            if signal_number:
                ended["status"] = -int(signal_number)
                return True
            if status:
                ended["status"] = int(status)
                return True
            if dead == "1":
                # The terminal closed but tmux has not reaped the process: its
                # SIGCHLD can be lost while it clears the pane's utmp entry.
                # Another SIGCHLD to our own server makes it look again.
                os.kill(int(server), signal.SIGCHLD)
            return False
        self.wait_for(reaped, timeout=timeout, what="the program to end")
        return ended["status"]

    def resize(self, width, height):
        self.width, self.height = width, height
        self.tmux("resize-window", "-x", str(width), "-y", str(height))

    def wait_for(self, what_to_see, timeout=5.0, interval=0.05, what=None):
        """Polls the screen until it shows `what_to_see` (a text anywhere on
        it, or a predicate over the rows) and gives the rows. A failing wait
        prints the whole screen."""
        if callable(what_to_see):
            seen = what_to_see
        else:
            seen = lambda rows: any(what_to_see in row for row in rows)
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen()
            if seen(rows):
                return rows
            if time.monotonic() >= deadline:
                raise WaitFailed("timed out waiting for %s; the screen:\n%s"
                                 % (what or repr(what_to_see),
                                    format_screen(rows)))
            time.sleep(interval)

    def wait_for_row(self, number, text, **kwargs):
        """Waits until row `number` is exactly `text` once padded."""
        expected = text.ljust(self.width)
        return self.wait_for(lambda rows: rows[number - 1] == expected,
                             what="row %d to read %r" % (number, text),
                             **kwargs)


class Style:
    """The look of one cell as SGR parameters set it: foreground and
    background as their SGR numbers (37, 44, 97...), None for the default."""

    def __init__(self):
        self.foreground = None
        self.background = None
        self.bold = False
        self.blink = False

    def copy(self):
        other = Style()
        other.__dict__.update(self.__dict__)
        return other

    def apply(self, parameters):
        numbers = [int(p) if p else 0 for p in parameters.split(";")]
        while numbers:
            n = numbers.pop(0)
            if n == 0:
                self.__init__()
            elif n == 1:
                self.bold = True
            elif n == 5:
                self.blink = True
            elif n == 22:
                self.bold = False
            elif n == 25:
                self.blink = False
            elif 30 <= n <= 37 or 90 <= n <= 97:
                self.foreground = n
            elif n == 39:
                self.foreground = None
            elif 40 <= n <= 47 or 100 <= n <= 107:
                self.background = n
            elif n == 49:
                self.background = None
            elif n in (38, 48) and numbers:
                # 256 colours (5;n) or direct colour (2;r;g;b): kept whole.
                kind = numbers.pop(0)
                taken = [numbers.pop(0) for _ in range(1 if kind == 5 else 3)
                         if numbers]
                value = (n, kind) + tuple(taken)
                if n == 38:
                    self.foreground = value
                else:
                    self.background = value

    def __repr__(self):
        return "Style(%r)" % self.__dict__


_SGR = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])")


def styled_rows(escaped_rows):
    """The rows of `capture-pane -e` as lists of (character, Style). The
    capture carries the style over from one row to the next."""
    style = Style()
    rows = []
    for line in escaped_rows:
        cells = []
        position = 0
        for match in _SGR.finditer(line):
            cells += [(c, style.copy()) for c in line[position:match.start()]]
            if match.group(2) == "m":
                style.apply(match.group(1))
            position = match.end()
        cells += [(c, style.copy()) for c in line[position:]]
        rows.append(cells)
    return rows


def is_bright(style):
    """Bright white: colour 97 on a terminal of 16 colours, bold on one of
    8."""
    return style.foreground == 97 or (style.bold and style.foreground == 37)


def format_screen(rows):
    return "\n".join("%2d|%s|" % (i + 1, row) for i, row in enumerate(rows))


def quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


class TerminalTest(unittest.TestCase):
    """A test case with a private tmux server per test, always killed."""

    def terminal(self, width=80, height=25):
        need_tmux(self)
        term = Terminal(width, height)
        self.addCleanup(term.kill)
        return term
