#!/usr/bin/env python3
"""Benchmarks of quizday against fair floors on the same data.

On question files of 1,000,000 and 10,000,000 records (300 MB and 3 GB, one
line per record: the last byte of each answer is a line feed), each in two
shapes, every other record deleted and none deleted:

  1. packing, from the Q key until the closing summary is on the screen,
     against floor_pack (a minimal C program doing the same work: read 1 MiB
     blocks, keep the records not deleted, write "tempfile" with write-behind,
     fsync, rename, fsync the folder, report its time, and only then release
     the old file, as the program does after its summary), and against `cp`
     of the same file followed by `sync`;
  2. a search for each of two texts that occur nowhere (one with a byte no
     record holds, one of common letters only), from the Enter after the
     text until "Finished. . .Return !" is on the screen, against `grep -c -i
     -F` in the C locale and against ripgrep's `rg -c -i -F`;
  3. one Add (the Enter after the answer until "Done!" is on the screen) on
     that file, against the same Add on a 10-record file;
  4. SHUFFLE at the start, the middle and the last run of a round, against
     floor_read with four threads (bench/make_round writes the round file
     for each state), and the last run again with both pinned to one
     processor, against floor_read with one;
  5. CHECK against floor_read with four threads, on a board with no round
     of SHUFFLE, after its first run, and in the middle and at the end of a
     round; EXPORT against `sqlite3 -csv` of the same rows; IMPORT against
     `sqlite3 .import` of the same CSV.

Each figure is the median of paired runs taken in turns (the order flips from
pair to pair), shown with its spread (lowest to highest); each mode's verdict
is its worst figure over the texts and shapes. The editor runs in a private
tmux server and its screen is read through a tmux control-mode client,
polled every 0.3 ms or so; the time a key takes to reach the program and
its answer to reach the screen (a Down key's redraw, measured in the same
session) is taken off.

Then the scale table: packing, the search, SEQUENCE, RANDOM, SHUFFLE, EXPORT,
IMPORT and CHECK on 1,000 to 1,000,000 records (10,000,000 with --large),
time and peak memory, beside the floors' own; a command word the program
lacks shows "—". With --large, each mode's step from 1,000,000 to 10,000,000
records is also taken beside its floor's in rounds that run both on both
sizes seconds apart, since the table's columns are minutes apart.

usage: run_bench.py QUIZDAY --floor-pack PROGRAM --floor-read PROGRAM
                    --make-round PROGRAM
                    [--pair-sizes LIST] [--shapes LIST] [--pairs N]
                    [--large-pairs N] [--scale-runs N] [--step-rounds N]
                    [--large]
                    [--only LIST] [--results FILE] [--build-type TYPE] [--keep]
The scratch data (about 10 GB, 13 GB with --large) lives under $BENCH_DIR, or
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
# Texts that occur nowhere in the generated file: one whose rarest byte (Z)
# is in no record, and one of common letters only, every one of which is in
# every record, lined up but for the gap a record's number makes.
SEARCH_TEXTS = ["quokka of zanzibar", "the answer to number is"]
SEARCH_TEXT = SEARCH_TEXTS[-1]         # the scale table's
POLL_SECONDS = 0.0002                # plus one control-mode round trip
GNU_TIME = "/usr/bin/time"
LOCALE_ENV = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
AIM_SEARCH_RATIO = 0.6     # against grep -c -i -F
AIM_SHUFFLE_RATIO = 2.0    # against floor_read with four threads
AIM_PACK_RATIO = 1.0       # against floor_pack, with write-behind
AIM_CHECK_RATIO = 4.0      # against floor_read with four threads, on
AIM_CHECK_RECORDS = 1000000  # ... this many records; larger files step linearly
AIM_EXPORT_RATIO = 0.6     # against sqlite3 -csv
AIM_IMPORT_RATIO = 0.5     # against sqlite3 .import
AIM_PEAK_KB = 8 * 1024     # every mode on 10,000,000 records ...
AIM_PEAK_KB_WIDE = {"CHECK": 16 * 1024, "IMPORT": 16 * 1024}  # ... but these
SCALE_SIZES = [1000, 10000, 100000, 1000000]
LARGE_SIZE = 10000000
SCALE_MODES = ["packing", "floor_pack", "search", "grep -c -i -F",
               "floor_read 1", "floor_read 4",
               "SEQUENCE", "RANDOM", "SHUFFLE", "EXPORT", "IMPORT", "CHECK"]
# Rows of the scale table that are floors, not the program's modes: beside
# packing and the search they show what the same work costs at each size.
FLOOR_ROWS = ("floor_pack", "grep -c -i -F", "floor_read 1", "floor_read 4")
SHAPES = {"half": "half deleted", "packed": "packed"}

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


def write_question_file(path, records, shape="half"):
    """Records 1 to `records`; every second one deleted ("half"), or none
    ("packed")."""
    with open(path, "wb") as f:
        chunk = []
        for number in range(1, records + 1):
            deleted = shape == "half" and number % 2 == 0
            chunk.append(DELETED if deleted else question_record(number))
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

    def search(self, text=SEARCH_TEXT):
        session = self.session
        session.send("S")
        session.wait_for(PROMPT_MARK, 10)
        session.send(text, literal=True)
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
                 peak_kb=None, floor_peak_kb=None, note="", group=None,
                 peak_aim=None):
        self.group = group        # the mode whose worst figure is its verdict
        self.peak_aim = peak_aim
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


def data_sets(args, data):
    """The files the pairs are measured on: each size of --pair-sizes in each
    shape, with the pairs taken on it (fewer on the largest files)."""
    for records in args.pair_sizes:
        for shape in args.shapes:
            pairs = args.pairs if records < LARGE_SIZE else args.large_pairs
            yield records, shape, data[records, shape], pairs


def on_data(name, records, shape):
    return "%s, %s records %s" % (name, "{:,}".format(records), SHAPES[shape])


def floor_pack_run(floor_pack, directory):
    """floor_pack's own time (to its report, before it releases the old
    file, as the program's summary shows before it does) and peak KB."""
    with tempfile.TemporaryFile(mode="w+") as out:
        _, peak, status = measured_run([floor_pack], directory, stdout=out)
        out.seek(0)
        words = out.read().split()
    if status != 0 or len(words) != 2:
        raise RuntimeError("floor_pack ended with %d" % status)
    return float(words[1]), peak


def bench_packing(args, data, work):
    figures = []
    for records, shape, master, pairs in data_sets(args, data):
        kept = records - records // 2 if shape == "half" else records
        program_dir = os.path.join(work, "pack-program")
        floor_dir = os.path.join(work, "pack-floor")
        copy_dir = os.path.join(work, "pack-cp")
        os.makedirs(copy_dir, exist_ok=True)
        with_copy = records == args.pair_sizes[0] and shape == args.shapes[0]
        times, floors, copies, peaks, floor_peaks = [], [], [], [], []
        for turn in range(pairs):
            # Each side's copy is made and flushed just before it runs, so
            # that both meet the machine alike: a copy made for the one that
            # runs second would find the memory the first one's release of its
            # old file set free (on 10,000,000 records that made the first of
            # each pair about six times slower, whichever it was).
            def program():
                make_board(program_dir, dbf=master)
                sync()
                seconds, result = run_packing(args.quizday, program_dir, work)
                size = os.path.getsize(os.path.join(program_dir, "QUIZDAY.DBF"))
                if size != kept * RECORD_SIZE:
                    raise RuntimeError("packing left %d bytes" % size)
                times.append(seconds)
                peaks.append(result["peak_kb"])

            def floor():
                make_board(floor_dir, dbf=master)
                sync()
                seconds, peak = floor_pack_run(args.floor_pack, floor_dir)
                floors.append(seconds)
                floor_peaks.append(peak)

            def copy():
                target = os.path.join(copy_dir, "copy.dbf")
                copies.append(timed_run(
                    ["sh", "-c", 'cp "$0" "$1" && sync', master, target], work))
                os.unlink(target)
                sync()

            steps = [program, floor] + ([copy] if with_copy else [])
            for step in steps if turn % 2 == 0 else reversed(steps):
                step()
            if turn == 0 and not filecmp.cmp(
                    os.path.join(program_dir, "QUIZDAY.DBF"),
                    os.path.join(floor_dir, "QUIZDAY.DBF"), shallow=False):
                raise RuntimeError("packing and floor_pack wrote different files")
        name = on_data("packing (Q until the summary shows)", records, shape)
        figures.append(Figure(name, "floor_pack", times, floors, AIM_PACK_RATIO,
                              max(peaks), _max(floor_peaks), group="packing"))
        if with_copy:
            figures.append(Figure(on_data("packing", records, shape), "cp + sync",
                                  times, copies))
    return figures


def bench_search(args, data, work):
    figures = []
    env = dict(os.environ, LC_ALL="C")
    have_rg = shutil.which("rg") is not None
    for records, shape, master, pairs in data_sets(args, data):
        directory = make_board(os.path.join(work, "search"), link=master)
        warm(master)
        session = SearchSession(args.quizday, directory, work)
        here = []  # this file's figures, which share the session's peak
        try:
            for text in SEARCH_TEXTS:
                floors = [("grep -c -i -F (C locale)",
                           ["grep", "-c", "-i", "-F", text, master], AIM_SEARCH_RATIO)]
                if have_rg:
                    floors.append(("rg -c -i -F", ["rg", "-c", "-i", "-F", text, master],
                                   None))
                times = []
                floor_times = [[] for _ in floors]
                for turn in range(pairs):
                    steps = [lambda: times.append(session.search(text))]
                    steps += [lambda i=i: floor_times[i].append(
                        timed_run(floors[i][1], work, env)) for i in range(len(floors))]
                    for step in steps if turn % 2 == 0 else reversed(steps):
                        step()
                for (floor_name, argv, aim), floor_time in zip(floors, floor_times):
                    here.append(Figure(
                        on_data("search for %r" % text, records, shape), floor_name,
                        times, floor_time, aim, None, measured_run(argv, work, env)[1],
                        group="search" if aim else None))
        finally:
            result = session.close()
        for figure in here:
            figure.peak_kb = result["peak_kb"]
        figures += here
    return figures


def bench_add(args, data, work):
    big = make_board(os.path.join(work, "add-big"), dbf=data[args.pair_sizes[0], "half"])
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


def floor_read(args, threads, path):
    return [args.floor_read, str(threads), path]


def paired_runs(pairs, program, floor, before=None):
    """`pairs` runs of each, taken in turns, the order flipped from one pair
    to the next; `before` runs ahead of each pair."""
    for turn in range(pairs):
        if before:
            before()
        steps = [program, floor]
        for step in steps if turn % 2 == 0 else reversed(steps):
            step()


def bench_shuffle(args, data, work):
    """SHUFFLE against floor_read with four threads (as many as SHUFFLE
    reads with) in each state of a round, the round file put back before
    each pair; then the last run of a round with both pinned to one
    processor, against floor_read with one."""
    env = headless_env()
    figures = []
    for records, shape, master, pairs in data_sets(args, data):
        directory = make_board(os.path.join(work, "shuffle"), link=master)
        round_path = os.path.join(directory, "QUIZDAY.RND")
        states = {}
        for name, word in SHUFFLE_STATES:
            if os.path.exists(round_path):
                os.unlink(round_path)
            if word is not None:
                subprocess.run([args.make_round, word], cwd=directory, check=True)
                with open(round_path, "rb") as f:
                    states[name] = f.read()
            else:
                states[name] = None
        one_processor = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
        runs = [(name, name, [], 4) for name, _ in SHUFFLE_STATES]
        if shutil.which("taskset") and records == args.pair_sizes[0] and \
                shape == args.shapes[0]:
            runs.append(("the last run of a round, on one processor",
                         "the last run of a round", one_processor, 1))
        for name, state, prefix, threads in runs:
            def put_round():
                if states[state] is None:
                    if os.path.exists(round_path):
                        os.unlink(round_path)
                else:
                    with open(round_path, "wb") as f:
                        f.write(states[state])
                sync()
            warm(master)
            times, floors, cpu = [], [], []

            def program():
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                times.append(timed_run(prefix + [args.quizday, "SHUFFLE"],
                                       directory, env))
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu.append(after.ru_utime + after.ru_stime -
                           before.ru_utime - before.ru_stime)

            paired_runs(pairs, program, lambda: floors.append(timed_run(
                prefix + floor_read(args, threads, "QUIZDAY.DBF"), directory)),
                put_round)
            put_round()
            peak = measured_run(prefix + [args.quizday, "SHUFFLE"], directory, env)[1]
            figures.append(Figure(
                on_data("SHUFFLE, %s" % name, records, shape),
                "floor_read %d" % threads, times, floors,
                AIM_SHUFFLE_RATIO if not prefix else None, peak,
                note="processor time %s" % seconds_text(statistics.median(cpu)),
                group="SHUFFLE" if not prefix else None, peak_aim=AIM_PEAK_KB))
    return figures


def bench_words(args, data, work):
    """CHECK against floor_read with four threads; EXPORT against `sqlite3
    -csv` of the same rows from a database, and IMPORT of that CSV into a new
    QUIZDAY.DBF against `sqlite3 .import` of it into a new database."""
    env = headless_env()
    figures = []
    have_sqlite = shutil.which("sqlite3") is not None
    for records, shape, master, pairs in data_sets(args, data):
        directory = make_board(os.path.join(work, "words"), link=master)
        warm(master)
        def check_figure(name, group):
            times, floors = [], []
            paired_runs(pairs, lambda: times.append(timed_run(
                [args.quizday, "CHECK"], directory, env)),
                lambda: floors.append(timed_run(floor_read(args, 4, master), work)))
            peak = measured_run([args.quizday, "CHECK"], directory, env)[1]
            # The ratio's aim is for 1,000,000 records; from there CHECK's aim
            # is a step no steeper than the records' (the paired steps).
            figures.append(Figure(
                on_data(name, records, shape), "floor_read 4", times, floors,
                AIM_CHECK_RATIO if records == AIM_CHECK_RECORDS else None, peak,
                group=group, peak_aim=AIM_PEAK_KB_WIDE["CHECK"]))

        check_figure("CHECK", "CHECK")
        # On a board in a round of SHUFFLE, CHECK also counts the round's
        # questions asked and left, in the same pass over the file: after
        # SHUFFLE's first run (the round's list held in memory), and with
        # the rounds bench/make_round writes (the list left in its file).
        round_path = os.path.join(directory, "QUIZDAY.RND")
        for name, word in [("after the first run of a round", None)] + \
                SHUFFLE_STATES[1:]:
            if word is None:
                subprocess.run([args.quizday, "SHUFFLE"], cwd=directory, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=True)
            else:
                subprocess.run([args.make_round, word], cwd=directory, check=True)
            check_figure("CHECK, %s" % name, "CHECK in a round")
            os.unlink(round_path)
        if not have_sqlite:
            continue
        csv_path = os.path.join(work, "rows.csv")
        export_rows(args.quizday, master, csv_path, work)
        database = os.path.join(work, "rows.sqlite")
        load_rows(csv_path, database)
        select = select_rows(database)
        times, floors = [], []
        paired_runs(pairs, lambda: times.append(timed_run(
            [args.quizday, "EXPORT"], directory, env)),
            lambda: floors.append(timed_run(select, work)))
        peak = measured_run([args.quizday, "EXPORT"], directory, env)[1]
        figures.append(Figure(on_data("EXPORT", records, shape), "sqlite3 -csv",
                              times, floors, AIM_EXPORT_RATIO, peak,
                              measured_run(select, work)[1], group="EXPORT"))
        import_dir = os.path.join(work, "import")
        fresh = os.path.join(work, "fresh.sqlite")
        times, floors = [], []

        def program():
            shutil.rmtree(import_dir, ignore_errors=True)
            make_board(import_dir)
            sync()
            seconds, _, status = measured_run([args.quizday, "IMPORT"], import_dir,
                                              env, stdin=csv_path)
            if status != 0:
                raise RuntimeError("IMPORT ended with %d" % status)
            times.append(seconds)

        def floor():
            floors.append(sqlite_import(csv_path, fresh, work))

        warm(csv_path)
        paired_runs(pairs, program, floor)
        figures.append(Figure(on_data("IMPORT", records, shape), "sqlite3 .import",
                              times, floors, AIM_IMPORT_RATIO, None, None,
                              group="IMPORT"))
        for path in (csv_path, database, fresh):
            if os.path.exists(path):
                os.unlink(path)
    return figures


def export_rows(quizday, master, csv_path, work):
    """EXPORT of the question file `master` into `csv_path`."""
    directory = make_board(os.path.join(work, "export"), link=master)
    with open(csv_path, "wb") as out:
        subprocess.run([quizday, "EXPORT"], cwd=directory, env=headless_env(),
                       stdout=out, check=True)


def select_rows(database):
    """`sqlite3 -csv` of the rows EXPORT gives, from `database`."""
    return ["sqlite3", "-csv", database, "SELECT question, answer FROM questions"]


def sqlite_import(csv_path, fresh, work):
    """Seconds of `sqlite3 .import` of the CSV into a new database `fresh`,
    the machine flushed first."""
    if os.path.exists(fresh):
        os.unlink(fresh)
    sync()
    seconds, _, status = measured_run(
        ["sqlite3", fresh, ".import --csv %s questions" % csv_path], work)
    if status != 0:
        raise RuntimeError("sqlite3 .import ended with %d" % status)
    return seconds


def load_rows(csv_path, database):
    """A database of the rows of the CSV file, as EXPORT wrote them."""
    import csv
    import sqlite3
    if os.path.exists(database):
        os.unlink(database)
    with sqlite3.connect(database) as connection, \
            open(csv_path, newline="", encoding="utf-8") as rows:
        reader = csv.reader(rows)
        next(reader)
        connection.execute("CREATE TABLE questions (question TEXT, answer TEXT)")
        connection.executemany("INSERT INTO questions VALUES (?, ?)", reader)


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


def scale_cell(args, mode, records, master, work, csv, runs=None):
    """Median seconds and largest peak KB of `mode` on `records` records."""
    # As many at 10,000,000 records as at the others: one run of a mode
    # there moved by half from one benchmark to the next.
    runs = runs or args.scale_runs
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
            seconds, peak = floor_pack_run(args.floor_pack, directory)
            times.append(seconds)
            peaks.append(peak)
            continue
        if mode.startswith("floor_read "):
            warm(master)
            seconds, peak, _ = measured_run(
                floor_read(args, int(mode.split()[1]), master), work)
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
            export_rows(args.quizday, master, csv, work)
        for mode in args.scale_modes:
            word = mode_word(mode)
            if word not in words and mode not in FLOOR_ROWS:
                table[mode, records] = None
                continue
            print("  %s on %d records ..." % (mode, records), flush=True)
            table[mode, records] = scale_cell(args, mode, records, master,
                                              work, csv)
        if os.path.exists(csv):
            os.unlink(csv)
    steps = bench_steps(args, data, work, words) if args.large else []
    return sizes, table, steps


# Each mode's step from 1,000,000 to 10,000,000 records beside the step of
# the floor its own figure is measured against.
STEP_PAIRS = [("packing", "floor_pack"), ("search", "grep -c -i -F"),
              ("SHUFFLE", "floor_read 4"), ("CHECK", "floor_read 4"),
              ("EXPORT", "sqlite3 -csv"), ("IMPORT", "sqlite3 .import")]


def mode_word(mode):
    """The command word a row of the scale table runs: packing and the
    search are the editor's."""
    return {"packing": "EDIT", "search": "EDIT"}.get(mode, mode)


def bench_steps(args, data, work, words):
    """The scale table's columns are minutes apart, and this machine's speed
    moves by more than the steps differ in that time. Here each round runs a
    mode and its floor on both sizes, one after the other (the order flipped
    from one round to the next), and each step is of times taken seconds
    apart: (mode at 10M / mode at 1M) / (floor at 10M / floor at 1M)."""
    small, large = SCALE_SIZES[-1], LARGE_SIZE
    csvs, databases = {}, {}
    fresh = os.path.join(work, "steps-fresh.sqlite")

    def make_rows():
        for records in (small, large):
            csvs[records] = os.path.join(work, "steps-%d.csv" % records)
            export_rows(args.quizday, data[records], csvs[records], work)
            databases[records] = os.path.join(work, "steps-%d.sqlite" % records)
            load_rows(csvs[records], databases[records])

    def run(who, records):
        if who == "sqlite3 -csv":
            return measured_run(select_rows(databases[records]), work)[0]
        if who == "sqlite3 .import":
            warm(csvs[records])
            return sqlite_import(csvs[records], fresh, work)
        if who == "IMPORT":
            sync()
        return scale_cell(args, who, records, data[records], work,
                          csvs.get(records), runs=1)[0]

    steps = []
    try:
        for mode, floor in STEP_PAIRS:
            word = mode_word(mode)
            if mode not in args.scale_modes or word not in words:
                continue
            if floor.startswith("sqlite3"):
                if shutil.which("sqlite3") is None:
                    continue
                if not csvs:
                    make_rows()
            print("  steps of %s and %s ..." % (mode, floor), flush=True)
            times = {(who, n): [] for who in (mode, floor) for n in (small, large)}
            cells = [(who, n) for n in (small, large) for who in (mode, floor)]
            for turn in range(args.step_rounds):
                for who, records in cells if turn % 2 == 0 else reversed(cells):
                    times[who, records].append(run(who, records))
            own = [b / a for a, b in zip(times[mode, small], times[mode, large])]
            floors = [b / a for a, b in zip(times[floor, small], times[floor, large])]
            steps.append((mode, own, floor, floors,
                          [m / f for m, f in zip(own, floors)]))
    finally:
        for path in list(csvs.values()) + list(databases.values()) + [fresh]:
            if os.path.exists(path):
                os.unlink(path)
    return steps


def step_rows(steps):
    header = ["mode", "its step (spread)", "floor", "the floor's step (spread)",
              "ratio of the steps (spread)", "aim"]
    rows = [[mode, "%.1f× (%.1f–%.1f×)" % (statistics.median(own), min(own), max(own)),
             floor, "%.1f× (%.1f–%.1f×)" % (statistics.median(floors), min(floors),
                                              max(floors)),
             "%.2f× (%s)" % (statistics.median(ratios), spread(ratios, "x")), "≤ 1.00×"]
            for mode, own, floor, floors, ratios in steps]
    return header, rows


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
    """Each mode's verdict is its worst figure, over the texts and the data
    shapes, at each size; then each peak that has an aim."""
    lines = []
    worst = {}
    for f in figures:
        if not f.aim or not f.group:
            continue
        size = f.name.split(", ")[-1].split(" records")[0]
        key = (f.group, size)
        if key not in worst or f.ratio > worst[key].ratio:
            worst[key] = f
    for (group, size), f in worst.items():
        lines.append("%s on %s records, worst: %.2f× %s (spread %s) in \"%s\", aim "
                     "≤ %.2f×: %s" % (group, size, f.ratio, f.floor_name,
                                       spread(f.ratios, "x"), f.name, f.aim,
                                       "met" if f.ratio <= f.aim else "MISSED"))
    for f in figures:
        if f.peak_aim and f.peak_kb:
            lines.append("%s: peak %s, aim ≤ %s: %s" % (
                f.name, megabytes(f.peak_kb), megabytes(f.peak_aim),
                "met" if f.peak_kb <= f.peak_aim else "MISSED"))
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
              "Pairs": any(p in parts for p in ("packing", "search", "add",
                                                 "shuffle", "words")),
              "Screen": True, "packing": "packing" in parts,
              "search": "search" in parts, "Add": "add" in parts,
              "SHUFFLE": "shuffle" in parts, "CHECK, EXPORT and IMPORT": "words" in parts,
              "Scale table": "scale" in parts,
              "Steps (with --large)": "scale" in parts and args.large}
    return [note for note in _notes(args)
            if wanted.get(note.split(":")[0], True)]


def _notes(args):
    sizes = " and ".join("{:,}".format(n) for n in args.pair_sizes)
    return [
        "Data: one line per record (the last byte of each answer a line "
        "feed); the pairs on %s records, %s (deleted records blank, line "
        "feed kept); the scale table on files with every second record "
        "deleted." % (sizes, " and ".join(
            {"half": "with every second record deleted",
             "packed": "with none deleted"}[shape] for shape in args.shapes)),
        "Pairs: %d of each figure (%d on 10,000,000 records), taken in "
        "turns, the order flipped from one pair to the next; each ratio is "
        "the median of the pairs' ratios, with the lowest and highest; each "
        "mode's verdict is its worst figure over the texts and the shapes."
        % (args.pairs, args.large_pairs),
        "Screen: read through a tmux control-mode client every 0.3 ms or "
        "so; each editor figure has the session's key trip (a Down "
        "key until its redraw shows, median of 5) taken off.",
        "packing: Q until the closing summary is on the screen; floor_pack "
        "hands its writes to the disk every 8 MiB (write-behind, as packing "
        "does) and reports its own time from its start until the folder is "
        "flushed, before it closes the old file, whose release (every page "
        "freed) the program too leaves until after the summary shows; each "
        "side's copy of the file is made and flushed just before that side "
        "runs; the files both write are compared byte for byte; cp + sync "
        "copies the whole unpacked file and flushes the machine.",
        "search: Enter after the text until \"Finished. . .Return !\" shows; "
        "the texts %s occur nowhere (the first has a byte no record holds, "
        "the second is of common letters only, every one in every record); "
        "grep (C locale) and ripgrep run as processes on the same file, in "
        "the page cache." % " and ".join(repr(t) for t in SEARCH_TEXTS),
        "Add: Enter after the answer until \"Done! Press Return...\" shows, "
        "on the %s-record file and on a 10-record file, in turns."
        % "{:,}".format(args.pair_sizes[0]),
        "SHUFFLE: headless runs from start to exit against floor_read with "
        "four threads (chunks of 1 MiB from a shared counter, pread, as "
        "SHUFFLE reads with up to four) on the same file in the page cache, "
        "both as processes; before each pair QUIZDAY.RND is put back as "
        "bench/make_round wrote it (none for a new round; half the questions "
        "asked; all but one) and the machine is flushed; the processor time "
        "is SHUFFLE's, all its threads; \"on one processor\": both pinned "
        "with taskset to the same processor, against floor_read with one "
        "thread (read() into 1 MiB).",
        "CHECK, EXPORT and IMPORT: headless runs; CHECK against floor_read "
        "with four threads, its aim on 1,000,000 records (on larger files, "
        "a step no steeper than linear, judged from the paired steps), on a "
        "board with no QUIZDAY.RND, on one after SHUFFLE's first run, and on "
        "one with QUIZDAY.RND as bench/make_round writes it (half the "
        "questions asked; all but one), where it counts the round's "
        "questions in the same pass; "
        "EXPORT to /dev/null against `sqlite3 -csv` selecting the same rows "
        "(a database loaded from EXPORT's own CSV) to /dev/null; IMPORT of "
        "that CSV into a new QUIZDAY.DBF against "
        "`sqlite3 .import --csv` of it into a new database.",
        "Scale table: the median of %d runs and the largest "
        "peak resident size; packing and search (for %r) as above, with "
        "floor_pack and grep on the same file, and floor_read with one and "
        "with four threads; the other words as headless runs from start to "
        "exit, each in a new folder (SEQUENCE and RANDOM on the middle "
        "record, SHUFFLE the first of a round, EXPORT to /dev/null, IMPORT of "
        "the EXPORT of the same file into a new QUIZDAY.DBF)."
        % (args.scale_runs, SEARCH_TEXT),
        "Steps (with --large): each mode and the floor of its own figure "
        "(packing and floor_pack, the search and grep, SHUFFLE and CHECK "
        "with floor_read 4, EXPORT and `sqlite3 -csv`, IMPORT and `sqlite3 "
        ".import`, each side flushing the machine before it imports) run "
        "once on 1,000,000 and "
        "once on 10,000,000 records in each of %d rounds, one after the "
        "other, the order flipped from round to round, each run as in the "
        "scale table; a round's step is the time on 10,000,000 over the time "
        "on 1,000,000, and the ratio is the mode's step over its floor's in "
        "the same round." % args.step_rounds,
    ]


def vector_unit(flags):
    """The widest vector unit the program's kernels take on a processor with
    these cpuinfo flags: the figures of one differ from another's."""
    if "avx512f" in flags:
        if "avx512bw" in flags and "avx512_vbmi2" in flags:
            return "AVX-512 with VBMI2"
        return "AVX-512"
    return "AVX2" if "avx2" in flags else "SSE2"


def machine():
    model = platform.processor() or platform.machine()
    about = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                name, _, value = line.partition(":")
                name = name.strip()
                if name in ("model name", "cpu family", "model", "flags") \
                        and name not in about:
                    about[name] = value.strip()
                if len(about) == 4:
                    break
    except OSError:
        pass
    if "model name" in about:
        model = about["model name"]
    if "cpu family" in about and "model" in about:
        model += " (family %s, model %s)" % (about["cpu family"], about["model"])
    if "flags" in about:
        model += ", %s" % vector_unit(about["flags"].split())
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
    sizes, table, steps = scale if scale else ([], {}, [])
    if sizes:
        lines += ["Scale (time, peak memory):" if not markdown else
                  "Scale (median time, peak memory):", ""]
        header, rows = scale_rows(sizes, table, args.scale_modes)
        lines += render(header, rows, markdown) + [""]
    step_sizes = "from {:,} to {:,} records".format(SCALE_SIZES[-1], LARGE_SIZE)
    if steps:
        lines += ["Steps %s, paired (median of %d rounds):" % (
            step_sizes, args.step_rounds), ""]
        header, rows = step_rows(steps)
        lines += render(header, rows, markdown) + [""]
    lines += [("- " if markdown else "") + line
              for line in verdicts(figures, sizes, table, args.scale_modes)]
    for mode, own, floor, floors, ratios in steps:
        step, ratio = statistics.median(own), statistics.median(ratios)
        lines.append("%s%s steps %.1f× %s, %s %.1f×: %.2f× its floor's step, "
                     "aim ≤ 1.00×: %s" % (
                         "- " if markdown else "", mode, step, step_sizes, floor,
                         statistics.median(floors), ratio,
                         "met" if ratio <= 1.0 else "MISSED"))
        if mode == "CHECK":
            # Its own aim beyond the floor's: no superlinear step.
            records_step = LARGE_SIZE / SCALE_SIZES[-1]
            lines.append("%sCHECK steps %.1f× %s, for %.0f× the records: aim ≤ "
                         "%.0f× (linear): %s" % (
                             "- " if markdown else "", step, step_sizes,
                             records_step, records_step,
                             "met" if step <= records_step else "MISSED"))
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
    parser.add_argument("--floor-read", required=True)
    parser.add_argument("--make-round", required=True,
                        help="bench/make_round, which writes a round part asked")
    parser.add_argument("--pair-sizes", default="1000000,10000000",
                        help="the sizes the pairs are measured on, separated by commas")
    parser.add_argument("--shapes", default="half,packed",
                        help="half (every second record deleted), packed, or both")
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--large-pairs", type=int, default=3,
                        help="pairs on 10,000,000 records")
    parser.add_argument("--scale-runs", type=int, default=3)
    parser.add_argument("--step-rounds", type=int, default=5,
                        help="rounds of the paired steps from 1,000,000 to "
                        "10,000,000 records (with --large)")
    parser.add_argument("--large", action="store_true",
                        help="add 10,000,000 records to the scale table")
    parser.add_argument("--results", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "RESULTS.md"))
    parser.add_argument("--build-type", default="")
    parser.add_argument("--only", default="packing,search,add,shuffle,words,scale",
                        help="the parts to run, separated by commas")
    parser.add_argument("--scale-modes", default=",".join(SCALE_MODES),
                        help="the scale table's rows, separated by commas")
    parser.add_argument("--keep", action="store_true",
                        help="leave the scratch directory in place")
    args = parser.parse_args()
    args.quizday = os.path.abspath(args.quizday)
    args.floor_pack = os.path.abspath(args.floor_pack)
    args.floor_read = os.path.abspath(args.floor_read)
    args.pair_sizes = [int(n) for n in args.pair_sizes.split(",")]
    args.shapes = args.shapes.split(",")
    args.make_round = os.path.abspath(args.make_round)
    args.scale_modes = args.scale_modes.split(",")
    parts = args.only.split(",")
    for tool in ("tmux", "grep", "cp", "sync", "sqlite3"):
        if shutil.which(tool) is None:
            sys.exit("run_bench.py: %s is not installed (scripts/install-deps.sh "
                     "bench installs it)" % tool)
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
        wanted = {(10, "half")}
        if any(p in parts for p in ("packing", "search", "add", "shuffle", "words")):
            wanted |= {(n, shape) for n in args.pair_sizes for shape in args.shapes}
        if "scale" in parts:
            wanted |= {(n, "half") for n in
                       SCALE_SIZES + ([LARGE_SIZE] if args.large else [])}
        data = {}
        for records, shape in sorted(wanted):
            path = os.path.join(data_dir, "%d-%s.dbf" % (records, shape))
            print("writing %s records (%s) ..." % ("{:,}".format(records),
                                                   SHAPES[shape]), flush=True)
            write_question_file(path, records, shape)
            data[records, shape] = path
            if shape == "half":
                data[records] = path
        # Nothing written here is left for the kernel to flush during the
        # first figures: gigabytes of it held up a flush a minute later.
        sync()
        figures, scale = [], None
        for name, bench in (("packing", bench_packing),
                            ("search", bench_search), ("add", bench_add),
                            ("shuffle", bench_shuffle), ("words", bench_words)):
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
