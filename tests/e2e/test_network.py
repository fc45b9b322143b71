#!/usr/bin/python3
# One wall for three boards on 127.0.0.1, linked A - B - C with B as the hub over FTN
# echomail: real binkd sessions between the boards' own ports, real crashmail exports and
# tosses, the built door on a pseudo-terminal at each board. A coloured liner written on
# A is seen on C in its colours with its author and board; liners written on A and C in
# the same minute stand in the same order on all three walls; A's liner coming back to A
# is not doubled. Beside them: the sysop's tool on an area as a tosser left it, a save
# killed around its message, a save while crashmail tosses, and the guide's leaf
# configuration run as written.

import json
import os
import re
import shlex
import shutil
import subprocess
import time
import types
import zipfile

import harness as h
import lines_support as ls
import network_support as ns
import test_kill_save as ks
from harness import ENTER, LEFT, UP, check

SYSOP = os.environ.get("PLINTHAR_SYSOP", os.path.join(os.path.dirname(h.BINARY), "plinthar-sysop"))
WRITER = "Ann Writer"
# "Hi" in white, then Up to blue for "yo": the colours must travel too.
COLOURED = [("H", 15), ("i", 15), ("y", 1), ("o", 1)]


def write(board, name, keys_then_text):
    """A visit on `board` that writes a liner: (keys before each piece, text) pairs."""
    h.make_node(board.node, name)
    v = h.Visit(board.door, "remote", node=board.node)
    v.wait_output(b"QUiT")
    v.send([LEFT, LEFT, ENTER])
    v.wait_text("Write your liner - Current Color [")
    for keys, text in keys_then_text:
        if keys:
            v.send(keys)
        v.type_text(text)
    v.send(ENTER)
    check(v.finish() == 0, f"the visit on {board.name} did not end with 0")


def look(board, name="Lee Looker"):
    """A visit that only looks: the wall, then the authors view, then QUiT. The visit."""
    h.make_node(board.node, name)
    v = h.Visit(board.door, "remote", node=board.node)
    v.wait_output(b"QUiT")
    v.settle()
    wall = [v.row(y) for y in range(8, 21)]
    v.send([LEFT, ENTER])  # WHO WROTE THiS
    v.settle()
    authors = [v.row(y) for y in range(8, 21)]
    v.send([ENTER])  # back to the wall view
    v.settle()
    v.wall_cells = {y: [v.cell(x, y) for x in range(6, 76)] for y in range(8, 21)}
    v.send([h.RIGHT, ENTER])  # QUiT
    check(v.finish() == 0, f"the look on {board.name} did not end with 0")
    v.wall_rows, v.author_rows = wall, authors
    return v


def sysop(board, *args):
    done = subprocess.run([SYSOP, "--dir", board.door, *args], capture_output=True, timeout=20,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def texts(board):
    return [t for _, t in h.wall_texts(h.read_bytes(board.door, "QUARVEX.LIN"))]


def tally(board):
    return dict(h.tally(h.read_bytes(board.door, "QUARVEX.TOP")))


def whens(board):
    """The writer's UTC date and time of each liner, liner 1 first, from QUARVEX.NET."""
    image = h.read_bytes(board.door, "QUARVEX.NET")
    check(image is not None and len(image) == 1482, f"{board.name}: QUARVEX.NET not whole")
    return [image[8 + 108 * k + 9:8 + 108 * k + 23].decode("ascii", "replace") for k in range(13)]


def with_time_left_in_the_minute(seconds):
    """Until the UTC minute has `seconds` left (a wait of at most a minute)."""
    left = 60 - time.gmtime().tm_sec
    if left < seconds:
        time.sleep(left + 0.2)


def boards():
    root = h.scratch("network")
    a, b, c = ns.three_boards(root)
    return a, b, c


def stop(*all_boards):
    for x in all_boards:
        x.stop_binkd()


def case_a_coloured_liner_from_a_reaches_c_with_its_author_and_board():
    a, b, c = boards()
    try:
        write(a, WRITER, [(None, "Hi"), ([UP], "yo")])
        check(a.messages() == [2], f"A's area after the visit: {a.messages()}")
        ns.cycle([a, b, c], b)
        check(c.messages(), "nothing reached C's area")
        v = look(c)
        # The newest liner is on row 20, cell by cell in its colours.
        for i, (ch, pc) in enumerate(COLOURED + [(h.FA, 8)]):
            fg, bold = h.pc_color(pc)
            got = v.wall_cells[20][i]
            check(got[0] == ch and got[1] == fg and got[2] == bold,
                  f"C's cell ({6 + i}, 20): {got}, expected {ch!r} {fg} bold={bold}")
        row = v.author_rows[-1]
        want = f"{WRITER} @ Board A"
        check(row[5:5 + len(want) + 1] == want + " ", f"C's authors row 20: {row!r}")
        check(v.author_rows[-2][5:11] == "Nobody", f"a local row: {v.author_rows[-2]!r}")
        check(tally(c).get(WRITER) == 1, f"C's tally: {tally(c)}")
        # The hub's own wall takes it in at its next visit.
        look(b)
        check(texts(b)[-1] == "Hiyo", f"B's wall: {texts(b)}")
        # The sysop's tool on C: where the liner came from, and what deleting it means.
        code, out = sysop(c, "net")
        check(code == 0 and f"13  {WRITER} @ Board A" in out and "1 taken onto the wall" in out,
              f"plinthar-sysop net on C: {code} {out}")
        # The web export names the same board for it, and none for a local liner.
        code, out = sysop(c, "export", "--json")
        boards_seen = [row["board"] for row in json.loads(out)["wall"]] if code == 0 else None
        check(boards_seen == [None] * 12 + ["Board A"], f"export --json on C: {code} {out[:300]}")
        # A look that finds nothing new keeps that report.
        code, out = sysop(c, "net", "import")
        check(code == 0 and "no new mail in the area" in out and "1 taken onto the wall" in out,
              f"plinthar-sysop net import on C: {code} {out}")
        code, out = sysop(c, "delete", "13")
        check(code == 0 and "removed here only" in out, f"delete 13 on C: {code} {out}")
        check(texts(b)[-1] == "Hiyo", "B's wall lost the liner C deleted")
        # On A, where it was written and sent from, deleting it leaves the others theirs.
        code, out = sysop(a, "delete", "13")
        check(code == 0 and "was sent to the other boards as 21:1/101 " in out
              and "removed here only" in out, f"delete 13 on A: {code} {out}")
    finally:
        stop(a, b, c)


def case_liners_of_the_same_minute_stand_in_the_same_order_on_every_wall():
    a, b, c = boards()
    try:
        # Four visits take a few seconds: they all fall in one minute.
        with_time_left_in_the_minute(15)
        write(a, "Ann", [(None, "from A one")])
        write(c, "Cy", [(None, "from C one")])
        write(a, "Ann", [(None, "from A two")])
        write(c, "Cy", [(None, "from C two")])
        ns.cycle([a, b, c], b)
        for x in (a, b, c):
            look(x)
        walls = {x.name: texts(x)[-4:] for x in (a, b, c)}
        check(sorted(walls["Board A"]) == ["from A one", "from A two", "from C one",
                                           "from C two"], f"A's wall: {walls}")
        check(walls["Board A"] == walls["Board B"] == walls["Board C"],
              f"the walls differ: {walls}")
        dated = {x.name: whens(x)[-4:] for x in (a, b, c)}
        check(all(len(w) == 14 and w.isdigit() for w in dated["Board A"]) and
              len({w[:12] for w in dated["Board A"]}) == 1 and
              dated["Board A"] == dated["Board B"] == dated["Board C"],
              f"not one minute, or not the same dates on every board: {dated}")
        check(walls["Board A"].index("from A one") < walls["Board A"].index("from A two"),
              f"A's own liners out of order: {walls}")
        check(tally(b) == {"Ann": 2, "Cy": 2}, f"B's tally: {tally(b)}")
    finally:
        stop(a, b, c)


def case_a_liner_coming_back_to_its_board_is_not_doubled():
    a, b, c = boards()
    try:
        write(a, WRITER, [(None, "round trip")])
        ns.cycle([a, b, c], b)
        look(a)
        before = h.data_files(a.door)
        # A loop elsewhere in the network brings A's liner back, as it arrived on C (with
        # C's PATH), into A's area under a new number.
        arrived = os.path.join(c.area, f"{c.messages()[-1]}.msg")
        shutil.copyfile(arrived, os.path.join(a.area, f"{a.messages()[-1] + 1}.msg"))
        look(a)
        check(texts(a).count("round trip") == 1, f"A's wall: {texts(a)}")
        check(h.data_files(a.door) == before, "the data files changed for a returning liner")
        check(tally(a) == {WRITER: 1}, f"A's tally: {tally(a)}")
    finally:
        stop(a, b, c)


def case_a_save_killed_before_its_message_is_numbered_still_sends_it_or_drops_it_whole():
    """SIGKILL at the save's steps around the message: the staged message's flush, the data
    files' renames, the message's numbering. The next visit leaves the wall and the area agreeing:
    the liner on the wall and one message carrying it, or neither, and nothing staged."""
    h.check(shutil.which("strace") is not None, "strace is not installed (apt-get install strace)")
    root = h.scratch("network-kill")
    text = "killed in the save"
    # After the menu, the save's first fsync is the staged message's; the renames are the
    # data files' own, and renameat2 (no replacing) numbers the message.
    kills = [("fsync", 1), ("fsync", 2), ("rename", 1), ("rename", 2), ("rename", 3),
             ("renameat2", 1)]
    for n, (call, nth) in enumerate(kills):
        board = ns.Board(root, f"Board K{n}", "21:1/109")
        board.write_settings()
        h.make_node(board.node, WRITER)
        code, _ = ks.traced_visit(board.door, board.node, text, board.path("strace.log"),
                                  lambda pid: ["-e", f"trace={call}", "-e",
                                               f"inject={call}:signal=SIGKILL:when={nth}"])
        where = f"SIGKILL at {call} #{nth}"
        check(code in (-9, 137), f"{where}: the visit ended with {code}, not the kill")
        look(board)
        on_wall = text in texts(board)
        carrying = [m for m in board.messages()
                    if text.encode() in h.read_bytes(board.area, f"{m}.msg")]
        staged = [f for f in os.listdir(board.area) if f.startswith(".")]
        check(staged == [], f"{where}: left staged {staged}")
        check(len(carrying) == (1 if on_wall else 0),
              f"{where}: liner on the wall {on_wall}, messages carrying it {carrying}")
        if call == "renameat2":
            check(on_wall, f"{where}: the data files were in place, the liner must stay")


def case_the_sysop_tool_takes_waiting_mail_in_and_says_what_it_passed_over():
    """No mailer here: an area as a tosser left it, `net` before and after `net import`,
    `delete` of the liner taken in, and the tool on a board without the network."""
    root = h.scratch("network-sysop")
    c = ns.Board(root, "Board C", "21:1/102")
    c.write_settings()
    waiting = {
        2: ns.liner_message(1),                                   # a liner from board A
        3: h.read_bytes(os.path.join(h.SOURCE_DIR, "tests", "unit", "fixtures", "net"),
                        "crashwrite-tossed.msg"),                 # ordinary echomail
        4: ns.liner_message(2, address="21:1/102", board="Board C"),  # claims to be C's
        5: b"\x01" * 100,                                         # no stored message at all
    }
    for number, data in waiting.items():
        with open(os.path.join(c.area, f"{number}.msg"), "wb") as f:
            f.write(data)
    # Written a minute ago: not a message the tosser may still be writing.
    old = time.time() - 60
    for number in waiting:
        os.utime(os.path.join(c.area, f"{number}.msg"), (old, old))
    code, out = sysop(c, "net")
    check(code == 0 and "network: on" in out and f"  area     {c.area}" in out
          and "  address  21:1/102" in out and "  board    Board C" in out
          and f"  tag      {ns.TAG}" in out and "QUARVEX.NET: none yet" in out,
          f"net before any visit: {code} {out}")
    code, out = sysop(c, "net", "import")
    for line in ("4 read, 1 taken onto the wall", "passed over 1: not a liner",
                 "passed over 1: malformed", "passed over 1: from this board's address",
                 "left for the next look: 0"):
        check(code == 0 and line in out, f"net import: no {line!r} in {code} {out}")
    check(texts(c)[-1] == "liner number 1 from Board A" and texts(c)[-2] == "",
          f"C's wall: {texts(c)}")
    check(tally(c) == {"Writer 1": 1}, f"C's tally: {tally(c)}")
    code, out = sysop(c, "net")
    check(code == 0 and "13  Writer 1 @ Board A, 2026-12-23 04:26:41 UTC, " in out
          and "21:1/101 00000001" in out, f"net after the import: {code} {out}")
    code, out = sysop(c, "delete", "13")
    check(code == 0 and "it came from Board A: it is removed here only" in out,
          f"delete 13: {code} {out}")
    code, out = sysop(c, "net")
    check(code == 0 and "liners from other boards:\n  none" in out, f"net after delete: {out}")
    # Without plinthar.ini there is no network: `net` says so, `net import` refuses.
    os.remove(os.path.join(c.door, "plinthar.ini"))
    code, out = sysop(c, "net")
    check(code == 0 and "network: off" in out and
          "  address  this board's FTN address, for the MSGID and the origin line\n" in out and
          all(f"\n  {key} " in out for key in ("area", "address", "board", "tag", "origin")),
          f"net without settings: {code} {out}")
    done = subprocess.run([SYSOP, "--dir", c.door, "net", "import"], capture_output=True,
                          timeout=20, stdin=subprocess.DEVNULL)
    check(done.returncode != 0 and b"the network is off" in done.stderr,
          f"net import without settings: {done.returncode} {done.stderr!r}")


def case_the_sysop_tool_passes_over_a_remote_liner_holding_a_refused_word():
    """[moderation] words read by `net import` as by a visit: liner 2 holds the phrase in
    another case and is passed over for good, liner 1 is taken."""
    root = h.scratch("network-words")
    c = ns.Board(root, "Board C", "21:1/102")
    c.write_settings()
    with open(os.path.join(c.door, "plinthar.ini"), "a") as f:
        f.write("[moderation]\nwords = words.txt\n")

    def put(number):
        path = os.path.join(c.area, f"{number}.msg")
        with open(path, "wb") as f:
            f.write(ns.liner_message(number))
        old = time.time() - 60  # not a message the tosser may still be writing
        os.utime(path, (old, old))

    for number in (1, 2):
        put(number)
    done = subprocess.run([SYSOP, "--dir", c.door, "net", "import"], capture_output=True,
                          timeout=20, stdin=subprocess.DEVNULL)
    check(done.returncode != 0 and b"[moderation] words = words.txt: not found" in
          done.stdout + done.stderr and not os.path.exists(os.path.join(c.door, "QUARVEX.LIN")),
          f"net import without the words file: {done.returncode} {done.stdout!r} {done.stderr!r}")
    with open(os.path.join(c.door, "words.txt"), "w") as f:
        f.write("NUMBER 2 From\n")
    code, out = sysop(c, "net", "import")
    for line in ("2 read, 1 taken onto the wall",
                 "passed over 1: holds a word this board refuses ([moderation] words)"):
        check(code == 0 and line in out, f"net import: no {line!r} in {code} {out}")
    check(texts(c)[-2:] == ["", "liner number 1 from Board A"], f"C's wall: {texts(c)}")
    check(tally(c) == {"Writer 1": 1}, f"C's tally: {tally(c)}")
    put(3)
    code, out = sysop(c, "net", "import")
    check(code == 0 and "1 read, 1 taken onto the wall" in out and "refuses" not in out,
          f"net import of one more: {code} {out}")
    check(texts(c)[-2:] == ["liner number 1 from Board A", "liner number 3 from Board A"],
          f"C's wall after liner 3: {texts(c)}")


def case_a_liner_saved_while_crashmail_tosses_is_not_written_over():
    """crashmail numbers a toss's messages from one look at the area and opens each number
    with O_TRUNC. A toss of two liners from the hub is held (strace delays its open of the
    second number) while a caller on the same board saves a liner and another caller looks;
    once the toss has ended, the area still holds the saved liner's message beside both
    tossed ones, and the next visit's wall shows all three."""
    h.check(shutil.which("strace") is not None, "strace is not installed (apt-get install strace)")
    root = h.scratch("network-toss")
    c = ns.Board(root, "Board C", "21:1/102")
    hub = types.SimpleNamespace(address="21:1/100")
    c.links.append(hub)
    c.write_settings()
    c.write_crashmail()
    for n in (1, 2):
        # The liner kludges as the hub's door wrote them; crashwrite adds the tear line,
        # the origin and the PATH.
        message = ns.liner_message(n, address=hub.address, board="Board B")[190:]
        body = message[:message.index(b"\r--- ")].replace(b"\r", b"\n")
        text_file = c.path(f"text{n}.txt")
        with open(text_file, "wb") as f:
            f.write(body)
        ns.run(["crashwrite", "DIR", c.path("inbound"), "FROMNAME", f"Writer {n}", "FROMADDR",
                hub.address, "TOADDR", c.address, "PKTFROMADDR", hub.address, "PKTTOADDR",
                c.address, "AREA", ns.TAG, "ORIGIN", "the hub", "TEXT", text_file, "NOMSGID"],
               "crashwrite")
        time.sleep(1.1)  # a packet's name is made from the clock's seconds
    second = os.path.join(c.area, "3.msg")
    toss = ls.background(["strace", "-f", "-o", "/dev/null", "-P", second, "-e", "trace=openat",
                          "-e", "inject=openat:delay_enter=8000000", "crashmail", "TOSS",
                          "SETTINGS", c.path("crashmail.prefs")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = "saved while the hub's mail is tossed"
    try:
        end = time.monotonic() + 10
        while not os.path.exists(os.path.join(c.area, "2.msg")):
            check(time.monotonic() < end and toss.poll() is None, "crashmail tossed nothing")
            time.sleep(0.02)
        write(c, WRITER, [(None, text)])
        look(c)  # its import must not pass over the numbers the toss has still to write
        check(toss.poll() is None, "the toss ended before the liner was saved and the wall "
                                   "looked at: the test shows nothing (a slow machine?)")
        toss.wait(timeout=20)
    finally:
        ls.stop(toss)
    bodies = {m: h.read_bytes(c.area, f"{m}.msg") for m in c.messages()}
    carrying = [m for m, b in bodies.items() if text.encode() in b]
    tossed = [m for m, b in bodies.items() if b"from Board B" in b]
    check(len(carrying) == 1 and tossed == [2, 3],
          f"the area after the toss: liner in {carrying}, tossed liners in {tossed}")
    look(c)
    wall = texts(c)
    for want in ("liner number 1 from Board B", "liner number 2 from Board B", text):
        check(wall.count(want) == 1, f"C's wall has not {want!r} once: {wall}")


def liner_texts(numbers):
    return [f"liner number {i} from Board A" for i in numbers]


def writers(numbers):
    """The tally that liner_message's liners `numbers` make, each credited once."""
    out = {}
    for i in numbers:
        out[f"Writer {i % 97}"] = out.get(f"Writer {i % 97}", 0) + 1
    return out


def from_a(numbers):
    return [(f"Writer {i % 97}", ns.liner_text(i)) for i in numbers]


def carrying(board, text):
    """The numbers of the messages in the area that carry `text`."""
    return [m for m in board.messages() if text.encode() in h.read_bytes(board.area, f"{m}.msg")]


def outbound_bytes(board):
    """Everything waiting in the board's outbound, the packets inside its ZIP bundles too."""
    out = b""
    for folder, _, names in os.walk(board.path("outbound")):
        for name in names:
            path = os.path.join(folder, name)
            if zipfile.is_zipfile(path):
                with zipfile.ZipFile(path) as bundle:
                    out += b"".join(bundle.read(member) for member in bundle.namelist())
            else:
                out += h.read_bytes(folder, name) or b""
    return out


def held_toss(board, messages, number, seconds):
    """crashmail tossing `messages` from the hub, held by strace for `seconds` before it
    opens message `number` (as if stopped there); the process, once it is that far."""
    h.check(shutil.which("strace") is not None, "strace is not installed (apt-get install strace)")
    ns.put_packet(board, messages)
    toss = ls.background(["strace", "-f", "-o", "/dev/null", "-P",
                          os.path.join(board.area, f"{number}.msg"), "-e", "trace=openat",
                          "-e", f"inject=openat:delay_enter={seconds * 1000000}", "crashmail",
                          "TOSS", "SETTINGS", board.path("crashmail.prefs")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 20
    while not os.path.exists(os.path.join(board.area, f"{number - 1}.msg")):
        check(time.monotonic() < end and toss.poll() is None,
              f"crashmail did not toss up to {number - 1}")
        time.sleep(0.02)
    return toss


def case_a_purge_that_renumbers_the_area_loses_none_of_the_mail_after_it():
    """crashmaint MAINT PACK with KEEPNUM 5 renumbers the area to the five newest, then more
    new liners arrive than any gap the door once kept: every one is taken in."""
    c = ns.hub_only(h.scratch("network-pack"))
    ns.toss_packet(c, from_a(range(1, 21)))
    look(c)
    with open(c.path("crashmail.prefs")) as f:
        prefs = f.read()
    with open(c.path("crashmail.prefs"), "w") as f:
        f.write(prefs.replace(f'MSG "{c.area}"\n', f'MSG "{c.area}"\nKEEPNUM 5\n'))
    ns.run(["crashmaint", "MAINT", "PACK", "SETTINGS", c.path("crashmail.prefs")], "crashmaint")
    check(len(c.messages()) == 5 and max(c.messages()) < 21, f"after the pack: {c.messages()}")
    ns.toss_packet(c, from_a(range(21, 41)))
    check(max(c.messages()) > 21, f"the new mail did not reach past the old numbers: {c.messages()}")
    look(c)
    check(texts(c) == liner_texts(range(28, 41)), f"C's wall: {texts(c)}")
    check(tally(c) == writers(range(1, 41)), f"C's tally: {tally(c)}")


def case_a_toss_held_longer_than_any_timeout_while_a_liner_is_saved_loses_nothing():
    """crashmail held for 20 s after 18 messages of 50; meanwhile a caller saves a liner and,
    11 s later, another looks; then the toss writes the other 32."""
    c = ns.hub_only(h.scratch("network-stall"))
    toss = held_toss(c, from_a(range(1, 51)), 20, 20)
    text = "saved while the toss stood still"
    try:
        write(c, WRITER, [(None, text)])
        time.sleep(11)
        look(c)
        check(toss.poll() is None, "the toss ended before the look: the test shows nothing")
        toss.wait(timeout=30)
    finally:
        ls.stop(toss)
    look(c)
    check(texts(c) == liner_texts(range(39, 51)) + [text], f"C's wall: {texts(c)}")
    check(tally(c) == {**writers(range(1, 51)), WRITER: 1}, f"C's tally: {tally(c)}")
    check(len(carrying(c, text)) == 1, f"the liner's message: {carrying(c, text)}")


def case_a_liner_followed_by_two_hundred_ordinary_messages_is_taken_in():
    c = ns.hub_only(h.scratch("network-flood"))
    ns.toss_packet(c, from_a([1]) + [("Someone", ns.ordinary_text(i)) for i in range(200)])
    look(c)
    check(texts(c)[-1] == "liner number 1 from Board A", f"C's wall: {texts(c)}")
    check(tally(c) == {"Writer 1": 1}, f"C's tally: {tally(c)}")
    code, out = sysop(c, "net")
    check(code == 0 and "passed over 200: not a liner" in out, f"net: {out}")


def case_an_older_batch_after_newer_liners_keeps_its_newest_rows():
    """Five liners, then a batch of 150 older ones, newest first as a hub may pack them: the
    wall ends with the batch's eight newest under the five."""
    c = ns.hub_only(h.scratch("network-batch"))
    ns.toss_packet(c, from_a(range(1001, 1006)))
    look(c)
    ns.toss_packet(c, from_a(range(150, 0, -1)))
    look(c)
    check(texts(c) == liner_texts(list(range(143, 151)) + list(range(1001, 1006))),
          f"C's wall: {texts(c)}")
    check(tally(c) == writers(list(range(1, 151)) + list(range(1001, 1006))),
          f"C's tally: {tally(c)}")


def case_a_board_offline_for_many_rounds_ends_with_the_same_wall_and_tally():
    a, b, c = boards()
    try:
        for _ in range(3):
            for n in range(3):
                write(a, "Ann", [(None, f"from A {n}")])
            for n in range(2):
                write(b, "Bea", [(None, f"from B {n}")])
            ns.cycle([a, b], b)  # C is off line
            look(a)
        ns.cycle([a, b, c], b)
        for x in (a, b, c):
            look(x)
        walls = {x.name: texts(x) for x in (a, b, c)}
        check(walls["Board A"] == walls["Board B"] == walls["Board C"], f"the walls: {walls}")
        tallies = {x.name: tally(x) for x in (a, b, c)}
        check(all(t == {"Ann": 9, "Bea": 6} for t in tallies.values()), f"the tallies: {tallies}")
    finally:
        stop(a, b, c)


def case_quarvex_net_deleted_or_quarvex_see_damaged_is_made_again_from_the_area():
    c = ns.hub_only(h.scratch("network-lost"))
    ns.toss_packet(c, from_a(range(1, 4)))
    before = look(c)
    check(before.author_rows[-1][5:].startswith("Writer 3 @ Board A"),
          f"the authors view: {before.author_rows}")
    files = h.data_files(c.door)
    os.remove(os.path.join(c.door, "QUARVEX.NET"))
    after = look(c)
    check(after.author_rows == before.author_rows,
          f"the authors view after QUARVEX.NET was lost: {after.author_rows}")
    check(h.data_files(c.door) == files, "the wall or the tally changed")
    code, out = sysop(c, "net")
    check(code == 0 and "13  Writer 3 @ Board A" in out, f"net: {out}")
    # QUARVEX.SEE cut short, then gone: made again, nothing taken twice.
    for damage in (lambda path: os.truncate(path, 100), os.remove):
        damage(os.path.join(c.door, "QUARVEX.SEE"))
        again = look(c)
        check(again.author_rows == before.author_rows and h.data_files(c.door) == files,
              f"after QUARVEX.SEE was damaged: {again.author_rows}")
        see = h.read_bytes(c.door, "QUARVEX.SEE")
        check(see is not None and see[:8] == b"PLNTSEE1", "QUARVEX.SEE was not made again")


def case_a_liner_written_over_by_a_held_toss_is_sent_again():
    """crashmail held for 20 s between its look for a free number 20 and its open of it with
    O_TRUNC; a liner saved 11 s into the hold, when no toss has written for longer than one
    could be under way, takes 20, and the toss writes over it. The next look finds that and
    sends the liner again, and crashmail's next scan exports it."""
    c = ns.hub_only(h.scratch("network-over"))
    toss = held_toss(c, from_a(range(1, 51)), 20, 20)
    text = "saved where the toss will write"
    try:
        time.sleep(11)
        write(c, WRITER, [(None, text)])
        sent = carrying(c, text)
        check(sent == [20], f"the liner's message before the toss went on: {sent}")
        toss.wait(timeout=30)
    finally:
        ls.stop(toss)
    check(carrying(c, text) == [], "the toss did not write over the liner: the test shows nothing")
    look(c)
    check(len(carrying(c, text)) == 1, f"not sent again: {carrying(c, text)}")
    check(texts(c) == liner_texts(range(39, 51)) + [text], f"C's wall: {texts(c)}")
    c.scan()
    check(text.encode() in outbound_bytes(c), "crashmail's scan did not export the liner")
    look(c)
    check(len(carrying(c, text)) == 1, f"sent more than once: {carrying(c, text)}")


def case_a_message_numbered_at_the_top_stops_no_liner():
    """4294967295.msg in the area: two saves both go out below it, a lower arrival is taken
    in, and the sysop's tool says what it passed over."""
    c = ns.hub_only(h.scratch("network-top"))
    with open(os.path.join(c.area, "4294967295.msg"), "wb") as f:
        f.write(ns.liner_message(7))
    write(c, "Ann", [(None, "first under the top")])
    write(c, "Ann", [(None, "second under the top")])
    for text in ("first under the top", "second under the top"):
        numbers = carrying(c, text)
        check(len(numbers) == 1 and numbers[0] < 4294967295, f"{text!r} in {numbers}")
    lower = max(n for n in c.messages() if n < 4294967295) + 1
    with open(os.path.join(c.area, f"{lower}.msg"), "wb") as f:
        f.write(ns.liner_message(8))
    look(c)
    check(texts(c)[-3:] == ["liner number 8 from Board A", "first under the top",
                            "second under the top"], f"C's wall: {texts(c)}")
    code, out = sysop(c, "net")
    check(code == 0 and "passed over 1 numbered above 4294901760" in out, f"net: {out}")


def case_a_visit_with_nothing_new_does_not_list_the_area():
    """After a look that took the area in, a visit reads none of the area's names (strace):
    the folder's stamp is the one the look kept. A message tossed in makes the next visit
    list it again and take the liner."""
    h.check(shutil.which("strace") is not None, "strace is not installed (apt-get install strace)")
    c = ns.hub_only(h.scratch("network-quiet"))
    ns.toss_packet(c, from_a(range(1, 4)))
    time.sleep(2.5)  # a look in the same moment as the toss keeps no stamp
    look(c)

    def area_reads():
        """How many times the visit read the area's names to their end (strace)."""
        log = c.path("look.strace")
        h.make_node(c.node, "Lee Looker")
        code = h.quit_visit(c.door, c.node, wrapper=["strace", "-f", "-qq", "-y", "-e",
                                                    "trace=getdents64", "-o", log])
        check(code == 0, f"the visit ended with {code}")
        with open(log) as f:
            ends = [line for line in f
                    if f"<{os.path.realpath(c.area)}>" in line and line.rstrip().endswith("= 0")]
        os.remove(log)
        return len(ends)

    check(area_reads() == 0, "a visit with nothing new listed the area")
    ns.toss_packet(c, from_a([4]))
    reads = area_reads()
    check(reads == 1, f"a visit after a toss listed the area {reads} times, not once")
    check(texts(c)[-1] == "liner number 4 from Board A", f"C's wall: {texts(c)}")


def guide_block(first):
    """The indented block of docs/network.md that begins with `first`, unindented."""
    with open(os.path.join(h.SOURCE_DIR, "docs", "network.md"), encoding="utf-8") as f:
        text = f.read()
    for block in re.findall(r"(?:^    .*\n|^\n)+", text, re.M):
        lines = [line[4:] for line in block.strip("\n").split("\n")]
        if lines and lines[0].startswith(first):
            return lines
    raise h.Failure(f"docs/network.md has no block beginning {first!r}")


def guide_commands(first, board, leaf=None):
    """The commands of docs/network.md's block that begins with `first`, as `board` runs
    them: its own configuration files, and `leaf`'s address for the guide's example leaf."""
    out = []
    for line in guide_block(first):
        line = (line.split("#")[0].replace("/var/spool/ftn/crashmail.prefs",
                                           board.path("crashmail.prefs"))
                .replace("/etc/binkd/binkd.conf", board.path("binkd.conf")))
        if leaf is not None:
            line = line.replace("21:1/101@", f"{leaf.address}@")
        out.append(shlex.split(line))
    return out


def guide_round(hub, leaves):
    """docs/network.md's round as written, one command after another."""
    for leaf in leaves:
        for argv in guide_commands("crashmail SCAN SETTINGS", leaf):
            ns.run(argv, f"the guide's round on {leaf.name}")
    for _ in range(2):
        for leaf in leaves:
            for argv in guide_commands("binkd -p -P", hub, leaf):
                ns.run(argv, f"the guide's round on the hub, for {leaf.name}")
    for leaf in leaves:
        for argv in guide_commands("crashmail TOSS SETTINGS", leaf):
            ns.run(argv, f"the guide's round on {leaf.name}")


def case_the_guides_lines_carry_a_liner_from_a_leaf_to_its_hub():
    """Board A as docs/network.md configures it (its plinthar.ini, crashmail.prefs and
    binkd.conf, paths and the hosts moved to the test's own) answers the hub of the test,
    which runs the guide's round; the hub's wall then shows A's liner."""
    root = h.scratch("network-guide")
    spool = os.path.join(root, "spool")
    for sub in ("inbound", "outbound", "tmp", "msg/plinthar_wall", "msg/bad"):
        os.makedirs(os.path.join(spool, sub))
    hub = ns.Board(root, "Board B", "21:1/100")
    leaf = types.SimpleNamespace(name="Board A", address="21:1/101", port=ls.free_port(),
                                 door=h.make_door_folder(os.path.join(root, "door")),
                                 node=os.path.join(root, "node"), links=[],
                                 path=lambda name: os.path.join(spool, name))
    ns.link(hub, leaf)
    hub.hub = True
    hub.configure()

    def as_here(line):
        return (line.replace("/var/spool/ftn", spool)
                .replace("/etc/binkd/binkd.conf", os.path.join(spool, "binkd.conf"))
                .replace("b.example.org:24555", f"127.0.0.1:{hub.port}")
                .replace("iport 24554", f"iport {leaf.port}"))

    for name, first in (("crashmail.prefs", 'SYSOP "Sysop of Board A"'),
                        ("binkd.conf", "domain fsxnet"), ("plinthar.ini", "[network]")):
        folder = leaf.door if name == "plinthar.ini" else spool
        with open(os.path.join(folder, name), "w") as f:
            f.write("".join(as_here(line) + "\n" for line in guide_block(first)))
    hub.start_binkd()
    server = ls.background(["binkd", "-s", "-q", os.path.join(spool, "binkd.conf")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ls.wait_listening(leaf.port, server)
        write(leaf, WRITER, [(None, "as the guide says")])
        guide_round(hub, [leaf])
        look(hub)
        check(texts(hub)[-1] == "as the guide says", f"the hub's wall: {texts(hub)}")
    finally:
        ls.stop(server)
        hub.stop_binkd()


def case_the_guides_round_back_to_back_brings_every_liner_to_every_board():
    """A hub and three leaves, one liner written on each, the guide's round run at once,
    twice over: four of four liners on every wall after the first, eight after the second
    (crashmail names bare packets by the second, and the leaves pack within one)."""
    root = h.scratch("network-round")
    for program in ("binkd", "crashmail", "zip", "unzip"):
        ns.need(program)
    hub = ns.Board(root, "Board B", "21:1/100")
    leaves = [ns.Board(root, f"Board {n}", f"21:1/{a}") for n, a in (("A", 101), ("C", 102),
                                                                    ("D", 103))]
    everyone = [hub] + leaves
    hub.hub = True
    for leaf in leaves:
        ns.link(leaf, hub)
    try:
        for x in everyone:
            x.configure()
            x.start_binkd()
        for n in (1, 2):
            for x in everyone:
                write(x, "Ann", [(None, f"{x.name}, round {n}")])
            guide_round(hub, leaves)
            for x in everyone:
                look(x)
            want = sorted(f"{x.name}, round {r}" for x in everyone for r in range(1, n + 1))
            got = {x.name: sorted(t for t in texts(x) if t) for x in everyone}
            check(all(g == want for g in got.values()), f"after round {n}: {got}")
    finally:
        stop(*everyone)


if __name__ == "__main__":
    h.run_cases("network", [
        case_a_coloured_liner_from_a_reaches_c_with_its_author_and_board,
        case_liners_of_the_same_minute_stand_in_the_same_order_on_every_wall,
        case_a_liner_coming_back_to_its_board_is_not_doubled,
        case_the_sysop_tool_takes_waiting_mail_in_and_says_what_it_passed_over,
        case_the_sysop_tool_passes_over_a_remote_liner_holding_a_refused_word,
        case_a_save_killed_before_its_message_is_numbered_still_sends_it_or_drops_it_whole,
        case_a_liner_saved_while_crashmail_tosses_is_not_written_over,
        case_the_guides_lines_carry_a_liner_from_a_leaf_to_its_hub,
        case_the_guides_round_back_to_back_brings_every_liner_to_every_board,
        case_a_purge_that_renumbers_the_area_loses_none_of_the_mail_after_it,
        case_a_toss_held_longer_than_any_timeout_while_a_liner_is_saved_loses_nothing,
        case_a_liner_followed_by_two_hundred_ordinary_messages_is_taken_in,
        case_an_older_batch_after_newer_liners_keeps_its_newest_rows,
        case_a_board_offline_for_many_rounds_ends_with_the_same_wall_and_tally,
        case_quarvex_net_deleted_or_quarvex_see_damaged_is_made_again_from_the_area,
        case_a_liner_written_over_by_a_held_toss_is_sent_again,
        case_a_message_numbered_at_the_top_stops_no_liner,
        case_a_visit_with_nothing_new_does_not_list_the_area,
    ])
