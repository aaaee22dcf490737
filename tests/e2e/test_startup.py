"""Start-up of the built program: usage texts, start-up failures, exit
statuses, in a terminal and headless."""

import re
import subprocess
import unittest

import harness as h

USAGE_ROWS = {
    2: "No Command Line Parameter Entered: (Or INVALID Command)!",
    4: "Proper Syntax - QUIZDAY RANDOM  *OR*",
    6: "                QUIZDAY SEQUENCE",
}
USAGE_ROW_5 = {
    "A": "                QUIZDAY EDIT    *OR*",
    "B": "                QUIZDAY EDIT *OR*",
}
FIVE_RECORDS = h.dbf([("Question %d?" % n, "Answer %d" % n)
                      for n in range(1, 6)])


def usage_lines(text):
    rows = {**USAGE_ROWS, 5: USAGE_ROW_5[text]}
    return "".join(rows.get(n, "") + "\n" for n in range(1, 7))


class StartupInTerminal(h.TerminalTest):

    def test_usage_texts(self):
        # Does each usage text stand row by row on the screen after the run,
        # with the shell's output below it and exit status 2?
        for words, text in (("", "A"), (" bogus", "B")):
            with self.subTest(text=text):
                scratch = h.scratch_with(self, FIVE_RECORDS, h.seq())
                term = self.terminal()
                term.start("%s%s; echo \"PROMPT $?\"" % (
                    h.quote(h.binary()), words), scratch.path)
                rows = term.wait_for("PROMPT")
                expected = {**USAGE_ROWS, 5: USAGE_ROW_5[text]}
                for number, line in expected.items():
                    self.assertEqual(rows[number - 1], line.ljust(80),
                                     "row %d\n%s" % (number,
                                                     h.format_screen(rows)))
                prompt_row = next(i for i, row in enumerate(rows, 1)
                                  if row.startswith("PROMPT"))
                self.assertGreater(prompt_row, 6)
                self.assertEqual(rows[prompt_row - 1].rstrip(), "PROMPT 2")

    def test_missing_sequence_file(self):
        # Does a run without QUIZDAY.SEQ show "53 File NOT Found" from row 10,
        # column 2, and end with status 53?
        scratch = h.scratch_with(self, FIVE_RECORDS)
        term = self.terminal()
        term.start_program(scratch, "EDIT")
        self.assertEqual(term.exit_status(), 53)
        term.wait_for_row(10, " 53 File NOT Found")


class StartupHeadless(unittest.TestCase):

    def test_exit_statuses(self):
        # Does each way out of start-up give its exit status, its screen lines
        # on stdout and, for the error trap, its message on stderr?
        short_seq = b" 1 \r\n\r\n\r\n"
        cases = [
            # words, sequence file, status, stdout, stderr
            ((), h.seq(), 2, usage_lines("A"),
             "quizday: no command word (see quizday --help)\n"),
            (("bogus",), h.seq(), 2, usage_lines("B"),
             "quizday: unknown command word 'bogus' (see quizday --help)\n"),
            (("EDIT",), None, 53, "\n" * 9 + " 53 File NOT Found\n",
             "quizday: QUIZDAY.SEQ: 53 File NOT Found "
             "(run `quizday INIT` to make one)\n"),
            (("RANDOM",), short_seq, 62,
             "\n" * 9 + " 62 Input Past End Of File\n",
             "quizday: QUIZDAY.SEQ: 62 Input Past End Of File (it needs six "
             "lines, each ending with CR LF: the next record number and five "
             "prefix lines)\n"),
            # What printf, nano and vim write: lone line feeds.
            (("SEQUENCE",), b"1\n\n\n\n\n\n", 62,
             "\n" * 9 + " 62 Input Past End Of File\n",
             "quizday: QUIZDAY.SEQ: 62 Input Past End Of File (its lines end "
             "with byte 10 alone; QUIZDAY.SEQ needs CR LF line ends: mend it "
             "with `sed -i 's/\\r*$/\\r/' QUIZDAY.SEQ`)\n"),
        ]
        for words, seq_data, status, stdout, stderr in cases:
            with self.subTest(words=words, status=status):
                scratch = h.scratch_with(self, FIVE_RECORDS, seq_data)
                result = h.run_headless(scratch, *words)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout.decode(), stdout)
                self.assertEqual(result.stderr.decode(), stderr)

    def test_the_advised_mend_of_lone_line_feeds_works(self):
        # Does the command that standard error gives for a QUIZDAY.SEQ of
        # lone line feeds make it one that SEQUENCE reads?
        scratch = h.scratch_with(self, FIVE_RECORDS, b"2\n@X0E\n\n\n\n\n")
        result = h.run_headless(scratch, "SEQUENCE")
        self.assertEqual(result.returncode, 62)
        mend = re.search(r"`(sed [^`]*)`", result.stderr.decode())[1]
        subprocess.run(mend, shell=True, cwd=scratch.path, check=True)
        self.assertEqual(scratch.read("QUIZDAY.SEQ"),
                         b"2\r\n@X0E\r\n\r\n\r\n\r\n\r\n")
        result = h.run_headless(scratch, "SEQUENCE")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(scratch.read("QUIZDAY.QUE").startswith(b"@X00@X0E"))

    def test_sequence_run_succeeds(self):
        # Does a headless bulletin run end with status 0 and nothing on stderr?
        scratch = h.scratch_with(self, FIVE_RECORDS, h.seq())
        result = h.run_headless(scratch, "SEQUENCE")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        self.assertIn(b"Thanks For The Support!", result.stdout)

    def test_closed_standard_descriptors(self):
        # Closed by the caller's own exec, as daemons and careless cron
        # wrappers do: the first file opened must not take their number (a
        # note for stderr written into QUIZDAY.DBF), and a run that did its
        # work must not end as a failure because nobody reads its output.
        cases = [
            ("SHUFFLE", "<&- >&- 2>&-"),
            ("SHUFFLE", "2>&-"),
            ("SEQUENCE", ">&-"),
            ("SEQUENCE", "<&- >&-"),
            ("RANDOM", "<&-"),
        ]
        for word, closing in cases:
            with self.subTest(word=word, closing=closing):
                scratch = h.scratch_with(self, FIVE_RECORDS, h.seq())
                result = subprocess.run(
                    ["sh", "-c", 'exec "$0" "$1" ' + closing, h.binary(), word],
                    cwd=scratch.path, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=10)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(scratch.read("QUIZDAY.DBF"), FIVE_RECORDS)
                self.assertTrue(scratch.exists("QUIZDAY.QUE"))
                if word == "SEQUENCE":
                    self.assertEqual(scratch.read("QUIZDAY.SEQ"), h.seq(" 2 "))

    def test_edit_needs_a_terminal(self):
        # Does EDIT without a terminal end at once, non-zero, saying why on
        # stderr, and leave the question file alone?
        scratch = h.scratch_with(self, FIVE_RECORDS, h.seq())
        try:
            result = h.run_headless(scratch, "EDIT", timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("EDIT without a terminal waited for a keyboard")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b"quizday: "), result.stderr)
        self.assertEqual(scratch.read("QUIZDAY.DBF"), FIVE_RECORDS)


if __name__ == "__main__":
    h.main()
