#!/usr/bin/env python3
"""Benchmarks of quizday against the floors set by standard tools on the same
data, printed side by side as ratios:

  1. packing a 1,000,000-record file, half of it deleted, against `cp` of the
     same file followed by `sync`;
  2. a search of that file for a text that does not occur, against
     `grep -c -i` of the same file;
  3. a SEQUENCE run on the 1,000,000-record file against one on a 10-record
     file.

Packing and the search run in the real editor under a private tmux server.
Each figure is the best of several runs; the table also goes to RESULTS.md
beside this script.

usage: run_bench.py /path/to/quizday [--records N] [--repeat N]
                    [--results FILE] [--build-type TYPE] [--keep]
The scratch data (about 1 GB at the default size) lives under $BENCH_DIR, or
/tmp when it is not set, and is removed at the end unless --keep is given.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

RECORD_SIZE = 300
FIELD_SIZE = 150
SEARCH_TEXT = "quokka of zanzibar"   # occurs nowhere in the generated file
POLL_SECONDS = 0.02
GNU_TIME = "/usr/bin/time"
SEQUENCE_RUNS = 10          # per repeat: one SEQUENCE run lasts milliseconds
AIM_PACK_RATIO = 1.2
AIM_SEARCH_RATIO = 1.5
AIM_SEQUENCE_RATIO = 1.25    # "about 1"
AIM_PACK_MEMORY_KB = 16 * 1024
LOCALE_ENV = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}


# ---- The wrapper that runs inside the tmux pane ------------------------------

def wrap(result_path, argv):
    """Runs argv as a child and writes, when it ends, its start and end on the
    monotonic clock (shared by all processes) and its peak resident size.

    The peak comes from GNU time when installed: a child forked from this
    Python process would count Python's own size in its peak. Without GNU
    time the child's VmHWM is read every 5 ms while it runs."""
    memory_path = result_path + ".mem"
    use_gnu_time = os.access(GNU_TIME, os.X_OK)
    command = ([GNU_TIME, "-f", "%M", "-o", memory_path] + argv
               if use_gnu_time else argv)
    start = time.monotonic()
    child = subprocess.Popen(command)
    peak_kb = 0
    if use_gnu_time:
        status = child.wait()
    else:
        while child.poll() is None:
            peak_kb = max(peak_kb, _vm_hwm_kb(child.pid))
            time.sleep(0.005)
        status = child.returncode
    end = time.monotonic()
    if use_gnu_time:
        peak_kb = _read_gnu_time_kb(memory_path)
    _write_atomically(result_path, json.dumps(
        {"start": start, "end": end, "status": status, "peak_kb": peak_kb,
         "peak_exact": use_gnu_time}))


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

def field(text):
    data = text.encode("latin-1")
    return data + b" " * (FIELD_SIZE - len(data))


TOPICS = ["capital of", "longest river in", "national bird of",
          "highest peak of", "oldest city in", "currency of", "largest lake in",
          "official language of"]
PLACES = ["France", "Peru", "Norway", "Kenya", "Japan", "Chile", "Egypt",
          "Canada", "Nepal", "Italy", "Ghana", "Laos", "Mexico"]
DELETED = b" " * RECORD_SIZE


def question_record(number):
    question = "Question %d: What is the %s %s?" % (
        number, TOPICS[number % len(TOPICS)],
        PLACES[(number // len(TOPICS)) % len(PLACES)])
    answer = "The answer to number %d is %s." % (
        number, PLACES[(number * 7) % len(PLACES)])
    return field(question) + field(answer)


def write_question_file(path, records, delete_every=0):
    """Records 1 to `records`; every `delete_every`-th one deleted as the
    browse screen deletes (both fields blank)."""
    with open(path, "wb") as f:
        chunk = []
        for number in range(1, records + 1):
            deleted = delete_every and number % delete_every == 0
            chunk.append(DELETED if deleted else question_record(number))
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))


def sequence_file(number):
    return (" %d \r\n" % number + "\r\n" * 5).encode("latin-1")


# ---- Measuring plain commands -------------------------------------------------

def timed_run(argv, cwd, env=None):
    """Seconds of wall time of one run (no wrapper in the way)."""
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def peak_memory_kb(argv, cwd, env=None):
    """Peak resident size of one run of argv and its children, in KB, or None
    without GNU time."""
    if not os.access(GNU_TIME, os.X_OK):
        return None
    with tempfile.NamedTemporaryFile(mode="r", suffix=".mem") as out:
        subprocess.run([GNU_TIME, "-f", "%M", "-o", out.name] + argv, cwd=cwd,
                       env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return _read_gnu_time_kb(out.name)


def sync():
    subprocess.run(["sync"], check=True)


# ---- The editor under tmux ----------------------------------------------------

class EditorSession:
    """One `quizday EDIT` under a private tmux server, wrapped for its end
    time and peak memory."""

    _count = 0

    def __init__(self, quizday, directory, scratch):
        EditorSession._count += 1
        self.socket = "bench-%d-%d" % (os.getpid(), EditorSession._count)
        self.result_path = os.path.join(scratch, "%s.json" % self.socket)
        self.env = dict(os.environ, **LOCALE_ENV)
        self.env.pop("TMUX", None)
        command = " ".join(_quote(word) for word in [
            sys.executable, os.path.abspath(__file__), "--wrap",
            self.result_path, quizday, "EDIT"])
        self.tmux("start-server", ";", "set-option", "-g", "status", "off",
                  ";", "new-session", "-d", "-x", "80", "-y", "25",
                  "-c", directory, "-e", "LANG=C.UTF-8",
                  "-e", "LC_ALL=C.UTF-8", command)

    def tmux(self, *args):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"]
                                + list(args), env=self.env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=10)
        if result.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (args[0], result.stderr.strip()))
        return result.stdout

    def screen(self):
        try:
            return self.tmux("capture-pane", "-p")
        except RuntimeError:
            return ""   # the program has ended and its pane with it

    def wait_for_text(self, text, timeout):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if text in screen:
                return time.monotonic()
            if self.ended() or time.monotonic() > deadline:
                raise RuntimeError("no %r on the screen:\n%s" % (text, screen))
            time.sleep(POLL_SECONDS)

    def send(self, *keys, literal=False):
        self.tmux("send-keys", *(("-l",) if literal else ()), *keys)

    def ended(self):
        return os.path.exists(self.result_path)

    def wait_for_end(self, timeout):
        deadline = time.monotonic() + timeout
        while not self.ended():
            if time.monotonic() > deadline:
                raise RuntimeError("quizday did not end:\n%s" % self.screen())
            time.sleep(POLL_SECONDS)
        with open(self.result_path) as f:
            result = json.load(f)
        if result["status"] != 0:
            raise RuntimeError("quizday ended with status %d" % result["status"])
        return result

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null",
                        "kill-server"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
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


BROWSE_MARK = "Q)uit"
PROMPT_MARK = "Enter The String To Search For!"
FINISHED_MARK = "Finished. . .Return !"


def time_searches(quizday, directory, scratch, repeat):
    """Seconds from the Enter that starts each search to the finishing line
    on the screen, `repeat` searches in one editor run; and its peak memory."""
    session = EditorSession(quizday, directory, scratch)
    try:
        session.wait_for_text(BROWSE_MARK, 10)
        times = []
        for _ in range(repeat):
            session.send("S")
            session.wait_for_text(PROMPT_MARK, 10)
            session.send(SEARCH_TEXT, literal=True)
            start = time.monotonic()
            session.send("Enter")
            times.append(session.wait_for_text(FINISHED_MARK, 600) - start)
            session.send("Space")
            session.wait_for_text(BROWSE_MARK, 10)
        session.send("Escape")
        return times, session.wait_for_end(10)
    finally:
        session.close()


def time_packing(quizday, directory, scratch):
    """Seconds from the Q key to the end of the program, and its peak memory
    (the closing summary's one-second pause included)."""
    session = EditorSession(quizday, directory, scratch)
    try:
        session.wait_for_text(BROWSE_MARK, 10)
        start = time.monotonic()
        session.send("Q")
        result = session.wait_for_end(600)
        return result["end"] - start, result
    finally:
        session.close()


# ---- The benchmarks -----------------------------------------------------------

class Figure:
    def __init__(self, name, seconds, floor_name, floor_seconds, aim_ratio,
                 peak_kb, floor_peak_kb, aim_peak_kb=None, peak_exact=True):
        self.name = name
        self.seconds = seconds
        self.floor_name = floor_name
        self.floor_seconds = floor_seconds
        self.ratio = seconds / floor_seconds
        self.aim_ratio = aim_ratio
        self.peak_kb = peak_kb
        self.floor_peak_kb = floor_peak_kb
        self.aim_peak_kb = aim_peak_kb
        self.peak_exact = peak_exact


def bench_packing(args, data, work):
    master = os.path.join(data, "big.dbf")
    pack_dir = os.path.join(work, "pack")
    empty_dir = os.path.join(work, "pack-empty")
    for directory in (pack_dir, empty_dir):
        os.makedirs(directory)
        with open(os.path.join(directory, "QUIZDAY.SEQ"), "wb") as f:
            f.write(sequence_file(1))
    target = os.path.join(pack_dir, "QUIZDAY.DBF")
    empty = os.path.join(empty_dir, "QUIZDAY.DBF")
    kept = args.records - args.records // 2

    runs, fixed, floors, peaks = [], [], [], []
    for _ in range(args.repeat):
        shutil.copyfile(master, target)
        sync()
        seconds, result = time_packing(args.quizday, pack_dir, work)
        if os.path.getsize(target) != kept * RECORD_SIZE:
            raise RuntimeError("packing left %d bytes" % os.path.getsize(target))
        runs.append(seconds)
        peaks.append(result)

        open(empty, "wb").close()
        sync()
        seconds, _ = time_packing(args.quizday, empty_dir, work)
        fixed.append(seconds)

        copy = os.path.join(work, "copy.dbf")
        sync()
        floors.append(timed_run(["sh", "-c", 'cp "$0" "$1" && sync', master,
                                 copy], work))
        os.unlink(copy)
        sync()
    copy = os.path.join(work, "copy.dbf")
    floor_peak = peak_memory_kb(["sh", "-c", 'cp "$0" "$1" && sync', master,
                                 copy], work)
    os.unlink(copy)
    peak = max(result["peak_kb"] for result in peaks)
    return Figure("packing", min(runs) - min(fixed), "cp + sync", min(floors),
                  AIM_PACK_RATIO, peak, floor_peak, AIM_PACK_MEMORY_KB,
                  peaks[0]["peak_exact"])


def bench_search(args, data, work):
    search_dir = os.path.join(work, "search")
    empty_dir = os.path.join(work, "search-one")
    for directory in (search_dir, empty_dir):
        os.makedirs(directory)
        with open(os.path.join(directory, "QUIZDAY.SEQ"), "wb") as f:
            f.write(sequence_file(1))
    master = os.path.join(data, "big.dbf")
    os.link(master, os.path.join(search_dir, "QUIZDAY.DBF"))
    # One record: a search that ends on an empty file ends the editor too.
    with open(os.path.join(empty_dir, "QUIZDAY.DBF"), "wb") as f:
        f.write(question_record(1))

    times, result = time_searches(args.quizday, search_dir, work, args.repeat)
    fixed, _ = time_searches(args.quizday, empty_dir, work, args.repeat)
    # The file is single-byte text: grep compares bytes in the C locale, as
    # the search upper-cases a to z.
    grep = ["grep", "-c", "-i", SEARCH_TEXT, master]
    env = dict(os.environ, LC_ALL="C")
    floors = [timed_run(grep, work, env) for _ in range(args.repeat)]
    return Figure("search", min(times) - min(fixed), "grep -c -i", min(floors),
                  AIM_SEARCH_RATIO, result["peak_kb"],
                  peak_memory_kb(grep, work, env), None, result["peak_exact"])


def bench_sequence(args, data, work):
    env = dict(os.environ, **LOCALE_ENV)
    env.pop("TERM", None)
    dirs = {}
    for name, master, start in (("big", "big.dbf", args.records // 2 + 1),
                                ("small", "small.dbf", 5)):
        directory = os.path.join(work, "sequence-" + name)
        os.makedirs(directory)
        os.link(os.path.join(data, master),
                os.path.join(directory, "QUIZDAY.DBF"))
        with open(os.path.join(directory, "QUIZDAY.SEQ"), "wb") as f:
            f.write(sequence_file(start))
        dirs[name] = directory
    command = [args.quizday, "SEQUENCE"]
    best = {"big": float("inf"), "small": float("inf")}
    for _ in range(args.repeat * SEQUENCE_RUNS):
        for name in ("big", "small"):   # interleaved, so both meet one load
            best[name] = min(best[name],
                             timed_run(command, dirs[name], env))
    return Figure("SEQUENCE", best["big"], "SEQUENCE, 10 records",
                  best["small"], AIM_SEQUENCE_RATIO,
                  peak_memory_kb(command, dirs["big"], env),
                  peak_memory_kb(command, dirs["small"], env))


# ---- Report -------------------------------------------------------------------

def megabytes(kb):
    return "n/a" if kb is None else "%.1f MB" % (kb / 1024)


def verdict(figure):
    if figure.ratio <= figure.aim_ratio:
        outcome = "met, %.2fx under it" % (figure.aim_ratio - figure.ratio)
    else:
        outcome = "MISSED by %.2fx" % (figure.ratio - figure.aim_ratio)
    lines = ["%s: %.2fx its floor (%s), aim %.2fx: %s" % (
        figure.name, figure.ratio, figure.floor_name, figure.aim_ratio,
        outcome)]
    if figure.aim_peak_kb is not None and figure.peak_kb is not None:
        met = figure.peak_kb < figure.aim_peak_kb
        lines.append("%s: peak memory %s, aim under %s: %s" % (
            figure.name, megabytes(figure.peak_kb),
            megabytes(figure.aim_peak_kb), "met" if met else "MISSED"))
    return lines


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


def table(figures, markdown):
    header = ["figure", "quizday", "floor", "floor time", "ratio", "aim",
              "quizday peak", "floor peak"]
    rows = []
    for f in figures:
        peak = megabytes(f.peak_kb) + ("" if f.peak_exact else " (sampled)")
        aim = "<= %.2fx" % f.aim_ratio
        if f.aim_peak_kb is not None:
            aim += ", < %s" % megabytes(f.aim_peak_kb)
        rows.append([f.name, "%.3f s" % f.seconds, f.floor_name,
                     "%.3f s" % f.floor_seconds, "%.2fx" % f.ratio, aim,
                     peak, megabytes(f.floor_peak_kb)])
    if markdown:
        lines = ["| " + " | ".join(header) + " |",
                 "|" + "|".join("---" for _ in header) + "|"]
        lines += ["| " + " | ".join(row) + " |" for row in rows]
        return lines
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    return ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip()
            for row in [header] + rows]


def notes(args):
    return [
        "packing: Q pressed in the editor until the program ends, less the "
        "same on an empty file (the closing summary's 1 s pause and the key's "
        "trip through tmux); %d records, every other one deleted; the floor "
        "copies the whole file and syncs." % args.records,
        "search: Enter after the search text until \"Finished. . .Return !\" "
        "shows (the screen polled every 20 ms), less the same on a "
        "one-record file; the text occurs nowhere; grep runs with LC_ALL=C.",
        "SEQUENCE: a headless run from start to exit, on record %d of %d "
        "against record 5 of 10; best of %d runs each." % (
            args.records // 2 + 1, args.records,
            args.repeat * SEQUENCE_RUNS),
        "Times are the best of %d runs; peak memory is the largest resident "
        "size of a run." % args.repeat,
    ]


def write_results(path, figures, args, scratch):
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    lines = ["# Benchmark results", "",
             "Latest run of `cmake --build <build dir> --target bench` "
             "(bench/run_bench.py).", "",
             "- Date: %s" % now,
             "- Machine: %s" % machine(),
             "- Scratch file system: %s" % file_system(scratch),
             "- Build type: %s" % (args.build_type or "unknown"), ""]
    lines += table(figures, markdown=True)
    lines += [""]
    lines += ["- " + line for figure in figures for line in verdict(figure)]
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
    parser.add_argument("--records", type=int, default=1000000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--results", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "RESULTS.md"))
    parser.add_argument("--build-type", default="")
    parser.add_argument("--only", default="packing,search,SEQUENCE",
                        help="the figures to measure, separated by commas")
    parser.add_argument("--keep", action="store_true",
                        help="leave the scratch directory in place")
    args = parser.parse_args()
    args.quizday = os.path.abspath(args.quizday)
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
        data = os.path.join(scratch, "data")
        os.makedirs(data)
        print("writing %d records (%d MB) in %s ..." % (
            args.records, args.records * RECORD_SIZE // 10**6, scratch),
            flush=True)
        write_question_file(os.path.join(data, "big.dbf"), args.records, 2)
        write_question_file(os.path.join(data, "small.dbf"), 10, 2)
        figures = []
        for name, bench in (("packing", bench_packing),
                            ("search", bench_search),
                            ("SEQUENCE", bench_sequence)):
            if name not in args.only.split(","):
                continue
            print("measuring %s ..." % name, flush=True)
            figures.append(bench(args, data, scratch))
        print()
        for line in table(figures, markdown=False):
            print(line)
        print()
        for figure in figures:
            for line in verdict(figure):
                print(line)
        print()
        for note in notes(args):
            print("note: " + note)
        write_results(args.results, figures, args, scratch)
        print("\nwritten to %s" % args.results)
    finally:
        if args.keep:
            print("scratch data kept in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
