#!/usr/bin/python3
"""The Windows command line on a real console, as a person at a terminal meets it.

Under ctest the program's standard streams are pipes, so its console side never runs there.
Here it runs under Wine on a pseudo-terminal, where Wine gives it a console (conhost on the
terminal), and what the terminal shows is checked: text through WriteConsoleW, answers typed
into ReadConsoleW, and Ctrl-C typed at a question and during a build.

  console_win_test.py SESSION PREFIX WINE DLLDIR PROGRAM TEMPDIR

SESSION is support/wine-session; PREFIX, WINE and DLLDIR are its words; PROGRAM is
twsupport.exe; TEMPDIR the folder for the test's own tree.
"""

import fcntl
import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import tty
import unittest

SESSION, PREFIX, WINE, DLLDIR, PROGRAM, TEMPDIR = sys.argv[1:7]

# What a run may take at most before the test gives up on it; never a pause of the test.
LIMIT = 120

DETAILS_KEY = "HKLM/SOFTWARE/Tarnwell/Support"

# Escape sequences of the terminal (conhost draws with them), and its carriage returns.
TERMINAL_CODES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")


class Terminal:
    """One run of the program on a terminal of its own, as wide as no line needs wrapping."""

    def __init__(self, words, env):
        command = [SESSION, "cli", PREFIX, WINE, DLLDIR, env["HOME"] + "/", PROGRAM] + words
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
                # The terminal as the console sets it at its first read, set before the
                # program starts so that no key comes before: every key goes to the console
                # as it is typed, but Ctrl-C stays the terminal's SIGINT, which Wine gives
                # the program as the console's Ctrl-C event.
                tty.setraw(0)
                modes = termios.tcgetattr(0)
                modes[3] |= termios.ISIG
                termios.tcsetattr(0, termios.TCSANOW, modes)
                os.execve(command[0], command, env)
            finally:
                os._exit(127)
        self.raw = b""
        self.seen = 0  # where the next expect looks from
        self.status = None

    def screen(self):
        return TERMINAL_CODES.sub(b"", self.raw).decode("utf-8", "backslashreplace")

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            raise AssertionError("the terminal showed nothing for %d s:\n%s" % (timeout, self.screen()))
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # EIO: the terminal's last program has gone
            data = b""
        self.raw += data
        return bool(data)

    def expect(self, text):
        """Reads until the terminal shows `text` after what was expected before."""
        while True:
            found = self.screen().find(text, self.seen)
            if found >= 0:
                self.seen = found + len(text)
                return
            if not self._read(LIMIT):
                raise AssertionError("the program ended before it showed %r:\n%s" % (text, self.screen()))

    def type(self, keys):
        os.write(self.fd, keys.encode("utf-8"))

    def finish(self):
        """Reads to the end; the program's exit status."""
        while self._read(LIMIT):
            pass
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
            os.close(self.fd)


class Console(unittest.TestCase):
    def setUp(self):
        os.makedirs(TEMPDIR, exist_ok=True)
        self.tree = tempfile.mkdtemp(prefix="console-", dir=TEMPDIR)
        for folder in ("home", "work", "common", "user", "temp", "fixed"):
            os.makedirs(os.path.join(self.tree, folder))
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.tree,
            "TERM": "xterm",
            "LANG": "C.UTF-8",
            "TWSUPPORT_COMMON_APPDATA": self.path("common"),
            "TWSUPPORT_USER_APPDATA": self.path("user"),
            "TWSUPPORT_TEMP_DIR": self.path("temp"),
            "TWSUPPORT_STATE_DIR": self.path("user"),
            "TWSUPPORT_FIXED_DRIVES": self.path("fixed"),
            "TWSUPPORT_RAM_DRIVES": "",
        }
        # The prefix's registry is the one store of the contact details.
        self.forget_details()
        self.addCleanup(self.forget_details)

    def tearDown(self):
        shutil.rmtree(self.tree, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.tree, *names)

    def piped(self, *words):
        """A run whose standard streams are pipes: (status, stdout bytes, stderr bytes)."""
        command = [SESSION, "cli", PREFIX, WINE, DLLDIR, self.tree + "/", PROGRAM, *words]
        run = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=LIMIT, check=False)
        return run.returncode, run.stdout, run.stderr

    def on_terminal(self, *words):
        terminal = Terminal(list(words), self.env)
        self.addCleanup(terminal.close)
        return terminal

    def forget_details(self):
        status, _, err = self.piped("registry", "delete", DETAILS_KEY, "--key")
        self.assertIn(status, (0, 1), err)

    def test_text_reaches_the_terminal_as_written(self):
        terminal = self.on_terminal("details", "--name", "Jürgen Müller", "--company", "Ærøskøbing")
        terminal.expect("Contact Name: Jürgen Müller\n")
        terminal.expect("Company: Ærøskøbing\n")
        self.assertEqual(terminal.finish(), 0, terminal.screen())
        # On a pipe the same text is its UTF-8 bytes, with nothing added.
        status, out, err = self.piped("details")
        self.assertEqual(status, 0, err)
        self.assertIn("Contact Name: Jürgen Müller\r\nCompany: Ærøskøbing\r\n".encode(), out)

    def test_typed_answers_reach_the_details_intact(self):
        status, _, err = self.piped("details", "--name", "Jürgen Müller", "--company", "Ærøskøbing")
        self.assertEqual(status, 0, err)
        # The form asks only where standard input is a console (GetConsoleMode succeeds).
        terminal = self.on_terminal("details", "--edit", "--need-email")
        answers = [
            ("Your Name *: [Jürgen Müller]", "Zoë Łukasiewicz\r"),
            ("Company Name (optional): [Ærøskøbing]", "Ølbryggeriet Ærø\r"),
            ("  >", "Straße 1\r"),
            ("  >", "Kraków\r"),
            ("  >", "\r"),
            ("Email Address *: []", "zoe@example.com\r"),
            ("Telephone number (optional): []", "\r"),
            ("OK, edit again or Cancel? [O/e/c]", "\r"),
        ]
        for prompt, keys in answers:
            terminal.expect(prompt)
            terminal.type(keys)
        terminal.expect("Contact Name: Zoë Łukasiewicz\n")
        self.assertEqual(terminal.finish(), 0, terminal.screen())
        status, out, err = self.piped("details", "--json")
        self.assertEqual(status, 0, err)
        stored = json.loads(out)
        self.assertEqual(
            (stored["name"], stored["company"], stored["address"], stored["email"]),
            ("Zoë Łukasiewicz", "Ølbryggeriet Ærø", "Straße 1\r\nKraków", "zoe@example.com"))

    def test_ctrl_c_at_a_question_ends_the_run_as_interrupted(self):
        status, _, err = self.piped("details", "--name", "Jürgen Müller", "--email", "j@example.com")
        self.assertEqual(status, 0, err)
        terminal = self.on_terminal("details", "--edit")
        terminal.expect("Your Name *: [Jürgen Müller]")
        terminal.type("Zoë\x03")
        self.assertEqual(terminal.finish(), 130, terminal.screen())
        status, out, err = self.piped("details", "--json")
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out)["name"], "Jürgen Müller")

    def test_ctrl_c_cancels_the_build(self):
        # More names than the terminal holds: the build cannot run ahead of this test's
        # reading, so the Ctrl-C always comes while items are left.
        source = self.path("fixed", "many")
        os.makedirs(source)
        for i in range(1000):
            with open(os.path.join(source, "Müller-%04d-%s.txt" % (i, "n" * 150)), "w") as f:
                f.write("x")
        terminal = self.on_terminal(
            "generate", "-yv", "--name", "Ada", "--email", "ada@example.com", "--no-debug-files",
            "--no-app-data", "--add-tree", source, "-o", self.path("work", "cancelled.zip"))
        terminal.expect("packing Müller-")
        terminal.type("\x03")
        status = terminal.finish()
        screen = terminal.screen()
        self.assertEqual(status, 130, screen[-2000:])
        self.assertIn("\ntwsupport generate: The user cancelled the Support file creation\n", screen)
        # The bar of a console, not the lines that a pipe gets.
        self.assertIn("Building Support file [", screen)
        self.assertLess(screen.count("packing "), 1000)
        left = [os.path.join(top, name) for top, _, names in os.walk(self.tree)
                if not top.startswith(source) for name in names]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[7:], verbosity=2)
