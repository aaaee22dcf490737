#!/usr/bin/env python3
"""Benchmarks of quizday against fair floors on the same data.

On a 1,000,000-record question file (300 MB, every other record deleted, one
line per record: the last byte of each answer is a line feed):

  1. packing, from the Q key until the closing summary is on the screen,
     against floor_pack (a minimal C program doing the same work: read 1 MiB
     blocks, keep the records not deleted, write "tempfile", fsync, rename,
     fsync the folder), and against `cp` of the same file followed by `sync`;
  2. a search for a text that occurs nowhere, from the Enter after the text
     until "Finished. . .Return !" is on the screen, against `grep -c -i -F`
     in the C locale and against floor_search (the program's own matching
     rule done plainly: trimmed question joined to trimmed answer, folded
     with the program's upper-case table, memmem);
  3. one Add (the Enter after the answer until "Done!" is on the screen) on
     that file, against the same Add on a 10-record file;
  4. SHUFFLE at the start, the middle and the last run of a round, against
     `cat QUIZDAY.DBF > /dev/null` (bench/make_round writes the round file
     for each state), and the last run again with both pinned to one
     processor.

Each figure is the median of paired runs taken in turns (the order flips from
pair to pair), shown with its spread (lowest to highest). The editor runs in a
private tmux server and its screen is read through a tmux control-mode client,
polled every 0.3 ms or so; the time a key takes to reach the program and
its answer to reach the screen (a Down key's redraw, measured in the same
session) is taken off.

Then the scale table: packing, the search, SEQUENCE, RANDOM, SHUFFLE, EXPORT,
IMPORT and CHECK on 1,000 to 1,000,000 records (10,000,000 with --large), time
and peak memory; a command word the program lacks shows "—".

usage: run_bench.py QUIZDAY --floor-pack PROGRAM --floor-search PROGRAM
                    --make-round PROGRAM
                    [--records N] [--pairs N] [--scale-runs N] [--large]
                    [--only LIST] [--results FILE] [--build-type TYPE] [--keep]
The scratch data (about 1.5 GB, 10 GB with --large) lives under $BENCH_DIR, or
/tmp when it is not set, and is removed at the end unless --keep is given.
"""

import argparse
import datetime
import filecmp
import json
import os
import platform
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RECORD_SIZE = 300
FIELD_SIZE = 150
SEARCH_TEXT = "quokka of zanzibar"   # occurs nowhere in the generated file
POLL_SECONDS = 0.0002                # plus one control-mode round trip
GNU_TIME = "/usr/bin/time"
LOCALE_ENV = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
AIM_PACK_RATIO = 0.6       # against floor_pack
AIM_SEARCH_RATIO = 0.6     # against grep -c -i -F
AIM_SHUFFLE_RATIO = 3.0    # against cat QUIZDAY.DBF > /dev/null
AIM_PEAK_KB = 8 * 1024     # every mode on 10,000,000 records ...
AIM_PEAK_KB_WIDE = {"CHECK": 16 * 1024, "IMPORT": 16 * 1024}  # ... but these
SCALE_SIZES = [1000, 10000, 100000, 1000000]
LARGE_SIZE = 10000000
SCALE_MODES = ["packing", "floor_pack", "search", "grep -c -i -F",
               "SEQUENCE", "RANDOM", "SHUFFLE", "EXPORT", "IMPORT", "CHECK"]
# Rows of the scale table that are floors, not the program's modes: beside
# packing and the search they show what the same work costs at each size.
FLOOR_ROWS = ("floor_pack", "grep -c -i -F")

BROWSE_MARK = "Q)uit"
PROMPT_MARK = "Enter The String To Search For!"
FINISHED_MARK = "Finished. . .Return !"
SUMMARY_MARK = "Thanks For The Support!"
QUESTION_MARK = "New Question"
ANSWER_MARK = "New Answer"
DONE_MARK = "Done! Press Return"


# ---- The wrapper that runs inside the tmux pane ------------------------------

def wrap(result_path, argv):
    """Runs argv as a child and writes, when it ends, its exit status and its
    peak resident size.

    The peak comes from GNU time when installed: a child forked from this
    Python process would count Python's own size in its peak. Without GNU
    time the child's VmHWM is read every 5 ms while it runs."""
    memory_path = result_path + ".mem"
    use_gnu_time = os.access(GNU_TIME, os.X_OK)
    command = ([GNU_TIME, "-f", "%M", "-o", memory_path] + argv
               if use_gnu_time else argv)
    child = subprocess.Popen(command)
    peak_kb = 0
    if use_gnu_time:
        status = child.wait()
    else:
        while child.poll() is None:
            peak_kb = max(peak_kb, _vm_hwm_kb(child.pid))
            time.sleep(0.005)
        status = child.returncode
    if use_gnu_time:
        peak_kb = _read_gnu_time_kb(memory_path)
    _write_atomically(result_path, json.dumps(
        {"status": status, "peak_kb": peak_kb, "peak_exact": use_gnu_time}))


def _vm_hwm_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _read_gnu_time_kb(path):
    with open(path) as f:
        # GNU time writes "Command exited with non-zero status" first when so.
        return int(f.read().split()[-1])


def _write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


# ---- Data ---------------------------------------------------------------------

TOPICS = ["capital of", "longest river in", "national bird of",
          "highest peak of", "oldest city in", "currency of", "largest lake in",
          "official language of"]
PLACES = ["France", "Peru", "Norway", "Kenya", "Japan", "Chile", "Egypt",
          "Canada", "Nepal", "Italy", "Ghana", "Laos", "Mexico"]
# Deleted as the browse screen deletes (both fields blank), but keeping the
# line end, so that every record stays one line for the line-based floors.
DELETED = b" " * (RECORD_SIZE - 1) + b"\n"


def field(text):
    data = text.encode("latin-1")
    return data + b" " * (FIELD_SIZE - len(data))


def question_record(number):
    """A record as a file written for a board holds it; the answer's last
    byte is a line feed, so the file is one line per record."""
    question = "Question %d: What is the %s %s?" % (
        number, TOPICS[number % len(TOPICS)],
        PLACES[(number // len(TOPICS)) % len(PLACES)])
    answer = "The answer to number %d is %s." % (
        number, PLACES[(number * 7) % len(PLACES)])
    return (field(question) + field(answer))[:-1] + b"\n"


def write_question_file(path, records):
    """Records 1 to `records`; every second one deleted."""
    with open(path, "wb") as f:
        chunk = []
        for number in range(1, records + 1):
            chunk.append(DELETED if number % 2 == 0 else question_record(number))
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))


def sequence_file(number):
    return (" %d \r\n" % number + "\r\n" * 5).encode("latin-1")


def make_board(directory, dbf=None, link=None, sequence=1):
    """A board folder: QUIZDAY.SEQ, and QUIZDAY.DBF copied from `dbf`, hard
    linked to `link`, or left out."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "QUIZDAY.SEQ"), "wb") as f:
        f.write(sequence_file(sequence))
    target = os.path.join(directory, "QUIZDAY.DBF")
    if os.path.lexists(target):
        os.unlink(target)
    if dbf is not None:
        shutil.copyfile(dbf, target)
    elif link is not None:
        os.link(link, target)
    return directory


def warm(path):
    """Reads the file once, so that every run finds it in the page cache."""
    with open(path, "rb") as f:
        while f.readinto(_WARM_BUFFER):
            pass


_WARM_BUFFER = bytearray(1 << 20)


def sync():
    subprocess.run(["sync"], check=True)


# ---- Measuring plain commands -------------------------------------------------

def measured_run(argv, cwd, env=None, stdin=None, stdout=None):
    """Seconds of wall time, peak resident KB (None without GNU time) and exit
    status of one run. GNU time stands between, which adds one exec to the
    time; every command measured this way pays it alike."""
    use_gnu_time = os.access(GNU_TIME, os.X_OK)
    with tempfile.NamedTemporaryFile(mode="r", suffix=".mem") as out:
        command = ([GNU_TIME, "-f", "%M", "-o", out.name] + argv
                   if use_gnu_time else argv)
        stdin_file = open(stdin, "rb") if stdin else subprocess.DEVNULL
        try:
            start = time.monotonic()
            status = subprocess.run(
                command, cwd=cwd, env=env, stdin=stdin_file,
                stdout=stdout or subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode
            seconds = time.monotonic() - start
        finally:
            if stdin:
                stdin_file.close()
        peak = _read_gnu_time_kb(out.name) if use_gnu_time else None
    return seconds, peak, status


def timed_run(argv, cwd, env=None):
    """Seconds of wall time of one run, nothing in between."""
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


# ---- The editor under tmux ----------------------------------------------------

class EditorEnded(Exception):
    pass


class EditorSession:
    """One `quizday EDIT` in a private tmux server, read and driven through a
    control-mode client, and wrapped for its exit status and peak memory."""

    _count = 0

    def __init__(self, quizday, directory, scratch):
        EditorSession._count += 1
        self.socket = "bench-%d-%d" % (os.getpid(), EditorSession._count)
        self.result_path = os.path.join(scratch, "%s.json" % self.socket)
        self.env = dict(os.environ, **LOCALE_ENV)
        self.env.pop("TMUX", None)
        self.base = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        command = " ".join(_quote(word) for word in [
            sys.executable, os.path.abspath(__file__), "--wrap",
            self.result_path, quizday, "EDIT"])
        subprocess.run(self.base + [
            "start-server", ";", "set-option", "-g", "status", "off", ";",
            "new-session", "-d", "-s", "bench", "-x", "80", "-y", "25",
            "-c", directory, "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8",
            command], env=self.env, check=True, timeout=10,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.control = subprocess.Popen(
            self.base + ["-C", "attach-session", "-t", "bench"],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, bufsize=0)
        self.pending = b""
        self.ended_flag = False
        # The control client may not be attached yet when its first command
        # arrives; tmux then has no current client to refresh.
        for attempt in range(50):
            try:
                self.command("refresh-client -f no-output")
                break
            except RuntimeError as error:
                if "no current client" not in str(error) or attempt == 49:
                    raise
                time.sleep(0.02)

    # -- control mode

    def _line(self, deadline):
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("tmux did not answer")
            ready, _, _ = select.select([self.control.stdout], [], [], left)
            if not ready:
                continue
            data = os.read(self.control.stdout.fileno(), 65536)
            if not data:
                self.ended_flag = True
                raise EditorEnded()
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line

    def command(self, text):
        """Sends one tmux command; returns its output lines."""
        if self.ended_flag:
            raise EditorEnded()
        try:
            self.control.stdin.write(text.encode() + b"\n")
        except (BrokenPipeError, OSError):
            self.ended_flag = True
            raise EditorEnded()
        deadline = time.monotonic() + 10
        lines, inside = [], False
        while True:
            line = self._line(deadline)
            if not inside:
                if line.startswith(b"%exit"):
                    self.ended_flag = True
                    raise EditorEnded()
                inside = line.startswith(b"%begin")
                continue
            if line.startswith(b"%end") or line.startswith(b"%error"):
                if line.startswith(b"%error"):
                    raise RuntimeError("tmux %s: %s" % (text, lines))
                return [l.decode("utf-8", "replace") for l in lines]
            lines.append(line)

    def screen(self):
        return "\n".join(self.command("capture-pane -p -t bench"))

    def send(self, key, literal=False):
        """Sends a key (a tmux key name) or, literally, a text; returns the
        moment it was handed to tmux."""
        if literal:
            text = "send-keys -t bench -l " + _tmux_quote(key)
        else:
            text = "send-keys -t bench " + key
        moment = time.monotonic()
        self.command(text)
        return moment

    def wait_for(self, mark, timeout, unless=None):
        """The moment the screen first showed `mark`: the polls come about
        0.3 ms apart, and the moment taken is that of the poll that saw
        it."""
        deadline = time.monotonic() + timeout
        while True:
            moment = time.monotonic()
            screen = self.screen()
            if mark in screen and (unless is None or unless not in screen):
                return moment
            if moment > deadline:
                raise RuntimeError("no %r on the screen:\n%s" % (mark, screen))
            time.sleep(POLL_SECONDS)

    def wait_for_change(self, before, timeout):
        deadline = time.monotonic() + timeout
        while True:
            moment = time.monotonic()
            if self.screen() != before:
                return moment
            if moment > deadline:
                raise RuntimeError("the screen did not change")
            time.sleep(POLL_SECONDS)

    def trip(self, count=5):
        """Seconds from a key to its answer on the screen, for a key whose
        work is next to nothing (Down: read one record, redraw): the median
        of `count`, taken on the browse screen."""
        times = []
        for _ in range(count):
            before = self.screen()
            start = self.send("Down")
            times.append(self.wait_for_change(before, 10) - start)
            self.wait_for(BROWSE_MARK, 10)
        return statistics.median(times)

    # -- the end

    def wait_for_end(self, timeout):
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.result_path):
            if time.monotonic() > deadline:
                raise RuntimeError("quizday did not end")
            time.sleep(0.005)
        with open(self.result_path) as f:
            result = json.load(f)
        if result["status"] != 0:
            raise RuntimeError("quizday ended with status %d" % result["status"])
        return result

    def close(self):
        try:
            self.control.stdin.close()
        except OSError:
            pass
        subprocess.run(self.base + ["kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.control.wait(5)
        except subprocess.TimeoutExpired:
            self.control.kill()
        remove_socket(self.socket)


def remove_socket(name):
    """tmux leaves its socket file behind when its server ends."""
    directory = os.path.join(os.environ.get("TMUX_TMPDIR") or "/tmp",
                             "tmux-%d" % os.getuid())
    try:
        os.unlink(os.path.join(directory, name))
    except OSError:
        pass


def _quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def _tmux_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace(
        "$", "\\$") + '"'


# ---- Editor measurements ------------------------------------------------------

def run_packing(quizday, directory, scratch):
    """Seconds from the Q key until the closing summary is on the screen,
    less the session's key trip; and the run's result (peak memory)."""
    session = EditorSession(quizday, directory, scratch)
    try:
        session.wait_for(BROWSE_MARK, 30)
        trip = session.trip()
        start = session.send("Q")
        seconds = session.wait_for(SUMMARY_MARK, 1200) - start
        return seconds - trip, session.wait_for_end(60)
    finally:
        session.close()


class KeptEditor:
    """An editor kept open at the browse screen for one command after
    another; the time a key takes to come back (`trip`) is measured once."""

    def __init__(self, quizday, directory, scratch):
        self.session = EditorSession(quizday, directory, scratch)
        self.session.wait_for(BROWSE_MARK, 30)
        self.trip = self.session.trip()

    def close(self):
        """Ends the editor (Esc: no packing); returns its result."""
        try:
            self.session.send("Escape")
            return self.session.wait_for_end(30)
        finally:
            self.session.close()


class SearchSession(KeptEditor):
    """An editor kept open for searches one after another."""

    def search(self):
        session = self.session
        session.send("S")
        session.wait_for(PROMPT_MARK, 10)
        session.send(SEARCH_TEXT, literal=True)
        start = session.send("Enter")
        seconds = session.wait_for(FINISHED_MARK, 1200) - start
        session.send("Space")
        session.wait_for(BROWSE_MARK, 10)
        return seconds - self.trip


class AddSession(KeptEditor):
    """An editor kept open for Adds one after another."""

    def add(self, number):
        session = self.session
        session.send("A")
        session.wait_for(QUESTION_MARK, 10)
        session.send("Bench question %d" % number, literal=True)
        session.send("Enter")
        session.wait_for(ANSWER_MARK, 10)
        session.send("Bench answer %d" % number, literal=True)
        start = session.send("Enter")
        seconds = session.wait_for(DONE_MARK, 60) - start
        session.send("Escape")
        session.wait_for(BROWSE_MARK, 10, unless=DONE_MARK)
        return seconds - self.trip


# ---- Figures ------------------------------------------------------------------

class Figure:
    """A figure measured in pairs against a floor."""

    def __init__(self, name, floor_name, times, floor_times, aim=None,
                 peak_kb=None, floor_peak_kb=None, note=""):
        self.name = name
        self.floor_name = floor_name
        self.times = times
        self.floor_times = floor_times
        self.ratios = [t / f for t, f in zip(times, floor_times)]
        self.aim = aim
        self.peak_kb = peak_kb
        self.floor_peak_kb = floor_peak_kb
        self.note = note

    @property
    def ratio(self):
        return statistics.median(self.ratios)


def bench_packing(args, data, work):
    master = data[args.records]
    kept = args.records - args.records // 2
    program_dir = os.path.join(work, "pack-program")
    floor_dir = os.path.join(work, "pack-floor")
    copy_dir = os.path.join(work, "pack-cp")
    os.makedirs(copy_dir, exist_ok=True)
    times, floors, copies, peaks, floor_peaks = [], [], [], [], []
    for turn in range(args.pairs):
        make_board(program_dir, dbf=master)
        make_board(floor_dir, dbf=master)
        sync()

        def program():
            seconds, result = run_packing(args.quizday, program_dir, work)
            size = os.path.getsize(os.path.join(program_dir, "QUIZDAY.DBF"))
            if size != kept * RECORD_SIZE:
                raise RuntimeError("packing left %d bytes" % size)
            times.append(seconds)
            peaks.append(result["peak_kb"])

        def floor():
            seconds, peak, status = measured_run([args.floor_pack], floor_dir)
            if status != 0:
                raise RuntimeError("floor_pack ended with %d" % status)
            floors.append(seconds)
            floor_peaks.append(peak)

        def copy():
            target = os.path.join(copy_dir, "copy.dbf")
            copies.append(timed_run(
                ["sh", "-c", 'cp "$0" "$1" && sync', master, target], work))
            os.unlink(target)
            sync()

        for step in ((program, floor, copy) if turn % 2 == 0
                     else (copy, floor, program)):
            step()
        if turn == 0 and not filecmp.cmp(
                os.path.join(program_dir, "QUIZDAY.DBF"),
                os.path.join(floor_dir, "QUIZDAY.DBF"), shallow=False):
            raise RuntimeError("packing and floor_pack wrote different files")
    return [Figure("packing (Q until the summary shows)", "floor_pack", times,
                   floors, AIM_PACK_RATIO, max(peaks), _max(floor_peaks)),
            Figure("packing", "cp + sync", times, copies)]


def bench_search(args, data, work):
    master = data[args.records]
    directory = make_board(os.path.join(work, "search"), link=master)
    env = dict(os.environ, LC_ALL="C")
    grep = ["grep", "-c", "-i", "-F", SEARCH_TEXT, master]
    floor = [args.floor_search, SEARCH_TEXT, master]
    warm(master)
    session = SearchSession(args.quizday, directory, work)
    times, greps, floors = [], [], []
    try:
        for turn in range(args.pairs):
            steps = [lambda: times.append(session.search()),
                     lambda: greps.append(timed_run(grep, work, env)),
                     lambda: floors.append(timed_run(floor, work))]
            for step in steps if turn % 2 == 0 else reversed(steps):
                step()
    finally:
        result = session.close()
    grep_peak = measured_run(grep, work, env)[1]
    floor_peak = measured_run(floor, work)[1]
    return [Figure("search for a text that occurs nowhere",
                   "grep -c -i -F (C locale)", times, greps, AIM_SEARCH_RATIO,
                   result["peak_kb"], grep_peak),
            Figure("search for a text that occurs nowhere", "floor_search",
                   times, floors, None, result["peak_kb"], floor_peak)]


def bench_add(args, data, work):
    big = make_board(os.path.join(work, "add-big"), dbf=data[args.records])
    small = make_board(os.path.join(work, "add-small"), dbf=data[10])
    sync()
    big_session = AddSession(args.quizday, big, work)
    small_session = AddSession(args.quizday, small, work)
    times, smalls = [], []
    try:
        for turn in range(args.pairs):
            steps = [lambda: times.append(big_session.add(turn)),
                     lambda: smalls.append(small_session.add(turn))]
            for step in steps if turn % 2 == 0 else reversed(steps):
                step()
    finally:
        result = big_session.close()
        small_session.close()
    return [Figure("one Add (Enter after the answer until \"Done!\" shows)",
                   "the same Add on 10 records", times, smalls, None,
                   result["peak_kb"])]


# The states of a round SHUFFLE is measured in: make_round's word for the
# round file it writes (None: no round file, so a new round begins).
SHUFFLE_STATES = [("a new round", None), ("half the round asked", "half"),
                  ("the last run of a round", "last")]


def bench_shuffle(args, data, work):
    """SHUFFLE against `cat QUIZDAY.DBF > /dev/null` in each state of a
    round, the round file put back before each pair; then the last run of a
    round with both pinned to one processor."""
    master = data[args.records]
    directory = make_board(os.path.join(work, "shuffle"), link=master)
    round_path = os.path.join(directory, "QUIZDAY.RND")
    states = {}
    for name, word in SHUFFLE_STATES:
        if word is None:
            states[name] = None
            continue
        subprocess.run([args.make_round, word], cwd=directory, check=True)
        with open(round_path, "rb") as f:
            states[name] = f.read()
    one_processor = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
    runs = [(name, name, []) for name, _ in SHUFFLE_STATES]
    if shutil.which("taskset"):
        runs.append(("the last run of a round, on one processor",
                     "the last run of a round", one_processor))
    env = headless_env()
    cat = ["cat", "QUIZDAY.DBF"]   # timed_run sends its output to /dev/null
    figures = []
    for name, state, prefix in runs:
        def put_round():
            if states[state] is None:
                if os.path.exists(round_path):
                    os.unlink(round_path)
            else:
                with open(round_path, "wb") as f:
                    f.write(states[state])
        warm(master)
        times, cats, cpu = [], [], []
        for turn in range(args.pairs):
            put_round()
            sync()

            def program():
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                times.append(timed_run(prefix + [args.quizday, "SHUFFLE"],
                                       directory, env))
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu.append(after.ru_utime + after.ru_stime -
                           before.ru_utime - before.ru_stime)

            steps = [program, lambda: cats.append(timed_run(prefix + cat, directory))]
            for step in steps if turn % 2 == 0 else reversed(steps):
                step()
        put_round()
        peak = measured_run(prefix + [args.quizday, "SHUFFLE"], directory, env)[1]
        figures.append(Figure(
            "SHUFFLE, %s" % name, "cat QUIZDAY.DBF > /dev/null", times, cats,
            AIM_SHUFFLE_RATIO if not prefix else None, peak,
            note="processor time %s" % seconds_text(statistics.median(cpu))))
    return figures


def _max(values):
    values = [v for v in values if v is not None]
    return max(values) if values else None


# ---- The scale table ----------------------------------------------------------

def program_words(quizday):
    """The command words the program's --help lists."""
    result = subprocess.run([quizday, "--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    words = set()
    for line in result.stdout.splitlines():
        parts = line.split()
        if line.startswith("  ") and parts and parts[0].isupper():
            words.add(parts[0])
    return words


def headless_env():
    env = dict(os.environ, **LOCALE_ENV)
    env.pop("TERM", None)
    return env


def scale_cell(args, mode, records, master, work, csv):
    """Median seconds and largest peak KB of `mode` on `records` records."""
    runs = 1 if records >= LARGE_SIZE else args.scale_runs
    directory = os.path.join(work, "scale-%s-%d" % (mode, records))
    env = headless_env()
    times, peaks = [], []
    if mode == "search":
        make_board(directory, link=master)
        warm(master)
        session = SearchSession(args.quizday, directory, work)
        try:
            times = [session.search() for _ in range(runs)]
        finally:
            peaks.append(session.close()["peak_kb"])
    for _ in range(runs if mode != "search" else 0):
        if mode == "floor_pack":
            make_board(directory, dbf=master)
            sync()
            seconds, peak, _ = measured_run([args.floor_pack], directory)
            times.append(seconds)
            peaks.append(peak)
            continue
        if mode == "grep -c -i -F":
            warm(master)
            seconds, peak, _ = measured_run(
                ["grep", "-c", "-i", "-F", SEARCH_TEXT, master], work,
                dict(os.environ, LC_ALL="C"))
            times.append(seconds)
            peaks.append(peak)
            continue
        if mode == "packing":
            make_board(directory, dbf=master)
            sync()
            seconds, result = run_packing(args.quizday, directory, work)
            times.append(seconds)
            peaks.append(result["peak_kb"])
            continue
        stdin = None
        # A new folder each run: no state file (QUIZDAY.RND) from the last.
        shutil.rmtree(directory, ignore_errors=True)
        if mode == "IMPORT":
            make_board(directory)   # no QUIZDAY.DBF: the import makes it
            stdin = csv
            warm(csv)
        else:
            make_board(directory, link=master,
                       sequence=records // 2 + 1 if records else 1)
            warm(master)
        seconds, peak, status = measured_run([args.quizday, mode], directory,
                                             env, stdin=stdin)
        if mode != "CHECK" and status != 0:
            raise RuntimeError("%s on %d records ended with %d" % (
                mode, records, status))
        times.append(seconds)
        peaks.append(peak)
    shutil.rmtree(directory, ignore_errors=True)
    return statistics.median(times), _max(peaks)


def bench_scale(args, data, work):
    words = program_words(args.quizday)
    sizes = SCALE_SIZES + ([LARGE_SIZE] if args.large else [])
    table = {}
    for records in sizes:
        master = data[records]
        csv = os.path.join(work, "import-%d.csv" % records)
        if "IMPORT" in args.scale_modes:
            with open(csv, "wb") as out:
                directory = make_board(os.path.join(work, "export"), link=master)
                subprocess.run([args.quizday, "EXPORT"], cwd=directory,
                               env=headless_env(), stdout=out, check=True)
        for mode in args.scale_modes:
            word = {"packing": "EDIT", "search": "EDIT"}.get(mode, mode)
            if word not in words and mode not in FLOOR_ROWS:
                table[mode, records] = None
                continue
            print("  %s on %d records ..." % (mode, records), flush=True)
            table[mode, records] = scale_cell(args, mode, records, master,
                                              work, csv)
        if os.path.exists(csv):
            os.unlink(csv)
    return sizes, table


# ---- Report -------------------------------------------------------------------

def megabytes(kb):
    return "n/a" if kb is None else "%.1f MB" % (kb / 1024)


def seconds_text(value):
    return "%.3f s" % value if value >= 0.0995 else "%.1f ms" % (value * 1000)


def spread(values, unit):
    low, high = min(values), max(values)
    if unit == "x":
        return "%.2f–%.2f×" % (low, high)
    return "%s–%s" % (seconds_text(low), seconds_text(high))


def figure_rows(figures):
    header = ["figure", "quizday (spread)", "floor", "floor time (spread)",
              "ratio (spread)", "aim", "quizday peak", "floor peak"]
    with_notes = any(f.note for f in figures)
    if with_notes:
        header.append("note")
    rows = []
    for f in figures:
        rows.append([
            f.name,
            "%s (%s)" % (seconds_text(statistics.median(f.times)),
                         spread(f.times, "s")),
            f.floor_name,
            "%s (%s)" % (seconds_text(statistics.median(f.floor_times)),
                         spread(f.floor_times, "s")),
            "%.2f× (%s)" % (f.ratio, spread(f.ratios, "x")),
            "≤ %.2f×" % f.aim if f.aim else "",
            megabytes(f.peak_kb) if f.peak_kb else "",
            megabytes(f.floor_peak_kb) if f.floor_peak_kb else ""]
            + ([f.note] if with_notes else []))
    return header, rows


def scale_rows(sizes, table, modes):
    header = ["mode"] + ["{:,}".format(n) for n in sizes]
    rows = []
    for mode in modes:
        row = [mode]
        for records in sizes:
            cell = table.get((mode, records))
            row.append("—" if cell is None else "%s, %s" % (
                seconds_text(cell[0]), megabytes(cell[1])))
        rows.append(row)
    return header, rows


def render(header, rows, markdown):
    if markdown:
        lines = ["| " + " | ".join(header) + " |",
                 "|" + "|".join("---" for _ in header) + "|"]
        return lines + ["| " + " | ".join(row) + " |" for row in rows]
    widths = [max(len(r[i]) for r in [header] + rows)
              for i in range(len(header))]
    return ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip()
            for row in [header] + rows]


def verdicts(figures, sizes, table, modes):
    lines = []
    for f in figures:
        if f.aim:
            lines.append("%s: %.2f× %s (spread %s), aim ≤ %.2f×: %s" % (
                f.name, f.ratio, f.floor_name, spread(f.ratios, "x"), f.aim,
                "met" if f.ratio <= f.aim else "MISSED"))
    largest = sizes[-1] if sizes else None
    for mode in modes:
        cell = table.get((mode, largest))
        if cell is None or cell[1] is None or mode in FLOOR_ROWS:
            continue
        aim = AIM_PEAK_KB_WIDE.get(mode, AIM_PEAK_KB)
        lines.append("%s: peak %s on %s records, aim ≤ %s%s: %s" % (
            mode, megabytes(cell[1]), "{:,}".format(largest), megabytes(aim),
            "" if largest >= LARGE_SIZE else " (set for 10,000,000; run "
            "--large)", "met" if cell[1] <= aim else "MISSED"))
    return lines


def notes(args):
    parts = args.only.split(",")
    wanted = {"Data": True,
              "Pairs": any(p in parts for p in ("packing", "search", "add", "shuffle")),
              "Screen": True, "packing": "packing" in parts,
              "search": "search" in parts, "Add": "add" in parts,
              "SHUFFLE": "shuffle" in parts, "Scale": "scale" in parts}
    return [note for note in _notes(args)
            if wanted.get(note.split(":")[0], True)]


def _notes(args):
    return [
        "Data: one line per record (the last byte of each answer a line "
        "feed), every second record deleted (blank, line feed kept); %s "
        "records for the pairs." % "{:,}".format(args.records),
        "Pairs: %d of each figure, taken in turns, the order flipped from one "
        "pair to the next; each ratio is the median of the pairs' ratios, "
        "with the lowest and highest." % args.pairs,
        "Screen: read through a tmux control-mode client every 0.3 ms or "
        "so; each editor figure has the session's key trip (a Down "
        "key until its redraw shows, median of 5) taken off.",
        "packing: Q until the closing summary is on the screen; floor_pack "
        "runs as a process (its time includes its start and its exit, which "
        "frees the old file); the files both write are compared byte for "
        "byte; cp + sync copies the whole unpacked file and flushes "
        "the machine.",
        "search: Enter after the text until \"Finished. . .Return !\" shows; "
        "the text %r occurs nowhere; grep and floor_search run as processes "
        "on the same file, in the page cache." % SEARCH_TEXT,
        "Add: Enter after the answer until \"Done! Press Return...\" shows, "
        "on the %s-record file and on a 10-record file, in turns." % "{:,}".format(args.records),
        "SHUFFLE: headless runs from start to exit against `cat QUIZDAY.DBF "
        "> /dev/null` on the same file in the page cache, both as processes; "
        "before each pair QUIZDAY.RND is put back as bench/make_round wrote "
        "it (none for a new round; half the questions asked; all but one) "
        "and the machine is flushed; the processor time is SHUFFLE's, all "
        "its threads; \"on one processor\": both pinned with taskset to the "
        "same processor, so that SHUFFLE reads with one thread.",
        "Scale table: the median of %d runs (1 at 10,000,000) and the largest "
        "peak resident size; packing and search as above, each followed by "
        "its floor on the same file (floor_pack and grep as processes); the "
        "other words as headless runs from start to exit, each in a new folder "
        "(SEQUENCE and RANDOM on the middle record, SHUFFLE the first of a "
        "round, EXPORT to /dev/null, IMPORT of the EXPORT of the same file "
        "into a new QUIZDAY.DBF)." % args.scale_runs,
    ]


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            memory = ", %.0f GB RAM" % (int(f.readline().split()[1]) / 2**20)
    except (OSError, ValueError, IndexError):
        pass
    usable = len(os.sched_getaffinity(0))
    return "%s, %d cores (%d usable)%s, Linux %s" % (
        model, os.cpu_count() or 0, usable, memory, platform.release())


def file_system(path):
    """The type of the file system that holds path, from /proc/mounts."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    try:
        with open("/proc/mounts") as f:
            for line in f:
                fields = line.split()
                if len(fields) < 3:
                    continue
                mount = fields[1].replace("\\040", " ")
                inside = path == mount or path.startswith(mount.rstrip("/") + "/")
                if inside and len(mount) >= len(best):
                    best, kind = mount, fields[2]
    except OSError:
        pass
    return kind


def report(args, figures, scale, scratch, markdown):
    lines = []
    if figures:
        header, rows = figure_rows(figures)
        lines += render(header, rows, markdown) + [""]
    sizes, table = scale if scale else ([], {})
    if sizes:
        lines += ["Scale (time, peak memory):" if not markdown else
                  "Scale (median time, peak memory):", ""]
        header, rows = scale_rows(sizes, table, args.scale_modes)
        lines += render(header, rows, markdown) + [""]
    lines += [("- " if markdown else "") + line
              for line in verdicts(figures, sizes, table, args.scale_modes)]
    return lines


def write_results(path, args, figures, scale, scratch):
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    lines = ["# Benchmark results", "",
             "Latest run of `cmake --build <build dir> --target bench` "
             "(bench/run_bench.py).", "",
             "- Date: %s" % now,
             "- Machine: %s" % machine(),
             "- Scratch file system: %s" % file_system(scratch),
             "- Build type: %s" % (args.build_type or "unknown"), ""]
    lines += report(args, figures, scale, scratch, markdown=True)
    lines += ["", "What was measured:", ""]
    lines += ["- " + note for note in notes(args)]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


# ---- Main ---------------------------------------------------------------------

def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--wrap":
        wrap(sys.argv[2], sys.argv[3:])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("quizday", help="the quizday program")
    parser.add_argument("--floor-pack", required=True)
    parser.add_argument("--floor-search", required=True)
    parser.add_argument("--make-round", required=True,
                        help="bench/make_round, which writes a round part asked")
    parser.add_argument("--records", type=int, default=1000000)
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--scale-runs", type=int, default=3)
    parser.add_argument("--large", action="store_true",
                        help="add 10,000,000 records to the scale table")
    parser.add_argument("--results", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "RESULTS.md"))
    parser.add_argument("--build-type", default="")
    parser.add_argument("--only", default="packing,search,add,shuffle,scale",
                        help="the parts to run, separated by commas")
    parser.add_argument("--scale-modes", default=",".join(SCALE_MODES),
                        help="the scale table's rows, separated by commas")
    parser.add_argument("--keep", action="store_true",
                        help="leave the scratch directory in place")
    args = parser.parse_args()
    args.quizday = os.path.abspath(args.quizday)
    args.floor_pack = os.path.abspath(args.floor_pack)
    args.floor_search = os.path.abspath(args.floor_search)
    args.make_round = os.path.abspath(args.make_round)
    args.scale_modes = args.scale_modes.split(",")
    parts = args.only.split(",")
    for tool in ("tmux", "grep", "cp", "sync"):
        if shutil.which(tool) is None:
            sys.exit("run_bench.py: %s is not installed" % tool)
    if args.build_type and args.build_type != "Release":
        print("note: quizday is a %s build; the figures are meant for Release"
              % args.build_type)
    if not os.access(GNU_TIME, os.X_OK):
        print("note: no GNU time at %s; quizday's peak memory is sampled from "
              "/proc and the floors' is not shown" % GNU_TIME)

    base = os.environ.get("BENCH_DIR") or "/tmp"
    scratch = tempfile.mkdtemp(prefix="quizday-bench-", dir=base)
    try:
        data_dir = os.path.join(scratch, "data")
        os.makedirs(data_dir)
        sizes = {10, args.records}
        if "scale" in parts:
            sizes |= set(SCALE_SIZES + ([LARGE_SIZE] if args.large else []))
        data = {}
        for records in sorted(sizes):
            data[records] = os.path.join(data_dir, "%d.dbf" % records)
            print("writing %s records ..." % "{:,}".format(records), flush=True)
            write_question_file(data[records], records)
        figures, scale = [], None
        for name, bench in (("packing", bench_packing),
                            ("search", bench_search), ("add", bench_add),
                            ("shuffle", bench_shuffle)):
            if name in parts:
                print("measuring %s ..." % name, flush=True)
                figures += bench(args, data, scratch)
        if "scale" in parts:
            print("measuring the scale table ...", flush=True)
            scale = bench_scale(args, data, scratch)
        print()
        for line in report(args, figures, scale, scratch, markdown=False):
            print(line)
        print()
        for note in notes(args):
            print("note: " + note)
        write_results(args.results, args, figures, scale, scratch)
        print("\nwritten to %s" % args.results)
    finally:
        if args.keep:
            print("scratch data kept in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
