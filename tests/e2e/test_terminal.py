"""How the built program looks and behaves in a real terminal: the command
line, the glyphs of control bytes, colours and blinking, a terminal too
small, giving the terminal back when it is killed, and ending when the
terminal goes away."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

import harness as h

HEADER = "Currently Selected File: QUIZDAY.DBF    -  Current Sequence # : 1"
BLUE = 44
# The keys in white, each followed by its meaning in bright white.
COMMAND_PIECES = ("↑", " -1   ", "↓", " +1  ", "PgDn", ": +10  ", "PgUp",
                  ": -10  ", "G", ")o To  ", "S", ")earch  ", "D", ")elete  ",
                  "E", ")dit  ", "A", ")dd  ", "Q", ")uit ")


class Looks(h.TerminalTest):

    def start_editor(self, data):
        scratch = h.scratch_with(self, data, h.seq())
        term = self.terminal()
        term.start_program(scratch, "EDIT")
        term.wait_for_row(23, h.COMMAND_LINE)
        return term

    def test_command_line(self):
        # Does row 23 hold the whole 80-column command line, with the arrows
        # of bytes 24 and 25, the keys in white and their meanings bright?
        term = self.start_editor(h.record("One?", "1"))
        row = term.row(23)
        self.assertEqual("".join(COMMAND_PIECES), h.COMMAND_LINE)
        self.assertEqual(len(h.COMMAND_LINE), 80)
        self.assertEqual(row, h.COMMAND_LINE)
        keys = "".join(
            ("k" if n % 2 == 0 else "m") * len(piece)
            for n, piece in enumerate(COMMAND_PIECES))
        cells = term.styled()[22]
        self.assertEqual("".join(char for char, _ in cells), row.rstrip())
        for column, (char, style) in enumerate(cells, 1):
            self.assertEqual(style.background, BLUE, "column %d" % column)
            if char != " ":
                self.assertEqual(h.is_bright(style), keys[column - 1] == "m",
                                 "column %d %r" % (column, char))

    def test_control_bytes_show_as_glyphs(self):
        # Do control bytes in a question show as glyphs, one cell each,
        # without ever acting on the terminal?
        question = b"A\x1b[2JB\x01C\x07D\x08E\x0cF\x7fG\x1b[1;1HH"
        term = self.start_editor(h.record(question, b"Ans\x1b[31mwer"))
        rows = term.screen()
        self.assertEqual(rows[0], HEADER.ljust(80))
        self.assertEqual(rows[2], "Number Of Records :  1    Current Record:"
                         "       1".ljust(80))
        self.assertEqual(rows[22], h.COMMAND_LINE)
        row = rows[6]
        self.assertEqual(row[:5], "A←[2J")
        self.assertEqual(row[5:8], "B☺C")
        # 7 and 12 may show as the layer chooses, but in one cell each.
        self.assertEqual(row[9:11], "D◘")
        self.assertEqual(row[11], "E")
        self.assertEqual(row[13:23], "F⌂G←[1;1HH")
        self.assertEqual(row[23:], " " * 57)
        self.assertEqual(rows[11], "Ans←[31mwer".ljust(80))
        for cells in term.styled()[:23]:
            for char, style in cells:
                self.assertEqual(style.background, BLUE)

    def test_edit_screen_blinks(self):
        # Does the edit screen end row 1 with a blinking light cyan "!" on
        # blue, the rest of the row not blinking?
        term = self.start_editor(h.record("One?", "1"))
        term.keys("E")
        term.wait_for("New Question     : ")
        cells = term.styled()[0]
        text = "".join(char for char, _ in cells)
        self.assertEqual(text, "Edit Mode: Record Number:  1        "
                         "Return Saves The Field!")
        mark = cells[-1][1]
        self.assertTrue(mark.blink)
        self.assertIn(mark.foreground, (96, 36))
        self.assertEqual(mark.background, BLUE)
        self.assertFalse(any(style.blink for _, style in cells[:-1]))

    def test_too_small_then_resized(self):
        # Does a 70x20 terminal get a clear message instead of the browse
        # screen, and growing it to 80x25 draw the screen whole?
        scratch = h.scratch_with(self, h.record("One?", "1"), h.seq())
        term = self.terminal(70, 20)
        term.start_program(scratch, "EDIT")
        rows = term.wait_for("needs a terminal of at least 80 columns")
        self.assertIn("25 rows", "".join(rows))
        self.assertFalse(any("Currently Selected" in row for row in rows))
        term.resize(80, 25)
        rows = term.wait_for_row(23, h.COMMAND_LINE)
        self.assertEqual(rows[0], HEADER.ljust(80))
        self.assertEqual(rows[6], "One?".ljust(80))
        self.assertEqual(rows[9], "Answer:".ljust(80))
        self.assertFalse(any("needs a terminal" in row for row in rows))


class Signals(h.TerminalTest):

    def test_sigterm_gives_the_terminal_back(self):
        # Does SIGTERM to the running editor leave the terminal in its usual
        # modes, so the shell after it echoes what is typed?
        scratch = h.scratch_with(self, h.record("One?", "1"), h.seq())
        term = self.terminal()
        term.start(h.quote(h.binary()) + ' EDIT; echo "ENDED $?"; stty -a; '
                   'echo MODES-SHOWN; read line; echo "GOT $line"',
                   scratch.path)
        term.wait_for_row(23, h.COMMAND_LINE)
        shell = term.info("#{pane_pid}")
        program = subprocess.run(["ps", "-o", "pid=", "--ppid", shell],
                                 stdout=subprocess.PIPE, text=True,
                                 check=True).stdout.split()
        self.assertEqual(len(program), 1)
        os.kill(int(program[0]), signal.SIGTERM)
        rows = term.wait_for("MODES-SHOWN")
        self.assertIn("ENDED 143".ljust(80), rows)
        words = " ".join(rows).split()
        self.assertIn("icanon", words)
        self.assertIn("echo", words)
        self.assertEqual(term.info("#{alternate_on}"), "0")
        self.assertEqual(term.info("#{cursor_flag}"), "1")
        term.type("typed back")
        term.wait_for("typed back")
        term.keys("Enter")
        term.wait_for("GOT typed back")

    def test_a_terminal_that_goes_away_ends_the_run(self):
        # An editor on a pseudo-terminal that is not its controlling terminal
        # (started in a session of its own, as a door a daemon starts): when
        # the other end closes, the run must end as a hang-up does, status
        # 129, instead of reading nothing for ever, and leave its files so
        # that the runs after it work.
        scratch = h.scratch_with(self, h.record("One?", "1") * 3, h.seq())
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm", **h.UTF8_ENV)
        process = subprocess.Popen([h.binary(), "EDIT"], cwd=scratch.path,
                                   env=env, stdin=slave, stdout=slave,
                                   stderr=slave, start_new_session=True)
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + 10
        while b")uit" not in seen and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                seen += os.read(master, 65536)
        self.assertIn(b")uit", seen)
        os.close(master)
        try:
            status = process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            self.fail("the editor went on after its terminal went away")
        self.assertEqual(status, 129)
        self.assertEqual(h.run_headless(scratch, "SEQUENCE").returncode, 0)


if __name__ == "__main__":
    h.main()
