"""The command words that need no screen, run as a shell or cron runs them:
--help, --version, EXPORT, IMPORT and CHECK, through pipes in scratch
directories."""

import os
import subprocess
import sys
import tempfile
import unittest

import harness

TITLE_LINE = "Quizday - V1.0 - Written By: Tolvane"
BINARY = None


def record(question, answer):
    def field(data):
        return data + b" " * (150 - len(data))
    return field(question) + field(answer)


class Scratch:
    """A fresh directory, removed afterwards."""

    def __init__(self, test_case, files=None):
        self._dir = tempfile.TemporaryDirectory(prefix="quizday-tools-")
        test_case.addCleanup(self._dir.cleanup)
        self.path = self._dir.name
        for name, data in (files or {}).items():
            with open(os.path.join(self.path, name), "wb") as f:
                f.write(data)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def names(self):
        return sorted(os.listdir(self.path))


def run(word, cwd, stdin=b""):
    return subprocess.run([BINARY, word], cwd=cwd, input=stdin,
                          capture_output=True, timeout=30,
                          env={**os.environ, "LC_ALL": "C.UTF-8"})


class HelpAndVersion(unittest.TestCase):

    def test_help_names_every_word_and_needs_no_files(self):
        # Does --help end with 0 in an empty directory, leave it empty, and
        # name the six words, the files and the exit statuses?
        scratch = Scratch(self)
        result = run("--help", scratch.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        text = result.stdout.decode()
        for word in ("SEQUENCE", "RANDOM", "EDIT", "EXPORT", "IMPORT",
                     "CHECK", "--version", "QUIZDAY.DBF", "QUIZDAY.SEQ",
                     "QUIZDAY.QUE", "QUIZDAY.ANS", "Exit status", "53", "70"):
            self.assertIn(word, text)
        self.assertEqual(scratch.names(), [])

    def test_version_names_the_version_and_the_licence(self):
        # Does --version, in any case, print "quizday 1.0" first, then the
        # copyright and licence lines, and end with 0 without QUIZDAY.SEQ?
        scratch = Scratch(self)
        for word in ("--version", "--VERSION"):
            result = run(word, scratch.path)
            self.assertEqual(result.returncode, 0)
            lines = result.stdout.decode().splitlines()
            self.assertEqual(lines[0], "quizday 1.0")
            self.assertTrue(lines[1].startswith("Copyright (C) "), lines)
            self.assertIn("MIT", lines[2])
        self.assertEqual(scratch.names(), [])


class ExportImportCheck(unittest.TestCase):

    RECORDS = (record(b"Capital of France, please?", b"Paris") +
               record(b" ", b"") +  # deleted
               record(b"Say \"cheese\" \x01", b"\x82clair") +
               record(b"Last?", b""))

    def test_export_piped_into_import_gives_the_same_records(self):
        # Does EXPORT | IMPORT into an empty directory give back the live
        # records byte for byte, and report the count?
        source = Scratch(self, {"QUIZDAY.DBF": self.RECORDS})
        exported = run("export", source.path)
        self.assertEqual(exported.returncode, 0, exported.stderr)
        self.assertEqual(source.names(), ["QUIZDAY.DBF"])
        self.assertTrue(exported.stdout.startswith(b"question,answer\r\n"))
        self.assertIn("Say \"\"cheese\"\" ☺".encode(), exported.stdout)

        target = Scratch(self)
        imported = run("IMPORT", target.path, exported.stdout)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.assertEqual(imported.stdout.splitlines()[-1],
                         b"3 rows read, 3 imported, 0 mapped, "
                         b"0 skipped as duplicates, 0 bad")
        self.assertEqual(target.read("QUIZDAY.DBF"),
                         self.RECORDS[:300] + self.RECORDS[600:])

    def test_rejected_import_names_the_lines_and_writes_nothing(self):
        scratch = Scratch(self)
        result = run("IMPORT", scratch.path,
                     b"question,answer\nok,1\n,empty\n\"a\tb\",c\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "quizday: line 3: the question is empty",
            "quizday: line 4: a tab inside the question",
            "quizday: nothing imported (--skip-bad imports the good rows)",
        ])
        self.assertTrue(result.stdout.endswith(
            b"3 rows read, 0 imported, 0 mapped, 0 skipped as duplicates, "
            b"2 bad\n"))
        self.assertEqual(scratch.names(), [])

    def test_export_without_a_question_file_ends_with_53(self):
        scratch = Scratch(self)
        result = run("EXPORT", scratch.path)
        self.assertEqual(result.returncode, 53)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"quizday: QUIZDAY.DBF: 53 File NOT Found "
                                        b"(run `quizday INIT` to make one)\n")
        self.assertEqual(scratch.names(), [])

    def test_check_status_follows_its_findings(self):
        # Does CHECK end with 0 on clean files, 0 on notes alone (1 with
        # --strict), changing neither file?
        seq = b" 1 \r\n\r\n\r\n\r\n\r\n\r\n"
        clean = record(b"One?", b"1") + record(b"Two?", b"2")
        scratch = Scratch(self, {"QUIZDAY.DBF": clean, "QUIZDAY.SEQ": seq})
        result = run("CHECK", scratch.path)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.endswith(b"Nothing to report\n"))

        scratch = Scratch(self, {"QUIZDAY.DBF": self.RECORDS,
                                 "QUIZDAY.SEQ": seq})
        result = run("CHECK", scratch.path)
        self.assertEqual(result.returncode, 0)
        self.assertIn("note: Deleted, shown and chosen as empty until packing "
                      "removes them: record 2",
                      result.stdout.decode().splitlines())
        strict = subprocess.run([BINARY, "CHECK", "--strict"], cwd=scratch.path,
                                capture_output=True, timeout=30)
        self.assertEqual(strict.returncode, 1)
        self.assertEqual(scratch.read("QUIZDAY.DBF"), self.RECORDS)
        self.assertEqual(scratch.read("QUIZDAY.SEQ"), seq)

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s /path/to/quizday" % sys.argv[0])
    BINARY = os.path.abspath(sys.argv[1])
    harness.run_tests()
