"""The editor's keys on terminals that declare one type and send the keys of
another: every key of the browse screen and of the line editor under the
terminal types sysops declare, the sequences other terminals send, unknown
sequences, Esc; terminals that cannot show the screen; typed text in any
locale."""

import os
import shutil
import tempfile
import threading
import time
import unittest

import fault_support as f
import harness as h

TWELVE = [("Question %d?" % n, "Answer %d" % n) for n in range(1, 13)]
# Keys the browse screen takes as nothing but a redraw.
REDRAW_KEYS = ["Home", "End", "Left", "Right", "IC", "DC", "BSpace",
               "Enter", "Tab"] + ["F%d" % n for n in range(1, 11)]
# Keys the line editor has no use for.
LINE_IGNORED_KEYS = ["Up", "Down", "NPage", "PPage", "Tab"] + [
    "F%d" % n for n in range(1, 11)]
BLUE = 44
ESC = "1b"


def record_row(count, current):
    return "Number Of Records :  %d    Current Record: %7d" % (count, current)


def hex_bytes(data):
    """`send-keys -H` arguments for raw bytes, sent in one write."""
    return ["%02x" % b for b in data]


class KeysTest(h.TerminalTest):

    def start(self, term_type=None, lang=None, width=80, height=25,
              records=TWELVE):
        self.scratch = h.scratch_with(self, h.dbf(records), h.seq())
        self.before = self.scratch.read("QUIZDAY.DBF")
        self.term = self.terminal(width, height)
        env = []
        if term_type is not None:
            env.append("TERM=" + term_type)
        if lang is not None:
            env += ["LANG=" + lang, "LC_ALL=" + lang]
        self.term.start(" ".join(["env"] + env + [h.quote(h.binary()),
                                                  "EDIT"]),
                        self.scratch.path)
        return self.term

    def wait_browse(self, current, count=12):
        expected = record_row(count, current).ljust(80)
        return self.term.wait_for(
            # (the arrows of row 23 are ASCII look-alikes in some locales)
            lambda rows: rows[2] == expected and
            rows[22].rstrip().endswith("A)dd  Q)uit"),
            what="record %d of %d" % (current, count))

    def send_bytes(self, data):
        self.term.tmux("send-keys", "-H", *hex_bytes(data))

    def records(self):
        return h.split_records(self.scratch.read("QUIZDAY.DBF"))

    def assert_alive(self):
        self.assertEqual(self.term.info("#{pane_dead}"), "0",
                         h.format_screen(self.term.screen()))

    def leave_with_escape(self):
        """Esc on the browse screen: the abort, with status 0."""
        self.term.keys("Escape")
        self.term.wait_for("No Packing Performed - ESC Key Pressed")
        self.assertEqual(self.term.exit_status(), 0)


class DeclaredTypes(KeysTest):

    def browse_keys(self):
        term = self.term
        self.wait_browse(1)
        for key, current in [("Down", 2), ("Up", 1), ("Up", 12),
                             ("Down", 1), ("NPage", 11), ("PPage", 1)]:
            term.keys(key)
            self.wait_browse(current)
        # All in one burst, so that their bytes arrive together.
        term.keys(*REDRAW_KEYS)
        term.keys("Down")
        rows = self.wait_browse(2)
        self.assertFalse(any("User Aborted" in row for row in rows))
        self.assert_alive()
        term.keys("Up")
        self.wait_browse(1)

    def line_editor_keys(self):
        """Edit record 1 with every key of the line editor; the question
        becomes "abef"."""
        term = self.term
        term.keys("E")
        term.wait_for("New Question     : ")
        term.type("xyz")
        term.keys("Escape")  # erases the line
        term.type("bcd")
        term.keys("Home")
        term.type("a")       # typing overwrites: "acd"
        term.keys("IC")
        term.type("b")       # now inserting: "abcd"
        term.keys("End")
        term.type("e")       # "abcde"
        term.keys("Left", "Left", "BSpace")  # "abde", before the d
        term.keys("DC")      # "abe"
        term.keys("Right")
        term.type("f")       # "abef"
        term.keys(*LINE_IGNORED_KEYS)
        term.wait_for("New Question     : abef")
        term.keys("Enter")
        term.wait_for("New Answer: ")
        term.keys("Enter")
        term.wait_for("Press Return!")
        term.keys("Enter")
        self.wait_browse(1)

    def test_every_key_under_each_declared_type(self):
        # Do every key of the browse screen and of the line editor act as
        # they should whatever TERM claims, with tmux sending its own
        # sequences (Home as ESC [ 1 ~, F1 as ESC O P, PgDn as ESC [ 6 ~)?
        for term_type in ("xterm-256color", "vt100", "linux", "ansi"):
            with self.subTest(TERM=term_type):
                self.start(term_type)
                self.browse_keys()
                if term_type == "vt100":
                    # Too few colours: drawn in monochrome, never in blue.
                    for cells in self.term.styled():
                        for char, style in cells:
                            self.assertNotEqual(style.background, BLUE)
                self.line_editor_keys()
                rows = self.term.screen()
                self.assertEqual(rows[6], "abef".ljust(80))
                self.leave_with_escape()
                records = self.records()
                self.assertEqual(records[0], h.record("abef", "Answer 1"))
                self.assertEqual(b"".join(records[1:]), self.before[300:])
                self.term.kill()


# What terminals other than tmux send, as raw bytes, each key in one write.
BROWSE_SEQUENCES = [
    ("SS3 Down (application cursor keys)", b"\x1bOB", 2),
    ("ANSI-BBS PgDn", b"\x1b[U", 12),
    ("ANSI-BBS PgUp", b"\x1b[V", 2),
    ("SS3 Up", b"\x1bOA", 1),
    ("rxvt shifted Down", b"\x1b[b", 2),
    ("xterm Ctrl-Up", b"\x1b[1;5A", 1),
    ("VT220 8-bit CSI PgDn", b"\x9b6~", 11),
    ("Linux console F1", b"\x1b[[A", 11),
    ("rxvt Home", b"\x1b[7~", 11),
    ("ANSI-BBS End", b"\x1b[K", 11),
    ("PuTTY VT100+ F10", b"\x1bOY", 11),
    ("an unknown CSI", b"\x1b[99~", 11),
    ("an unknown CSI with parameters", b"\x1b[1;5Z", 11),
    ("an unknown SS3", b"\x1bOZ", 11),
    ("a terminal's answer", b"\x1b[?1;2c", 11),
    ("a paste", b"\x1b[200~", 11),
]


class OtherTerminals(KeysTest):

    def test_browse_screen_sequences(self):
        # Do the sequences of other terminals move through the file, and do
        # unknown ones do nothing, never an Esc that aborts?
        self.start("ansi")
        self.wait_browse(1)
        for name, data, current in BROWSE_SEQUENCES:
            with self.subTest(name):
                self.send_bytes(data)
                self.term.keys("Down")
                self.wait_browse(current % 12 + 1)
                self.term.keys("Up")
                rows = self.wait_browse(current)
                self.assertFalse(any("User Aborted" in row for row in rows))
        # Esc typed just before another key (one write): still Esc.
        self.send_bytes(b"\x1bx")
        self.term.wait_for("User Aborted - You Should EXIT This Utility "
                           "Properly!")
        self.assertEqual(self.term.exit_status(), 0)
        self.assertEqual(self.scratch.read("QUIZDAY.DBF"), self.before)

    def test_line_editor_sequences(self):
        # Do ANSI-BBS Home and End, SS3 and 8-bit cursor keys edit the line,
        # unknown sequences type nothing, and Esc just before a letter erase
        # the line?
        term = self.start("ansi")
        self.wait_browse(1)
        term.keys("A")
        term.wait_for("New Question     : ")
        term.type("bcd")
        self.send_bytes(b"\x1b[H")   # ANSI-BBS Home
        term.type("a")
        self.send_bytes(b"\x1b[K")   # ANSI-BBS End
        term.type("e")
        for data in (b"\x1b[99~", b"\x1bOZ", b"\x1b[1;5Z", b"\x1b[23~",
                     b"\x1bOA", b"\x1b[[B"):
            self.send_bytes(data)
        self.send_bytes(b"\x1b[@")   # ANSI-BBS Insert
        self.send_bytes(b"\x1bOD")   # SS3 Left
        term.type("X")
        self.send_bytes(b"\x9bC")    # 8-bit CSI Right
        term.type("!")
        term.wait_for("New Question     : acdXe!")
        term.keys("Enter")
        term.wait_for("New Answer   : ")
        term.type("zz")
        self.send_bytes(b"\x1by")    # Esc, then y: the line becomes "y"
        term.wait_for(lambda rows: any(r.rstrip() == "New Answer   : y"
                                       for r in rows), what="the answer y")
        term.keys("Enter")
        term.wait_for("Done! Press Return To Continue Adding Or Press ESCape")
        term.keys("Escape")
        self.wait_browse(13, count=13)
        term.keys("Down")
        self.wait_browse(1, count=13)
        self.leave_with_escape()
        records = self.records()
        self.assertEqual(len(records), 13)
        self.assertEqual(records[12], h.record("acdXe!", "y"))
        self.assertEqual(b"".join(records[:12]), self.before)


    def test_long_sequences_and_strings_are_never_keys(self):
        # A CSI of 20 parameters ending in D, and strings a terminal sends
        # (a colour answer, a title, a capability answer) full of letters
        # that are commands: on the browse screen none of them acts, and in
        # a prompt none of them is typed.
        long_csi = b"\x1b[" + b"1;" * 20 + b"1D"
        noise = [long_csi,
                 b"\x1b]11;rgb:dddd/eeee/ffff\x07",
                 b"\x1b]0;Delete Quit Add Edit\x1b\\",
                 b"\x1bP1+r446c=1B5B337E\x1b\\",
                 b"\x1b_Gi=31;Delete\x1b\\",
                 b"\x1b[" + b"9" * 300 + b"~"]
        term = self.start("xterm")
        self.wait_browse(1)
        for data in noise:
            self.send_bytes(data)
        term.keys("Down")
        rows = self.wait_browse(2)
        self.assertFalse(any("Record Deleted!" in row for row in rows))
        term.keys("Up")
        self.wait_browse(1)
        term.keys("A")
        term.wait_for("New Question     : ")
        term.type("abc")
        for data in noise:
            self.send_bytes(data)
        term.type("def")
        term.wait_for("New Question     : abcdef")
        term.keys("Enter")
        term.wait_for("New Answer   : ")
        term.type("yes")
        term.keys("Enter")
        term.wait_for("Done! Press Return To Continue Adding Or Press ESCape")
        term.keys("Escape")
        self.wait_browse(13, count=13)
        self.leave_with_escape()
        records = self.records()
        self.assertEqual(records[12], h.record("abcdef", "yes"))
        self.assertEqual(b"".join(records[:12]), self.before)


class Pastes(unittest.TestCase):

    def test_a_paste_of_half_a_megabyte_into_a_prompt(self):
        # 512 KiB pasted into Add's prompt, as a terminal emulator writes a
        # paste: taken and cut to the field, with the screen drawn once the
        # keys stop coming, not once a byte (which took minutes). Told by the
        # program's writes to the terminal. (tmux 3.3 itself dies of a paste
        # this size, so the terminal is a pseudo-terminal of the test's own.)
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        scratch = h.scratch_with(self, h.dbf(TWELVE), h.seq())
        before = scratch.read("QUIZDAY.DBF")
        pasted = b"".join(b"%07d " % n for n in range(65536))
        assert len(pasted) == 512 * 1024
        times = {}

        def paste():
            # From a thread: the terminal's input fills while the program
            # reads it, and its output must be drained meanwhile.
            def write():
                times["start"] = time.monotonic()
                os.write(fd, pasted + b"\r")
            threading.Thread(target=write, daemon=True).start()

        def taken():
            times["end"] = time.monotonic()

        trace = os.path.join(scratch.path, "writes.trace")
        fd = None

        def command_on(master):
            nonlocal fd
            fd = master

        status = f.run_on_pty(
            ["strace", "--seccomp-bpf", "-o", trace, "-e", "trace=write",
             h.binary(), "EDIT"], scratch.path,
            [(b")uit", b"A"), (b"New Question", b"", paste),
             (b"New Answer", b"pasted\r", taken),
             (b"Done! Press Return", b"\x1b"), (b")uit", b"\x1b")],
            timeout=120, on_master=command_on)
        self.assertEqual(status, 0)
        with open(trace) as lines:
            writes = sum(1 for line in lines if line.startswith("write(1,"))
        print("a paste of %d bytes into a prompt: taken in %.2f s, with %d "
              "writes to the terminal in the whole run" % (
                  len(pasted), times["end"] - times["start"], writes))
        self.assertLess(writes, len(pasted) // 100)
        records = h.split_records(scratch.read("QUIZDAY.DBF"))
        self.assertEqual(len(records), 13)
        question = records[12][:h.FIELD_SIZE].rstrip(b" ")
        self.assertGreater(len(question), 40)
        self.assertTrue(pasted.startswith(question), question)
        self.assertEqual(records[12][h.FIELD_SIZE:].rstrip(b" "), b"pasted")
        self.assertEqual(b"".join(records[:12]), before)


class PastesInTmux(KeysTest):

    def test_the_screen_after_a_paste(self):
        # A paste of 32 KiB (tmux's own limit is not far above): the prompt
        # shows the first 255 bytes, row after row, the cursor after them.
        term = self.start("xterm")
        self.wait_browse(1)
        term.keys("A")
        term.wait_for("New Question     : ")
        pasted = "".join("%07d " % n for n in range(4096))
        with tempfile.NamedTemporaryFile("w") as paste:
            paste.write(pasted)
            paste.flush()
            term.tmux("load-buffer", paste.name)
        term.tmux("paste-buffer", "-d")
        line = ("New Question     : " + pasted[:255]).ljust(4 * 80)
        expected = [line[i:i + 80] for i in range(0, 4 * 80, 80)]
        rows = term.wait_for(lambda rows: rows[4:8] == expected,
                             what="the first 255 bytes of the paste")
        self.assertEqual(rows[8].strip(), "")
        self.assertEqual(term.info("#{cursor_x},#{cursor_y}"),
                         "%d,%d" % ((19 + 255) % 80, 4 + (19 + 255) // 80))
        term.keys("Escape")
        term.wait_for(lambda rows: rows[4].rstrip() == "New Question     :",
                      what="the line erased")
        term.keys("Enter")
        self.wait_browse(1)
        self.leave_with_escape()
        self.assertEqual(self.scratch.read("QUIZDAY.DBF"), self.before)


class TerminalsThatCannotShowTheScreen(KeysTest):

    def test_dumb_terminal_is_refused(self):
        # Does a terminal without cursor addressing end the run at once with
        # status 1 and a message naming its type, before a key is read?
        term = self.start("dumb")
        term.tmux("send-keys", "D", check=False)
        self.assertEqual(term.exit_status(), 1)
        text = " ".join(row.strip() for row in term.screen())
        self.assertIn('quizday: the terminal type "dumb" cannot place the '
                      'cursor', text)
        self.assertNotIn("Currently Selected", text)
        self.assertEqual(self.scratch.read("QUIZDAY.DBF"), self.before)

    def test_too_small_and_leaving(self):
        # Is the too-small message wrapped at the terminal's width from its
        # top-left, naming both sizes and the way on, and do Esc and q leave
        # with status 1, changing nothing, while other keys do nothing?
        for width, height, key in ((80, 24, "Escape"), (70, 20, "Escape"),
                                   (70, 20, "q"), (24, 8, "Escape")):
            with self.subTest(size="%dx%d" % (width, height), key=key):
                term = self.start(width=width, height=height)
                expected = (
                    "QUIZDAY needs a terminal of at least 80 columns and 25 "
                    "rows; this one has %d×%d. Enlarge the window to go on, "
                    "or press Esc (or q) to leave without changing anything."
                    % (width, height))

                def message_of(rows):
                    return " ".join(row.rstrip() for row in rows if row.strip())
                # The whole message, not its first row only: the rest may
                # still be on its way to the screen.
                rows = term.wait_for(
                    lambda rows: rows[0].startswith("QUIZDAY needs") and
                    message_of(rows) == expected,
                    what="the whole too-small message from the top")
                lines = [row.rstrip() for row in rows if row.strip()]
                self.assertEqual(message_of(rows), expected)
                self.assertTrue(all(len(line) <= width for line in lines))
                if width > 24:
                    # Broken between words only.
                    self.assertTrue(all(len(line) + 1 + len(next_line.split()[0])
                                        > width
                                        for line, next_line in
                                        zip(lines, lines[1:])))
                term.keys("d", "Down", "Enter")
                term.keys(key)
                self.assertEqual(term.exit_status(), 1)
                self.assertEqual(self.scratch.names(),
                                 ["QUIZDAY.DBF", "QUIZDAY.SEQ"])
                self.assertEqual(self.scratch.read("QUIZDAY.DBF"), self.before)
                term.kill()


class Locales(KeysTest):

    def add_question(self, text):
        term = self.term
        self.wait_browse(1)
        term.keys("A")
        term.wait_for("New Question     : ")
        self.assertEqual(term.info("#{window_bell_flag}"), "0")
        term.type(text)

    def test_utf8_typed_under_lang_c(self):
        # Under LANG=C, is "Café test" typed in one burst stored with the é
        # of code page 437 (shown in ASCII), and is the € refused with a
        # beep?
        term = self.start(lang="C")
        self.add_question("Café t€st")
        term.wait_for("New Question     : Cafe tst")
        self.assertEqual(term.info("#{window_bell_flag}"), "1")
        term.keys("Enter")
        term.wait_for("New Answer   : ")
        term.type("Ünd")
        term.keys("Enter")
        term.wait_for("Done! Press Return To Continue Adding")
        term.keys("Escape")
        self.wait_browse(13, count=13)
        term.keys("Down")
        self.leave_with_escape()
        self.assertEqual(self.records()[12],
                         h.record(b"Caf\x82 tst", b"\x9And"))

    def test_refused_with_a_beep_under_utf8(self):
        # In a UTF-8 locale too, is a character code page 437 lacks refused
        # with a beep, the rest of the line kept?
        term = self.start()
        self.add_question("1€2≠3")
        term.wait_for("New Question     : 123")
        self.assertEqual(term.info("#{window_bell_flag}"), "1")


if __name__ == "__main__":
    h.main()
