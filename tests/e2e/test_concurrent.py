"""Bulletin runs one after another in a folder where an editor, in a real
terminal, deletes, searches and packs at the same time. Every bulletin run
must either complete with whole bulletins of one record as the question file
held it, or be refused with 70 and change nothing; no record may be lost or
duplicated; and the sequence file must read as six lines at every moment."""

import random
import re
import threading
import time

import harness as h

BULLETIN_SECONDS = 40        # how long bulletins run beside the editor
SEARCH_HOLD = (0.3, 0.8)     # seconds the editor rests inside a search
PREFIXES = (b"P2>", b"P3>", b"P4>", b"P5>", b"P6 carried")
LIVE_FLOOR = 12              # the editor stops deleting below this many
CRLF = b"\r\n"

SEQUENCE_QUE = re.compile(
    rb"@X00P2>Quizday Question For \d\d-\d\d {9}\( (\d+) / (\d+) \)\r\n"
    rb"\r\nP3>(.*)\r\n\Z", re.S)
SEQUENCE_ANS = re.compile(
    rb"P4>Quizday Answer: \r\n\r\nP5>(.*)@XFF\r\n\r\n" +
    re.escape(h.TITLE_LINE.encode()) + rb"\r\n\Z", re.S)
RANDOM_QUE = re.compile(
    rb"Quizday Question For \d\d-\d\d  Question :  (\d+)  Of  (\d+) \r\n"
    rb"\r\n(.*)\r\n\Z", re.S)
RANDOM_ANS = re.compile(
    rb"Quizday Answer: \r\n\r\n(.*)\r\n\r\n" +
    re.escape(h.TITLE_LINE.encode()) + rb"\r\n\Z", re.S)


def initial_records():
    records = []
    for n in range(1, 61):
        if n % 7 == 0:  # deleted before the editor ever runs
            records.append(h.record(" gone %d" % n, "Answer gone %d" % n))
        else:
            records.append(h.record("Question %d?" % n, "Answer %d" % n))
    return records


def live(records):
    return [r for r in records if r[:1] != b" "]


def pair_of(record):
    return record[:h.FIELD_SIZE].rstrip(b" "), record[h.FIELD_SIZE:].rstrip(b" ")


def seq_lines(data):
    """The lines of a sequence file as the program reads them, or None when
    it does not hold exactly six."""
    if not data.endswith(CRLF):
        return None
    lines = data[:-2].split(CRLF)
    return lines if len(lines) == 6 else None


class Tally:
    def __init__(self):
        self.counts = {}
        self.faults = []

    def add(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def fault(self, text):
        self.faults.append(text)


class Editor(threading.Thread):
    """Runs the editor again and again in the folder: delete a record, search
    (resting at a match or at the end), then pack."""

    def __init__(self, scratch, stop):
        super().__init__(daemon=True)
        self.scratch = scratch
        self.stop = stop
        self.tally = Tally()
        self.deleted = set()   # (question, answer) of the records it deleted
        self.error = None

    def run(self):
        try:
            cycle = 0
            while not self.stop.is_set():
                self.one_session(cycle)
                cycle += 1
        except BaseException as error:  # reported by the main thread
            self.error = error

    def wait(self, term, states, timeout=10.0):
        """Polls until one of `states` (name -> predicate over the rows) is
        seen, or the program has ended; gives the name, or "ended"."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            rows = term.screen()
            for name, seen in states.items():
                if seen(rows):
                    return name
            if term.info("#{pane_dead}") == "1":
                return "ended"
            time.sleep(0.02)
        raise h.WaitFailed("editor stuck; the screen:\n" +
                           h.format_screen(term.screen()))

    def ended(self, term, stage):
        status = term.exit_status()
        self.tally.add("%s refused with %d" % (stage, status))
        if status != 70:
            self.tally.fault("editor ended with %d at %s:\n%s" % (
                status, stage, h.format_screen(term.screen())))

    def one_session(self, cycle):
        term = h.Terminal()
        self.pack_before = None
        try:
            self.session(term, cycle)
        except RuntimeError as error:
            # Seen once under a loaded machine: the private tmux server had
            # gone. The question file must still be whole, old or packed.
            if "error connecting" not in str(error):
                raise
            self.tally.add("sessions lost with their tmux server")
            after = h.split_records(self.scratch.read("QUIZDAY.DBF"))
            if self.pack_before is not None and after not in (
                    self.pack_before, live(self.pack_before)):
                self.tally.fault("lost session left a changed QUIZDAY.DBF")
        finally:
            term.kill()

    def session(self, term, cycle):
        browse = {"browse": lambda rows: rows[22] == h.COMMAND_LINE}
        term.start_program(self.scratch, "EDIT")
        if self.wait(term, browse) == "ended":
            return self.ended(term, "start-up")
        self.tally.add("sessions")
        before = h.split_records(self.scratch.read("QUIZDAY.DBF"))

        # Delete one live record in place, so that every packing has work.
        numbers = [i + 1 for i, r in enumerate(before) if r[:1] != b" "]
        if len(numbers) > LIVE_FLOOR:
            number = random.choice(numbers)
            term.keys("G")
            term.type(str(number))
            term.keys("Enter")
            self.wait(term, {"at": lambda rows: rows[2].rstrip().endswith(
                "Current Record: %7d" % number)})
            term.keys("D")
            self.wait(term, {"gone": lambda rows: "Record Deleted!" in rows[11]})
            term.keys("x")
            self.wait(term, {"ack": lambda rows: "Press Enter" in rows[12]})
            term.keys("Enter")
            self.wait(term, browse)
            self.deleted.add(pair_of(before[number - 1]))
            self.tally.add("deleted")

        # Search; every other session for a text found nowhere, so that the
        # search rests at its end instead of at a match.
        term.keys("S")
        self.wait(term, {"prompt": lambda rows: "Enter The String" in rows[4]})
        term.type("Question 1" if cycle % 2 == 0 else "no such text")
        term.keys("Enter")
        states = {
            "match": lambda rows: rows[10].startswith("Enter To Continue"),
            "finished": lambda rows: rows[11].startswith("Finished. . .Return !"),
        }
        state = self.wait(term, states)
        if state == "ended":
            return self.ended(term, "search")
        self.tally.add("searches held at a " + state)
        time.sleep(random.uniform(*SEARCH_HOLD))
        if state == "match":
            term.keys("Enter")  # on to the next match, or to the end
            state = self.wait(term, states)
            time.sleep(random.uniform(*SEARCH_HOLD))
        term.keys("q" if state == "match" else "Enter")
        if self.wait(term, browse) == "ended":
            return self.ended(term, "search")

        # Pack. The bulletins do not write the question file, so it stands as
        # it was read now until the packing replaces it.
        before = self.pack_before = h.split_records(
            self.scratch.read("QUIZDAY.DBF"))
        term.keys("Q")
        status = term.exit_status(timeout=10)
        after = h.split_records(self.scratch.read("QUIZDAY.DBF"))
        if status == 0:
            self.tally.add("packed")
            if after != live(before):
                self.tally.fault("packing lost or duplicated records")
        else:
            self.tally.add("packing refused with %d" % status)
            if status != 70:
                self.tally.fault("packing ended with %d:\n%s" % (
                    status, h.format_screen(term.screen())))
            if after != before:
                self.tally.fault("refused packing changed QUIZDAY.DBF")
        if self.scratch.exists("tempfile"):
            self.tally.fault("packing left tempfile (status %d)" % status)


class SequenceWatcher(threading.Thread):
    """Reads QUIZDAY.SEQ over and over while everything runs."""

    def __init__(self, scratch, stop):
        super().__init__(daemon=True)
        self.scratch = scratch
        self.stop = stop
        self.reads = 0
        self.bad = []

    def run(self):
        while not self.stop.is_set():
            data = self.scratch.read("QUIZDAY.SEQ")
            self.reads += 1
            if seq_lines(data) is None and len(self.bad) < 5:
                self.bad.append(data)
            time.sleep(0.001)


class ConcurrentRuns(h.TerminalTest):

    def test_bulletins_beside_search_and_packing(self):
        self.terminal()  # skips without tmux
        scratch = h.scratch_with(self, b"".join(initial_records()),
                                 h.seq(" 1 ", [p.decode() for p in PREFIXES]))
        stop_editor = threading.Event()
        stop_watcher = threading.Event()
        editor = Editor(scratch, stop_editor)
        watcher = SequenceWatcher(scratch, stop_watcher)
        editor.start()
        watcher.start()

        tally = Tally()
        words = ("SEQUENCE", "RANDOM")
        deadline = time.monotonic() + BULLETIN_SECONDS
        try:
            while time.monotonic() < deadline and editor.is_alive():
                self.one_bulletin(scratch, random.choice(words), tally)
                time.sleep(random.uniform(0, 0.03))
        finally:
            stop_editor.set()
            editor.join(timeout=60)
            stop_watcher.set()
            watcher.join(timeout=10)

        if editor.error is not None:
            raise editor.error
        final = h.split_records(scratch.read("QUIZDAY.DBF"))
        completed = sum(v for k, v in tally.counts.items()
                        if k.endswith(" completed"))
        refused = sum(v for k, v in tally.counts.items()
                      if k.endswith(" refused with 70"))
        runs = sum(tally.counts.values())
        print("\nbulletin runs: %d, completed %d, refused with 70 %d, "
              "other outcomes %d" % (runs, completed, refused,
                                     runs - completed - refused))
        for what, count in sorted(tally.counts.items()):
            print("  %-32s %d" % (what, count))
        print("editor:")
        for what, count in sorted(editor.tally.counts.items()):
            print("  %-32s %d" % (what, count))
        print("sequence file read %d times while running" % watcher.reads)

        self.assertEqual(tally.faults + editor.tally.faults, [])
        self.assertEqual(watcher.bad, [], "QUIZDAY.SEQ not six lines")
        others = {k: v for k, v in tally.counts.items()
                  if not k.endswith((" completed", " refused with 70"))}
        self.assertEqual(others, {})
        # The file holds the records of the first file in their order, less
        # those the editor deleted; records still there as deleted ones are
        # blanks or were deleted to begin with.
        originals = initial_records()
        self.assertEqual([pair_of(r) for r in live(final)],
                         [pair_of(r) for r in live(originals)
                          if pair_of(r) not in editor.deleted])
        self.assertTrue(all(r in originals or r == b" " * h.RECORD_SIZE
                            for r in final if r not in live(final)))
        # Both sides took turns: bulletins ran, and some met a search.
        self.assertTrue(any(k.endswith(" completed") for k in tally.counts))
        self.assertTrue(any(k.endswith(" refused with 70")
                            for k in tally.counts))

    def one_bulletin(self, scratch, word, tally):
        names = ("QUIZDAY.QUE", "QUIZDAY.ANS", "QUIZDAY.SEQ")
        old = {n: scratch.read(n) if scratch.exists(n) else None for n in names}
        dbf_before = h.split_records(scratch.read("QUIZDAY.DBF"))
        result = h.run_headless(scratch, word, timeout=20)
        dbf_after = h.split_records(scratch.read("QUIZDAY.DBF"))
        new = {n: scratch.read(n) if scratch.exists(n) else None for n in names}
        where = "%s run %d" % (word, sum(tally.counts.values()) + 1)

        if seq_lines(new["QUIZDAY.SEQ"]) is None:
            tally.fault("%s: QUIZDAY.SEQ %r" % (where, new["QUIZDAY.SEQ"]))
        if result.returncode == 70:
            tally.add(word + " refused with 70")
            if b"quizday: QUIZDAY.DBF: 70 Permission Denied" not in result.stderr:
                tally.fault("%s: stderr %r" % (where, result.stderr))
            if new != old:
                tally.fault("%s: refused run changed %s" % (
                    where, [n for n in names if new[n] != old[n]]))
            return
        if result.returncode != 0:
            tally.add("%s ended with %d" % (word, result.returncode))
            tally.fault("%s: status %d, stderr %r" % (
                where, result.returncode, result.stderr))
            return
        tally.add(word + " completed")

        que, ans = new["QUIZDAY.QUE"], new["QUIZDAY.ANS"]
        if word == "SEQUENCE":
            q_match, a_match = SEQUENCE_QUE.match(que), SEQUENCE_ANS.match(ans)
        else:
            q_match, a_match = RANDOM_QUE.match(que), RANDOM_ANS.match(ans)
        if not (q_match and a_match):
            tally.fault("%s: bulletins not whole: %r %r" % (where, que, ans))
            return
        number, count = int(q_match.group(1)), int(q_match.group(2))
        shown = (q_match.group(3), a_match.group(1))
        # The record as the file held it just before or just after the run.
        if not any(count == len(records) and 1 <= number <= count and
                   pair_of(records[number - 1]) == shown
                   for records in (dbf_before, dbf_after)):
            tally.fault("%s: record %d of %d shown as %r" % (
                where, number, count, shown))
        if word == "RANDOM":
            if new["QUIZDAY.SEQ"] != old["QUIZDAY.SEQ"]:
                tally.fault("%s: QUIZDAY.SEQ changed" % where)
            return
        # The sequence moves on by one from where the last run left it, or
        # starts again at 1 when the file has become shorter.
        lines = seq_lines(new["QUIZDAY.SEQ"])
        old_number = int(seq_lines(old["QUIZDAY.SEQ"])[0])
        if not (number == old_number or (number == 1 and old_number > count)):
            tally.fault("%s: used record %d after %d" % (where, number,
                                                         old_number))
        if lines != [b" %d " % (number + 1)] + list(PREFIXES):
            tally.fault("%s: QUIZDAY.SEQ written as %r" % (where, lines))


if __name__ == "__main__":
    h.main()
