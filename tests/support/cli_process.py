"""relvane-cli run as a separate program from a Python test: a folder of the test's own with a
private settings file, runs to their end with their exit code checked, and programs left running
beside the test (ended with SIGTERM when it ends)."""
import os
import signal
import socket
import subprocess
import tempfile
import unittest


def free_port():
    """A loopback TCP port that is free right now: a virtual CAN bus of the test's own."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def virtual_bus_device():
    """A virtual CAN bus of its own, served by the first program that opens it."""
    return "virtualcan:tcp://127.0.0.1:%d/can0" % free_port()


class CliTestCase(unittest.TestCase):
    """A subclass sets `cli` (the built relvane-cli) and `settings_text` (the settings file's
    text, written before each test)."""

    cli = None
    settings_text = ""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.settings = os.path.join(self.dir.name, "Relvane.ini")
        with open(self.settings, "w") as f:
            f.write(self.settings_text)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_cli(self, *args, expect=0):
        """One run to its end (Latin-1 text: any byte reads); its exit code must be `expect`."""
        result = subprocess.run([self.cli, "--settings", self.settings, *args], capture_output=True, text=True,
                                encoding="latin-1", timeout=60)
        self.assertEqual(result.returncode, expect, result.stderr)
        return result

    def start(self, *args, stdin=None):
        """A program left running, its output read line by line; ended when the test ends."""
        proc = subprocess.Popen([self.cli, "--settings", self.settings, *args], stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, bufsize=1)
        self.procs.append(proc)
        return proc
