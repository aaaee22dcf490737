"""Two editors in real terminals on the same question file, as two sysops at
once: records each adds must both be kept, each at the file's end as it was
at the moment of writing; an edit in which nothing was typed must write
nothing, so that it cannot undo the other's delete made meanwhile."""

import harness as h

RECORDS = [("Question %d?" % n, "Answer %d" % n) for n in range(1, 6)]


class TwoEditors(h.TerminalTest):

    def start(self, scratch):
        term = self.terminal()
        term.start_program(scratch, "EDIT")
        term.wait_for_row(23, h.COMMAND_LINE)
        return term

    def add(self, term, question, answer):
        term.keys("A")
        term.wait_for("New Question")
        term.type(question)
        term.keys("Enter")
        term.wait_for("New Answer")
        term.type(answer)
        term.keys("Enter")
        term.wait_for("Done! Press Return")
        term.keys("Escape")
        return term.wait_for_row(23, h.COMMAND_LINE)

    def go_to(self, term, number):
        term.keys("G")
        term.wait_for("Go To Record Number?")
        term.type(str(number))
        term.keys("Enter")
        term.wait_for("Current Record:       %d" % number)

    def test_adding_deleting_and_an_untouched_edit(self):
        scratch = h.scratch_with(self, h.dbf(RECORDS), h.seq())
        first, second = self.start(scratch), self.start(scratch)

        self.add(first, "From the first?", "First's answer")
        rows = self.add(second, "From the second?", "Second's answer")
        self.assertEqual(
            rows[2].rstrip(), "Number Of Records :  7    Current Record:       7")
        records = h.split_records(scratch.read("QUIZDAY.DBF"))
        self.assertEqual(len(records), 7)
        self.assertEqual(records[5], h.record("From the first?", "First's answer"))
        self.assertEqual(records[6], h.record("From the second?", "Second's answer"))

        # The first shows record 3; the second deletes it; the first edits
        # it and types nothing.
        self.go_to(first, 3)
        self.go_to(second, 3)
        second.keys("D")
        second.wait_for("Record Deleted!")
        second.keys("x")
        second.wait_for("Press Enter To Continue")
        second.keys("x")
        second.wait_for_row(23, h.COMMAND_LINE)
        first.keys("E")
        first.wait_for("New Question")
        first.keys("Enter")
        first.wait_for("New Answer")
        first.keys("Enter")
        first.wait_for("Press Return!")
        first.keys("Enter")
        first.wait_for_row(23, h.COMMAND_LINE)
        records = h.split_records(scratch.read("QUIZDAY.DBF"))
        self.assertEqual(records[2], b" " * h.RECORD_SIZE)

        for term in (first, second):
            term.keys("Escape")
            self.assertEqual(term.exit_status(), 0)
        self.assertEqual(len(scratch.read("QUIZDAY.DBF")), 7 * h.RECORD_SIZE)


if __name__ == "__main__":
    h.main()
