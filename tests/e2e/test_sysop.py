"""A new sysop's path, run as a shell or cron runs it: INIT in an empty
folder, the first bulletins, --quiet for cron, help in any folder and write
errors on standard output."""

import grp
import os
import shutil
import subprocess
import unittest

import harness as h

NEW_SEQ = b"1\r\n\r\n\r\n\r\n\r\n\r\n"


def run(scratch, *words, stdin=b"", stdout=subprocess.PIPE):
    env = dict(os.environ, **h.UTF8_ENV)
    env.pop("TERM", None)
    return subprocess.run([h.binary()] + list(words), cwd=scratch.path,
                          env=env, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=20)


class Init(unittest.TestCase):

    def test_a_new_board_from_an_empty_folder(self):
        # Does INIT in an empty folder make QUIZDAY.SEQ and an empty
        # QUIZDAY.DBF, say so and end with 0, so that an IMPORT and a
        # SEQUENCE then work?
        scratch = h.scratch_with(self)
        result = run(scratch, "INIT")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        out = result.stdout.decode()
        self.assertIn("Made QUIZDAY.SEQ", out)
        self.assertIn("Made QUIZDAY.DBF", out)
        self.assertEqual(scratch.names(), ["QUIZDAY.DBF", "QUIZDAY.SEQ"])
        self.assertEqual(scratch.read("QUIZDAY.SEQ"), NEW_SEQ)
        self.assertEqual(scratch.read("QUIZDAY.DBF"), b"")

        imported = run(scratch, "IMPORT", stdin=b"What is 2 + 2?,Four\n")
        self.assertEqual(imported.returncode, 0, imported.stderr)
        sequence = run(scratch, "SEQUENCE")
        self.assertEqual(sequence.returncode, 0, sequence.stderr)
        self.assertIn(b"What is 2 + 2?", scratch.read("QUIZDAY.QUE"))
        self.assertEqual(scratch.read("QUIZDAY.SEQ")[:5], b" 2 \r\n")

    def test_existing_files_are_left_as_they_are(self):
        # Does INIT leave a QUIZDAY.SEQ, a QUIZDAY.DBF and a dangling link of
        # either name byte for byte (and the link's target unmade), say what
        # it left and end with 0?
        seq, dbf = b" 7 \r\n@X1F\r\n\r\n\r\n\r\n\r\n", h.record("Q?", "A")
        for dangling in (False, True):
            with self.subTest(dangling_link=dangling):
                scratch = h.scratch_with(self, dbf, None if dangling else seq)
                if dangling:
                    os.symlink("elsewhere", os.path.join(scratch.path,
                                                         "QUIZDAY.SEQ"))
                result = run(scratch, "init")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"Left QUIZDAY.SEQ", result.stdout)
                self.assertIn(b"Left QUIZDAY.DBF", result.stdout)
                self.assertEqual(scratch.read("QUIZDAY.DBF"), dbf)
                if dangling:
                    self.assertFalse(scratch.exists("elsewhere"))
                else:
                    self.assertEqual(scratch.read("QUIZDAY.SEQ"), seq)

    def test_a_file_it_cannot_make_gives_status_1(self):
        # In a folder that is gone (as root, a read-only folder would still
        # take the files), does INIT name each file it could not make on
        # standard error and end with 1?
        scratch = h.scratch_with(self)
        os.mkdir(os.path.join(scratch.path, "board"))
        result = subprocess.run(
            ["sh", "-c", 'cd board && rmdir ../board && exec "$0" INIT',
             h.binary()], cwd=scratch.path, capture_output=True, timeout=20)
        self.assertEqual(result.returncode, 1, result.stderr)
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2, errors)
        self.assertTrue(errors[0].startswith("quizday: QUIZDAY.SEQ: "), errors)
        self.assertTrue(errors[1].startswith("quizday: QUIZDAY.DBF: "), errors)


class Quiet(unittest.TestCase):

    def test_quiet_runs_print_nothing_on_success(self):
        # Do --quiet SEQUENCE, RANDOM, IMPORT and INIT do their work with
        # nothing on standard output or standard error?
        questions = [("Q%d?" % n, "A%d" % n) for n in range(1, 4)]
        # SHUFFLE's first run on a board: no QUIZDAY.RND yet is normal.
        cases = [("SEQUENCE", b""), ("RANDOM", b""), ("SHUFFLE", b""),
                 ("IMPORT", b"New?,Yes\n"), ("INIT", b"")]
        for word, stdin in cases:
            with self.subTest(word):
                scratch = h.scratch_with(self, h.dbf(questions), h.seq())
                result = run(scratch, "--quiet", word, stdin=stdin)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((result.stdout, result.stderr), (b"", b""))
                if word in ("SEQUENCE", "RANDOM", "SHUFFLE"):
                    self.assertTrue(scratch.exists("QUIZDAY.QUE"))
                if word == "IMPORT":
                    self.assertEqual(len(scratch.read("QUIZDAY.DBF")), 1200)

    def test_a_damaged_round_file_is_told_even_when_quiet(self):
        scratch = h.scratch_with(self, h.dbf([("Q?", "A")]), h.seq())
        scratch.write("QUIZDAY.RND", b"QUIZDAY ROUND 2\nbroken")
        result = run(scratch, "--quiet", "SHUFFLE")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"QUIZDAY.RND is damaged", result.stderr)

    def test_mistyped_words_and_stray_arguments(self):
        # The usage text on standard output, status 2, and on standard error
        # what was wrong and where help is, quiet or not.
        cases = [
            (("SEQUNECE",), "unknown command word 'SEQUNECE'"),
            (("SEQUENCE", "now"), "SEQUENCE: unexpected 'now'"),
            (("shuffle", "--fast"), "SHUFFLE: unexpected '--fast'"),
            ((), "no command word"),
        ]
        scratch = h.scratch_with(self, h.dbf([("Q?", "A")]), h.seq())
        for words, told in cases:
            for quiet in ((), ("--quiet",)):
                with self.subTest(words=words, quiet=quiet):
                    result = run(scratch, *quiet, *words)
                    self.assertEqual(result.returncode, 2)
                    if quiet:
                        self.assertEqual(result.stdout, b"")
                    else:
                        self.assertIn(b"Proper Syntax - QUIZDAY RANDOM",
                                      result.stdout)
                    self.assertEqual(result.stderr.decode(), "quizday: %s (see "
                                     "quizday --help)\n" % told)
        self.assertFalse(scratch.exists("QUIZDAY.QUE"))

    def test_a_quiet_unknown_word_is_told_on_standard_error(self):
        # With the usage text gone nowhere, does a mistyped word in a quiet
        # cron line still end with 2 and say so on standard error?
        scratch = h.scratch_with(self, h.dbf([("Q?", "A")]), h.seq())
        result = run(scratch, "--quiet", "SEQUNECE")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"quizday: unknown command word "
                         b"'SEQUNECE' (see quizday --help)\n")

    def test_a_bad_line_1_is_named_with_its_mend(self):
        # Does SEQUENCE with line 1 reading -3 end with 63, naming
        # QUIZDAY.SEQ and the numbers that would do?
        scratch = h.scratch_with(self, h.dbf([("Q1?", "A"), ("Q2?", "B")]),
                                 h.seq("-3"))
        result = run(scratch, "--quiet", "SEQUENCE")
        self.assertEqual(result.returncode, 63)
        self.assertEqual(result.stderr, b"quizday: QUIZDAY.SEQ: 63 Bad Record "
                         b"Number (line 1 reads -3; put the number of the next "
                         b"record there, from 1 to 2)\n")

    def test_quiet_errors_still_go_to_standard_error(self):
        # Does a --quiet run that fails keep standard output empty but tell
        # standard error, with the error's status?
        scratch = h.scratch_with(self, h.dbf([("Q?", "A")]))
        result = run(scratch, "--quiet", "SEQUENCE")
        self.assertEqual(result.returncode, 53)
        self.assertEqual(result.stdout, b"")
        self.assertTrue(result.stderr.startswith(
            b"quizday: QUIZDAY.SEQ: 53 File NOT Found"), result.stderr)


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "examples")


class Check(unittest.TestCase):

    def check(self, scratch, *options):
        result = run(scratch, "CHECK", *options)
        return result.returncode, result.stdout.decode().splitlines()

    def test_the_shipped_sample_passes(self):
        # Does CHECK on the sample files end with 0 and report no error?
        scratch = h.scratch_with(self)
        for name in ("QUIZDAY.DBF", "QUIZDAY.SEQ"):
            with open(os.path.join(EXAMPLES, name), "rb") as f:
                scratch.write(name, f.read())
        status, lines = self.check(scratch)
        self.assertEqual(status, 0, lines)
        self.assertFalse([l for l in lines if l.startswith("error: ")], lines)
        self.assertTrue(lines[-1].startswith("0 errors"), lines)

    def test_notes_fail_only_with_strict_and_errors_always(self):
        # Do duplicates (a note) give 0, and 1 with --strict; does a
        # QUIZDAY.SEQ of lone line feeds (an error) give 1 and say why?
        dbf = h.dbf([("Capital of France?", "Paris"),
                     ("capital of FRANCE", "Paris")])
        scratch = h.scratch_with(self, dbf, h.seq())
        status, lines = self.check(scratch)
        self.assertEqual(status, 0, lines)
        self.assertIn("note: The same question (ignoring case, blanks and "
                      "punctuation): records 1, 2", lines)
        self.assertEqual(self.check(scratch, "--strict")[0], 1)

        scratch.write("QUIZDAY.SEQ", b"1\n\n\n\n\n\n")
        status, lines = self.check(scratch)
        self.assertEqual(status, 1, lines)
        self.assertTrue(any(l.startswith("error: QUIZDAY.SEQ: ") and
                            "its lines end with byte 10 alone; QUIZDAY.SEQ "
                            "needs CR LF line ends" in l for l in lines), lines)

    def test_a_quiet_check_tells_what_fails_it(self):
        # For cron: nothing when all is well, the errors (and the notes with
        # --strict) on standard error when not, with status 1.
        dbf = h.dbf([("Capital of France?", "Paris"),
                     ("capital of FRANCE", "Paris")])
        scratch = h.scratch_with(self, dbf, h.seq())
        result = run(scratch, "--quiet", "CHECK")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"", b""))
        result = run(scratch, "--quiet", "CHECK", "--strict")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"quizday: note: The same question "
                         b"(ignoring case, blanks and punctuation): records 1, 2\n")
        scratch.write("QUIZDAY.SEQ", b"1\n\n\n\n\n\n")
        result = run(scratch, "--quiet", "CHECK")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertTrue(result.stderr.startswith(
            b"quizday: error: QUIZDAY.SEQ: fewer than six lines"), result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1)

    def test_the_weekly_check_cron_line_mails_the_report_as_printed(self):
        # The line of docs/import-export.md, run by dash as cron runs it: the
        # mail must hold CHECK's report byte for byte (echo would turn the
        # "\r" of the advised sed command into a carriage return).
        docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                            "..", "docs", "import-export.md")
        with open(docs) as text:
            line = next(l for l in text if l.startswith("0 6 * * 1 "))
        command = line.split(None, 5)[5].strip().replace("\\%", "%")
        scratch = h.scratch_with(self, h.dbf([("Q?", "A")]), b"1\n\n\n\n\n\n")
        command = command.replace("cd /bbs/quizday", "cd " + scratch.path)
        command = command.replace("/usr/bin/quizday", h.binary())
        mailed = subprocess.run(["dash", "-c", command], capture_output=True,
                                timeout=20)
        self.assertEqual(mailed.stdout, run(scratch, "CHECK").stdout)
        self.assertIn(b"\\r", mailed.stdout)

    def test_more_records_than_the_numbers_reach(self):
        # On a sparse file of 16,777,217 zero records, does CHECK end with 1
        # and name the limit, quickly and in little memory?
        scratch = h.scratch_with(self, b"", h.seq())
        with open(os.path.join(scratch.path, "QUIZDAY.DBF"), "wb") as f:
            f.truncate((2 ** 24 + 1) * h.RECORD_SIZE)
        status, lines = self.check(scratch)
        self.assertEqual(status, 1, lines)
        self.assertIn("QUIZDAY.DBF: 16777217 records, none deleted", lines)
        self.assertIn("error: QUIZDAY.DBF: more records than the record "
                      "numbers reach (16,777,216): those past it cannot be "
                      "shown, searched or gone to, and Add is refused", lines)
        self.assertIn("note: The same question (ignoring case, blanks and "
                      "punctuation): records 1-16777217", lines)


class SecondSysop(unittest.TestCase):
    """The board's folder is its group's (mode 2775); the first sysop (root
    here) made its files under umask 022, and the nightly run is a second
    sysop's: every run meets a file it may not write."""

    def setUp(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("a second user needs root and setpriv")
        self.scratch = h.scratch_with(self, h.dbf([("Q?", "A")]), h.seq())
        for name in ("QUIZDAY.QUE", "QUIZDAY.ANS"):
            self.scratch.write(name, b"old\r\n")
        group = grp.getgrnam("users").gr_gid
        os.chmod(os.path.dirname(self.scratch.path), 0o755)
        os.chown(self.scratch.path, 0, group)
        os.chmod(self.scratch.path, 0o2775)
        for name in self.scratch.names():
            path = os.path.join(self.scratch.path, name)
            os.chown(path, 0, group)
            os.chmod(path, 0o644)
        self.as_second = ["setpriv", "--reuid=65534", "--regid=%d" % group,
                          "--groups=%d" % group]

    def run_as_second(self, *words):
        return subprocess.run(self.as_second + [h.binary()] + list(words),
                              cwd=self.scratch.path, capture_output=True,
                              timeout=20)

    def test_a_refusal_says_whose_file_and_the_mend(self):
        result = self.run_as_second("--quiet", "SEQUENCE")
        self.assertEqual(result.returncode, 75, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         "quizday: QUIZDAY.QUE: 75 Path/File Access Error (it "
                         "belongs to root (group users, mode 0644), and this "
                         "run's user, nobody, may not write it; let the board's group write it with "
                         "`chmod g+w QUIZDAY.QUE`, and give the sysops umask 002 "
                         "so that the files they make stay so)\n")
        self.assertEqual(self.scratch.read("QUIZDAY.QUE"), b"old\r\n")

    def test_check_as_the_nightly_user_reports_each_file(self):
        result = self.run_as_second("CHECK")
        self.assertEqual(result.returncode, 1, result.stdout)
        errors = [l for l in result.stdout.decode().splitlines()
                  if l.startswith("error: ")]
        self.assertEqual([e.split(":")[1].strip() for e in errors],
                         ["QUIZDAY.SEQ", "QUIZDAY.QUE", "QUIZDAY.ANS"])
        self.assertTrue(all("chmod g+w" in e and "ends with 75" in e
                            for e in errors), errors)
        # Mended as told, the check and the run pass.
        for name in ("QUIZDAY.SEQ", "QUIZDAY.QUE", "QUIZDAY.ANS"):
            os.chmod(os.path.join(self.scratch.path, name), 0o664)
        self.assertEqual(self.run_as_second("CHECK").returncode, 0)
        result = self.run_as_second("--quiet", "SEQUENCE")
        self.assertEqual(result.returncode, 0, result.stderr)


class HelpAndWriteErrors(unittest.TestCase):

    def test_help_in_any_folder_leads_with_init(self):
        # Do -h and --help show the help in a folder without QUIZDAY.SEQ,
        # with INIT as the first step of a new board and --quiet told?
        scratch = h.scratch_with(self)
        for word in ("-h", "--help", "-H"):
            with self.subTest(word):
                result = run(scratch, word)
                self.assertEqual(result.returncode, 0, result.stderr)
                text = result.stdout.decode()
                self.assertTrue(text.startswith("Usage: quizday [--quiet] WORD"))
                self.assertLess(text.index("INIT"), text.index("SEQUENCE"))
                self.assertIn("--quiet", text)
        self.assertEqual(scratch.names(), [])

    def test_help_says_each_thing_once_and_names_every_bulletin_word(self):
        text = run(h.scratch_with(self), "--help").stdout.decode()
        lines = [l for l in text.splitlines() if l.strip()]
        self.assertEqual(len(lines), len(set(lines)),
                         [l for l in lines if lines.count(l) > 1])
        flat = " ".join(text.split())
        for listing in ("SEQUENCE, RANDOM", "SEQUENCE and RANDOM",
                        "RANDOM and EDIT", "SEQUENCE or RANDOM"):
            for at in range(len(flat)):
                at = flat.find(listing, at)
                if at < 0:
                    break
                self.assertIn("SHUFFLE", flat[at:at + len(listing) + 25],
                              flat[at - 40:at + 60])

    def test_a_write_error_on_standard_output_fails_the_run(self):
        # With standard output on /dev/full (a full disk), do --help,
        # --version, EXPORT and a SEQUENCE run end with 61 and say so?
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for words in (("--help",), ("--version",), ("EXPORT",),
                      ("SEQUENCE",)):
            with self.subTest(words):
                scratch = h.scratch_with(self, h.dbf([("Q?", "A")]), h.seq())
                with open("/dev/full", "wb") as full:
                    result = run(scratch, *words, stdout=full)
                self.assertEqual(result.returncode, 61, result.stderr)
                self.assertIn(b"quizday: standard output: 61 Disk Full",
                              result.stderr)


if __name__ == "__main__":
    h.main()
