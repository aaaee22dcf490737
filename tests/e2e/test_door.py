"""The door as boards start it: on a pseudo-terminal in cooked mode, on an
inherited socket carrying telnet, and behind Debian's telnet client through
a loopback listener that hands the door its socket; with drop files of both
kinds, LF and CR LF, upper and lower case names."""

import os
import pty
import select
import shutil
import socket
import subprocess
import time
import unittest

import harness as h

QUESTIONS = [("What is two plus two?", "Four / 4")]


def door32(comm="0", handle="-1", alias="Jane", record="42", end="\r\n",
           emulation="1", minutes="45"):
    lines = [comm, handle, "115200", "Test BBS 1.0", record, "Jane Doe", alias,
             "60", minutes, emulation, "3"]
    return "".join(line + end for line in lines).encode()


def door_sys(alias="Smithy", end="\n"):
    lines = ["x"] * 52
    lines[0], lines[3], lines[9], lines[18], lines[19] = "COM1:", "2", "JOHN SMITH", "30", "NG"
    lines[25], lines[35] = "17", alias
    return "".join(line + end for line in lines).encode()


def read_until(fd, wanted, timeout=10.0):
    seen = b""
    deadline = time.monotonic() + timeout
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("waited for %r, saw %r" % (wanted, seen[-300:]))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                raise AssertionError("ended before %r, saw %r" % (wanted, seen[-300:]))
            seen += data
    return seen


class Board(unittest.TestCase):

    def setUp(self):
        self.scratch = h.scratch_with(self, h.dbf(QUESTIONS), h.seq())
        result = h.run_headless(self.scratch, "--quiet", "SEQUENCE")
        self.assertEqual(result.returncode, 0, result.stderr)

    def door_on_pty(self, drop_name, drop, typed, extra=(), stty_after=False):
        """The door on a pseudo-terminal of our own, cooked as boards leave
        it, TERM=dumb; what it wrote, and its status."""
        self.scratch.write(drop_name, drop)
        master, slave = pty.openpty()
        command = [h.binary(), "DOOR", drop_name] + list(extra)
        if stty_after:
            command = ["sh", "-c", '"$@"; s=$?; stty -a; exit $s', "sh"] + command
        env = dict(os.environ, TERM="dumb")
        process = subprocess.Popen(command, cwd=self.scratch.path, stdin=slave,
                                   stdout=slave, stderr=slave, env=env,
                                   start_new_session=True)
        os.close(slave)
        try:
            seen = read_until(master, b"Your answer: " if typed is not None else b"Goodbye")
            if typed is not None:
                os.write(master, typed)
                seen += read_until(master, b"Goodbye" if b"\r" in typed else b"Time is up")
            if stty_after:
                seen += read_until(master, b"icanon")
            return seen, process.wait(timeout=10)
        finally:
            os.close(master)
            if process.poll() is None:
                process.kill()


class OnAPseudoTerminal(Board):

    def test_a_caller_answers_once(self):
        seen, status = self.door_on_pty("DOOR32.SYS", door32(), b"four\r",
                                        stty_after=True)
        self.assertEqual(status, 0)
        self.assertIn(b"What is two plus two?", seen)
        self.assertIn(b"four", seen)  # echoed by the door in raw mode
        self.assertIn(b"Right!", seen)
        self.assertNotIn(b"Four / 4", seen)  # today's answer is never shown
        # The terminal is given back cooked.
        stty = seen[seen.index(b"Goodbye"):]
        self.assertIn(b" icanon", stty)
        self.assertIn(b" echo", stty)
        self.assertNotIn(b"-icanon", stty)
        seen, status = self.door_on_pty("DOOR32.SYS", door32(), None)
        self.assertEqual(status, 0)
        self.assertIn(b"You have answered today's question already.", seen)
        self.assertTrue(self.scratch.exists("QUIZDAY.TOP"))

    def test_door_sys_lower_case_lf_and_plain_ascii(self):
        seen, status = self.door_on_pty("door.sys", door_sys(), b"five\r")
        self.assertEqual(status, 0)
        self.assertIn(b"Not this time.", seen)
        self.assertNotIn(b"\x1b[", seen)  # NG: no ANSI
        self.assertIn(b"for Smithy", seen)

    def test_an_idle_caller_is_ended_and_nothing_is_stored(self):
        seen, status = self.door_on_pty("door32.sys", door32(end="\n"), b"fo",
                                        extra=["--idle", "1"])
        self.assertEqual(status, 0)
        self.assertIn(b"Time is up", seen)
        seen, _ = self.door_on_pty("door32.sys", door32(end="\n"), b"four\r")
        self.assertIn(b"Right!", seen)  # the idle one left no try

    def test_control_bytes_escapes_and_a_flood_are_not_the_answer(self):
        typed = b"f\x1b[1;5Do\x01\x02ur" + b"\x1b]0;x\x07" + b"\r"
        seen, status = self.door_on_pty("DOOR32.SYS", door32(), typed)
        self.assertEqual(status, 0)
        self.assertIn(b"Right!", seen)
        flood = b"x" * 5000 + b"\r"
        seen, status = self.door_on_pty("DOOR32.SYS", door32(record="43", alias="Bob"), flood)
        self.assertEqual(status, 0)
        self.assertIn(b"Not this time.", seen)
        self.assertLess(seen.count(b"x"), 200)  # at most the answer field echoed


class OnAnInheritedSocket(Board):

    def run_on_socket(self, sent, drop_name="DOOR32.SYS"):
        door_end, board_end = socket.socketpair()
        self.scratch.write(drop_name, door32(comm="2", handle=str(door_end.fileno())))
        process = subprocess.Popen([h.binary(), "DOOR", "-D", drop_name],
                                   cwd=self.scratch.path, pass_fds=[door_end.fileno()],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        door_end.close()
        try:
            seen = read_until(board_end.fileno(), b"Your answer: ")
            board_end.sendall(sent)
            seen += read_until(board_end.fileno(), b"Goodbye")
            out, err = process.communicate(timeout=10)
            return seen, process.returncode, out, err
        finally:
            board_end.close()
            if process.poll() is None:
                process.kill()

    def test_telnet_commands_and_enter_as_cr_nul(self):
        # Option negotiation, a window-size subnegotiation, IAC IAC inside the
        # guess, and Enter as CR NUL.
        sent = (b"\xff\xfb\x18\xff\xfd\x01\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"
                b"4\r\x00")
        seen, status, out, err = self.run_on_socket(sent)
        self.assertEqual(status, 0, err)
        self.assertIn(b"Right!", seen)
        self.assertEqual(out, b"")  # nothing on standard output: all on the socket

    def test_a_hang_up_ends_the_door_quietly(self):
        door_end, board_end = socket.socketpair()
        self.scratch.write("DOOR32.SYS", door32(comm="2", handle=str(door_end.fileno())))
        process = subprocess.Popen([h.binary(), "DOOR", "DOOR32.SYS"], cwd=self.scratch.path,
                                   pass_fds=[door_end.fileno()], stderr=subprocess.PIPE)
        door_end.close()
        read_until(board_end.fileno(), b"Your answer: ")
        board_end.close()
        _, err = process.communicate(timeout=10)
        self.assertEqual(process.returncode, 0, err)


class BehindTheTelnetClient(Board):

    def test_debians_telnet_client(self):
        if shutil.which("telnet") is None:
            self.skipTest("telnet is not installed")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        master, slave = pty.openpty()
        client = subprocess.Popen(["telnet", "127.0.0.1", str(port)], stdin=slave,
                                  stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        connection, _ = listener.accept()
        listener.close()
        self.scratch.write("door32.sys", door32(comm="2", handle=str(connection.fileno())))
        door = subprocess.Popen([h.binary(), "DOOR", "door32.sys"], cwd=self.scratch.path,
                                pass_fds=[connection.fileno()], stderr=subprocess.PIPE)
        connection.close()
        try:
            read_until(master, b"Your answer: ")
            os.write(master, b"four\r")
            seen = read_until(master, b"Goodbye")
            self.assertIn(b"Right!", seen)
            _, err = door.communicate(timeout=10)
            self.assertEqual(door.returncode, 0, err)
        finally:
            os.close(master)
            for process in (client, door):
                if process.poll() is None:
                    process.kill()


class DropFilesAndWords(Board):

    def test_a_bad_drop_file_is_told_and_nothing_is_written(self):
        cases = [
            ([], "DOOR: name the drop file (DOOR32.SYS or DOOR.SYS, or the folder "
                 "that holds it), or give --local (see quizday --help)", 2),
            (["missing.sys"], "missing.sys: No such file or directory", 1),
            (["short.sys"], "short.sys: DOOR32.SYS has 3 lines, not 11", 1),
        ]
        self.scratch.write("short.sys", b"2\r\n7\r\n9600\r\n")
        for words, told, status in cases:
            with self.subTest(words=words):
                result = h.run_headless(self.scratch, "DOOR", *words)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr.decode(), "quizday: %s\n" % told)
        self.assertFalse(self.scratch.exists("QUIZDAY.SDB"))

    def test_a_handle_that_is_no_socket_is_never_written(self):
        with open(os.path.join(self.scratch.path, "precious"), "wb") as out:
            out.write(b"keep me\n")
        fd = os.open(os.path.join(self.scratch.path, "precious"), os.O_WRONLY | os.O_APPEND)
        self.addCleanup(os.close, fd)
        self.scratch.write("door32.sys", door32(comm="2", handle=str(fd)))
        result = subprocess.run([h.binary(), "DOOR", "door32.sys"], cwd=self.scratch.path,
                                pass_fds=[fd], capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"which is not a socket", result.stderr)
        self.assertEqual(self.scratch.read("precious"), b"keep me\n")

    def test_no_question_yet(self):
        scratch = h.scratch_with(self, h.dbf(QUESTIONS), h.seq())
        scratch.write("door32.sys", door32())
        result = subprocess.run([h.binary(), "DOOR", "door32.sys"], cwd=scratch.path,
                                input=b"", capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"No question today", result.stdout)

    def test_yesterdays_answer_and_who_got_it(self):
        # Only once the question has rotated is its answer shown, on the
        # caller's screen and in QUIZDAY.TOP alike.
        if shutil.which("faketime") is None:
            self.skipTest("faketime is not installed")
        scratch = h.scratch_with(self, h.dbf(QUESTIONS + [("Capital of France?", "Paris")]),
                                 h.seq())
        scratch.write("d.sys", door32())

        def run(day, *words, stdin=b""):
            return subprocess.run(["faketime", day + " 08:00:00", h.binary()] + list(words),
                                  cwd=scratch.path, input=stdin, capture_output=True,
                                  timeout=20)

        self.assertEqual(run("2026-12-20", "--quiet", "SEQUENCE").returncode, 0)
        first = run("2026-12-20", "DOOR", "d.sys", stdin=b"four\r")
        self.assertNotIn(b"Yesterday", first.stdout)
        self.assertEqual(run("2026-12-21", "--quiet", "SEQUENCE").returncode, 0)
        second = run("2026-12-21", "DOOR", "d.sys", stdin=b"paris\r")
        self.assertIn(b"Its answer: \x1b[0;1;32;40mFour / 4", second.stdout)
        self.assertIn(b"Answered right by: \x1b[0;1;36;40mJane", second.stdout)
        top = scratch.read("QUIZDAY.TOP")
        self.assertIn(b"@X0EIts answer: @X0AFour / 4\r\n@X0EAnswered right by: @X0BJane\r\n@XFF",
                      top)

    def test_scores_and_forget(self):
        for alias, guess in (("Jane", b"4\r"), ("Bob", b"three\r"), ("|12Eve@X1F", b"Four\r")):
            self.scratch.write("d.sys", door32(alias=alias, record=str(len(alias))))
            subprocess.run([h.binary(), "DOOR", "d.sys"], cwd=self.scratch.path,
                           input=guess, capture_output=True, timeout=10, check=True)
        board = h.run_headless(self.scratch, "SCORES")
        self.assertEqual(board.returncode, 0, board.stderr)
        lines = board.stdout.decode().splitlines()
        self.assertTrue(lines[0].startswith("Month "))
        self.assertEqual([l.split()[1] for l in lines[1:]], ["Jane", "Eve"])
        top = self.scratch.read("QUIZDAY.TOP")
        self.assertIn(b" Eve ", top)
        self.assertNotIn(b"|12", top)
        self.assertEqual(h.run_headless(self.scratch, "SCORES", "--forget", "Jane").returncode, 0)
        lines = h.run_headless(self.scratch, "SCORES", "--all").stdout.decode().splitlines()
        self.assertEqual([l.split()[1] for l in lines[1:]], ["Eve"])
        self.assertEqual(h.run_headless(self.scratch, "SCORES", "--month", "2026").returncode, 2)


if __name__ == "__main__":
    h.main()
