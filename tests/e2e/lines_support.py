# What the line and guide tests share beside the harness: a caller on a raw socket with an
# independent telnet decoder, the far side of a serial line, the guides' own code blocks
# and command lines, free loopback ports, and the background listeners, which are ended at
# exit. Every wait is bounded.

import atexit
import os
import re
import select
import signal
import socket
import subprocess
import tempfile
import time

import harness as h
from harness import check

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
VERBS = {DONT: "DONT", DO: "DO", WONT: "WONT", WILL: "WILL"}
OPENING = bytes([IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3])  # echo, go-ahead both ways

_background = []


def _stop_background():
    for proc in _background:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait(5)


atexit.register(_stop_background)


def background(argv, **kwargs):
    """A listener or helper that runs until the test ends (its own process group)."""
    proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
    _background.append(proc)
    return proc


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(5)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc=None, timeout=5.0):
    """Until the port is taken, without connecting: a probe would be a caller to a
    listener that starts a door per connection."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(proc is None or proc.poll() is None, f"the listener on {port} ended at once")
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return
        time.sleep(0.05)
    raise h.Failure(f"nothing listens on 127.0.0.1:{port} after {timeout} s")


# --- the guides ----------------------------------------------------------------------


def guide(name):
    path = os.path.join(h.SOURCE_DIR, "docs", name)
    check(os.path.isfile(path), f"no guide {path}")
    with open(path, encoding="utf-8") as f:
        return f.read()


def guide_block(name, first_line):
    """The fenced code block of the guide whose first line is first_line."""
    for block in re.findall(r"^```[a-z]*\n(.*?)^```", guide(name), re.S | re.M):
        if block.split("\n", 1)[0] == first_line:
            return block
    raise h.Failure(f"docs/{name} has no code block starting {first_line!r}")


def guide_line(name, prefix):
    """The command line of the guide (indented or in a block) that starts with prefix."""
    for line in guide(name).splitlines():
        if line.strip().startswith(prefix):
            return line.strip()
    raise h.Failure(f"docs/{name} has no line starting {prefix!r}")


def install_script(text, path, replacements):
    for old, new in replacements.items():
        text = text.replace(old, new)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


# --- a caller on a raw socket --------------------------------------------------------


class TelnetDecoder:
    """The caller's side of telnet, written apart from the door's: data and commands."""

    def __init__(self):
        self.state = "data"
        self.commands = []  # ("WILL", 1), ("CMD", 0xF1), ("SB", b"...")
        self.sub = b""
        self.verb = None

    def feed(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                self.state = "data"
                if b == IAC:
                    out.append(b)
                elif b in VERBS:
                    self.verb, self.state = VERBS[b], "option"
                elif b == SB:
                    self.sub, self.state = b"", "sub"
                else:
                    self.commands.append(("CMD", b))
            elif self.state == "option":
                self.commands.append((self.verb, b))
                self.state = "data"
            elif self.state == "sub":
                if b == IAC:
                    self.state = "subiac"
                else:
                    self.sub += bytes([b])
            elif self.state == "subiac":
                if b == SE:
                    self.commands.append(("SB", self.sub))
                    self.state = "data"
                else:
                    self.sub += bytes([b])
                    self.state = "sub"
        return bytes(out)


class SocketCaller(h.Screen):
    """The test as the caller on a connected socket, with the screen it is shown; with
    telnet, `output` is what the decoder leaves of the wire."""

    def __init__(self, sock, telnet):
        self.sock = sock
        self.sock.setblocking(False)
        # A key's bytes go out as the test writes them, not held back for an ACK: a cursor
        # key sent a byte at a time must still arrive within the door's 25 ms.
        if sock.family in (socket.AF_INET, socket.AF_INET6):
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._fd = sock
        self._start_screen(telnet=TelnetDecoder() if telnet else None)

    def _read(self):
        try:
            return self.sock.recv(65536)
        except ConnectionResetError:
            return b""

    def _write(self, data):
        self.sock.sendall(data)


class PtyCaller(h.Screen):
    """The same on the far side of a serial line: a pseudo-terminal opened by its path, or
    a descriptor of one already open (a master whose slave stands in for the port)."""

    def __init__(self, path=None, fd=None):
        self.fd = fd if fd is not None else os.open(path, os.O_RDWR | os.O_NOCTTY)
        self._fd = self.fd
        self._start_screen()

    def _read(self):
        try:
            return os.read(self.fd, 65536)
        except OSError:
            return b""

    def _write(self, data):
        os.write(self.fd, data)


def accept_within(listener, timeout=5.0):
    ready, _, _ = select.select([listener], [], [], timeout)
    check(ready, f"nobody connected within {timeout} s")
    conn, _ = listener.accept()
    return conn


def door_env(folder, line):
    """The environment a BBS gives the door: RA and the line behind COM1."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("FOSSIL_COM", "DOOR_CONSOLE")) and k != "RA"}
    env.update({"RA": folder, "FOSSIL_COM1": line})
    return env


def spawn_door(folder, line, fd_on_3=None):
    """The door of folder with COM1 behind line; fd_on_3 becomes its descriptor 3."""
    def put_on_3():
        if fd_on_3 is not None:
            os.dup2(fd_on_3, 3)
            os.set_inheritable(3, True)

    errfile = tempfile.TemporaryFile()
    proc = background([os.path.join(folder, "plinthar")], cwd=folder,
                      env=door_env(folder, line), stdin=subprocess.DEVNULL,
                      stdout=subprocess.DEVNULL, stderr=errfile, preexec_fn=put_on_3,
                      pass_fds=(3,) if fd_on_3 is not None else ())
    proc.errfile = errfile
    return proc


def door_end(proc, timeout=10.0):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise h.Failure(f"the door did not end within {timeout} s")


def stderr_of(proc):
    proc.errfile.seek(0)
    return proc.errfile.read().decode("latin-1")
