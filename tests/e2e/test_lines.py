#!/usr/bin/python3
# The door on the network lines, against real peers over loopback. telnet:N: Debian's
# telnet client through the socat listener of docs/telnet-listener.md, with both directions
# of the wire recorded by socat, for a visit that types a data 0xFF (which the editor does
# not store) and one that draws a stored 0xFF, and a visit that erases with DEL; a caller
# of our own that sends the commands a client may send, split across reads, between the
# keys, and one who closes the line right after Enter. tcp:HOST:PORT: the door connects to
# a listener of the test, which plays the caller with bytes as they are; and a port where
# nobody listens.

import os
import socket
import time

import harness as h
import lines_support as ls
from harness import ENTER, LEFT, check

GUEST = "Telnet Guest"  # the name docs/telnet-listener.md writes into DOOR.SYS
WRITE = [LEFT, LEFT, ENTER]  # from QUiT to WRiTE LiNE
# Commands the client sends on request ("send ayt" at its telnet> prompt), and their bytes.
CLIENT_COMMANDS = [("ayt", 0xF6), ("nop", 0xF1), ("ga", 0xF9), ("brk", 0xF3), ("ec", 0xF7),
                   ("el", 0xF8), ("eor", 0xEF)]


def telnet_listener(folder, wire):
    """docs/telnet-listener.md's script and socat line, on a free port; socat records the
    wire: wire/in what the caller sent, wire/out what the door sent."""
    script = ls.guide_block("telnet-listener.md", "#!/bin/sh")
    ls.install_script(script, os.path.join(folder, "telnet-session"),
                      {"/opt/plinthar": folder})
    line = ls.guide_line("telnet-listener.md", "socat TCP-LISTEN:2323,")
    port = ls.free_port()
    argv = line.replace("2323", str(port)).replace("/opt/plinthar", folder).split()
    argv[1:1] = ["-r", os.path.join(wire, "in"), "-R", os.path.join(wire, "out")]
    proc = ls.background(argv)
    ls.wait_listening(port, proc)
    return proc, port


def read(path):
    with open(path, "rb") as f:
        return f.read()


def telnet_client(port):
    return h.Pty(["telnet", "127.0.0.1", str(port)], stderr="pty")


def client_command(client, command):
    """Ctrl-] and a command at the client's telnet> prompt; it goes back to the session."""
    before = len(client.output)
    client.send(b"\x1d", pause=0.05)
    client.wait_for("the telnet> prompt", lambda: b"telnet> " in client.output[before:], 5)
    client.send(f"send {command}\n".encode(), pause=0.1)


def telnet_client_in_the_editor():
    """A door folder behind the guide's listener, with the wire recorded in folder/wire,
    and Debian's telnet connected to it and in the liner editor."""
    folder = h.make_folder(drop=False)
    wire = os.path.join(folder, "wire")
    os.mkdir(wire)
    listener, port = telnet_listener(folder, wire)
    client = telnet_client(port)
    client.wait_menu()
    client.send(WRITE)
    client.wait_text("Write your liner")
    return folder, wire, listener, port, client


def case_telnet_client_writes_and_reads_a_liner_holding_0xff():
    # The first visit types A, 0xFF, B; the client's commands come between the keys. The
    # 0xFF reaches the door as one data byte, code 255, which a liner does not hold.
    folder, wire, listener, port, client = telnet_client_in_the_editor()
    client.send(b"A")
    client.send(b"\xff")  # the client sends it as IAC IAC
    h.expect_screen_cells(client, 6, 20, [("A", 15), (h.FA, 8)])
    for command, _ in CLIENT_COMMANDS:
        client_command(client, command)
    client.send(b"B")
    client.send(ENTER)  # the client sends CR NUL
    check(client.finish() == 0, f"the client ended with {client.code}")
    check(b"Connection closed by foreign host." in client.output,
          f"the client saw no close: {client.output[-120:]!r}")
    files = h.data_files(folder)
    author, cells = h.liner(files["QUARVEX.LIN"], 13)
    check(author == GUEST, f"liner 13 is by {author!r}")
    check(cells[:3] == [("A", 15), ("B", 15), (h.FA, 8)],
          f"liner 13 holds {cells[:3]}: the telnet commands or the 0xFF reached the liner")
    first_in, first_out = read(os.path.join(wire, "in")), read(os.path.join(wire, "out"))

    # What the client sent: the 0xFF doubled, its commands, Enter as CR NUL.
    caller = ls.TelnetDecoder()
    typed = caller.feed(first_in)
    check(b"A\xff" in typed and b"B\r\x00" in typed, f"the client typed {typed[-20:]!r}")
    sent = set(caller.commands)
    for command, byte in CLIENT_COMMANDS:
        check(("CMD", byte) in sent, f"the client did not send IAC for {command}: {sent}")

    # What the door sent: the offers first, no other command, the echoed 0xFF doubled.
    check(first_out.startswith(ls.OPENING), f"the door began with {first_out[:12].hex(' ')}")
    door = ls.TelnetDecoder()
    shown = door.feed(first_out)
    check(door.commands == [("WILL", 1), ("WILL", 3), ("DO", 3)],
          f"the door sent commands {door.commands}: a data 0xFF went out alone or it "
          f"answered an agreement")
    check(b"AB" in shown and b"\xff" not in shown, "the echo of A, 0xFF, B is not AB")

    # A liner that holds 0xFF (written by an older door, or by hand) is drawn as it is
    # stored: the client shows 0xFF, the wire carries FF FF.
    image = bytearray(files["QUARVEX.LIN"])
    cell2 = h.LINER_SIZE * 12 + 25 + 2
    image[cell2:cell2 + 4] = bytes([0xFF, 15, ord("B"), 15])
    h.write_data(folder, wall=bytes(image))
    client = telnet_client(port)
    client.wait_menu()
    h.expect_screen_cells(client, 6, 20, [("A", 15), ("\u00a0", 15), ("B", 15), (h.FA, 8)])
    client.send(ENTER)  # QUiT
    check(client.finish() == 0, f"the client ended with {client.code}")
    second_out = read(os.path.join(wire, "out"))[len(first_out):]
    door = ls.TelnetDecoder()
    door.feed(second_out)
    check(door.commands == [("WILL", 1), ("WILL", 3), ("DO", 3)],
          f"the second visit sent commands {door.commands}")
    check(b"A\xff\xffB" in second_out, "the wall's 0xFF cell was not doubled on the wire")
    ls.stop(listener)


def case_telnet_client_erases_with_del():
    """Debian's telnet passes the terminal's Backspace, DEL (0x7f), as it is; the door
    erases the last cell with it and the liner never holds a 0x7f."""
    folder, wire, listener, _, client = telnet_client_in_the_editor()
    for key in (b"H", b"i", b"\x7f", b"!", ENTER):
        client.send(key)
    check(client.finish() == 0, f"the client ended with {client.code}")
    _, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
    check(cells[:3] == [("H", 15), ("!", 15), (h.FA, 8)], f"liner 13 holds {cells[:3]}")
    check(all(c != "\x7f" for c, _ in cells), "a DEL was stored")
    typed = ls.TelnetDecoder().feed(read(os.path.join(wire, "in")))
    check(b"Hi\x7f!" in typed, f"the client sent {typed[-12:]!r}, not DEL as Backspace")
    shown = ls.TelnetDecoder().feed(read(os.path.join(wire, "out")))
    # ESC "[20;7H" back on cell 2, the dark grey dot, white again, back on cell 2.
    erase = b"\x1b[20;7H\x1b[0;1;30;40m\xfa\x1b[0;1;37;40m\x1b[20;7H"
    check(b"Hi" + erase + b"!" in shown, f"the door did not erase: {shown[-80:]!r}")
    check(b"\x7f" not in shown, "the door echoed the DEL")
    ls.stop(listener)


# --- a telnet caller of our own ---------------------------------------------------------


def door_on_telnet_socket(folder):
    """A listener of the test that starts the door per connection with the socket on
    descriptor 3 and FOSSIL_COM1=telnet:3; the test's socket is the caller."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller_sock = socket.create_connection(listener.getsockname())
    conn = ls.accept_within(listener)
    proc = ls.spawn_door(folder, "telnet:3", fd_on_3=conn.fileno())
    conn.close()
    listener.close()
    return proc, ls.SocketCaller(caller_sock, telnet=True)


def send_bytes(caller, data, pause=0.03):
    """One byte at a time, so that every command is cut across the door's reads."""
    for i in range(len(data)):
        caller.sock.sendall(data[i:i + 1])
        time.sleep(pause)
    caller.settle(quiet=0.2)


def send_key(caller, data):
    """A cursor key, with whatever commands it holds, in one write: its bytes must follow
    its ESC within the door's 25 ms, which a byte a time cannot promise on a busy machine
    (the telnet filter's own tests cut every command at every byte)."""
    caller.sock.sendall(data)
    time.sleep(0.05)


def case_commands_between_the_keys_never_reach_the_door():
    folder = h.make_folder(h.door_sys("Raw Caller", port="COM1:"))
    proc, caller = door_on_telnet_socket(folder)
    caller.wait_menu()
    check(caller.wire.startswith(ls.OPENING), f"the door began with {caller.wire[:12].hex(' ')}")
    # A client's own requests and agreements, one byte a read.
    send_bytes(caller, bytes([
        255, 253, 1, 255, 253, 3, 255, 251, 3,  # agreements: DO ECHO, DO SGA, WILL SGA
        255, 253, 24,                           # DO TERMINAL-TYPE: refused with WONT
        255, 251, 31,                           # WILL NAWS: refused with DONT
        255, 250, 31, 0, 80, 0, 25, 255, 240,   # its window size all the same
        255, 254, 0,                            # DONT BINARY, which is off: no answer
        255, 253, 0]))                          # DO BINARY: agreed with WILL
    answers = caller.telnet.commands[3:]
    check(answers == [("WONT", 24), ("DONT", 31), ("WILL", 0)], f"the door answered {answers}")
    # Into the editor (a NOP inside the first cursor key, a GA behind the second, Enter as
    # CR LF), then "x", a data 0xFF, NOP, "y", a subnegotiation, Enter as CR NUL.
    send_key(caller, b"\x1b\xff\xf1[D")
    send_key(caller, b"\x1b[D")
    send_bytes(caller, b"\xff\xf9\r\n", pause=0.003)
    caller.wait_for("the editor", lambda: "Write your liner" in "\n".join(caller.screen.display))
    send_bytes(caller, b"x\xff\xff\xff\xf1y\xff\xfa\x18\x00ansi\xff\xf0\r\x00", pause=0.003)
    check(ls.door_end(proc) == 0, f"the door ended with {proc.returncode}: {ls.stderr_of(proc)}")
    caller.wait_closed()
    author, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
    check(author == "Raw Caller" and cells[:3] == [("x", 15), ("y", 15), (h.FA, 8)],
          f"liner 13: {author} {cells[:3]}")
    check(b"xy" in caller.wire, "the data 0xFF between x and y was echoed")
    check(caller.telnet.commands[6:] == [], f"more commands: {caller.telnet.commands[6:]}")


def case_a_telnet_caller_who_hangs_up_ends_the_visit():
    folder = h.make_folder(h.door_sys("Gone Caller", port="COM1:"))
    proc, caller = door_on_telnet_socket(folder)
    caller.wait_menu()
    caller.sock.sendall(bytes([255, 253]))  # half a command, then the line drops
    caller.sock.close()
    check(ls.door_end(proc, 5) == 0, f"the door ended with {proc.returncode}")


def case_enter_then_close_at_once_saves_nothing():
    """A caller who ends a liner with Enter and closes the line at once, reading nothing
    more, hangs up while the banner goes out: the door saves nothing. On a local socket a
    byte has gone out once the other side has read it, so the banner is still going out
    when the close comes 50 ms after the Enter, long after the door took the key."""
    for line, enter in (("fd:3", b"\r"), ("telnet:3", b"\r\x00")):
        folder = h.make_folder(h.door_sys("Quick Caller", port="COM1:"))
        door_end, caller_end = socket.socketpair()
        proc = ls.spawn_door(folder, line, fd_on_3=door_end.fileno())
        door_end.close()
        caller = ls.SocketCaller(caller_end, telnet=line.startswith("telnet:"))
        caller.wait_menu()
        caller.send(b"".join(WRITE))
        caller.wait_for("the editor", lambda: "Write your liner" in "\n".join(caller.screen.display))
        caller.send(b"Hi")
        before = h.data_files(folder)
        caller.sock.sendall(enter)
        time.sleep(0.05)
        caller.sock.close()
        check(ls.door_end(proc, 15) == 0, f"{line}: exit {proc.returncode}: {ls.stderr_of(proc)}")
        check(h.data_files(folder) == before, f"{line}: the liner was saved after the hang-up")


# --- tcp: -----------------------------------------------------------------------------


def door_connecting_back(folder, host):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    proc = ls.spawn_door(folder, f"tcp:{host}:{port}")
    conn = ls.accept_within(listener)
    listener.close()
    return proc, ls.SocketCaller(conn, telnet=False)


def case_tcp_line_connects_back_and_passes_bytes_as_they_are():
    for host in ("127.0.0.1", "localhost"):
        folder = h.make_folder(h.door_sys("Port Caller", port="COM1:"))
        proc, caller = door_connecting_back(folder, host)
        caller.wait_menu()
        check(not caller.wire.startswith(b"\xff"), f"{host}: the door offered telnet options")
        caller.send(b"".join(WRITE))
        caller.wait_for("the editor", lambda: "Write your liner" in "\n".join(caller.screen.display))
        # 0xFF is a data byte here (no telnet), code 255, which a liner does not hold; 0xFB
        # is a character, "√".
        for key in (b"a", b"\xff", b"\xfb", b"b", ENTER):
            caller.send(key)
        check(ls.door_end(proc) == 0, f"{host}: exit {proc.returncode}: {ls.stderr_of(proc)}")
        caller.wait_closed()
        author, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
        want = [("a", 15), ("\u221a", 15), ("b", 15), (h.FA, 8)]
        check(author == "Port Caller" and cells[:4] == want, f"{host}: liner 13 {cells[:4]}")
        check(b"a\xfbb" in caller.wire, f"{host}: the echo was changed on the wire")


def case_tcp_line_where_nobody_listens_says_which_port_and_why():
    folder = h.make_folder(h.door_sys("Port Caller", port="COM1:"))
    port = ls.free_port()
    proc = ls.spawn_door(folder, f"tcp:127.0.0.1:{port}")
    check(ls.door_end(proc) == 0, f"the door ended with {proc.returncode}")
    log = ls.stderr_of(proc)
    for part in ("COM1:", f"tcp:127.0.0.1:{port}", f"port {port}: Connection refused",
                 "FOSSIL_COM1"):
        check(part in log, f"no {part!r} in {log!r}")
    check(h.data_files(folder)["QUARVEX.LIN"] is None, "the door went on without a line")


if __name__ == "__main__":
    h.run_cases("lines", [
        case_telnet_client_writes_and_reads_a_liner_holding_0xff,
        case_telnet_client_erases_with_del,
        case_commands_between_the_keys_never_reach_the_door,
        case_a_telnet_caller_who_hangs_up_ends_the_visit,
        case_enter_then_close_at_once_saves_nothing,
        case_tcp_line_connects_back_and_passes_bytes_as_they_are,
        case_tcp_line_where_nobody_listens_says_which_port_and_why,
    ])
