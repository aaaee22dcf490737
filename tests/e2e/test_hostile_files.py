"""The built program on hostile files: every byte value in the fields and in
the prefix lines, a cut-off last record, a one-byte question file, a huge
sequence file without a line end, directories, links, special files and
refused permissions in place of each file. Each case must end with the
documented behaviour or a numbered error (exit status = its number), never a
signal or a hang, and change exactly the files it is meant to change."""

import os
import pwd
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import time

import harness as h

CRLF = b"\r\n"
TITLE = h.TITLE_LINE.encode()
DBF, SEQ, QUE, ANS, WORK = ("run/QUIZDAY.DBF", "run/QUIZDAY.SEQ",
                            "run/QUIZDAY.QUE", "run/QUIZDAY.ANS",
                            "run/tempfile")
BULLETINS = {QUE, ANS}
HUGE = 16 * 1024 * 1024

# Every byte a line of the sequence file can hold: 13 ends a line, 0 is
# dropped and 26 ends the file. A 10 inside a line stays, and so does a 13
# straight after such a 10.
HOSTILE_PREFIXES = (bytes(range(1, 13)) + bytes(range(14, 26)),
                    bytes(range(27, 128)), bytes(range(128, 192)),
                    bytes(range(192, 256)), b"six\n\r\nend")
PLAIN_PREFIXES = (b"P2:", b"P3:", b"P4:", b"P5:", b"P6:")

# Records with every byte value in their fields.
EVERY_BYTE = [bytes(range(0, 150)) + bytes(range(150, 256)) + bytes(range(44)),
              bytes(range(106, 256)) + bytes(range(149, -1, -1)),
              b"\xff" * 149 + b"\x1a" + b"\r\n\x00\x1b" * 37 + b"\x07\x7f"]
FIVE = [h.record("Question %d?" % n, "Answer %d" % n) for n in range(1, 6)]
FIVE[2] = h.record(" deleted", "Answer 3")
ESCAPES = h.record(b"\x1b[2J\x1b[H\x1b]0;title\x07\x1b[31mred?",
                   b"\x1b[5;5Hans\x1b[?25l\x1bc\x9b2J")
# The same texts as they show on the screen, in code page 437 glyphs.
ESCAPES_SHOWN = ("←[2J←[H←]0;title•←[31mred?", "←[5;5Hans←[?25l←c¢2J")


def seq_file(number=b" 1 ", prefixes=PLAIN_PREFIXES):
    return b"".join(line + CRLF for line in (number,) + tuple(prefixes))


def npf(number):
    """The numeric print form of a whole number."""
    return b" %d " % number


def line_break(question):
    if len(question.rstrip(b" ")) <= 78:
        return question
    column = next((c for c in range(78, 0, -1) if question[c - 1] == 32), 1)
    return (question[:column] + b"\r" + question[column:])[:h.FIELD_SIZE]


def fields(record):
    return (line_break(record[:h.FIELD_SIZE]).rstrip(b" "),
            record[h.FIELD_SIZE:].rstrip(b" "))


# ---- What each case checks beyond status and changed files ---------------

def sequence_bulletins(number, count, prefixes=PLAIN_PREFIXES):
    """The bulletins of a sequential run on record `number` of the question
    file, `count` being the record count as the heading shows it."""
    p2, p3, p4, p5, p6 = prefixes

    def check(test, root, result):
        records = h.split_records(read(root, DBF))
        record = records[number - 1] if number <= len(records) else b""
        question, answer = fields(record.ljust(h.RECORD_SIZE, b"\0"))
        que = read(root, QUE)
        head = re.match(rb"@X00" + re.escape(p2) +
                        rb"Quizday Question For \d\d-\d\d {9}\(", que)
        test.assertTrue(head, que[:200])
        test.assertEqual(que[head.end():], npf(number) + b"/" + count +
                         b")" + CRLF + CRLF + p3 + question + CRLF)
        test.assertEqual(read(root, ANS),
                         p4 + b"Quizday Answer: " + CRLF + CRLF + p5 +
                         answer + b"@XFF" + CRLF + CRLF + TITLE + CRLF)
        test.assertEqual(read(root, SEQ),
                         seq_file(npf(number + 1), prefixes))
    return check


def random_bulletins(test, root, result):
    que = read(root, QUE)
    head = re.match(rb"Quizday Question For \d\d-\d\d  Question :  (\d+)  "
                    rb"Of  (\d+) \r\n\r\n", que)
    test.assertTrue(head, que[:200])
    number = int(head.group(1))
    question, answer = fields(h.split_records(read(root, DBF))[number - 1])
    test.assertEqual(que[head.end():], question + CRLF)
    test.assertEqual(read(root, ANS), b"Quizday Answer: " + CRLF + CRLF +
                     answer + CRLF + CRLF + TITLE + CRLF)


def no_control_bytes_on_stdout(test, root, result):
    # Headless, the screen goes out as plain lines of glyphs: nothing in it
    # can act on a terminal that shows the log.
    test.assertEqual([b for b in set(result.stdout) if b < 32 and b != 10], [])


def quick_and_small(test, root, result):
    test.assertLess(result.seconds, 5)
    if result.peak_kb is not None:
        test.assertLess(result.peak_kb * 1024, 3 * HUGE + 32 * 1024 * 1024)


def packed(path, expected):
    def check(test, root, result):
        test.assertEqual(read(root, path), b"".join(expected))
        test.assertFalse(os.path.lexists(os.path.join(root, WORK)))
    return check


def mode_kept(path, mode):
    def check(test, root, result):
        test.assertEqual(stat.S_IMODE(os.stat(os.path.join(root, path))
                                      .st_mode), mode)
    return check


def all_of(*checks):
    def check(test, root, result):
        for one in checks:
            one(test, root, result)
    return check


# ---- Setting up a case ----------------------------------------------------

def read(root, path):
    with open(os.path.join(root, path), "rb") as f:
        return f.read()


def write(root, path, data):
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)


def make_dir(path):
    def setup(root):
        full = os.path.join(root, path)
        if os.path.lexists(full):
            os.remove(full)
        os.mkdir(full)
    return setup


def move_and_link(path, absolute=False):
    """Moves a file of the run folder to elsewhere/ and leaves a link to it."""
    def setup(root):
        name = os.path.basename(path)
        target = os.path.join(root, "elsewhere", name)
        os.rename(os.path.join(root, path), target)
        os.symlink(target if absolute else "../elsewhere/" + name,
                   os.path.join(root, path))
    return setup


def link(path, target):
    def setup(root):
        full = os.path.join(root, path)
        if os.path.lexists(full):
            os.remove(full)
        os.symlink(target, full)
    return setup


def fifo(path):
    def setup(root):
        os.remove(os.path.join(root, path))
        os.mkfifo(os.path.join(root, path))
    return setup


def chmod(path, mode):
    return lambda root: os.chmod(os.path.join(root, path), mode)


def remove(path):
    return lambda root: os.remove(os.path.join(root, path))


def other_file_system():
    """A folder on another file system than the scratch folders, or None."""
    shm = "/dev/shm"
    try:
        if (os.access(shm, os.W_OK) and
                os.stat(shm).st_dev != os.stat(tempfile.gettempdir()).st_dev):
            return shm
    except OSError:
        pass
    return None


def on_other_file_system(root):
    """The case's folder on the other file system, named after its own."""
    return os.path.join(other_file_system(), os.path.basename(root))


def dbf_on_other_file_system(root):
    other = on_other_file_system(root)
    os.mkdir(other)
    target = os.path.join(other, "real.DBF")
    shutil.move(os.path.join(root, DBF), target)
    os.symlink(target, os.path.join(root, DBF))


def tells(text):
    """The run's message on standard error says `text`."""
    def check(test, root, result):
        test.assertIn(text, result.stderr)
    return check


class Case:
    def __init__(self, name, word, status, changed=(), dbf=None, seq=None,
                 setup=(), user=None, keys=(), check=None, skip=None,
                 measure=False):
        self.name = name
        self.word = word
        self.status = status
        self.changed = set(changed)
        self.dbf = b"".join(FIVE) if dbf is None else dbf
        self.seq = seq_file() if seq is None else seq
        self.setup = setup if isinstance(setup, (tuple, list)) else (setup,)
        self.user = user
        self.keys = keys
        self.check = check
        self.skip = skip
        self.measure = measure  # time and peak memory are shown


ALL_WRITTEN = BULLETINS | {SEQ}
NOBODY = "nobody"

CASES = [
    # Every byte value in the fields and the prefix lines.
    *[Case("every byte, sequence record %d" % n, "SEQUENCE", 0, ALL_WRITTEN,
           dbf=b"".join(EVERY_BYTE), seq=seq_file(npf(n), HOSTILE_PREFIXES),
           check=sequence_bulletins(n, b" 3 ", HOSTILE_PREFIXES))
      for n in (1, 2, 3)],
    Case("every byte, random", "RANDOM", 0, BULLETINS,
         dbf=b"".join(EVERY_BYTE), seq=seq_file(b" 1 ", HOSTILE_PREFIXES),
         check=random_bulletins),
    Case("escape sequences, sequence", "SEQUENCE", 0, ALL_WRITTEN,
         dbf=ESCAPES, check=all_of(sequence_bulletins(1, b" 1 "),
                                   no_control_bytes_on_stdout)),
    # Lengths that are not whole records.
    Case("cut-off last record, sequence", "SEQUENCE", 0, ALL_WRITTEN,
         dbf=b"".join(FIVE[:3]) + b"Tail" * 25, seq=seq_file(b" 3 "),
         check=sequence_bulletins(3, b" 3.333333 ")),
    Case("cut-off last record, packing", "EDIT", 0, {DBF},
         dbf=b"".join(FIVE[:3]) + b"Tail" * 25, keys=("Q",),
         check=packed(DBF, [FIVE[0], FIVE[1]])),
    Case("one byte, sequence: no complete record", "SEQUENCE", 1, dbf=b"Q"),
    Case("one byte, random: no complete record", "RANDOM", 1, dbf=b"Q"),
    Case("one byte, packing", "EDIT", 0, {DBF}, dbf=b"Q", keys=("Q",),
         check=packed(DBF, [])),
    # A sequence file of megabytes.
    Case("sequence file of 16 MB without a line end", "SEQUENCE", 62,
         seq=b"x" * HUGE, check=quick_and_small, measure=True),
    Case("sequence file of 16 MB of line feeds", "SEQUENCE", 62,
         seq=b"\n" * HUGE, check=quick_and_small, measure=True),
    Case("sequence file of 16 MB of zero bytes", "RANDOM", 62,
         seq=b"\0" * HUGE, check=quick_and_small, measure=True),
    Case("sequence file of 16 MB of byte 13: six empty lines", "SEQUENCE", 0,
         ALL_WRITTEN, seq=b"\r" * HUGE, measure=True,
         check=all_of(quick_and_small,
                      sequence_bulletins(1, b" 5 ", (b"",) * 5))),
    # A directory in place of each file.
    Case("directory as QUIZDAY.DBF", "SEQUENCE", 75, setup=make_dir(DBF)),
    Case("directory as QUIZDAY.SEQ", "RANDOM", 75, setup=make_dir(SEQ)),
    Case("directory as QUIZDAY.QUE", "SEQUENCE", 75, setup=make_dir(QUE)),
    Case("directory as QUIZDAY.ANS: both old bulletins stay", "SEQUENCE",
         75, setup=make_dir(ANS)),
    Case("directory as tempfile", "EDIT", 75, setup=make_dir(WORK),
         keys=("Q",)),
    # A link in place of each file, to a file elsewhere.
    Case("link as QUIZDAY.DBF, sequence", "SEQUENCE", 0, ALL_WRITTEN,
         setup=move_and_link(DBF, absolute=True),
         check=sequence_bulletins(1, b" 5 ")),
    Case("link as QUIZDAY.DBF, packing replaces its target",
         "EDIT", 0, {"elsewhere/QUIZDAY.DBF"}, keys=("Q",),
         setup=[move_and_link(DBF, absolute=True),
                chmod("elsewhere/QUIZDAY.DBF", 0o640)],
         check=all_of(packed("elsewhere/QUIZDAY.DBF", FIVE[:2] + FIVE[3:]),
                      mode_kept("elsewhere/QUIZDAY.DBF", 0o640))),
    Case("link as QUIZDAY.DBF to another file system, packing", "EDIT", 74,
         keys=("Q",), setup=dbf_on_other_file_system,
         skip=None if other_file_system() else "no second file system"),
    Case("link as QUIZDAY.SEQ: the target is replaced, the link stays",
         "SEQUENCE", 0, BULLETINS | {"elsewhere/QUIZDAY.SEQ"},
         setup=[move_and_link(SEQ), chmod("elsewhere/QUIZDAY.SEQ", 0o640)],
         check=mode_kept("elsewhere/QUIZDAY.SEQ", 0o640)),
    Case("link as QUIZDAY.QUE is written through", "SEQUENCE", 0,
         {ANS, SEQ, "elsewhere/QUIZDAY.QUE"}, setup=move_and_link(QUE)),
    Case("link as QUIZDAY.ANS is written through", "RANDOM", 0,
         {QUE, "elsewhere/QUIZDAY.ANS"}, setup=move_and_link(ANS)),
    Case("link as tempfile: packing leaves its target alone", "EDIT", 0,
         {DBF, WORK}, keys=("Q",), setup=link(WORK, "../elsewhere/victim"),
         check=packed(DBF, FIVE[:2] + FIVE[3:])),
    Case("loop of links as QUIZDAY.SEQ", "SEQUENCE", 76,
         setup=link(SEQ, "QUIZDAY.SEQ")),
    # Links between the program's own files, and special files.
    Case("QUIZDAY.QUE linked to QUIZDAY.DBF", "SEQUENCE", 55,
         setup=link(QUE, "QUIZDAY.DBF")),
    Case("QUIZDAY.ANS linked to QUIZDAY.DBF", "RANDOM", 55,
         setup=link(ANS, "QUIZDAY.DBF")),
    Case("QUIZDAY.SEQ linked to QUIZDAY.DBF: not written over it",
         "SEQUENCE", 75, BULLETINS, setup=link(SEQ, "QUIZDAY.DBF"),
         dbf=b"".join(h.record("Question %d\r" % n, "Answer") for n in
                      range(1, 8))),
    Case("QUIZDAY.SEQ linked to /dev/zero", "RANDOM", 75,
         setup=link(SEQ, "/dev/zero")),
    Case("QUIZDAY.SEQ a named pipe", "RANDOM", 75, setup=fifo(SEQ)),
    Case("QUIZDAY.DBF linked to /dev/zero", "SEQUENCE", 75,
         setup=link(DBF, "/dev/zero")),
    Case("QUIZDAY.DBF a named pipe", "SEQUENCE", 75, setup=fifo(DBF)),
    # Permissions, as a user they refuse.
    Case("QUIZDAY.DBF unreadable and unwritable", "SEQUENCE", 75,
         setup=chmod(DBF, 0), user=NOBODY),
    Case("QUIZDAY.DBF write-only", "RANDOM", 75, setup=chmod(DBF, 0o200),
         user=NOBODY),
    Case("QUIZDAY.DBF read-only, sequence", "SEQUENCE", 0, ALL_WRITTEN,
         setup=chmod(DBF, 0o444), user=NOBODY,
         check=sequence_bulletins(1, b" 5 ")),
    Case("QUIZDAY.DBF read-only, packing", "EDIT", 75, keys=("Q",),
         setup=chmod(DBF, 0o444), user=NOBODY),
    Case("QUIZDAY.SEQ unreadable", "RANDOM", 75, setup=chmod(SEQ, 0),
         user=NOBODY),
    Case("QUIZDAY.SEQ read-only: bulletins written, not the sequence",
         "SEQUENCE", 75, BULLETINS, setup=chmod(SEQ, 0o444), user=NOBODY),
    Case("QUIZDAY.SEQ read-only, random", "RANDOM", 0, BULLETINS,
         setup=chmod(SEQ, 0o444), user=NOBODY, check=random_bulletins),
    Case("QUIZDAY.QUE read-only", "SEQUENCE", 75, setup=chmod(QUE, 0o444),
         user=NOBODY),
    Case("QUIZDAY.ANS read-only", "RANDOM", 75,
         setup=chmod(ANS, 0o444), user=NOBODY),
    Case("folder read-only, sequence: no bulletin can be replaced",
         "SEQUENCE", 75, setup=chmod("run", 0o555), user=NOBODY,
         check=tells(b"QUIZDAY.LCK: 75 Path/File Access Error (the folder "
                     b"must be writable")),
    Case("folder read-only, packing", "EDIT", 75, keys=("Q",),
         setup=chmod("run", 0o555), user=NOBODY),
    Case("folder read-only and no QUIZDAY.DBF", "SEQUENCE", 75,
         setup=[remove(DBF), chmod("run", 0o555)], user=NOBODY),
]


# ---- Running a case -------------------------------------------------------

class Result:
    pass


def snapshot(root):
    """Every entry under root: its kind, permission bits, link target or
    bytes."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            if name in ("QUIZDAY.LCK", "QUIZDAY.DAY"):
                # The board's lock, made once and kept, and the day file,
                # which goes with the bulletins (test_bulletins reads it).
                continue
            path = os.path.join(folder, name)
            st = os.lstat(path)
            mode = stat.S_IMODE(st.st_mode)
            if stat.S_ISLNK(st.st_mode):
                entry = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entry = ("folder", mode)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    entry = ("file", mode, f.read())
            else:
                entry = ("special", st.st_mode)
            state[os.path.relpath(path, root)] = entry
    return state


def user_prefix(user):
    """The command words that run the program as `user`, or None when that
    cannot be done."""
    if user is None:
        return []
    if os.geteuid() != 0:
        return []  # permission bits already refuse an ordinary user
    if shutil.which("setpriv") is None:
        return None
    entry = pwd.getpwnam(user)
    prefix = ["setpriv", "--reuid=%d" % entry.pw_uid,
              "--regid=%d" % entry.pw_gid, "--clear-groups"]
    probe = subprocess.run(prefix + ["test", "-x", h.binary()], cwd="/")
    return prefix if probe.returncode == 0 else None


GNU_TIME = "/usr/bin/time"


def run_headless(command, cwd, timeout=10, measure=False):
    """Runs the command with no terminal; kills it after `timeout`. With
    `measure`, and GNU time at hand, also takes its peak memory: the rusage
    of a child of this process would count this process's own pages, which
    the child had until it started the program."""
    result = Result()
    result.peak_kb = None
    measure = measure and os.access(GNU_TIME, os.X_OK)
    peak = tempfile.NamedTemporaryFile()
    if measure:
        command = [GNU_TIME, "-f", "%M", "-o", peak.name] + command
    env = dict(os.environ, **h.UTF8_ENV)
    env.pop("TERM", None)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        process = subprocess.Popen(command, cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err)
        while True:
            pid, status = os.waitpid(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > timeout:
                process.kill()
                os.waitpid(process.pid, 0)
                raise AssertionError("still running after %d s" % timeout)
            time.sleep(0.005)
        process.returncode = os.waitstatus_to_exitcode(status)
        result.seconds = time.monotonic() - start
        result.status = process.returncode
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    if measure:
        result.peak_kb = int(peak.read().split()[-1])
    peak.close()
    return result


class HostileFiles(h.TerminalTest):

    def test_cases(self):
        outcomes = []
        for case in CASES:
            with self.subTest(case.name):
                outcomes.append((case.name, self.run_case(case)))
        print()
        for name, outcome in outcomes:
            print("  %-66s %s" % (name, outcome))

    def run_case(self, case):
        if case.skip:
            return "skipped: " + case.skip
        prefix = user_prefix(case.user)
        if prefix is None:
            return "skipped: cannot run as " + case.user
        if case.word == "EDIT" and shutil.which("tmux") is None:
            return "skipped: no tmux"
        root = tempfile.mkdtemp(prefix="quizday-e2e-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        if other_file_system():
            self.addCleanup(shutil.rmtree, on_other_file_system(root),
                            ignore_errors=True)
        os.chmod(root, 0o755)
        os.mkdir(os.path.join(root, "run"))
        os.mkdir(os.path.join(root, "elsewhere"))
        write(root, DBF, case.dbf)
        write(root, SEQ, case.seq)
        write(root, QUE, b"old question bulletin" + CRLF)
        write(root, ANS, b"old answer bulletin" + CRLF)
        write(root, "elsewhere/victim", b"not the program's" + CRLF)
        if case.user is not None and os.geteuid() == 0:
            entry = pwd.getpwnam(case.user)
            for folder, folders, files in os.walk(root):
                for name in folders + files:
                    os.lchown(os.path.join(folder, name), entry.pw_uid,
                              entry.pw_gid)
        for step in case.setup:
            step(root)
        # Restores the folder's bits so that it can be removed.
        self.addCleanup(os.chmod, os.path.join(root, "run"), 0o755)

        before = snapshot(root)
        command = prefix + [h.binary(), case.word]
        if case.word == "EDIT":
            result = self.run_in_terminal(command, os.path.join(root, "run"),
                                          case.keys)
        else:
            result = run_headless(command, os.path.join(root, "run"),
                                  measure=case.measure)
        after = snapshot(root)

        self.assertGreaterEqual(result.status, 0, "ended by a signal")
        self.assertEqual(result.status, case.status,
                         getattr(result, "stderr", b"") or
                         getattr(result, "screen", ""))
        if case.word != "EDIT" and case.status > 1:
            self.assertRegex(result.stderr, rb"^quizday: ([^:\n]+: )?%02d " % case.status)
        changed = {path for path in set(before) | set(after)
                   if before.get(path) != after.get(path)}
        self.assertEqual(changed, case.changed)
        if case.check:
            case.check(self, root, result)
        outcome = "status %d, %s" % (result.status,
                                     "changed " + ", ".join(sorted(changed))
                                     if changed else "nothing changed")
        if case.measure:
            outcome += ", %.2f s, peak %s" % (
                result.seconds, "not measured" if result.peak_kb is None
                else "%d MB" % (result.peak_kb // 1024))
        return outcome

    def run_in_terminal(self, command, cwd, keys):
        term = h.Terminal()
        self.addCleanup(term.kill)
        term.start(" ".join(shlex.quote(word) for word in command), cwd)
        term.wait_for(lambda rows: rows[22] == h.COMMAND_LINE or
                      term.info("#{pane_dead}") == "1", what="the editor")
        for key in keys:
            term.keys(key)
        result = Result()
        result.status = term.exit_status(timeout=10)
        result.screen = h.format_screen(term.screen())
        return result

    def test_escape_sequences_stay_glyphs(self):
        # Does a record full of terminal controls leave the screen's rows in
        # their places, the colours and the title as they were, and show byte
        # 27 as its glyph, on the browse screen and in a match?
        scratch = h.scratch_with(self, ESCAPES + EVERY_BYTE[0], h.seq())
        term = self.terminal()
        title = None
        term.start_program(scratch, "EDIT")
        rows = term.wait_for(lambda rows: rows[22] == h.COMMAND_LINE)
        title = term.info("#{pane_title}")
        expected = {
            1: "Currently Selected File: QUIZDAY.DBF    -  "
               "Current Sequence # : 1",
            3: "Number Of Records :  2    Current Record:       1",
            5: "Question:",
            7: ESCAPES_SHOWN[0],
            10: "Answer:",
            12: ESCAPES_SHOWN[1],
            23: h.COMMAND_LINE.rstrip(),
        }
        for number, text in expected.items():
            self.assertEqual(rows[number - 1], text.ljust(80),
                             "row %d\n%s" % (number, h.format_screen(rows)))
        styles = term.styled()
        normal = styles[6][0][1].__dict__
        for number in (7, 12):
            self.assertEqual([s.__dict__ for _, s in styles[number - 1]],
                             [normal] * len(styles[number - 1]),
                             "row %d" % number)

        term.keys("S")
        term.wait_for("Enter The String To Search For! ")
        term.type("title")
        term.keys("Enter")
        rows = term.wait_for_row(5, "Record Number : 1")
        joined = "".join(ESCAPES_SHOWN)
        at = joined.index("title")
        self.assertEqual(rows[0], (joined[:at] + "TITLE" +
                                   joined[at + 5:]).ljust(80))
        term.keys("q")
        rows = term.wait_for(lambda rows: rows[22] == h.COMMAND_LINE)
        self.assertEqual(rows[6], ESCAPES_SHOWN[0].ljust(80))
        term.keys("Escape")
        self.assertEqual(term.exit_status(), 0)
        self.assertEqual(term.info("#{pane_title}"), title)
        self.assertEqual(scratch.read("QUIZDAY.DBF"), ESCAPES + EVERY_BYTE[0])


if __name__ == "__main__":
    h.main()
