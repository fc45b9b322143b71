# Visits of the built door for the stress, kill and hang-up tests: a shared door folder
# (the program and its data files), node folders with DOOR.SYS for "COM1:", a caller on a
# pseudo-terminal behind FOSSIL_COM1=stdio, and readers for the two data files.
# Every wait is bounded; a visit that outlives its bound is killed and reported.

import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("PLINTHAR_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
BINARY = os.environ.get("PLINTHAR_BINARY", os.path.join(SOURCE_DIR, "build", "plinthar"))
ANS_FILE = os.path.join(SOURCE_DIR, "assets", "QUARVEX.ANS")

# Keys as a caller's terminal sends them.
LEFT, UP = b"\x1b[D", b"\x1b[A"
ENTER, BACKSPACE = b"\r", b"\x08"
# From the menu, which starts on QUiT, two steps left reach WRiTE LiNE.
WRITE_LINER = LEFT + LEFT + ENTER

TOP_SIZE, LIN_SIZE = 14500, 2145
DATA_FILES = ("QUARVEX.TOP", "QUARVEX.LIN")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def scratch(tag):
    return tempfile.mkdtemp(prefix="plinthar-%s-" % tag)


def make_door_folder(path):
    """The program and the background screen; the data files come with the first visit."""
    os.makedirs(path, exist_ok=True)
    shutil.copy2(BINARY, os.path.join(path, "plinthar"))
    shutil.copy2(ANS_FILE, os.path.join(path, "QUARVEX.ANS"))
    return path


def make_node(path, name, seconds=3600):
    """A node folder whose DOOR.SYS puts the caller on COM1 with `seconds` left."""
    os.makedirs(path, exist_ok=True)
    lines = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", name, "Testville",
             "000-000-0000", "000-000-0000", "", "100", "1", "12/22/26", str(seconds), "60",
             "GR"] + ["0"] * 32
    with open(os.path.join(path, "DOOR.SYS"), "wb") as f:
        f.write(b"".join(line.encode("cp437") + b"\r\n" for line in lines))
    return path


def read_files(door):
    """The data files' bytes by name (None for a missing one)."""
    out = {}
    for name in DATA_FILES:
        try:
            with open(os.path.join(door, name), "rb") as f:
                out[name] = f.read()
        except FileNotFoundError:
            out[name] = None
    return out


def liners(lin):
    """QUARVEX.LIN as 13 (author, text) pairs; the text is the cells up to the first blank."""
    check(lin is not None and len(lin) == LIN_SIZE, "QUARVEX.LIN is not one whole record")
    out = []
    for k in range(13):
        rec = lin[165 * k:165 * (k + 1)]
        author = rec[1:1 + min(rec[0], 24)].decode("cp437")
        cells = rec[25:]
        text = bytearray()
        for j in range(70):
            if cells[2 * j] == 0xFA and cells[2 * j + 1] == 8:
                break
            text.append(cells[2 * j])
        out.append((author, bytes(text).decode("cp437")))
    return out


def tally(top):
    """QUARVEX.TOP as its used entries, (name, count) in file order."""
    check(top is not None and len(top) == TOP_SIZE, "QUARVEX.TOP is not one whole record")
    out = []
    for k in range(500):
        rec = top[29 * k:29 * (k + 1)]
        if rec[0] == 0:
            continue
        out.append((rec[1:1 + min(rec[0], 24)].decode("cp437"), struct.unpack("<i", rec[25:29])[0]))
    return out


def stray_files(door):
    """Files in the door folder beyond the program, the screen, the data and lock files."""
    known = {"plinthar", "QUARVEX.ANS", "QUARVEX.TOP", "QUARVEX.LIN", "QUARVEX.LCK"}
    return sorted(set(os.listdir(door)) - known)


class Visit:
    """One caller on a pseudo-terminal. With `ctty` the terminal is the door's controlling
    terminal, so a hang-up also sends SIGHUP, as a BBS's pseudo-terminal does; `wrapper`
    runs the door under another program (strace)."""

    def __init__(self, door, node, ctty=True, wrapper=(), env=None):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        full_env = dict(os.environ)
        full_env.update({"RA": node, "FOSSIL_COM1": "stdio"})
        full_env.pop("DOOR_CONSOLE_UTF8", None)
        full_env.update(env or {})
        self.stderr = tempfile.TemporaryFile()

        def setup():
            os.setsid()
            if ctty:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(list(wrapper) + [os.path.join(door, "plinthar")],
                                     stdin=slave, stdout=slave, stderr=self.stderr,
                                     env=full_env, cwd=node, preexec_fn=setup, close_fds=True)
        os.close(slave)
        self.output = b""
        self.open = True

    def pump(self, seconds):
        """Reads what the door sends for up to `seconds`; False once the line is gone."""
        end = time.monotonic() + seconds
        while self.open:
            left = end - time.monotonic()
            if left <= 0:
                return True
            ready, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if not data:
                    return False
                self.output += data
        return False

    def wait_for(self, marker, seconds=10):
        end = time.monotonic() + seconds
        while marker not in self.output:
            check(time.monotonic() < end and self.proc.poll() is None,
                  "no %r from the door (exit %s)" % (marker, self.proc.poll()))
            self.pump(0.05)

    def quiet(self, ms=150, seconds=5):
        """Reads until the door has sent nothing for `ms` milliseconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            before = len(self.output)
            if not self.pump(ms / 1000.0) or len(self.output) == before:
                return

    def send(self, data):
        os.write(self.master, data)

    def hang_up(self):
        if self.open:
            os.close(self.master)
            self.open = False

    def finish(self, seconds=15):
        """Drains the line until the door ends; its exit code (negative: the signal)."""
        end = time.monotonic() + seconds
        while self.proc.poll() is None:
            if time.monotonic() > end:
                self.proc.kill()
                self.proc.wait()
                self.hang_up()
                raise Failure("the door still ran after %s s" % seconds)
            if self.open:
                self.pump(0.05)
            else:
                time.sleep(0.01)
        self.hang_up()
        return self.proc.returncode

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("latin-1")


def write_liner(door, node, text, **kw):
    """A whole visit that writes `text`; the exit code."""
    v = Visit(door, node, **kw)
    v.wait_for(b"QUiT")
    v.send(WRITE_LINER + text.encode("cp437") + ENTER)
    return v.finish()


def quit_visit(door, node, **kw):
    """A whole visit that leaves at once from the menu; the exit code."""
    v = Visit(door, node, **kw)
    v.wait_for(b"QUiT")
    v.send(ENTER)
    return v.finish()


def run(cases):
    """Runs (name, function) pairs; prints each result and exits 1 when one failed."""
    failed = 0
    for name, fn in cases:
        start = time.monotonic()
        try:
            fn()
            print("ok   %s (%.1f s)" % (name, time.monotonic() - start), flush=True)
        except Exception as e:  # a failed check or an unexpected error: both fail the case
            failed += 1
            print("FAIL %s: %s" % (name, e), flush=True)
            if not isinstance(e, Failure):
                traceback.print_exc()
    sys.exit(1 if failed else 0)
