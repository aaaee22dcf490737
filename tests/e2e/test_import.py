"""IMPORT as a sysop runs it: options after the word, the fixtures of each
public shape through a pipe, the report, and a kill at every file-changing
system call, after which QUIZDAY.DBF must be the old file or the old file
with every new question, and a second IMPORT must add them once."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import fault_support as f

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "..", "fixtures", "import")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as data:
        return data.read()


class Import(unittest.TestCase):

    def setUp(self):
        self.folder = f.Folder(tempfile.mkdtemp(prefix="quizday-import-"))
        self.addCleanup(shutil.rmtree, self.folder.path)

    def run_words(self, *words, stdin=b""):
        return subprocess.run([f.binary()] + list(words), cwd=self.folder.path,
                              input=stdin, capture_output=True, timeout=60,
                              env=f.ENV)

    def test_a_failed_import_keeps_a_file_put_in_place_meanwhile(self):
        # The run made an empty QUIZDAY.DBF; while it reads its input the
        # sysop renames a real question file into place. The failed run
        # removes only the empty file it made, never what stands there now.
        real = f.dbf(3)
        run = subprocess.Popen([f.binary(), "IMPORT"], cwd=self.folder.path,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=f.ENV)
        self.addCleanup(run.kill)
        run.stdin.write(b"question,answer\n")
        run.stdin.flush()
        made = self.folder.file("QUIZDAY.DBF")
        for _ in range(200):
            if os.path.exists(made):
                break
            time.sleep(0.01)
        self.folder.write("QUIZDAY.DBF.new", real)
        os.rename(self.folder.file("QUIZDAY.DBF.new"), made)
        _, stderr = run.communicate(b'"unclosed\n', timeout=20)
        self.assertEqual(run.returncode, 1, stderr)
        self.assertEqual(self.folder.read("QUIZDAY.DBF"), real)

        # Alone, the failed run leaves no file it made.
        os.unlink(made)
        result = self.run_words("IMPORT", stdin=b'question,answer\n"unclosed\n')
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertFalse(os.path.exists(made))

    def test_what_a_trivia_service_hands_out_is_told_item_by_item(self):
        # One-line JSON, as trivia services give it: each bad item by its
        # place in the list; a reply with no questions (the service's rate
        # limit) is told as that, with status 1.
        one_line = (b'{"response_code":0,"results":[{"question":"a?","correct_answer":"b"},'
                    b'{"question":"c?","correct_answer":null},'
                    b'{"question":"d?","correct_answer":3,"incorrect_answers":["1","2"]}]}')
        result = self.run_words("IMPORT", "--json", "--skip-bad", stdin=one_line)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(), [
            'quizday: results[1] (line 1): "correct_answer" is null',
            'quizday: results[2] (line 1): "correct_answer" is the number 3, '
            "which in an item with a list of choices may be an index into it: "
            "give the answer's text",
            "quizday: 2 bad rows skipped"])
        limited = self.run_words("IMPORT", "--json",
                                 stdin=b'{"response_code":5,"results":[]}')
        self.assertEqual(limited.returncode, 1)
        self.assertIn(b'the "results" list is empty: the trivia database gave '
                      b'no questions (response_code 5', limited.stderr)

    def test_options_after_the_word(self):
        # Each public shape with the options it needs; the report's last line
        # on standard output; a second run of the same input adds nothing.
        cases = [
            (["import"], "general.csv", 0,
             b"5 rows read, 5 imported, 3 mapped, 0 skipped as duplicates, "
             b"0 bad"),
            (["IMPORT", "--skip-bad", "--delimiter", ";"], "semicolon.csv", 1,
             b"4 rows read, 3 imported, 1 mapped, 0 skipped as duplicates, "
             b"1 bad"),
            (["IMPORT", "--json", "--skip-bad"], "questions.json", 1,
             b"4 rows read, 2 imported, 0 mapped, 0 skipped as duplicates, "
             b"2 bad"),
            (["IMPORT", "--json", "--choices"], "trivia.json", 0,
             b"4 rows read, 4 imported, 0 mapped, 0 skipped as duplicates, "
             b"0 bad"),
        ]
        records = 0
        for words, name, status, last in cases:
            result = self.run_words(*words, stdin=fixture(name))
            self.assertEqual(result.returncode, status, result.stderr)
            self.assertEqual(result.stdout.splitlines()[-1], last, name)
            records += int(last.split(b" imported")[0].split(b" ")[-1])
            self.assertEqual(len(self.folder.read("QUIZDAY.DBF")),
                             records * f.RECORD_SIZE)
            again = self.run_words(*words, stdin=fixture(name))
            self.assertIn(b" 0 imported", again.stdout.splitlines()[-1])
        self.assertEqual(self.folder.names(), ["QUIZDAY.DBF"])
        exported = self.run_words("EXPORT").stdout.decode()
        self.assertIn("\"Wer malte die \"\"Mona Lisa\"\"?\",Leonardo da Vinci",
                      exported)
        self.assertIn("Which company's logo is an apple? (A) ", exported)

    def test_option_mistakes_are_usage_errors(self):
        for words, message in [
                (["IMPORT", "--skip"], "IMPORT has no option '--skip'"),
                (["IMPORT", "--delimiter"], "--delimiter needs a value"),
                (["IMPORT", "--delimiter=|"], "--delimiter takes , ; or tab"),
                (["IMPORT", "--choices"], "--choices goes with --json")]:
            result = self.run_words(*words, stdin=b"q,a\n")
            self.assertEqual(result.returncode, 2, words)
            self.assertIn(message, result.stderr.decode())
        self.assertEqual(self.folder.names(), [])
        # The other words still take the whole line as one word.
        self.folder.write("QUIZDAY.SEQ", f.seq(" 1 "))
        self.assertEqual(f.run_headless(self.folder, "SEQUENCE",
                                        "--skip-bad").returncode, 2)

    def test_delimiter_tab_and_the_report(self):
        result = self.run_words("IMPORT", "--delimiter=tab",
                                stdin="Question\tAnswer\n“Hi” there\t…\n"
                                .encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(), [
            "Read as CSV separated by tabs (as --delimiter says)",
            "Header row left out: line 1",
            "Mapped to look-alikes: “ to \" (1), ” to \" (1), … to ... (1)",
            "1 row read, 1 imported, 1 mapped, 0 skipped as duplicates, 0 bad",
        ])
        self.assertEqual(self.folder.read("QUIZDAY.DBF"),
                         f.record('"Hi" there', "..."))


class KillSweep(unittest.TestCase):
    """SIGKILL at each file-changing call of an import, in turn."""

    @classmethod
    def setUpClass(cls):
        f.skip_without_strace()

    def test_import_is_all_or_nothing_at_every_kill(self):
        folder = f.Folder(tempfile.mkdtemp(prefix="quizday-import-kill-"))
        self.addCleanup(shutil.rmtree, folder.path)
        old = f.dbf(300)
        # More than one block of new records, so that the writes are several.
        rows = ["Imported question %d?" % n for n in range(1, 6001)]
        csv = ("question,answer\r\n" +
               "".join("%s,Answer %d\r\n" % (q, n)
                       for n, q in enumerate(rows, 1))).encode()
        new = old + b"".join(f.record(q, "Answer %d" % n)
                             for n, q in enumerate(rows, 1))

        def start():
            for name in folder.names():
                os.unlink(folder.file(name))
            folder.write("QUIZDAY.DBF", old)
            folder.write("input.csv", csv)

        def run(wrapper):
            with open(folder.file("input.csv"), "rb") as stdin:
                return subprocess.run(
                    wrapper + [f.binary(), "IMPORT"], cwd=folder.path,
                    stdin=stdin, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env=f.ENV,
                    timeout=60).returncode

        def after_kill():
            data = folder.read("QUIZDAY.DBF")
            if data not in (old, new):
                return "neither", ["QUIZDAY.DBF is %d bytes, neither old nor "
                                   "old + new" % len(data)]
            found = []
            status = run([])
            if status != 0:
                found.append("the second run ended with %d" % status)
            elif folder.read("QUIZDAY.DBF") != new:
                found.append("after the second run QUIZDAY.DBF is %d bytes" %
                             len(folder.read("QUIZDAY.DBF")))
            strays = [name for name in folder.names()
                      if name not in ("QUIZDAY.DBF", "input.csv")]
            if strays:
                found.append("%s left after the second run" % strays)
            return "old" if data == old else "new", found

        sweep = f.kill_sweep(start, run, after_kill)
        print("IMPORT: kill points tried: %d, losses: %d (calls: %s; the kill "
              "left the old file %d times, old + new %d)" % (
                  sweep.tried, len(sweep.losses), f.calls_text(sweep),
                  sweep.left["old"], sweep.left["new"]))
        f.assert_no_losses(self, sweep)


if __name__ == "__main__":
    f.main()
