# The helpers of every end-to-end test and of bench/: door folders and node folders with
# their DOOR.SYS, images and readers of the two data files, programs on a fresh 80x25
# pseudo-terminal (the door as a BBS starts it, or a telnet client), what they send
# rendered with pyte (bytes taken as code page 437), and the runner of a file's cases.
# Every wait is bounded: a program that hangs is killed and the case fails.
# bench/ imports it with tests/e2e on sys.path; nothing runs at import but the clean-up hook.

import atexit
import codecs
import fcntl
import os
import re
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
import tty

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
# The menu starts on QUiT: two steps left reach WRiTE LiNE.
WRITE_LINER = LEFT + LEFT + ENTER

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
    """Ends the programs still running and removes the scratch folders (kept with KEEP_E2E=1)."""
    for visit in _visits:  # a case that failed on a check may leave its door running
        visit.kill()
    if os.environ.get("KEEP_E2E"):
        return
    for path in _scratch:
        shutil.rmtree(path, ignore_errors=True)


atexit.register(_cleanup)


def scratch(tag="e2e"):
    """A fresh folder, removed when the test ends."""
    folder = tempfile.mkdtemp(prefix=f"plinthar-{tag}-")
    _scratch.append(folder)
    return folder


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


def make_door_folder(path=None, binary=None, ans=True):
    """A door folder as the install makes it: the program and the background screen; the
    data files come with the first visit. path=None makes a scratch folder."""
    binary = binary or BINARY
    check(os.access(binary, os.X_OK), f"no door program at {binary} (PLINTHAR_BINARY)")
    folder = path or scratch()
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(binary, os.path.join(folder, "plinthar"))
    if ans:
        shutil.copyfile(ANS_FILE, os.path.join(folder, "QUARVEX.ANS"))
    return folder


def make_node(path, name, seconds=3600, port="COM1:"):
    """A node folder whose DOOR.SYS puts the caller on `port` with `seconds` left."""
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "DOOR.SYS"), "wb") as f:
        f.write(door_sys(name, port=port, seconds=seconds))
    return path


def make_folder(drop=None, ans=False, drop_name="DOOR.SYS"):
    """A scratch folder that is both: the door, and DOOR.SYS (unless drop is False)."""
    folder = make_door_folder(ans=ans)
    if drop is None:
        drop = door_sys()
    if drop is not False:
        with open(os.path.join(folder, drop_name), "wb") as f:
            f.write(drop)
    return folder


def read_bytes(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


DATA_FILES = ("QUARVEX.TOP", "QUARVEX.LIN")


def data_files(folder):
    """The data files' bytes by name (None for a missing one)."""
    return {name: read_bytes(folder, name) for name in DATA_FILES}


def stray_files(door):
    """Files in the door folder beyond what the install puts there (the programs, the
    screen, the manual, Synchronet's install-xtrn.ini), the data and lock files and the
    visit log with its old copy."""
    known = {"plinthar", "plinthar-sysop", "man", "QUARVEX.ANS", "QUARVEX.TOP", "QUARVEX.LIN",
             "QUARVEX.LCK", "QUARVEX.LK2", "QUARVEX.LOG", "QUARVEX.LOG.1", "install-xtrn.ini"}
    return sorted(set(os.listdir(door)) - known)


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


def fingerprint(liner):
    """The 8 bytes by which QUARVEX.NET names a liner: FNV-1a over the author's length and
    bytes (at most 24) and the 140 bytes of cells."""
    n = min(liner[0], 24)
    value = 0xCBF29CE484222325
    for b in bytes([n]) + liner[1:1 + n] + liner[25:165]:
        value = ((value ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return struct.pack("<Q", value)


def origin_entry(liner, remote, board=b"", when=b"20261222074500", length=None):
    board_field = bytes([len(board) if length is None else length]) + board[:36].ljust(36, b"\0")
    msgid = counted("21:1/101 6765a3b1", 47)
    return fingerprint(liner) + bytes([remote]) + when + board_field + msgid


def net_image(entries):
    """A whole QUARVEX.NET: its magic, 13 entries (blank ones filled in), serial, mark and
    an empty report of the last import."""
    entries = list(entries) + [bytes(108)] * (13 - len(entries))
    assert all(len(e) == 108 for e in entries)
    return b"PLNTNET1" + b"".join(entries) + bytes(8) + bytes(62)


def _name(rec):
    return rec[1:1 + min(rec[0], 24)].decode("cp437")


def liner(image, k):
    """(author, [(char, colour)] * 70) of liner k (1-13) of a QUARVEX.LIN image."""
    check(image is not None and len(image) == WALL_SIZE, "QUARVEX.LIN is not one whole record")
    rec = image[LINER_SIZE * (k - 1):LINER_SIZE * k]
    cells = [(bytes([rec[25 + 2 * j]]).decode("cp437"), rec[26 + 2 * j]) for j in range(70)]
    return _name(rec), cells


def liner_text(image, k):
    """(author, text) of liner k: the text is its cells up to the first blank one."""
    author, cells = liner(image, k)
    text = ""
    for cell in cells:
        if cell == (FA, 8):
            break
        text += cell[0]
    return author, text


def wall_texts(image):
    """The 13 liners of a QUARVEX.LIN image as (author, text), liner 1 first."""
    return [liner_text(image, k) for k in range(1, 14)]


def tally_entry(image, k):
    check(image is not None and len(image) == TALLY_SIZE, "QUARVEX.TOP is not one whole record")
    rec = image[ENTRY_SIZE * (k - 1):ENTRY_SIZE * k]
    return _name(rec), struct.unpack("<i", rec[25:29])[0]


def tally(image):
    """The used entries of a QUARVEX.TOP image, (name, count) in table order."""
    check(image is not None and len(image) == TALLY_SIZE, "QUARVEX.TOP is not one whole record")
    return [tally_entry(image, k) for k in range(1, 501) if image[ENTRY_SIZE * (k - 1)] != 0]


def write_data(folder, wall=None, tally=None):
    if wall is not None:
        with open(os.path.join(folder, "QUARVEX.LIN"), "wb") as f:
            f.write(wall)
    if tally is not None:
        with open(os.path.join(folder, "QUARVEX.TOP"), "wb") as f:
            f.write(tally)


# --- what a caller is shown ------------------------------------------------------------


class SavingStream(pyte.Stream):
    """pyte's parser with the cursor keep and put back of ANSI-BBS terminals, ESC "[s" and
    ESC "[u", which pyte alone ignores."""
    csi = dict(pyte.Stream.csi, s="save_cursor", u="restore_cursor")


class BbsScreen(pyte.Screen):
    """A stricter screen for the layout tests: it keeps and puts back the cursor on ESC "[s"
    and ESC "[u" as a BBS terminal does, and it notes every character drawn in the last
    column (`last_column`, (row, character) pairs), which a terminal that wraps at once
    follows with a move to the next line. Given as a Pty's screen_type."""

    STREAM = SavingStream

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.last_column = []

    def save_cursor(self, *_):
        super().save_cursor()

    def restore_cursor(self, *_):
        super().restore_cursor()

    def draw(self, data):
        for char in data:
            if self.cursor.x >= self.columns - 1:
                self.last_column.append((self.cursor.y + 1, char))
            super().draw(char)


class Screen:
    """One line as the test sees it: every byte received (`wire`), the same as the terminal
    takes it (`output`, after the telnet decoder if there is one) and the 80x25 screen it
    draws. A subclass gives `_fd` (for select), `_read()` (b"" at the end) and `_write()`.
    The screen is rendered when it is looked at, so a test that reads bytes alone pays
    nothing for it."""

    def _start_screen(self, encoding="cp437", telnet=None, rows=ROWS, screen_type=None):
        self.wire = b""
        self.output = b""
        self.reads = 0
        self.closed = False
        self.telnet = telnet
        self._decoder = codecs.getincrementaldecoder(encoding)("replace")
        self._screen = (screen_type or pyte.Screen)(COLS, rows)
        self._stream = getattr(self._screen, "STREAM", pyte.Stream)(self._screen)
        self._rendered = 0

    @property
    def screen(self):
        if self._rendered < len(self.output):
            self._stream.feed(self._decoder.decode(self.output[self._rendered:]))
            self._rendered = len(self.output)
        return self._screen

    # reading

    def read_some(self, timeout):
        """One read of what is there, waiting up to timeout seconds: the time it came
        (time.perf_counter_ns), or None when nothing came or the line is gone."""
        if self.closed:
            return None
        ready, _, _ = select.select([self._fd], [], [], max(timeout, 0))
        if not ready:
            return None
        chunk = self._read()
        now = time.perf_counter_ns()
        if not chunk:
            self._closed()
            return None
        self.wire += chunk
        self.output += self.telnet.feed(chunk) if self.telnet else chunk
        self.reads += 1
        return now

    def _closed(self):
        self.closed = True

    def quiet(self, seconds=0.15, limit=5.0):
        """Reads until nothing came for `seconds` (or `limit` passed); never fails."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and self.read_some(seconds) is not None:
            pass

    def settle(self, quiet=0.3, limit=5.0):
        """Reads until the other side has been silent for `quiet` seconds; fails when it
        keeps sending for `limit`."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.read_some(quiet) is None:
                return
        self.fail(f"the other side kept sending for {limit} s")

    def wait_for(self, what, predicate, timeout=10.0):
        """Reads until predicate() holds; the time of the read that made it hold."""
        deadline = time.monotonic() + timeout
        at = time.perf_counter_ns()
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail(f"timed out after {timeout} s waiting for {what}")
            if self.closed:
                self.fail(f"the line closed while waiting for {what}")
            at = self.read_some(min(left, 0.1)) or at
        return at

    def wait_output(self, needle, start=0, timeout=10.0):
        return self.wait_for(repr(needle), lambda: needle in self.output[start:], timeout)

    def wait_wire(self, needle, start=0, timeout=10.0):
        return self.wait_for(repr(needle), lambda: needle in self.wire[start:], timeout)

    def read_exactly(self, expected, timeout=10.0, what="the bytes"):
        """The next len(expected) bytes must be `expected`; the time the first of them came."""
        start = len(self.output)
        first = None
        deadline = time.monotonic() + timeout
        while len(self.output) < start + len(expected):
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                self.fail(f"{what}: {expected!r} not seen within {timeout} s")
            at = self.read_some(left)
            first = first or at
        got = self.output[start:]
        check(got == expected, f"{what}: expected {expected!r}, got {got!r}")
        return first

    def wait_text(self, text, timeout=10.0):
        self.wait_for(repr(text), lambda: text in "\n".join(self.screen.display), timeout)

    def wait_menu(self, timeout=10.0):
        # the bar is drawn last, so once it shows the door waits for a key
        self.wait_for("the menu bar", lambda: "QUiT]" in self.row(22), timeout)
        self.settle()

    def wait_closed(self, timeout=10.0):
        self.wait_for("the other side to close the line", lambda: self.closed, timeout)

    # keys

    def write(self, data):
        """Sends bytes as they are, without waiting for anything."""
        self._write(data)

    def send(self, keys, pause=0.15):
        """Sends each key and reads until the other side is quiet for `pause` seconds."""
        for key in keys if isinstance(keys, list) else [keys]:
            if self.closed:
                self.fail(f"the line closed before the key {key!r}")
            self._write(key)
            self.settle(quiet=pause)

    def type_text(self, text):
        self.send([ch.encode("cp437") for ch in text], pause=0.05)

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
        return f"screen:\n{rows}\nlast bytes: {self.wire[-300:]!r}"

    def fail(self, message):
        raise Failure(f"{message}\n{self.dump()}")


# --- a program on a pseudo-terminal --------------------------------------------------


def base_env(env=None):
    """This environment without what would steer the door (FOSSIL_COM*, DOOR_CONSOLE*, RA),
    TERM=ansi, the local screen in code page 437 bytes whatever the locale
    (DOOR_CONSOLE_UTF8=0), then `env`."""
    out = {k: v for k, v in os.environ.items()
           if not k.startswith(("FOSSIL_COM", "DOOR_CONSOLE")) and k != "RA"}
    out["TERM"] = "ansi"
    out["DOOR_CONSOLE_UTF8"] = "0"
    out.update(env or {})
    return out


class Pty(Screen):
    """argv on the slave side of a fresh 80x25 pty, in a session of its own; the test is
    the terminal. ctty: the pty is its controlling terminal, as under a BBS, so a hang-up
    also sends SIGHUP. raw: the pty starts in raw mode. stderr: "file" (kept apart, see
    stderr()), "pty" (to the terminal, as in a shell) or a path to append to. keep_slave
    holds the terminal open past the program's end, to look at its settings. rows: 24 for
    the screen of SyncTERM with its status line; screen_type: a pyte.Screen of the test's."""

    def __init__(self, argv, env=None, cwd=None, ctty=True, raw=False, stderr="file",
                 keep_slave=False, pass_fds=(), preexec=None, encoding="cp437", rows=ROWS,
                 screen_type=None):
        self._start_screen(encoding, rows=rows, screen_type=screen_type)
        self.code = None
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, COLS, 0, 0))
        if raw:
            tty.setraw(slave)
        self.initial_termios = termios.tcgetattr(slave)

        def setup():
            if ctty:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if preexec:
                preexec()

        self.errfile = tempfile.TemporaryFile() if stderr == "file" else None
        err = {"file": self.errfile, "pty": slave}.get(stderr)
        if err is None:
            err = open(stderr, "ab")
        self.started_ns = time.perf_counter_ns()
        try:
            self.proc = subprocess.Popen(
                argv, cwd=cwd, env=base_env(env), stdin=slave, stdout=slave, stderr=err,
                start_new_session=True, preexec_fn=setup, close_fds=True, pass_fds=pass_fds)
        finally:
            if stderr not in ("file", "pty"):
                err.close()
        self.slave = slave if keep_slave else None
        if not keep_slave:
            os.close(slave)
        self.master = master
        self._fd = master
        _visits.append(self)

    def _read(self):
        try:
            return os.read(self.master, 65536)
        except OSError:  # EIO: every slave descriptor is closed
            return b""

    def _write(self, data):
        os.write(self.master, data)

    def _closed(self):
        self.closed = True
        if self.master is not None:
            os.close(self.master)
            self.master = None

    @property
    def pid(self):
        return self.proc.pid

    # endings

    def finish(self, timeout=10.0):
        """Reads to the end and returns the exit code (negative: the signal)."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None or not self.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail(f"the program did not end within {timeout} s")
            before = len(self.wire)
            if self.read_some(min(left, 0.1)) is None and self.proc.poll() is None:
                time.sleep(0.02)
            if self.slave is not None and self.proc.poll() is not None \
                    and len(self.wire) == before:
                break  # our own slave keeps the master open: stop once the output is drained
        self.code = self.proc.returncode
        self._reaped()
        return self.code

    def hang_up(self, timeout=5.0):
        """Closes the master side, as a caller who drops the line; returns the exit code."""
        self._closed()
        try:
            self.code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end within {timeout} s of the hang-up")
        self._reaped()
        return self.code

    def termios(self):
        return termios.tcgetattr(self.slave if self.slave is not None else self.master)

    def stderr(self):
        if self.errfile is None:
            return b""
        self.errfile.seek(0)
        return self.errfile.read()

    def fail(self, message):
        self.kill()
        raise Failure(f"{message}\n{self.dump()}\nstderr: {self.stderr()!r}")

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(5)
        self._reaped()

    def _reaped(self):
        # An ended program needs no killing at exit; a long run of visits then holds no
        # descriptors but those of the visits the test still holds.
        if self in _visits:
            _visits.remove(self)

    def close(self):
        """Ends the program if it still runs and lets the terminal go."""
        self.kill()
        self._closed()


class Visit(Pty):
    """The door of `folder` on a fresh pty, as a BBS starts it.

    mode "local": DOOR.SYS says COM0:, the pty is the console.
    mode "remote": FOSSIL_COM1=stdio, the pty is the caller's line.
    node: the folder that holds DOOR.SYS (RA, and the door's working folder); by default
    `folder` itself. ra=False leaves RA unset. wrapper runs the door under another
    program (strace)."""

    def __init__(self, folder, mode="local", env=None, ra=True, node=None, wrapper=(),
                 **pty_options):
        self.folder = folder
        node = node or folder
        door_env = {"RA": node} if ra else {}
        if mode == "remote":
            door_env["FOSSIL_COM1"] = "stdio"
        door_env.update(env or {})
        super().__init__(list(wrapper) + [os.path.join(folder, "plinthar")], env=door_env,
                         cwd=node, **pty_options)


def write_liner_visit(door, node, text, **visit_options):
    """A whole visit on COM1 that writes `text`; the exit code."""
    v = Visit(door, "remote", node=node, **visit_options)
    v.wait_output(b"QUiT")
    v.write(WRITE_LINER + text.encode("cp437") + ENTER)
    return v.finish()


def quit_visit(door, node, **visit_options):
    """A whole visit on COM1 that leaves at once from the menu; the exit code."""
    v = Visit(door, "remote", node=node, **visit_options)
    v.wait_output(b"QUiT")
    v.write(ENTER)
    return v.finish()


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


# An strace -y line that opens a folder, and one that reads a folder's names.
_OPEN_FOLDER = re.compile(r'^\d+\s+openat\(.*O_DIRECTORY.*\) = (\d+)<(.*)>$')
_READ_FOLDER = re.compile(r'^\d+\s+getdents64\((\d+)<(.*?)>,')


def folder_reads(trace_path):
    """{folder: how many times its names were read} in a trace of strace -y: an open of the
    folder whose descriptor is then read with getdents64 is one read, however many calls the
    reading takes."""
    reads = {}
    opened = {}
    with open(trace_path, errors="replace") as f:
        for line in f:
            m = _OPEN_FOLDER.match(line)
            if m:
                opened[m.group(1)] = m.group(2)
                continue
            m = _READ_FOLDER.match(line)
            if m and opened.pop(m.group(1), None) is not None:
                reads[m.group(2)] = reads.get(m.group(2), 0) + 1
    return reads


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
