"""The bulletins as each kind of board shows them: every dialect of --codes
rendered through a small interpreter of that dialect, written here, must
reach the same screen, the same characters and the same colours per cell, as
PCBoard's @X codes reach on a board that reads them. The ANSI output is also
shown by a real terminal emulator (tmux) and its cells compared."""

import os
import re
import subprocess
import unittest

import harness as h

WIDTH = 80
DEFAULT = 0x07  # grey on black
DIALECTS = ["pcboard", "ansi", "pipe", "ctrl-a", "plain"]
# PC colour numbers from ANSI's and back.
PC_FROM_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
CTRL_A_LETTERS = "KBGCRMYW"


class Screen:
    """Cells of (character, attribute), written as a board's terminal writes
    them: byte 13 to the row's start, byte 10 down a row."""

    def __init__(self):
        self.rows, self.row, self.column, self.attribute = [[]], 0, 0, DEFAULT

    def put(self, char):
        if char == "\r":
            self.column = 0
        elif char == "\n":
            self.row += 1
            self.rows += [[] for _ in range(self.row + 1 - len(self.rows))]
        else:
            cells = self.rows[self.row]
            cells += [(" ", DEFAULT)] * (self.column + 1 - len(cells))
            cells[self.column] = (char, self.attribute)
            self.column = min(self.column + 1, WIDTH - 1)

    def cells(self, colours=True):
        return [[(c, a if colours else None) for c, a in row] for row in self.rows]


def render_pcboard(text, screen):
    saved, at = DEFAULT, 0
    while at < len(text):
        code = re.match(r"@X([0-9A-Fa-f]{2})", text[at:])
        if code:
            value = int(code.group(1), 16)
            if value == 0x00:
                saved = screen.attribute
            elif value == 0xFF:
                screen.attribute = saved
            else:
                screen.attribute = value
            at += 4
        else:
            screen.put(text[at])
            at += 1


def render_ansi(text, screen):
    at = 0
    while at < len(text):
        sgr = re.match(r"\x1b\[([0-9;]*)m", text[at:])
        if not sgr:
            screen.put(text[at])
            at += 1
            continue
        for number in (int(n or 0) for n in sgr.group(1).split(";")):
            a = screen.attribute
            if number == 0:
                a = DEFAULT
            elif number == 1:
                a |= 0x08
            elif number == 5:
                a |= 0x80
            elif 30 <= number <= 37:
                a = (a & 0xF8) | PC_FROM_ANSI[number - 30]
            elif 40 <= number <= 47:
                a = (a & 0x8F) | PC_FROM_ANSI[number - 40] << 4
            screen.attribute = a
        at += sgr.end()


def render_pipe(text, screen):
    at = 0
    while at < len(text):
        code = re.match(r"\|(\d\d)", text[at:])
        if code and int(code.group(1)) <= 23:
            n = int(code.group(1))
            a = screen.attribute
            screen.attribute = (a & 0xF0) | n if n < 16 else (a & 0x0F) | (n - 16) << 4
            at += 3
        else:
            screen.put(text[at])
            at += 1


def render_ctrl_a(text, screen):
    at = 0
    while at < len(text):
        if text[at] != "\x01" or at + 1 == len(text):
            screen.put(text[at])
            at += 1
            continue
        code, a = text[at + 1].upper(), screen.attribute
        if code == "N":
            a = DEFAULT
        elif code == "H":
            a |= 0x08
        elif code == "I":
            a |= 0x80
        elif code in CTRL_A_LETTERS:
            a = (a & 0xF8) | CTRL_A_LETTERS.index(code)
        elif code.isdigit() and int(code) <= 7:
            a = (a & 0x8F) | PC_FROM_ANSI[int(code)] << 4
        screen.attribute = a
        at += 2


RENDER = {"pcboard": render_pcboard, "ansi": render_ansi, "pipe": render_pipe,
          "ctrl-a": render_ctrl_a, "plain": render_pcboard}


def bulletins(word, dialect, seq, records):
    """The two bulletins a run writes, as CP437 text."""
    scratch = h.Scratch()
    try:
        scratch.write("QUIZDAY.DBF", h.dbf(records))
        scratch.write("QUIZDAY.SEQ", seq)
        words = [word] + ([] if dialect is None else ["--codes", dialect])
        result = h.run_headless(scratch, "--quiet", *words)
        assert result.returncode == 0, result.stderr
        return [scratch.read(n).decode("cp437") for n in ("QUIZDAY.QUE", "QUIZDAY.ANS")]
    finally:
        scratch.cleanup()


def shown(dialect, texts, colours=True):
    screen = Screen()
    for text in texts:
        RENDER[dialect](text, screen)
    return screen.cells(colours)


# The sequential worked example: record 5 of 120, prefix lines in @X codes.
PREFIXES = ("@X1F", "@X0E", "@X1B", "@X0A", "kept")
EXAMPLE = [("Question %d?" % n, "Answer %d" % n) for n in range(1, 121)]
EXAMPLE[4] = ("What is two plus two?", "Four")
LONG = ("Which river, the longest in Africa and one of the longest in the world,"
        " flows north through eleven countries?", "The Nile")


class EveryBoardShowsTheSame(unittest.TestCase):

    def test_the_sequential_bulletins(self):
        seq = h.seq(" 5 ", PREFIXES)
        pcboard = bulletins("SEQUENCE", None, seq, EXAMPLE)
        self.assertEqual(bulletins("SEQUENCE", "pcboard", seq, EXAMPLE), pcboard)
        board = shown("pcboard", pcboard)
        for dialect in DIALECTS[1:]:
            with self.subTest(dialect):
                texts = bulletins("SEQUENCE", dialect, seq, EXAMPLE)
                self.assertNotIn("@X", "".join(texts))
                colours = dialect != "plain"
                self.assertEqual(shown(dialect, texts, colours),
                                 shown("pcboard", pcboard, colours))
        self.assertTrue(any(a == 0x1F for row in board for _, a in row))

    def test_the_random_layout_and_long_questions(self):
        # One record, so RANDOM and SHUFFLE show it; its question is broken
        # in two by byte 13, which outside pcboard must not overwrite itself.
        for word in ("RANDOM", "SHUFFLE"):
            with self.subTest(word):
                pcboard = bulletins(word, None, h.seq(), [LONG])
                screens = {d: shown(d, bulletins(word, d, h.seq(), [LONG]))
                           for d in ("ansi", "pipe", "ctrl-a")}
                self.assertEqual(screens["ansi"], screens["pipe"])
                self.assertEqual(screens["ansi"], screens["ctrl-a"])
                plain = bulletins(word, "plain", h.seq(), [LONG])
                self.assertEqual(shown("plain", plain, False),
                                 shown("ansi", bulletins(word, "ansi", h.seq(), [LONG]),
                                       False))
                text = ["".join(c for c, _ in row).rstrip() for row in screens["ansi"]]
                self.assertIn("Which river, the longest in Africa and one of the "
                              "longest in the world, flows", text)
                self.assertIn("north through eleven countries?", text)
                # pcboard keeps byte 13 alone, as ever.
                self.assertIn("flows \rnorth", pcboard[0])


class BadCodes(unittest.TestCase):

    def test_an_unknown_dialect_or_a_word_without_bulletins_is_a_usage_error(self):
        scratch = h.scratch_with(self, h.dbf(EXAMPLE[:3]), h.seq())
        cases = [
            (["SEQUENCE", "--codes", "avatar"],
             "--codes takes pcboard, ansi, pipe, ctrl-a or plain, not 'avatar'"),
            (["RANDOM", "--codes"], "--codes takes pcboard, ansi, pipe, ctrl-a or plain"),
            (["SHUFFLE", "--codes=ANSI"],
             "--codes takes pcboard, ansi, pipe, ctrl-a or plain, not 'ANSI'"),
        ] + [([word, "--codes", "ansi"],
              "%s: --codes goes with SEQUENCE, RANDOM, SHUFFLE or DOOR" % word)
             for word in ("EDIT", "CHECK", "IMPORT", "EXPORT", "INIT")]
        for words, told in cases:
            with self.subTest(words=words):
                result = h.run_headless(scratch, *words)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.decode(),
                                 "quizday: %s (see quizday --help)\n" % told)
        self.assertEqual(sorted(scratch.names()), ["QUIZDAY.DBF", "QUIZDAY.SEQ"])


class ATerminalEmulatorShowsTheAnsiCodes(h.TerminalTest):

    def test_cat_in_tmux(self):
        seq = h.seq(" 5 ", PREFIXES)
        que, ans = bulletins("SEQUENCE", "ansi", seq, EXAMPLE)
        scratch = h.scratch_with(self)
        scratch.write("shown.ans", (que + ans).encode("cp437"))
        term = self.terminal()
        term.start("stty -onlcr; cat shown.ans; sleep 30", scratch.path)
        term.wait_for("Tolvane")
        expected = shown("ansi", [que, ans])
        styled = term.styled()
        for row, cells in enumerate(expected):
            for column, (char, attribute) in enumerate(cells):
                if char == " ":
                    continue
                got_char, style = styled[row][column]
                self.assertEqual(got_char, char, (row, column))
                foreground = PC_FROM_ANSI[(style.foreground or 37) % 10] | (
                    0x08 if style.bold or (style.foreground or 0) >= 90 else 0)
                background = PC_FROM_ANSI[(style.background or 40) % 10]
                self.assertEqual((foreground, background),
                                 (attribute & 0x0F, attribute >> 4 & 7),
                                 "row %d, column %d: %r" % (row + 1, column + 1, style))


if __name__ == "__main__":
    h.main()
