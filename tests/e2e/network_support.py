# Boards linked over FTN echomail on 127.0.0.1 for the network wall's tests and bench/:
# each board has a door folder with plinthar.ini, the echo area as a folder of *.msg, a
# crashmail configuration and a binkd listening on a port of its own. The mail moves by
# the usual cycle: crashmail SCAN exports what the door wrote, binkd polls the hub,
# crashmail TOSS puts what came in into the area. Every command is bounded in time and
# every listener is stopped by its process id.

import os
import shutil
import struct
import subprocess
import time
import types

import harness as h
import lines_support as ls

DOMAIN = "fsxnet"
TAG = "PLINTHAR_WALL"
PASSWORD = "linersecret"


def need(program):
    h.check(shutil.which(program) is not None,
            f"{program} is not installed (scripts/test installs binkd and crashmail)")


class Board:
    def __init__(self, root, name, address, fmt="msg"):
        self.name = name
        self.format = fmt  # "msg": a folder of *.msg; "jam": a JAM base in that folder
        self.address = address  # "21:1/101"
        self.root = os.path.join(root, name.replace(" ", "_"))
        for sub in ("inbound", "outbound", "tmp", "area", "bad", "dupes", "node"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        self.door = h.make_door_folder(os.path.join(self.root, "door"))
        self.area = os.path.join(self.root, "area")
        self.node = os.path.join(self.root, "node")
        self.port = ls.free_port()
        self.links = []
        self.binkd = None
        self.hub = False  # a hub holds its leaves' mail until it calls them

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def area_path(self):
        """What the door's and crashmail's settings name: the folder, or the JAM base."""
        return os.path.join(self.area, "wall") if self.format == "jam" else self.area

    def write_settings(self):
        with open(os.path.join(self.door, "plinthar.ini"), "w") as f:
            f.write("[network]\n"
                    + (f"format = {self.format}\n" if self.format != "msg" else "") +
                    f"area = {self.area_path()}\n"
                    f"address = {self.address}\n"
                    f"board = {self.name}\n"
                    f"tag = {TAG}\n"
                    f"origin = {self.name}, a test board on 127.0.0.1\n")

    def write_crashmail(self):
        hold = " HOLD" if self.hub else ""
        nodes = "".join(f'NODE {b.address}.0 "ZIP" ""{hold}\n' for b in self.links)
        export = " ".join(f"{b.address}.0" for b in self.links)
        with open(self.path("crashmail.prefs"), "w") as f:
            f.write(f'SYSOP "Sysop of {self.name}"\n'
                    f'LOGFILE "{self.path("crashmail.log")}"\n'
                    "LOGLEVEL 4\n"
                    f'DUPEFILE "{self.path("dupes", "dupes")}" 200\n'
                    "DUPEMODE BAD\n"
                    "DEFAULTZONE 21\n"
                    f'INBOUND "{self.path("inbound")}"\n'
                    f'OUTBOUND "{self.path("outbound")}"\n'
                    f'TEMPDIR "{self.path("tmp")}"\n'
                    f'CREATEPKTDIR "{self.path("tmp")}"\n'
                    f'PACKETDIR "{self.path("outbound")}"\n'
                    f'STATSFILE "{self.path("crashmail.stats")}"\n'
                    "MSG_HIGHWATER\n"
                    'PACKER "ZIP" "/usr/bin/zip -j %a %f" "/usr/bin/unzip -j %a" "PK"\n'
                    f"AKA {self.address}.0\n"
                    f'DOMAIN "{DOMAIN}"\n'
                    f"{nodes}"
                    f'AREA "BAD" {self.address}.0 MSG "{self.path("bad")}"\n'
                    f'AREA "{TAG}" {self.address}.0 {self.format.upper()} "{self.area_path()}"\n'
                    f"EXPORT {export}\n")

    def write_binkd(self):
        nodes = "".join(f"node {b.address}@{DOMAIN} 127.0.0.1:{b.port} {PASSWORD}\n"
                        for b in self.links)
        with open(self.path("binkd.conf"), "w") as f:
            f.write(f"domain {DOMAIN} {self.path('outbound')} 21\n"
                    f"address {self.address}@{DOMAIN}\n"
                    f'sysname "{self.name}"\n'
                    'sysop "Sysop"\n'
                    'location "127.0.0.1"\n'
                    "nodeinfo 115200,TCP,BINKP\n"
                    f"iport {self.port}\n"
                    f"inbound {self.path('inbound')}\n"
                    f"inbound-nonsecure {self.path('inbound')}\n"
                    f"temp-inbound {self.path('tmp')}\n"
                    f"log {self.path('binkd.log')}\n"
                    "loglevel 4\n"
                    "conlog 0\n"
                    "percents\n"
                    f"pid-file {self.path('binkd.pid')}\n"
                    "kill-old-bsy 3600\n"
                    "kill-dup-partial-files\n"
                    f"{nodes}")

    def configure(self):
        self.write_settings()
        self.write_crashmail()
        self.write_binkd()

    def start_binkd(self):
        """The board's mailer, answering on its own port until stopped by its id."""
        self.binkd = ls.background(["binkd", "-s", "-q", self.path("binkd.conf")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ls.wait_listening(self.port, self.binkd)

    def stop_binkd(self):
        if self.binkd is not None:
            ls.stop(self.binkd)
            self.binkd = None

    def crashmail(self, *command):
        run(["crashmail", *command, "SETTINGS", self.path("crashmail.prefs")], f"{self.name}")

    def scan(self):
        self.crashmail("SCAN")

    def toss(self):
        self.crashmail("TOSS")

    def poll(self, other):
        """One binkd session from this board to `other`: mail both ways, then it quits."""
        run(["binkd", "-p", "-q", "-P", f"{other.address}@{DOMAIN}", self.path("binkd.conf")],
            f"{self.name} polling {other.name}")

    def messages(self):
        return sorted(int(n[:-4]) for n in os.listdir(self.area) if n.endswith(".msg"))


def run(argv, who, timeout=30):
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        raise h.Failure(f"{who}: {' '.join(argv[:2])} did not end within {timeout} s")
    h.check(done.returncode == 0,
            f"{who}: {' '.join(argv)} exited {done.returncode}: "
            f"{done.stdout.decode(errors='replace')[-400:]} {done.stderr.decode(errors='replace')[-400:]}")
    return done


def liner_message(i, address="21:1/101", board="Board A"):
    """Liner number i from the board at `address`, as the door writes it and a tosser
    stores it: header, kludges, plain text, origin, PATH. Written i seconds after a fixed
    moment of 2026, by "Writer {i % 97}"."""
    when = time.strftime("%Y%m%d%H%M%S", time.gmtime(1798000000 + i))
    author = f"Writer {i % 97}".encode("cp437")
    text = f"liner number {i} from {board}".encode("cp437")
    cells = text + b"\xfa" * (70 - len(text))
    header = (author.ljust(36, b"\0") + b"All".ljust(36, b"\0") + b"One-liner".ljust(72, b"\0")
              + b"22 Dec 26  07:00:00\0" + struct.pack("<13H", 0, 0, 101, 0, 1, 0, 0, 21, 0, 0,
                                                        0, 0x0100, 0))
    body = (b"\x01MSGID: %s %08x\r" % (address.encode(), i) + b"\x01PLINTHAR: LINER 1.0\r"
            + b"\x01PLINTHAR-WHEN: " + when.encode() + b"\r"
            + b"\x01PLINTHAR-AUTHOR: " + author.hex().encode() + b"\r"
            + b"\x01PLINTHAR-BOARD: " + board.encode("cp437").hex().encode() + b"\r"
            + b"\x01PLINTHAR-CHARS: " + cells.hex().encode() + b"\r"
            + b"\x01PLINTHAR-COLORS: " + b"a" * len(text) + b"8" * (70 - len(text)) + b"\r"
            + text + b"\r\r--- Plinthar 2.00\r * Origin: %s (%s)\r\x01PATH: 1/101\r\0"
            % (board.encode("cp437"), address.encode()))
    assert len(header) == 190
    return header + body


def link(a, b):
    a.links.append(b)
    b.links.append(a)


def three_boards(root, formats=("msg", "msg", "msg")):
    """A - B - C with B as the hub, each board's binkd answering on its own port, each
    area kept as `formats` says."""
    for program in ("binkd", "crashmail", "zip", "unzip"):
        need(program)
    a = Board(root, "Board A", "21:1/101", formats[0])
    b = Board(root, "Board B", "21:1/100", formats[1])
    c = Board(root, "Board C", "21:1/102", formats[2])
    link(a, b)
    link(c, b)
    b.hub = True
    for board in (a, b, c):
        board.configure()
        board.start_binkd()
    return a, b, c


def cycle(boards, hub):
    """docs/network.md's round: the leaves export, the hub calls each leaf in turn and
    takes in and passes on after each session, then calls each once more, and the leaves
    toss."""
    leaves = [x for x in boards if x is not hub]
    for x in leaves:
        x.scan()
    for _ in range(2):
        for x in leaves:
            hub.poll(x)
            hub.crashmail("TOSS", "SCAN")
    for x in leaves:
        x.toss()


def packet(from_addr, to_addr, texts, when=None):
    """A type 2+ packet from `from_addr` to `to_addr` ("21:1/100") holding one echomail
    message of the wall's area for each (from_name, text) in `texts`; each text is the body
    after the AREA line, kludges first."""
    def parts(address):
        zone, rest = address.split(":")
        net, node = rest.split("/")
        return int(zone), int(net), int(node)
    fz, fn, fnode = parts(from_addr)
    tz, tn, tnode = parts(to_addr)
    t = time.gmtime(when if when is not None else time.time())
    header = struct.pack("<12H", fnode, tnode, t.tm_year, t.tm_mon - 1, t.tm_mday, t.tm_hour,
                         t.tm_min, t.tm_sec, 0, 2, fn, tn)
    header += bytes([0xFE, 0]) + b"\0" * 8 + struct.pack("<3H", fz, tz, 0)
    header += struct.pack(">H", 0x0001) + bytes([0, 0]) + struct.pack("<5H", 0x0001, fz, tz, 0, 0)
    header += b"\0" * 4
    assert len(header) == 58
    date = time.strftime("%d %b %y  %H:%M:%S", t).encode() + b"\0"
    body = b""
    for name, text in texts:
        body += struct.pack("<7H", 2, fnode, tnode, fn, tn, 0, 0) + date
        body += b"All\0" + name.encode("cp437")[:35] + b"\0" + b"One-liner\0"
        body += (b"AREA:" + TAG.encode() + b"\r" + text
                 + b"SEEN-BY: %d/%d %d\r\x01PATH: %d/%d\r\0" % (fn, fnode, tnode, fn, fnode))
    return header + body + b"\0\0"


def liner_text(i, address="21:1/101", board="Board A"):
    """liner_message(i)'s body as it travels in a packet: up to its origin line."""
    body = liner_message(i, address, board)[190:]
    return body[:body.index(b"\x01PATH: ")]


def ordinary_text(i, address="21:1/101"):
    return (b"\x01MSGID: %s %08x\rordinary message %d, no liner\r\r--- test\r"
            b" * Origin: somewhere (%s)\r" % (address.encode(), 0x40000000 + i, i,
                                             address.encode()))


_packets = [0]


def put_packet(board, texts, from_addr="21:1/100"):
    """`texts` as a packet from the hub in the board's inbound, under a name of its own."""
    _packets[0] += 1
    name = "%08x.pkt" % ((int(time.time()) * 256 + _packets[0]) & 0xFFFFFFFF)
    with open(os.path.join(board.path("inbound"), name), "wb") as f:
        f.write(packet(from_addr, board.address, texts))


def toss_packet(board, texts, from_addr="21:1/100"):
    """`texts` as a packet from the hub, tossed by the board's crashmail."""
    put_packet(board, texts, from_addr)
    board.toss()


def hub_only(root, name="Board C", address="21:1/102"):
    """One board whose crashmail knows a hub 21:1/100 it never calls: packets are put in
    its inbound by the test."""
    for program in ("crashmail",):
        need(program)
    board = Board(root, name, address)
    board.links.append(types.SimpleNamespace(address="21:1/100", port=0))
    board.write_settings()
    board.write_crashmail()
    return board
