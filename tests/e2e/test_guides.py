#!/usr/bin/python3
# The setup guides of docs/, run as written wherever this machine can: the telnet
# listener's script under systemd's socket activation (as systemd-socket-activate does it)
# with Debian's telnet client, and for a caller on a UTF-8 terminal as plain telnet; the modem
# script over a pair of pseudo-terminals with the test as the modem; and the BBS command
# lines of Synchronet, ENiGMA½ and Mystic, with the test doing what the board would: the
# drop file (written before the door, deleted after it where the board does), the
# descriptor or the port, the environment and umask, where standard error goes, and the
# caller.

import os
import re
import shlex
import socket
import subprocess
import tempfile
import time

import harness as h
import lines_support as ls
from harness import ENTER, LEFT, check

WRITE = [LEFT, LEFT, ENTER]


def write_liner(caller, text, encoding="cp437"):
    """From the menu into the editor, the text (each character's bytes in one write), Enter."""
    caller.send(b"".join(WRITE))
    caller.wait_for("the editor", lambda: "Write your liner" in "\n".join(caller.screen.display))
    for ch in text:
        caller.send(ch.encode(encoding), pause=0.05)
    caller.send(ENTER)


def session_script(folder):
    script = ls.guide_block("telnet-listener.md", "#!/bin/sh")
    return ls.install_script(script, os.path.join(folder, "telnet-session"),
                             {"/opt/plinthar": folder})


# --- docs/telnet-listener.md -----------------------------------------------------------


def case_telnet_listener_under_socket_activation():
    folder = h.make_folder(drop=False)
    session_script(folder)
    line = ls.guide_line("telnet-listener.md", "systemd-socket-activate ")
    port = ls.free_port()
    argv = shlex.split(line.replace("2323", str(port)).replace("/opt/plinthar", folder))
    listener = ls.background(argv, stderr=subprocess.DEVNULL)
    ls.wait_listening(port, listener)
    client = h.Pty(["telnet", "127.0.0.1", str(port)], stderr="pty")
    client.wait_menu()
    write_liner(client, "via systemd")
    check(client.finish() == 0, f"the client ended with {client.code}")
    for said in ("Trying 127.0.0.1...", "Connected to 127.0.0.1.", "Escape character is '^]'.",
                 "Connection closed by foreign host."):
        check(said.encode() in client.output, f"the client did not print {said!r}")
    author, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
    text = "".join(c for c, _ in cells).rstrip(h.FA)
    check((author, text) == ("Telnet Guest", "via systemd"), f"liner 13: {author!r} {text!r}")
    ls.stop(listener)


def case_a_hang_up_through_socat_leaves_no_node_folder():
    """socat ends the session script with SIGTERM when the caller hangs up; the script must
    still remove its node folder (and DOOR.SYS in it), at every hang-up."""
    folder = h.make_folder(drop=False)
    # The node folders go to a temporary folder of this test's own, where nothing else
    # makes any: other tests may run the same script into /tmp at the same time.
    tmp = os.path.join(folder, "tmp")
    os.mkdir(tmp)
    script = ls.guide_block("telnet-listener.md", "#!/bin/sh")
    check("mktemp -d /tmp/" in script, "the session script makes no node folder in /tmp")
    ls.install_script(script, os.path.join(folder, "telnet-session"),
                      {"/opt/plinthar": folder, "mktemp -d /tmp/": f"mktemp -d {tmp}/"})
    port = ls.free_port()
    line = ls.guide_line("telnet-listener.md", "socat TCP-LISTEN:2323,")
    listener = ls.background(line.replace("2323", str(port)).replace("/opt/plinthar", folder)
                             .split(), stderr=subprocess.DEVNULL)
    ls.wait_listening(port, listener)
    for hang_up in ("at the menu", "in the editor", "right after connecting"):
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        caller = ls.SocketCaller(sock, telnet=True)
        if hang_up != "right after connecting":
            caller.wait_menu()
            check(len(os.listdir(tmp)) == 1, f"no node folder while the door runs: "
                  f"{os.listdir(tmp)}")
            if hang_up == "in the editor":
                caller.send(b"".join(WRITE))
                caller.type_text("gone")
        sock.close()
        wait_until(f"the door to end after a hang-up {hang_up}",
                   lambda: doors_running(folder) == [], timeout=10)
        wait_until(f"the script to remove its node folder after a hang-up {hang_up}",
                   lambda: os.listdir(tmp) == [], timeout=5)
    check(listener.poll() is None, "socat ended")
    ls.stop(listener)


def case_a_utf8_caller_with_plain_telnet_sees_code_page_437():
    # The guide's settings, then its telnet line on a UTF-8 terminal that answers the
    # door's question as terminals do (pyte's answer to the cursor position request).
    folder = h.make_folder(drop=False, ans=True)
    session_script(folder)
    with open(os.path.join(folder, "plinthar.ini"), "w") as f:
        f.write(ls.guide_block("telnet-listener.md", "[door]"))
    port = ls.free_port()
    line = ls.guide_line("telnet-listener.md", "socat TCP-LISTEN:2323,")
    listener = ls.background(line.replace("2323", str(port)).replace("/opt/plinthar", folder)
                             .split())
    ls.wait_listening(port, listener)
    command = ls.guide_line("telnet-listener.md", "telnet 127.0.0.1 2323")
    client = h.Pty(shlex.split(command.replace("2323", str(port))), env={"LANG": "C.UTF-8"},
                   stderr="pty", encoding="utf-8")
    client.screen.write_process_input = lambda text: client.write(text.encode("ascii"))
    client.wait_menu()
    # The empty cells' dots and the frame's box drawing arrive as their Unicode characters.
    check(client.cell(6, 8)[0] == h.FA, f"cell (6, 8) shows {client.cell(6, 8)[0]!r}")
    frame = "".join("".join(row) for row in client.screen.display)
    check(any("\u2500" <= ch <= "\u259f" for ch in frame), f"no box drawing\n{client.dump()}")
    check("\ufffd" not in frame, f"bytes that are not UTF-8 reached the screen\n{client.dump()}")
    client.send(h.WRITE_LINER)
    client.wait_text("Write your liner")
    client.send([ch.encode("utf-8") for ch in "größe"], pause=0.05)
    client.send(ENTER)
    check(client.finish() == 0, f"the client ended with {client.code}")
    author, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
    text = "".join(c for c, _ in cells).rstrip(h.FA)
    check(text == "größe", f"liner 13 holds {text!r}: UTF-8 keys not taken as code page 437")
    ls.stop(listener)


# --- docs/serial-modem.md --------------------------------------------------------------


def socat_pair(lines):
    """The guide's socat line with its links in `lines`; its process, once both are there."""
    pair = ls.guide_line("serial-modem.md", "socat -d -d pty,raw,echo=0,")
    pair = pair.replace("/tmp/ttyS0", f"{lines}/ttyS0").replace("/tmp/modem", f"{lines}/modem")
    proc = ls.background(shlex.split(pair), stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 5
    while not os.path.exists(f"{lines}/modem") or not os.path.exists(f"{lines}/ttyS0"):
        check(time.monotonic() < deadline, "socat made no pseudo-terminals")
        time.sleep(0.05)
    return proc


def doors_running(folder):
    """The door processes of folder that run now."""
    program = os.path.join(folder, "plinthar")
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == program:
                found.append(int(pid))
        except OSError:
            pass
    return found


def wait_until(what, predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        check(time.monotonic() < deadline, f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def answer_the_at_lines(modem, start=0):
    """The test as the modem: OK to the reset, OK to the settings the guide names."""
    modem.wait_wire(b"ATZ\r", start=start)
    modem.send(b"\r\nOK\r\n", pause=0.05)
    modem.wait_wire(b"AT&C1&D2&K3S0=1\r", start=start)
    modem.send(b"\r\nOK\r\n", pause=0.05)


def case_modem_script_waits_for_connect_runs_the_door_and_backs_off():
    folder = h.make_folder(drop=False)
    lines = os.path.join(folder, "lines")
    os.mkdir(lines)
    pair = socat_pair(lines)
    modem = ls.PtyCaller(f"{lines}/modem")
    script = ls.install_script(ls.guide_block("serial-modem.md", "#!/bin/sh"),
                               os.path.join(folder, "modem-answer"),
                               {"/opt/plinthar": folder, "port=/dev/ttyS0": f"port={lines}/ttyS0"})
    log_path = os.path.join(folder, "answer.log")
    errors = open(log_path, "wb")
    answer = ls.background([script], stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
    answer_the_at_lines(modem)
    # Result lines that are no CONNECT do not start the door.
    modem.send(b"\r\nRING\r\n\r\nNO CARRIER\r\n\r\nRING\r\n", pause=0.5)
    check(doors_running(folder) == [], "the door started without a CONNECT")
    modem.send(b"\r\nCONNECT 33600\r\n", pause=0.05)
    modem.wait_menu()
    done = len(modem.wire)
    write_liner(modem, "by modem")
    check(h.liner_text(h.data_files(folder)["QUARVEX.LIN"], 13) == ("Modem Caller", "by modem"),
          "liner 13 is not the modem caller's")
    # The call ends: the script hangs up and makes the modem ready for the next one.
    answer_the_at_lines(modem, start=done)
    check(answer.poll() is None, "the script ended after the call")

    # The next caller: closing the terminal on the modem's side is no hang-up (socat keeps
    # both sides open), stopping socat is.
    modem.send(b"\r\nCONNECT 2400\r\n", pause=0.05)
    modem.wait_menu()
    os.close(modem.fd)
    time.sleep(1.0)
    check(len(doors_running(folder)) == 1, "closing the modem's side ended the door")
    before = h.data_files(folder)
    log_before = os.path.getsize(log_path)
    ls.stop(pair)
    wait_until("the door to end when socat stops", lambda: doors_running(folder) == [])
    check(h.data_files(folder) == before, "the hung-up visit changed the data files")

    # With the port gone the script backs off, twice as long each time, and runs no door.
    time.sleep(3.5)
    with open(log_path, "rb") as f:
        f.seek(log_before)
        said = f.read().decode()
    waits = re.findall(r"^modem-answer: .*; next try in (\d+) s$", said, re.M)
    check(waits[:2] == ["2", "4"] and len(waits) <= 2 and "plinthar ended" not in said,
          f"the script after socat stopped said {said!r}")
    check(doors_running(folder) == [] and answer.poll() is None, "the script ran a door or ended")
    # socat again: the script opens the port and resets the modem.
    socat_pair(lines)
    modem = ls.PtyCaller(f"{lines}/modem")
    modem.wait_wire(b"ATZ\r", timeout=15)
    ls.stop(answer)
    errors.close()


# --- the BBS guides, with the test as the board ------------------------------------------


def node_folder(drop):
    """A folder holding only DOOR.SYS, as a board's node folder; its path ends in '/'."""
    node = h.scratch("node")
    with open(os.path.join(node, "DOOR.SYS"), "wb") as f:
        f.write(drop)
    return node + "/"


def stdio_visit(argv, door, writes=None, cwd=None, preexec=None):
    """The door on a pty as a stdio door; a quit, or a liner when writes is given."""
    visit = h.Pty(argv, cwd=cwd or door, preexec=preexec)
    visit.wait_menu()
    if writes:
        write_liner(visit, writes)
    else:
        visit.send(ENTER)  # the menu starts on QUiT
    check(visit.finish() == 0, f"the door ended with {visit.code}: {visit.stderr()!r}")
    return visit


def liner_13(door):
    return h.liner_text(h.data_files(door)["QUARVEX.LIN"], 13)


# Synchronet writes DOOR.SYS with LF line ends and COM1: for a remote caller.
SBBS_DROP = "DOOR.SYS.native-lf"
SBBS_STDIO = ls.guide_line("synchronet.md", "| Command Line |").split("`")[1]
SBBS_SOCKET = ls.guide_line("synchronet.md", "env RA=%n FOSSIL_COM1=fd:%h")


def sbbs_argv(line, door, node, h_value=""):
    line = line.replace("%n", node).replace("%h", h_value)
    return shlex.split(line.replace("/sbbs/xtrn/plinthar", door))


def case_synchronet_standard_io_command_line():
    check(h.sample_door_sys(SBBS_DROP).splitlines()[0] == b"COM1:", "the sample's line 1")
    for line in (SBBS_STDIO, SBBS_SOCKET):
        # Synchronet cuts a command line at 100 characters without a word.
        check(len(line) < 100, f"{line!r} is {len(line)} characters")
    door = h.make_folder(drop=False)
    node = node_folder(h.sample_door_sys(SBBS_DROP))
    # Synchronet runs with umask 077: what the door creates is the BBS user's alone.
    stdio_visit(sbbs_argv(SBBS_STDIO, door, node), door, writes="from sbbs",
                preexec=lambda: os.umask(0o077))
    check(liner_13(door) == ("Jane Caller", "from sbbs"), f"liner 13: {liner_13(door)}")
    modes = {name: oct(os.stat(os.path.join(door, name)).st_mode & 0o777)
             for name in ("QUARVEX.LIN", "QUARVEX.TOP", "QUARVEX.LCK", "QUARVEX.LK2", "QUARVEX.LOG")}
    check(set(modes.values()) == {"0o600"}, f"the files' modes under umask 077: {modes}")


def case_synchronet_stray_enter_leaves_at_once():
    # The Enter after the program's digit is there before the door draws anything.
    door = h.make_folder(drop=False)
    node = node_folder(h.sample_door_sys(SBBS_DROP))
    visit = h.Pty(sbbs_argv(SBBS_STDIO, door, node), cwd=door)
    visit.wait_output(b"\x1b[")  # the door has its line in hand, nothing drawn yet
    visit.write(ENTER)
    check(visit.finish() == 0, f"the door ended with {visit.code}")
    check(b"QUiT" in visit.output, f"the door left before its menu\n{visit.dump()}")
    check(h.wall_texts(h.data_files(door)["QUARVEX.LIN"])[12] == ("Nobody", ""),
          "a liner was saved")


def connected_pair():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.create_connection(listener.getsockname())
    board = ls.accept_within(listener)
    listener.close()
    return caller, board


def sbbs_socket_visit(line):
    """The door on `line` (the guide's socket command line, or a variant of it) with %h a
    loopback socket of plain bytes, as Synchronet gives it; the wall's newest liner holds a
    0xFF, drawn as a blank. The test's end of the socket is the caller, reading raw bytes,
    who writes a liner. The door folder and the bytes up to the menu."""
    door = h.make_folder(drop=False)
    h.write_data(door, h.wall_image([("Nobody", [])] * 12 + [("Al", [("\u00a0", 15)])]))
    node = node_folder(h.sample_door_sys(SBBS_DROP))
    caller_sock, board = connected_pair()
    fd = board.fileno()
    os.set_inheritable(fd, True)
    proc = ls.background(sbbs_argv(line, door, node, str(fd)), cwd=door,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, pass_fds=(fd,))
    board.close()
    caller = ls.SocketCaller(caller_sock, telnet=False)
    caller.wait_menu()
    opening = bytes(caller.wire)
    caller.send(b"".join(WRITE))
    caller.wait_for("the editor", lambda: "Write your liner" in "\n".join(caller.screen.display))
    # 0xFF FB: a telnet WILL to a telnet: line; on plain bytes two characters.
    caller.send(b"A\xff\xfbB", pause=0.2)
    caller.send(ENTER)
    check(ls.door_end(proc) == 0, f"the door ended with {proc.returncode}")
    return door, opening


def case_synchronet_socket_command_line_on_plain_bytes():
    door, wire = sbbs_socket_visit(SBBS_SOCKET)
    # Up to the menu, the wall's 0xFF goes out once and nothing else is a telnet byte.
    iacs = wire.count(b"\xff")
    check(iacs == 1 and not wire.startswith(b"\xff"),
          f"telnet bytes to the caller: {iacs} 0xFF, first {wire[:12].hex(' ')}")
    check(liner_13(door) == ("Jane Caller", "A\u221aB"), f"liner 13: {liner_13(door)}")


def case_telnet_on_synchronets_socket_is_wrong():
    # What the guide warns of: telnet:%h on the same socket opens with 9 bytes of option
    # offers that the caller's screen shows, doubles the wall's 0xFF, and takes the
    # caller's 0xFF FB for a command that eats the B behind it.
    door, wire = sbbs_socket_visit(SBBS_SOCKET.replace("fd:%h", "telnet:%h"))
    check(wire.startswith(ls.OPENING), f"the door began with {wire[:12].hex(' ')}")
    check(b"\xff\xff" in wire[len(ls.OPENING):], "the wall's 0xFF was not doubled")
    check(liner_13(door) == ("Jane Caller", "A"), f"liner 13: {liner_13(door)}")


def enigma_config(block_start):
    """cmd and args, io, the env map and cwd of one abracadabra entry of the guide."""
    block = ls.guide_block("enigma.md", block_start)
    cmd = re.search(r"^\s*cmd: (\S+)$", block, re.M).group(1)
    args = re.findall(r'"([^"]*)"', re.search(r"^\s*args: \[(.*)\]$", block, re.M).group(1))
    io = re.search(r"^\s*io: (\w+)$", block, re.M).group(1)
    env_line = re.search(r"^\s*env: \{(.*)\}$", block, re.M)
    env = dict(re.findall(r'(\w+): "([^"]*)"', env_line.group(1))) if env_line else {}
    cwd = re.search(r"^\s*cwd: (\S+)$", block, re.M)
    # ENiGMA½ expands its variables in args only: env and cwd must not need it.
    for value in list(env.values()) + ([cwd.group(1)] if cwd else []):
        check("{" not in value, f"{block_start} expects a variable expanded outside args: {value}")
    return [cmd] + args, io, env, cwd.group(1) if cwd else None


def expand(values, *texts):
    out = []
    for text in texts:
        for name, value in values.items():
            text = text.replace(name, value) if text is not None else None
        out.append(text)
    return out


def enigma_node():
    # ENiGMA½ writes COM1: for every door, and a fixed 15360 seconds.
    return node_folder(h.door_sys("Enigma Caller", port="COM1:", seconds=15360))


def case_enigma_menu_entries_are_reached_by_submit_lines():
    # The doors menu that `oputil.js config new` generates is doorsMainMenu (the main
    # menu's D leads there); a submit line in a menu of another name reaches nothing.
    # Every abracadabra entry of the guide needs a command of its own in it.
    menus = ls.guide_block("enigma.md", "menus: {")
    menu = re.search(r"^    (\w+): \{$", menus, re.M)
    menu = menu.group(1) if menu else None
    check(menu == "doorsMainMenu", f"the submit lines go into {menu}")
    lines = re.findall(r'value: \{ command: "(\w+)" \}\s*action: @menu:(\w+)', menus)
    commands = [command for command, _ in lines]
    check(lines and len(set(commands)) == len(commands), f"the submit lines: {lines}")
    blocks = re.findall(r"^```hjson\n(\w+): \{\n(.*?)^```", ls.guide("enigma.md"), re.S | re.M)
    entries = [name for name, body in blocks if "module: abracadabra\n" in body]
    check(entries and sorted(entries) == sorted(target for _, target in lines),
          f"the entries {entries}, the submit lines {lines}")


def enigma_stdio(door, node):
    """The guide's io: stdio entry for door and node: argv and cwd. An env map is all the
    environment the door gets (ENiGMA½'s own is not handed on), so argv starts from an
    empty one."""
    argv, io, env, cwd = enigma_config("doorPlinthar: {")
    check(io == "stdio" and env.get("FOSSIL_COM1") == "stdio", f"the stdio entry: {io} {env}")
    values = {"{dropFileDir}": node, "/opt/plinthar": door}
    alone = ["/usr/bin/env", "-i"] + [f"{k}={v}" for k, v in env.items()]
    return alone + expand(values, *argv), expand(values, cwd)[0]


def case_enigma_stdio_config():
    door = h.make_folder(drop=False)
    argv, cwd = enigma_stdio(door, enigma_node())
    stdio_visit(argv, door, writes="via enigma", cwd=cwd)
    check(liner_13(door) == ("Enigma Caller", "via enigma"), f"liner 13: {liner_13(door)}")


def case_enigma_socket_config():
    # With the guide's settings for ENiGMA½, which passes a UTF-8 caller's keys through as
    # they are: "é" typed in UTF-8 is stored as the one byte of code page 437.
    door = h.make_folder(drop=False)
    with open(os.path.join(door, "plinthar.ini"), "w") as f:
        f.write(ls.guide_block("enigma.md", "[door]"))
    node = enigma_node()
    argv, io, env, cwd = enigma_config("doorPlintharSocket: {")
    check(io == "socket", f"the socket example says io: {io}")
    server = socket.socket()  # the board's temporary port
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    values = {"{dropFileDir}": node, "{srvPort}": str(server.getsockname()[1]),
              "/opt/plinthar": door}
    argv = expand(values, *argv)
    (cwd,) = expand(values, cwd)
    proc = ls.background(argv, cwd=cwd or door, env=h.base_env(env),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    caller = ls.SocketCaller(ls.accept_within(server), telnet=False)
    server.close()
    caller.wait_menu()
    check(not caller.wire.startswith(b"\xff"), "telnet offers on a tcp: line")
    write_liner(caller, "via enigma, café", encoding="utf-8")
    check(ls.door_end(proc) == 0, f"the door ended with {proc.returncode}")
    check(liner_13(door) == ("Enigma Caller", "via enigma, café"), f"liner 13: {liner_13(door)}")


def case_enigma_deletes_door_sys_after_the_door():
    # ENiGMA½ writes DOOR.SYS into the node's drop folder for each door and deletes it when
    # the door ends. The door changes nothing there and leaves nothing beside it, and the
    # next caller on the node is the one of the next file.
    door = h.make_folder(drop=False)
    node = enigma_node()
    drop = os.path.join(node, "DOOR.SYS")
    argv, cwd = enigma_stdio(door, node)
    for name, text in (("Enigma Caller", "first"), ("Second Caller", "second")):
        with open(drop, "wb") as f:
            f.write(h.door_sys(name, port="COM1:", seconds=15360))
        written = h.read_bytes(node, "DOOR.SYS")
        stdio_visit(argv, door, writes=text, cwd=cwd)
        check(os.listdir(node) == ["DOOR.SYS"] and h.read_bytes(node, "DOOR.SYS") == written,
              f"the drop folder after the door: {os.listdir(node)}")
        os.remove(drop)
    texts = h.wall_texts(h.data_files(door)["QUARVEX.LIN"])[11:]
    check(texts == [("Enigma Caller", "first"), ("Second Caller", "second")],
          f"liners 12 and 13: {texts}")


def log_lines(door):
    with open(os.path.join(door, "QUARVEX.LOG"), "rb") as f:
        return f.read().decode("latin-1").splitlines()


def case_a_run_time_error_under_stdio_goes_to_the_visit_log():
    # A tally the door cannot read (a folder where the file should be) ends the visit with
    # a run-time error at the load. ENiGMA½ gives the door one terminal for its output and
    # its standard error, so the door keeps the report off it and writes it into its visit
    # log instead. Synchronet reads standard error through a pipe of its own (into its log
    # and, translating, on to the caller), so there the report goes to standard error and
    # not onto the caller's line itself. The visit log has the ending on both.
    report = b"Runtime error 5 at load QUARVEX.TOP."
    for board, stderr in (("enigma", "pty"), ("synchronet", "file")):
        door = h.make_folder(drop=False)
        os.mkdir(os.path.join(door, "QUARVEX.TOP"))
        if board == "enigma":
            argv, cwd = enigma_stdio(door, enigma_node())
        else:
            argv, cwd = sbbs_argv(SBBS_STDIO, door, node_folder(h.sample_door_sys(SBBS_DROP))), door
        visit = h.Pty(argv, cwd=cwd, stderr=stderr)
        check(visit.finish() == 5, f"{board}: the door ended with {visit.code}")
        check(report not in visit.output, f"{board}: the caller got {visit.output!r}")
        check(board == "enigma" or report in visit.stderr(),
              f"{board}: standard error held {visit.stderr()!r}")
        lines = log_lines(door)
        check(any("exit=5" in line and 'place="load QUARVEX.TOP"' in line for line in lines),
              f"{board}: the visit log holds {lines!r}")
        check((board == "enigma") == any(report.decode() in line for line in lines),
              f"{board}: the report in the visit log: {lines!r}")


def case_synchronet_socket_run_time_error_is_only_in_the_visit_log():
    # With Socket I/O Synchronet puts standard input and output on /dev/null and reads
    # standard error into its log. On the fd: line the door writes the report to its local
    # screen, standard output: none of it reaches the socket (the caller) or standard
    # error (Synchronet's log); the visit log has the ending.
    report = b"Runtime error 5 at load QUARVEX.TOP."
    door = h.make_folder(drop=False)
    os.mkdir(os.path.join(door, "QUARVEX.TOP"))
    node = node_folder(h.sample_door_sys(SBBS_DROP))
    caller, board = connected_pair()
    fd = board.fileno()
    os.set_inheritable(fd, True)
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    proc = ls.background(sbbs_argv(SBBS_SOCKET, door, node, str(fd)), cwd=door,
                         stdin=subprocess.DEVNULL, stdout=out, stderr=err, pass_fds=(fd,))
    board.close()
    check(ls.door_end(proc) == 5, f"the door ended with {proc.returncode}")
    caller.settimeout(5)
    wire = b""
    while chunk := caller.recv(4096):
        wire += chunk
    caller.close()
    out.seek(0)
    err.seek(0)
    screen, errors = out.read(), err.read()
    check(report in screen, f"the door's standard output held {screen!r}")
    check(report not in wire and not errors, f"the caller got {wire!r}, standard error {errors!r}")
    lines = log_lines(door)
    check(any("exit=5" in line and 'place="load QUARVEX.TOP"' in line for line in lines),
          f"the visit log holds {lines!r}")


def mystic_command(door, node, tail=""):
    """The guide's menu command data for door and node, run through /bin/sh as Mystic
    runs it on Linux; tail goes at its end."""
    line = ls.guide_line("mystic.md", "env RA=%P ")
    line = line.replace("%P", node).replace("/mystic/doors/plinthar", door)
    return ["/bin/sh", "-c", line + tail]


def case_mystic_menu_command_data():
    door = h.make_folder(drop=False)
    node = node_folder(h.door_sys("Mystic Caller", port="COM1:"))
    stdio_visit(mystic_command(door, node), door, writes="via mystic")
    check(liner_13(door) == ("Mystic Caller", "via mystic"), f"liner 13: {liner_13(door)}")


def case_mystic_redirect_keeps_standard_error_off_the_callers_screen():
    # The guide's redirection at the end of the command line, on a board that gives the
    # door one terminal for everything: a run-time error's report lands in the file.
    redirect = re.search(r"`2>>(/\S+)`", ls.guide("mystic.md"))
    check(redirect, "the Mystic guide names no 2>> file")
    errors = os.path.join(h.scratch("logs"), "plinthar.err")
    door = h.make_folder(drop=False)
    os.mkdir(os.path.join(door, "QUARVEX.TOP"))
    node = node_folder(h.door_sys("Mystic Caller", port="COM1:"))
    visit = h.Pty(mystic_command(door, node, " 2>>" + errors), cwd=door, stderr="pty")
    check(visit.finish() == 5, f"the door ended with {visit.code}")
    report = b"Runtime error 5 at load QUARVEX.TOP."
    check(report not in visit.output, f"the caller got {visit.output!r}")
    check(report in (h.read_bytes(os.path.dirname(errors), "plinthar.err") or b""),
          f"{redirect.group(1)} stands for a file that holds no report")


if __name__ == "__main__":
    h.run_cases("guides", [
        case_telnet_listener_under_socket_activation,
        case_a_utf8_caller_with_plain_telnet_sees_code_page_437,
        case_a_hang_up_through_socat_leaves_no_node_folder,
        case_modem_script_waits_for_connect_runs_the_door_and_backs_off,
        case_synchronet_standard_io_command_line,
        case_synchronet_stray_enter_leaves_at_once,
        case_synchronet_socket_command_line_on_plain_bytes,
        case_telnet_on_synchronets_socket_is_wrong,
        case_enigma_menu_entries_are_reached_by_submit_lines,
        case_enigma_stdio_config,
        case_enigma_socket_config,
        case_enigma_deletes_door_sys_after_the_door,
        case_a_run_time_error_under_stdio_goes_to_the_visit_log,
        case_synchronet_socket_run_time_error_is_only_in_the_visit_log,
        case_mystic_menu_command_data,
        case_mystic_redirect_keeps_standard_error_off_the_callers_screen,
    ])
