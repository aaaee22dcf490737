"""The question editor of the built program, driven key by key in a real
terminal, with the question file checked afterwards."""

import harness as h

FIVE = [("Question %d?" % n, "Answer %d" % n) for n in range(1, 6)]
EIGHT = [("Question %d?" % n, "Answer %d" % n) for n in range(1, 9)]
BLANK_RECORD = b" " * h.RECORD_SIZE


def record_row(count, current):
    return "Number Of Records :  %d    Current Record:       %d" % (count,
                                                                   current)


class EditorTest(h.TerminalTest):

    def start_editor(self, records, dbf_data=None):
        """The editor on a scratch question file, at its first screen."""
        data = h.dbf(records) if dbf_data is None else dbf_data
        self.scratch = h.scratch_with(self, data, h.seq())
        self.term = self.terminal()
        self.term.start_program(self.scratch, "EDIT")
        count = len(data) // h.RECORD_SIZE
        self.wait_browse(count, 1)
        return self.term

    def wait_browse(self, count, current, question=None):
        """Waits for the browse screen at `current`; with `question`, until
        that question is shown too."""
        expected = record_row(count, current).ljust(80)

        def shown(rows):
            return (rows[2] == expected and rows[22] == h.COMMAND_LINE and
                    (question is None or rows[6] == question.ljust(80)))
        return self.term.wait_for(shown, what="record %d of %d" % (current,
                                                                   count))

    def records(self):
        return h.split_records(self.scratch.read("QUIZDAY.DBF"))

    def delete_shown(self):
        """D and the two acknowledgement keys, back on the browse screen."""
        term = self.term
        term.keys("D")
        term.wait_for_row(12, " " * 32 + "Record Deleted!")
        term.keys("x")
        term.wait_for_row(13, " " * 28 + "Press Enter To Continue . . . ")
        term.keys("Enter")
        term.wait_for(lambda rows: rows[9].startswith("Answer:") and
                      rows[6].strip() == "" and rows[11].strip() == "",
                      what="the blanked record")

    def wait_summary_after_packing(self):
        expected = {
            2: "Total Minutes Used       :   0.00",
            5: "Thanks For The Support!",
            7: "Press A Key Or Wait . . .",
            9: h.TITLE_LINE,
        }
        rows = self.term.wait_for(
            lambda rows: rows[6].startswith("Press A Key"), interval=0.02,
            what="the closing summary")
        for number in range(1, 11):
            self.assertEqual(rows[number - 1],
                             expected.get(number, "").ljust(80),
                             "row %d\n%s" % (number, h.format_screen(rows)))


class Browse(EditorTest):

    def test_moves_wrap_around(self):
        # Do Down, Up, PgDn and PgUp step through 8 records and wrap at both
        # ends by plain addition?
        term = self.start_editor(EIGHT)
        steps = [("Down", 2), ("Up", 1), ("Up", 8), ("Down", 1),
                 ("Down", 2), ("Down", 3), ("Down", 4), ("Down", 5),
                 ("NPage", 1), ("Down", 2), ("Down", 3), ("PPage", 8)]
        for key, current in steps:
            term.keys(key)
            self.wait_browse(8, current, "Question %d?" % current)
            self.assertEqual(term.row(12), ("Answer %d" % current).ljust(80))

    def test_go_to(self):
        # Does G with 3 and Enter show record 3 and wipe the prompt?
        term = self.start_editor(FIVE)
        term.keys("G")
        term.wait_for_row(17, "Go To Record Number? ")
        term.type("3")
        term.keys("Enter")
        self.wait_browse(5, 3, "Question 3?")
        self.assertEqual(term.row(17), " " * 80)

    def test_delete_blanks_the_record(self):
        # Does D show its two messages, then the record blank, and store it
        # as 300 blanks without changing the count?
        term = self.start_editor(FIVE)
        term.keys("Down")
        self.wait_browse(5, 2)
        self.delete_shown()
        self.wait_browse(5, 2)
        records = self.records()
        self.assertEqual(records[1], BLANK_RECORD)
        self.assertEqual(records[:1] + records[2:],
                         [h.record(q, a) for q, a in FIVE[:1] + FIVE[2:]])

    def test_restart(self):
        # Does R start afresh: record 1 shown, the file measured again, the
        # deleted record still in it as blanks?
        term = self.start_editor(FIVE)
        term.keys("Down")
        self.wait_browse(5, 2)
        self.delete_shown()
        with open(self.scratch.path + "/QUIZDAY.DBF", "ab") as f:
            f.write(h.record("Added outside?", "Yes"))
        term.keys("R")
        self.wait_browse(6, 1, "Question 1?")
        term.keys("Down")
        self.wait_browse(6, 2)
        self.assertEqual(term.row(7), " " * 80)
        self.assertEqual(self.records()[1], BLANK_RECORD)

    def test_escape_leaves_without_packing(self):
        # Does Esc end at once with its two lines and status 0, the deleted
        # record left in the file as blanks?
        term = self.start_editor(FIVE)
        self.delete_shown()
        term.keys("Escape")
        self.assertEqual(term.exit_status(), 0)
        rows = term.screen()
        self.assertEqual(
            rows[16],
            "User Aborted - You Should EXIT This Utility Properly!".ljust(80))
        self.assertEqual(rows[17],
                         "No Packing Performed - ESC Key Pressed".ljust(80))
        records = self.records()
        self.assertEqual(records, [BLANK_RECORD] +
                         [h.record(q, a) for q, a in FIVE[1:]])
        self.assertFalse(self.scratch.exists("tempfile"))

    def test_up_on_an_empty_file(self):
        # Does Up on an empty question file end in "63 Bad Record Number",
        # status 63, with the first record seeded?
        term = self.start_editor([], dbf_data=b"")
        term.keys("Up")
        self.assertEqual(term.exit_status(), 63)
        self.assertEqual(term.row(10), "A63 Bad Record Number".ljust(80))
        self.assertEqual(self.scratch.read("QUIZDAY.DBF"),
                         h.field("First Entry!") + b"\0" * h.FIELD_SIZE)


class Commands(EditorTest):

    def test_add(self):
        # Does A append a record with the typed texts, and Esc come back to
        # the browse screen at the new record?
        term = self.start_editor(FIVE)
        term.keys("A")
        term.wait_for_row(1, "ADD Mode: ")
        term.wait_for_row(3, "Record Number:  6        Return ALONE Aborts!")
        term.wait_for("New Question     : ")
        term.type("Who wrote Hamlet?")
        term.keys("Enter")
        term.wait_for("New Answer   : ")
        term.type("Shakespeare")
        term.keys("Enter")
        term.wait_for(
            "Done! Press Return To Continue Adding Or Press ESCape To Finish!")
        term.keys("Escape")
        self.wait_browse(6, 6, "Who wrote Hamlet?")
        self.assertEqual(self.records(),
                         [h.record(q, a) for q, a in FIVE] +
                         [h.record("Who wrote Hamlet?", "Shakespeare")])

    def test_edit(self):
        # Does E store the retyped question and answer over the shown record?
        term = self.start_editor(FIVE)
        term.keys("Down")
        self.wait_browse(5, 2)
        term.keys("E")
        term.wait_for("New Question     : ")
        term.type("Edited question?")
        term.keys("Enter")
        term.wait_for("New Answer: ")
        term.type("Edited answer")
        term.keys("Enter")
        term.wait_for("Press Return!")
        term.keys("Enter")
        self.wait_browse(5, 2, "Edited question?")
        expected = [h.record(q, a) for q, a in FIVE]
        expected[1] = h.record("Edited question?", "Edited answer")
        self.assertEqual(self.records(), expected)

    def test_search_and_quit_to_the_match(self):
        # Does S find a text in any case, show the record number and the
        # upper-cased highlight, and q go to that record?
        records = FIVE[:3] + [("Capital of France?", "Paris")] + FIVE[4:]
        term = self.start_editor(records)
        term.keys("S")
        term.wait_for("Enter The String To Search For! ")
        term.type("paris")
        term.keys("Enter")
        rows = term.wait_for_row(5, "Record Number : 4")
        self.assertEqual(rows[0], "Capital of France?PARIS".ljust(80))
        self.assertEqual(rows[6], "Search: PARIS".ljust(80))
        brightness = [h.is_bright(style) for _, style in term.styled()[0]]
        self.assertEqual(brightness, [False] * 18 + [True] * 5)
        term.keys("q")
        self.wait_browse(5, 4, "Capital of France?")

    def test_quit_packs(self):
        # Does Q drop the deleted records, keep the others in order, leave no
        # work file and end through the closing summary?
        term = self.start_editor(FIVE)
        for current in (2, 3, 4):
            term.keys("Down")
            self.wait_browse(5, current)
            if current != 3:
                self.delete_shown()
        term.keys("Q")
        self.wait_summary_after_packing()
        self.assertEqual(term.exit_status(), 0)
        self.assertEqual(self.records(),
                         [h.record(q, a) for q, a in (FIVE[0], FIVE[2],
                                                      FIVE[4])])
        self.assertEqual(self.scratch.names(), ["QUIZDAY.DBF", "QUIZDAY.SEQ"])


if __name__ == "__main__":
    h.main()
