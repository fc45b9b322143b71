# Runs the built door on a pseudo-terminal, as a BBS would, and renders what it sends
# with pyte on an 80x25 screen (bytes taken as code page 437).
# Also builds door folders (the program, DOOR.SYS, data files) in scratch directories.
# Every wait is bounded: a door that hangs is killed and the case fails.

import atexit
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

import pyte

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("PLINTHAR_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
DROPFILES_DIR = os.path.join(HERE, "..", "dropfiles")  # DOOR.SYS as board software writes it
BINARY = os.environ.get("PLINTHAR_BINARY", os.path.join(SOURCE_DIR, "build", "plinthar"))
ANS_FILE = os.path.join(SOURCE_DIR, "assets", "QUARVEX.ANS")

COLS, ROWS = 80, 25
FE = "\u25a0"  # code page 437 byte 0xFE, the message bullet
FA = "\u00b7"  # code page 437 byte 0xFA, the empty cell of a liner

# Keys as a terminal sends them.
UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"
ENTER, BACKSPACE = b"\r", b"\x08"

# PC colour -> (pyte foreground name, bold), as the door's colour sequences render.
PYTE_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


def pc_color(pc):
    return PYTE_NAMES[pc % 8], pc > 7


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- door folders ------------------------------------------------------------------

_scratch = []
_visits = []


def _cleanup():
    """Ends the doors still running and removes the scratch folders (kept with KEEP_E2E=1)."""
    for visit in _visits:  # a case that failed on a check may leave its door running
        visit.kill()
    if os.environ.get("KEEP_E2E"):
        return
    for path in _scratch:
        shutil.rmtree(path, ignore_errors=True)


atexit.register(_cleanup)


def door_sys(name="Test Caller", port="COM0:", seconds=3600, eol=b"\r\n"):
    """A 52-line DOOR.SYS; lines 1, 10 and 18 are the ones the door acts on."""
    lines = [port, "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", name, "Testville",
             "000-000-0000", "000-000-0000", "", "100", "1", "12/22/26", str(seconds), "60",
             "GR", "25", "N", "1,2,3", "1", "01/01/99", "1", "Y", "0", "0", "0", "0",
             "01/01/80", "/bbs/node1/", "/bbs/data/", "Sysop", name.split(" ")[0], "00:00",
             "Y", "N", "Y", "7", "0", "12/22/26", "21:15", "19:02", "999", "0", "0", "0", "",
             "0", "0"]
    assert len(lines) == 52
    return b"".join(line.encode("cp437") + eol for line in lines)


def sample_door_sys(name):
    """One of the sample DOOR.SYS files of tests/dropfiles/, as bytes."""
    path = os.path.join(DROPFILES_DIR, name)
    if not os.path.isfile(path):
        raise Failure(f"missing sample drop file {path}")
    with open(path, "rb") as f:
        return f.read()


def make_folder(drop=None, ans=False, drop_name="DOOR.SYS"):
    """A scratch door folder: a copy of the door, and DOOR.SYS unless drop is False."""
    check(os.access(BINARY, os.X_OK), f"no door program at {BINARY} (PLINTHAR_BINARY)")
    folder = tempfile.mkdtemp(prefix="plinthar-e2e-")
    _scratch.append(folder)
    shutil.copy2(BINARY, os.path.join(folder, "plinthar"))
    if drop is None:
        drop = door_sys()
    if drop is not False:
        with open(os.path.join(folder, drop_name), "wb") as f:
            f.write(drop)
    if ans:
        shutil.copyfile(ANS_FILE, os.path.join(folder, "QUARVEX.ANS"))
    return folder


def read_bytes(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def data_files(folder):
    return {name: read_bytes(folder, name) for name in ("QUARVEX.LIN", "QUARVEX.TOP")}


# --- data file images ----------------------------------------------------------------

LINER_SIZE, WALL_SIZE, ENTRY_SIZE, TALLY_SIZE = 165, 2145, 29, 14500


def counted(text, capacity=24):
    raw = text.encode("cp437")[:capacity]
    return bytes([len(raw)]) + raw + bytes(capacity - len(raw))


def wall_image(liners):
    """liners: 13 (author, [(char, colour)...]) pairs; missing cells are blank."""
    out = b""
    for author, cells in liners:
        cells = list(cells) + [(FA, 8)] * (70 - len(cells))
        out += counted(author) + b"".join(bytes([c.encode("cp437")[0], k]) for c, k in cells)
    assert len(out) == WALL_SIZE
    return out


def tally_image(entries):
    out = b"".join(counted(name) + struct.pack("<i", count) for name, count in entries)
    out += bytes(TALLY_SIZE - len(out))
    assert len(out) == TALLY_SIZE
    return out


def liner(image, k):
    """(author, [(char, colour)] * 70) of liner k (1-13) of a QUARVEX.LIN image."""
    rec = image[LINER_SIZE * (k - 1):LINER_SIZE * k]
    author = rec[1:1 + rec[0]].decode("cp437")
    cells = [(bytes([rec[25 + 2 * j]]).decode("cp437"), rec[26 + 2 * j]) for j in range(70)]
    return author, cells


def tally_entry(image, k):
    rec = image[ENTRY_SIZE * (k - 1):ENTRY_SIZE * k]
    return rec[1:1 + rec[0]].decode("cp437"), struct.unpack("<i", rec[25:29])[0]


def write_data(folder, wall=None, tally=None):
    if wall is not None:
        with open(os.path.join(folder, "QUARVEX.LIN"), "wb") as f:
            f.write(wall)
    if tally is not None:
        with open(os.path.join(folder, "QUARVEX.TOP"), "wb") as f:
            f.write(tally)


# --- a visit on a pseudo-terminal ----------------------------------------------------


class Visit:
    """The door running in folder, its terminal the slave side of a fresh pty.

    mode "local": DOOR.SYS says COM0:, the pty is the console.
    mode "remote": FOSSIL_COM1=stdio, the pty is the caller's line."""

    def __init__(self, folder, mode="local", env=None, ra=True, keep_slave=False):
        self.folder = folder
        self.output = b""
        self.screen = pyte.Screen(COLS, ROWS)
        self.stream = pyte.Stream(self.screen)
        self.code = None
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.initial_termios = termios.tcgetattr(slave)
        child_env = {k: v for k, v in os.environ.items()
                     if not k.startswith(("FOSSIL_COM", "DOOR_CONSOLE")) and k != "RA"}
        child_env["TERM"] = "ansi"
        if ra:
            child_env["RA"] = folder
        if mode == "remote":
            child_env["FOSSIL_COM1"] = "stdio"
        child_env.update(env or {})

        def own_terminal():
            # the pty becomes the door's controlling terminal, as under a BBS
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.errfile = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [os.path.join(folder, "plinthar")], cwd=folder, env=child_env,
            stdin=slave, stdout=slave, stderr=self.errfile,
            start_new_session=True, preexec_fn=own_terminal, close_fds=True)
        # keep_slave holds the terminal open past the door's end, to look at its settings
        self.slave = slave if keep_slave else None
        if not keep_slave:
            os.close(slave)
        self.master = master
        _visits.append(self)

    # reading

    def _decode(self, data):
        """The screen's text for bytes the door sent: code page 437, one byte a character."""
        return data.decode("cp437")

    def _pump(self, timeout):
        """Reads what is waiting for up to timeout seconds; False once the master is gone."""
        if self.master is None:
            return False
        ready, _, _ = select.select([self.master], [], [], max(timeout, 0))
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every slave descriptor is closed
            data = b""
        if not data:
            os.close(self.master)
            self.master = None
            return False
        self.output += data
        self.stream.feed(self._decode(data))
        return True

    def settle(self, quiet=0.3, limit=5.0):
        """Reads until the door has been silent for `quiet` seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            before = len(self.output)
            if not self._pump(quiet):
                return
            if len(self.output) == before:
                return
        self.fail(f"the door kept sending for {limit} s")

    def wait_for(self, what, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail(f"timed out after {timeout} s waiting for {what}")
            if not self._pump(min(left, 0.1)) and not predicate():
                self.fail(f"the door's terminal closed while waiting for {what}")

    def wait_text(self, text, timeout=10.0):
        self.wait_for(repr(text), lambda: text in "\n".join(self.screen.display), timeout)

    def wait_menu(self, timeout=10.0):
        # the bar is drawn last, so once it shows the door waits for a key
        self.wait_for("the menu bar", lambda: "QUiT]" in self.row(22), timeout)
        self.settle()

    # keys

    def send(self, keys, pause=0.15):
        for key in keys if isinstance(keys, list) else [keys]:
            if self.master is None:
                self.fail(f"the door ended before it got the key {key!r}")
            os.write(self.master, key)
            self.settle(quiet=pause)

    def type_text(self, text):
        self.send([ch.encode("cp437") for ch in text], pause=0.05)

    # endings

    def finish(self, timeout=10.0):
        """Reads to the end and returns the exit code."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None or self.master is not None:
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail(f"the door did not end within {timeout} s")
            before = len(self.output)
            if not self._pump(min(left, 0.1)) and self.proc.poll() is None:
                time.sleep(0.02)
            if self.slave is not None and self.proc.poll() is not None \
                    and len(self.output) == before:
                break  # our own slave keeps the master open: stop once the output is drained
        self.code = self.proc.returncode
        return self.code

    def termios(self):
        return termios.tcgetattr(self.slave if self.slave is not None else self.master)

    def hang_up(self, timeout=5.0):
        """Closes the master side, as a caller who drops the line; returns the exit code."""
        os.close(self.master)
        self.master = None
        try:
            self.code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the door did not end within {timeout} s of the hang-up")
        return self.code

    def stderr(self):
        self.errfile.seek(0)
        return self.errfile.read()

    def fail(self, message):
        self.kill()
        raise Failure(f"{message}\n{self.dump()}")

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(5)

    # the screen

    def row(self, y):
        return self.screen.display[y - 1]

    def text(self, col, y, length):
        return self.row(y)[col - 1:col - 1 + length]

    def cell(self, col, y):
        """(character, pyte foreground, bold, background) of one cell, 1-based."""
        c = self.screen.buffer[y - 1][col - 1]
        return c.data, c.fg, c.bold, c.bg

    def dump(self):
        rows = "\n".join(f"{n:2}|{line}|" for n, line in enumerate(self.screen.display, 1))
        return f"screen:\n{rows}\nlast output: {self.output[-300:]!r}\nstderr: {self.stderr()!r}"


def run_plain(folder, env=None, ra=True, timeout=10.0):
    """The door with no terminal at all (input /dev/null, output a pipe): (code, stdout)."""
    child_env = {k: v for k, v in os.environ.items()
                 if not k.startswith("FOSSIL_COM") and k != "RA"}
    if ra:
        child_env["RA"] = folder
    child_env.update(env or {})
    try:
        done = subprocess.run([os.path.join(folder, "plinthar")], cwd=folder, env=child_env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"the door did not end within {timeout} s")
    return done.returncode, done.stdout


def expect_screen_cells(visit, col, y, cells):
    """cells: [(char, pc colour)], checked from (col, y) on: character, colour and bold."""
    for i, (ch, pc) in enumerate(cells):
        got = visit.cell(col + i, y)
        fg, bold = pc_color(pc)
        if got[0] != ch or got[1] != fg or got[2] != bold:
            visit.fail(f"cell ({col + i}, {y}): expected {ch!r} {fg} bold={bold}, "
                       f"got {got[0]!r} {got[1]} bold={got[2]}")


# --- running the cases of one file ---------------------------------------------------


def run_cases(title, cases):
    """Runs each case function; prints one line per case and a summary; exits 1 on failure."""
    passed = failed = 0
    for case in cases:
        name = case.__name__.removeprefix("case_").replace("_", " ")
        started = time.monotonic()
        try:
            case()
        except Failure as err:
            failed += 1
            print(f"FAIL {name}: {err}")
        except Exception:
            failed += 1
            print(f"FAIL {name}: unexpected error\n{traceback.format_exc()}")
        else:
            passed += 1
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
        sys.stdout.flush()
    print(f"{title}: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
