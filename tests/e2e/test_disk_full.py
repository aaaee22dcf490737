"""Every writing path on a full disk: a small tmpfs is mounted and filled to
the page, and each run must end in the error trap with 61 and status 61
while QUIZDAY.DBF and QUIZDAY.SEQ stay whole. Skips where no tmpfs can be
mounted."""

import os
import shutil
import subprocess
import unittest

import fault_support as f

OLD_SEQ = f.seq(" 3 ")
NEW_SEQ = f.seq(" 4 ")
STDERR_61 = b": 61 Disk Full\n"


class DiskFull(unittest.TestCase):

    def setUp(self):
        self.disk = f.Tmpfs()
        self.addCleanup(self.disk.unmount)
        self.outcomes = []

    def put(self, dbf_data, seq_data=OLD_SEQ, **others):
        self.disk.write("QUIZDAY.DBF", dbf_data)
        self.disk.write("QUIZDAY.SEQ", seq_data)
        for name, data in others.items():
            self.disk.write(name, data)

    def assert_names(self, *names):
        self.assertEqual(self.disk.names(), sorted(("filler",) + names))

    def report(self, path, outcome):
        print("disk full: %-44s %s" % (path, outcome))


class Bulletins(DiskFull):

    def run_bulletin(self, word, full_at):
        result = f.run_headless(self.disk, word)
        self.assertEqual(result.returncode, 61, result)
        self.assertEqual(result.stderr, b"quizday: " + full_at + STDERR_61)
        return result

    OLD_QUE = b"old question bulletin\r\n"
    OLD_ANS = b"old answer bulletin\r\n"

    def test_sequence_and_random_fail_at_either_bulletin(self):
        # A full disk at the question bulletin (no page free) or at the
        # answer bulletin (one page, which the new question bulletin takes):
        # 61, and both old bulletins, the question file and the sequence
        # file stay as they were, with no new file left beside them.
        for word in ("SEQUENCE", "RANDOM"):
            for where, pages in (("question", 0), ("answer", 1)):
                with self.subTest(word=word, at=where):
                    for name in self.disk.names():
                        os.unlink(self.disk.file(name))
                    old = f.dbf(10)
                    self.put(old, **{"QUIZDAY.QUE": self.OLD_QUE,
                                     "QUIZDAY.ANS": self.OLD_ANS})
                    self.disk.fill(leave_pages=pages)
                    self.run_bulletin(word, b"QUIZDAY.%s" % (
                        b"QUE" if where == "question" else b"ANS"))
                    self.assertEqual(self.disk.read("QUIZDAY.DBF"), old)
                    self.assertEqual(self.disk.read("QUIZDAY.SEQ"), OLD_SEQ)
                    self.assertEqual(self.disk.read("QUIZDAY.QUE"), self.OLD_QUE)
                    self.assertEqual(self.disk.read("QUIZDAY.ANS"), self.OLD_ANS)
                    self.assert_names("QUIZDAY.ANS", "QUIZDAY.DBF",
                                      "QUIZDAY.QUE", "QUIZDAY.SEQ")
                    self.report("%s, %s bulletin" % (word, where),
                                "61, both old bulletins whole")

    def test_sequence_fails_at_the_sequence_file_after_both_bulletins(self):
        # No old bulletins and three pages free: the new bulletins and the
        # day file take them, so the new sequence file is the write that
        # finds the disk full. The old one must stay whole and the work file
        # of its replacement must go.
        old = f.dbf(10)
        self.put(old)
        self.disk.fill(leave_pages=3)
        self.run_bulletin("SEQUENCE", b"QUIZDAY.SEQ")
        self.assertEqual(self.disk.read("QUIZDAY.DBF"), old)
        self.assertEqual(self.disk.read("QUIZDAY.SEQ"), OLD_SEQ)
        self.assertIn(b"Question 3?", self.disk.read("QUIZDAY.QUE"))
        self.assertTrue(self.disk.read("QUIZDAY.ANS").endswith(
            b"Quizday - V1.0 - Written By: Tolvane\r\n"))
        self.assert_names("QUIZDAY.ANS", "QUIZDAY.DAY", "QUIZDAY.DBF",
                          "QUIZDAY.QUE", "QUIZDAY.SEQ")
        self.report("SEQUENCE, sequence file rewrite", "61, old file whole")

        # With one page given back the same run completes: the old
        # bulletins' pages come back once the new ones take their names.
        os.unlink(self.disk.file("filler"))
        self.disk.fill(leave_pages=4)
        self.assertEqual(f.run_headless(self.disk, "SEQUENCE").returncode, 0)
        self.assertEqual(self.disk.read("QUIZDAY.SEQ"), NEW_SEQ)


class Editor(DiskFull):

    def setUp(self):
        super().setUp()
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        self.term = f.Tmux(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.term.kill)

    def start_editor(self, wrapper=()):
        self.term.start(self.disk, "EDIT", wrapper=wrapper)
        self.term.wait_for(")uit")

    def assert_trapped(self):
        rows = self.term.wait_for(f.DISK_FULL)
        self.assertEqual(rows[9][1:1 + len(f.DISK_FULL)], f.DISK_FULL,
                         "\n".join(rows))
        self.assertEqual(self.term.exit_status(), 61)

    def add(self, question, answer):
        self.term.wait_for("New Question")
        self.term.type(question)
        self.term.keys("Enter")
        self.term.wait_for("New Answer")
        self.term.type(answer)
        self.term.keys("Enter")

    def test_packing_fails_part_way_and_keeps_the_old_file(self):
        # 400 records with every fourth deleted need 90,000 bytes of work
        # file; 10 pages are free, so the first block is cut short.
        old = f.dbf(400, deleted=range(4, 401, 4))
        self.put(old)
        self.disk.fill(leave_pages=10)
        self.start_editor()
        self.term.keys("Q")
        self.assert_trapped()
        self.assertEqual(self.disk.read("QUIZDAY.DBF"), old)
        self.assertEqual(self.disk.read("QUIZDAY.SEQ"), OLD_SEQ)
        self.assert_names("QUIZDAY.DBF", "QUIZDAY.SEQ")  # no "tempfile"
        self.report("EDIT, Q (packing)", "61, old file whole, no tempfile")

    def test_add_keeps_the_records_written_before_the_disk_filled(self):
        # 11 records fill 3,300 of the file's first page: records 12 and 13
        # fit in it, record 14 would need a second page. Also with the
        # reservation of blocks refused, as on file systems without it: the
        # record cut short must then be taken off again.
        variants = [("", ())]
        if shutil.which("strace"):
            variants.append((", no fallocate", (
                "strace", "-f", "-o", "/dev/null",
                "-e", "inject=fallocate:error=EOPNOTSUPP")))
        for variant, wrapper in variants:
            with self.subTest(variant):
                self.term.kill()
                for name in self.disk.names():
                    os.unlink(self.disk.file(name))
                old = f.dbf(11)
                self.put(old)
                self.disk.fill()
                self.start_editor(wrapper)
                self.term.keys("A")
                for n in (12, 13):
                    self.add("Added %d?" % n, "Added answer %d" % n)
                    self.term.wait_for("Done! Press Return")
                    self.term.keys("Enter")
                self.add("Added 14?", "Added answer 14")
                self.assert_trapped()
                self.assertEqual(
                    self.disk.read("QUIZDAY.DBF"),
                    old + f.record("Added 12?", "Added answer 12") +
                    f.record("Added 13?", "Added answer 13"))
                self.assertEqual(self.disk.read("QUIZDAY.SEQ"), OLD_SEQ)
                self.report("EDIT, A (add), third record" + variant,
                            "61, 2 records added, none cut")

    def test_edit_and_delete_in_place_need_no_new_page(self):
        # Overwriting a record takes no page, so on a full disk Edit and
        # Delete succeed; packing afterwards needs a work file and fails
        # with 61, keeping the file as Edit and Delete left it.
        old = f.dbf(10)
        self.put(old)
        self.disk.fill()
        self.start_editor()
        self.term.keys("E")
        self.term.wait_for("New Question")
        self.term.type("Edited?")
        self.term.keys("Enter")
        self.term.wait_for("New Answer")
        self.term.type("Edited answer")
        self.term.keys("Enter")
        self.term.wait_for("Press Return!")
        self.term.keys("Enter")
        self.term.wait_for(")uit")
        self.term.keys("Down")
        self.term.wait_for("Current Record:       2")
        self.term.keys("D")
        self.term.wait_for("Record Deleted!")
        self.term.keys("Enter")
        self.term.wait_for("Press Enter To Continue")
        self.term.keys("Enter")
        self.term.wait_for(")uit")
        expected = (f.record("Edited?", "Edited answer") + f.record("", "") +
                    old[2 * f.RECORD_SIZE:])
        self.assertEqual(self.disk.read("QUIZDAY.DBF"), expected)
        self.report("EDIT, E (edit in place)", "written, no page needed")
        self.report("EDIT, D (delete in place)", "written, no page needed")
        self.term.keys("Q")
        self.assert_trapped()
        self.assertEqual(self.disk.read("QUIZDAY.DBF"), expected)
        self.assertEqual(self.disk.read("QUIZDAY.SEQ"), OLD_SEQ)
        self.assert_names("QUIZDAY.DBF", "QUIZDAY.SEQ")
        self.report("EDIT, E, D, then Q (packing)", "61, edited file whole")

    def test_delete_into_a_hole_of_a_sparse_file(self):
        # A record that straddles a written page and a hole does need a page:
        # the write must fail with 61 before any byte of it changes.
        old = bytearray(f.dbf(28))
        self.put(bytes(old))
        subprocess.run(["fallocate", "--punch-hole", "--offset", "4096",
                        "--length", "4096", self.disk.file("QUIZDAY.DBF")],
                       check=True)
        old[4096:8192] = bytes(4096)
        self.assertEqual(self.disk.read("QUIZDAY.DBF"), old)
        self.disk.fill()
        self.start_editor()
        self.term.keys("G")
        self.term.wait_for("Go To Record Number?")
        self.term.type("14")
        self.term.keys("Enter")
        self.term.wait_for("Current Record:      14")
        self.term.keys("D")
        self.assert_trapped()
        self.assertEqual(self.disk.read("QUIZDAY.DBF"), old)
        self.report("EDIT, D on a record in a hole", "61, record unchanged")


class Import(DiskFull):

    def test_import_keeps_whole_records(self):
        # 11 records fill 3,300 of the first page: two rows fit in it, the
        # third needs a page that is not there.
        # The usage text names every mode this build has.
        self.put(f.dbf(11))
        usage = f.run_headless(self.disk, "--help")
        if b"IMPORT" not in usage.stdout + usage.stderr:
            self.skipTest("this quizday has no IMPORT")
        old = f.dbf(11)
        self.put(old)
        self.disk.fill()
        rows = "".join('"Imported %d?","Answer %d"\r\n' % (n, n)
                       for n in range(1, 6)).encode()
        result = subprocess.run([f.binary(), "IMPORT"], cwd=self.disk.path,
                                input=rows, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=20)
        self.assertEqual(result.returncode, 61, result)
        self.assertIn(STDERR_61, result.stderr)
        # Whole records only: the old ones, then none or some of the rows in
        # their order (this IMPORT takes back all of them).
        data = self.disk.read("QUIZDAY.DBF")
        imported = b"".join(f.record("Imported %d?" % n, "Answer %d" % n)
                            for n in range(1, 6))
        self.assertEqual(len(data) % f.RECORD_SIZE, 0, len(data))
        self.assertTrue(data.startswith(old))
        self.assertTrue(imported.startswith(data[len(old):]))
        self.assertEqual(self.disk.read("QUIZDAY.SEQ"), OLD_SEQ)
        self.report("IMPORT", "61, %d records added, none cut" %
                    (len(data) // f.RECORD_SIZE - 11))


if __name__ == "__main__":
    f.main()
