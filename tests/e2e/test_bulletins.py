"""The bulletin runs of the built program: the files they write, byte for
byte, and the closing summary in a real terminal."""

import os
import re
import shutil
import subprocess
import time
import unittest

import harness as h

QUESTIONS = [("What is %d + %d?" % (n, n), "It is %d" % (2 * n))
             for n in range(1, 6)]
PREFIXES = ("@X1F", "@X0E ", "@X1B", "@X0A ", "@X07")


def month_days():
    """Today's MM-DD, and tomorrow's as well when the run may cross
    midnight."""
    now = time.localtime()
    later = time.localtime(time.time() + 60)
    return {time.strftime("%m-%d", now), time.strftime("%m-%d", later)}


def sequential_layout(number, count, day):
    """The two bulletins a SEQUENCE run writes for record `number`."""
    question, answer = QUESTIONS[number - 1]
    que = ("@X00" + PREFIXES[0] + "Quizday Question For " + day +
           "         ( %d / %d )\r\n" % (number, count) + "\r\n" +
           PREFIXES[1] + question + "\r\n")
    ans = (PREFIXES[2] + "Quizday Answer: \r\n" + "\r\n" + PREFIXES[3] +
           answer + "@XFF\r\n" + "\r\n" + h.TITLE_LINE + "\r\n")
    return que.encode(), ans.encode()


class BulletinsHeadless(unittest.TestCase):

    def test_sequence_bulletin_files(self):
        # Does a SEQUENCE run write both bulletins and the next sequence
        # number byte for byte, leaving the question file alone?
        dbf = h.dbf(QUESTIONS)
        scratch = h.scratch_with(self, dbf, h.seq(" 3 ", PREFIXES))
        days = month_days()
        result = h.run_headless(scratch, "SEQUENCE")
        self.assertEqual(result.returncode, 0, result.stderr)
        bulletins = {sequential_layout(3, 5, day) for day in days}
        self.assertIn((scratch.read("QUIZDAY.QUE"),
                       scratch.read("QUIZDAY.ANS")), bulletins)
        self.assertEqual(scratch.read("QUIZDAY.SEQ"), h.seq(" 4 ", PREFIXES))
        self.assertEqual(scratch.read("QUIZDAY.DBF"), dbf)
        self.assertEqual(scratch.names(), ["QUIZDAY.ANS", "QUIZDAY.DAY",
                                           "QUIZDAY.DBF", "QUIZDAY.QUE",
                                           "QUIZDAY.SEQ"])
        # The day file holds the record the bulletins show, as stored.
        day = scratch.read("QUIZDAY.DAY")
        self.assertEqual(len(day), 644)
        self.assertEqual(day[:16], b"QUIZDAY DAY 1\n\0\0")
        self.assertEqual(day[26:326], h.split_records(dbf)[2])
        self.assertEqual(day[326:636], b" " * 310)  # nothing shown before

    def test_the_day_file_keeps_the_question_shown_before(self):
        dbf = h.dbf(QUESTIONS)
        scratch = h.scratch_with(self, dbf, h.seq(" 1 ", PREFIXES))
        records = h.split_records(dbf)
        for faked_day, shown in (("2026-12-20", 0), ("2026-12-21", 1),
                                 ("2026-12-21", 2)):
            result = subprocess.run(
                ["faketime", faked_day + " 08:00:00", h.binary(), "--quiet",
                 "SEQUENCE"], cwd=scratch.path, capture_output=True, timeout=20)
            if result.returncode == 127 or b"faketime" in result.stderr[:40]:
                self.skipTest("faketime is not installed")
            self.assertEqual(result.returncode, 0, result.stderr)
            day = scratch.read("QUIZDAY.DAY")
            self.assertEqual(day[16:26], faked_day.encode())
            self.assertEqual(day[26:326], records[shown])
        # A second run on one day keeps the day before as the one before.
        self.assertEqual(day[326:336], b"2026-12-20")
        self.assertEqual(day[336:636], records[0])

    def test_random_bulletin_files(self):
        # Does a RANDOM run write the plain bulletins for one record, the same
        # record in both, and leave the sequence file byte for byte alone?
        dbf = h.dbf(QUESTIONS)
        seq = h.seq(" 3 ", PREFIXES)
        scratch = h.scratch_with(self, dbf, seq)
        days = month_days()
        result = h.run_headless(scratch, "RANDOM")
        self.assertEqual(result.returncode, 0, result.stderr)
        que = scratch.read("QUIZDAY.QUE").decode()
        match = re.fullmatch(
            r"Quizday Question For (\d\d-\d\d)  Question :  (\d+)  Of  5 "
            r"\r\n\r\n(.*)\r\n", que, re.S)
        self.assertIsNotNone(match, repr(que))
        self.assertIn(match.group(1), days)
        number = int(match.group(2))
        self.assertIn(number, range(1, 6))
        question, answer = QUESTIONS[number - 1]
        self.assertEqual(match.group(3), question)
        self.assertEqual(scratch.read("QUIZDAY.ANS"), (
            "Quizday Answer: \r\n\r\n" + answer + "\r\n\r\n" + h.TITLE_LINE +
            "\r\n").encode())
        self.assertEqual(scratch.read("QUIZDAY.SEQ"), seq)
        self.assertEqual(scratch.read("QUIZDAY.DBF"), dbf)

    def test_random_reaches_every_record(self):
        # Can RANDOM draw each record, the last one included, and record 1
        # when the file holds only one?
        for count in (1, 2):
            with self.subTest(records=count):
                scratch = h.scratch_with(self, h.dbf(QUESTIONS[:count]),
                                         h.seq())
                seen = set()
                deadline = time.monotonic() + 5
                while len(seen) < count and time.monotonic() < deadline:
                    result = h.run_headless(scratch, "RANDOM")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    que = scratch.read("QUIZDAY.QUE").decode()
                    seen.add(int(re.search(r"Question :  (\d+) ", que)[1]))
                self.assertEqual(seen, set(range(1, count + 1)))

    def test_random_at_one_time_of_day_spreads_over_the_file(self):
        # Do RANDOM runs with the clock frozen at one time of day (a cron
        # job's 00:05:00, every day) pick records spread over the file rather
        # than the few that the clock reading gives?
        faketime = shutil.which("faketime")
        if faketime is None:
            self.skipTest("faketime is not installed")
        questions = [("Question %d?" % n, "Answer %d" % n)
                     for n in range(1, 2943)]
        scratch = h.scratch_with(self, h.dbf(questions), h.seq())
        env = dict(os.environ, **h.UTF8_ENV)
        seen = []
        for _ in range(30):
            result = subprocess.run(
                [faketime, "-f", "2026-12-24 00:05:00 x0", h.binary(),
                 "RANDOM"], cwd=scratch.path, env=env,
                stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
            self.assertEqual(result.returncode, 0, result.stderr)
            que = scratch.read("QUIZDAY.QUE").decode()
            seen.append(int(re.search(r"Question :  (\d+) ", que)[1]))
        # 30 independent draws of 2,942 repeat a record about once in seven
        # tries; 25 distinct is far below what chance gives.
        self.assertGreaterEqual(len(set(seen)), 25, seen)

    def test_without_a_record(self):
        # Do RANDOM and SEQUENCE on a file without one complete record say
        # so, end with status 1, write no bulletin and leave QUIZDAY.SEQ?
        for word in ("RANDOM", "SEQUENCE"):
            for dbf in (b"", b"x" * 299):
                with self.subTest(word=word, length=len(dbf)):
                    scratch = h.scratch_with(self, dbf, h.seq(" 1 ", PREFIXES))
                    result = h.run_headless(scratch, word)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, b"quizday: QUIZDAY.DBF Holds "
                                     b"No Complete Question - No Bulletin "
                                     b"Written!\n")
                    self.assertEqual(scratch.names(),
                                     ["QUIZDAY.DBF", "QUIZDAY.SEQ"])
                    self.assertEqual(scratch.read("QUIZDAY.SEQ"),
                                     h.seq(" 1 ", PREFIXES))


class BulletinsInTerminal(h.TerminalTest):

    def test_sequence_summary_on_screen(self):
        # Does a SEQUENCE run in a terminal show the closing summary, row by
        # row, during its one-second pause, and then end with status 0?
        scratch = h.scratch_with(self, h.dbf(QUESTIONS),
                                 h.seq(" 5 ", PREFIXES))
        term = self.terminal()
        term.start_program(scratch, "SEQUENCE")
        expected = {
            2: "Output Sent To File(s) QUIZDAY.QUE & QUIZDAY.ANS",
            4: "Current Sequence #:  5",
            6: "Total Minutes Used       :   0.00",
            9: "Thanks For The Support!",
            11: "Press A Key Or Wait . . .",
            13: h.TITLE_LINE,
        }
        rows = term.wait_for(
            lambda rows: rows[10].startswith("Press A Key"), interval=0.02,
            what="the closing summary")
        for number in range(1, 15):
            self.assertEqual(rows[number - 1],
                             expected.get(number, "").ljust(80),
                             "row %d\n%s" % (number, h.format_screen(rows)))
        self.assertEqual(term.exit_status(), 0)
        self.assertEqual(scratch.read("QUIZDAY.SEQ"), h.seq(" 6 ", PREFIXES))


if __name__ == "__main__":
    h.main()
