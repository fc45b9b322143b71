#!/usr/bin/python3
# The built door with the drop files and lines of today's boards: DOOR32.SYS with a socket the
# board left open (plain as Synchronet's, telnet as Mystic's), with a handle that names no
# socket (the caller on standard input and output), FOSSIL_COM1 still winning, a caller whose
# terminal is plain ASCII, a damaged file; and a DOOR.SYS port that nobody named.

import os
import shutil
import socket
import subprocess
import tempfile

import harness as h
import lines_support as ls
from harness import ENTER, WRITE_LINER, check

SYNCHRONET = "Synchronet BBS for Linux  Version 3.22a"


def door32(handle, comm_type=2, board="Mystic BBS", real="Ada Lovelace", alias="countess",
           minutes=30, emulation=1, node=4, eol=b"\r\n"):
    """An 11-line DOOR32.SYS."""
    lines = [str(comm_type), str(handle), "38400", board, "1", real, alias, "10", str(minutes),
             str(emulation), str(node)]
    return b"".join(line.encode("cp437") + eol for line in lines)


def log_lines(folder):
    data = h.read_bytes(folder, "QUARVEX.LOG") or b""
    return data.decode("cp437").splitlines()


def door_on_inherited_socket(folder, telnet, drop):
    """The door as a board starts it with the caller's socket inherited (no FOSSIL_COM1) and
    a DOOR32.SYS of drop(handle): (process, the test as the caller)."""
    door_end, caller_end = socket.socketpair()
    fd = door_end.fileno()  # the child has it under the same number
    with open(os.path.join(folder, "door32.sys"), "wb") as f:
        f.write(drop(fd))
    err = tempfile.TemporaryFile()
    proc = ls.background([os.path.join(folder, "plinthar")], cwd=folder,
                         env=h.base_env({"RA": folder}), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=err, pass_fds=(fd,))
    proc.errfile = err
    door_end.close()
    return proc, ls.SocketCaller(caller_end, telnet=telnet)


def case_a_socket_visit_with_door32_and_no_fossil_com1():
    """Synchronet's inherited socket carries plain bytes, Mystic's speaks telnet: the door
    takes the line from line 2 and what it carries from line 4 (or from plinthar.ini, which
    may also ask for the alias), and the liner is saved."""
    cases = [(SYNCHRONET, "", False, "Ada Lovelace"),
             ("Mystic BBS", "", True, "Ada Lovelace"),
             ("Mystic BBS", "[door]\ndoor32_socket = Plain\ndoor32_name = alias\n", False,
              "countess")]
    for board, ini, telnet, author_wanted in cases:
        what = f"{board} {ini!r}"
        folder = h.make_folder(False)
        if ini:
            with open(os.path.join(folder, "plinthar.ini"), "w") as f:
                f.write(ini)
        eol = b"\r\n" if telnet else b"\n"
        proc, caller = door_on_inherited_socket(
            folder, telnet, lambda fd: door32(fd, board=board, eol=eol))
        caller.wait_menu()
        if telnet:
            check(caller.wire.startswith(b"\xff"), f"{what}: no telnet offers first")
        else:
            check(b"\xff" not in caller.wire, f"{what}: telnet bytes on a plain socket")
        caller.send(WRITE_LINER)
        caller.wait_text("Write your liner")
        caller.type_text("Hi")
        caller.send(b"\r\x00" if telnet else ENTER)
        check(ls.door_end(proc) == 0, f"{what}: exit {proc.returncode}: {ls.stderr_of(proc)}")
        author, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
        check(author == author_wanted, f"{what}: the liner is by {author!r}")
        check([c for c, _ in cells[:2]] == ["H", "i"], f"{what}: the liner holds {cells[:3]}")
        kind = "telnet" if telnet else "fd"
        last = log_lines(folder)[-1]
        check(" node=4 " in f" {last} " and f"line=COM1:{kind} " in last and "liner=saved" in last,
              f"{what}: the log line {last!r}")


def case_handles_that_name_no_socket_put_the_caller_on_stdio():
    """ENiGMA½ writes 2 and -1 for its stdio doors; a handle nobody opened means the same."""
    cases = [("ENiGMA½'s file", h.sample_door_sys("DOOR32.SYS.enigma-crlf"), "J\u00f6rg M\u00fcller", 20),
             ("a handle not open", door32(77), "Ada Lovelace", 4)]
    for what, drop, name, node in cases:
        folder = h.make_folder(drop, drop_name="DOOR32.SYS")
        v = h.Visit(folder, "local")  # no FOSSIL_COM1: the drop file decides
        v.wait_menu()
        v.send(WRITE_LINER)
        v.type_text("ok")
        v.send(ENTER)
        check(v.finish() == 0, f"{what}: exit {v.code}")
        author, _ = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
        check(author == name, f"{what}: the liner is by {author!r}")
        last = log_lines(folder)[-1]
        check(f"node={node} " in last and "line=COM1:stdio " in last, f"{what}: the log line {last!r}")


def case_fossil_com1_set_still_names_the_line():
    folder = h.make_folder(False)
    door_end, caller_end = socket.socketpair()
    with open(os.path.join(folder, "DOOR32.SYS"), "wb") as f:
        f.write(door32(door_end.fileno()))
    v = h.Visit(folder, "remote", pass_fds=(door_end.fileno(),))  # FOSSIL_COM1=stdio
    door_end.close()
    v.wait_menu()
    v.send(ENTER)
    check(v.finish() == 0, f"exit {v.code}")
    caller_end.setblocking(False)
    try:
        got = caller_end.recv(100)
    except BlockingIOError:
        got = b""
    check(got == b"", f"the socket of line 2 was used although FOSSIL_COM1 names stdio: {got!r}")


def case_an_ascii_caller_is_told_in_one_plain_line():
    folder = h.make_folder(door32(-1, emulation=0), drop_name="DOOR32.SYS")
    v = h.Visit(folder, "local")
    check(v.finish() == 0, f"exit {v.code}")
    want = b"This door needs an ANSI terminal. Turn on ANSI and come back.\r\n"
    check(v.wire == want, f"the caller got {v.wire!r}")
    check(set(h.data_files(folder).values()) == {None}, "files were made")
    check("end=needs-ansi" in log_lines(folder)[-1], f"the log: {log_lines(folder)}")


def case_a_damaged_door32_is_a_set_up_error():
    for drop, line in ((door32(5, comm_type=3), b"line 1: the comm type is not 0 (local), 1 "
                        b"(serial) or 2 (telnet)"),
                       (door32(5)[:40], b"line 9: the minutes left are not a number")):
        folder = h.make_folder(drop, drop_name="door32.sys")
        code, out = h.run_plain(folder)
        check(code == 255, f"exit {code}: {out!r}")
        check(out == b"[\xfe] DOOR32.SYS " + line + b"\r\n", f"the message: {out!r}")
        check(set(h.data_files(folder).values()) == {None}, "files were made")
        check("end=drop-file-damaged exit=255" in log_lines(folder)[-1], f"the log: {log_lines(folder)}")


def in_namespace_with(device):
    """A wrapper that runs the door with `device` mounted over /dev/ttyS0 in a mount
    namespace of its own, so that the default port is a device of the test's choosing."""
    check(os.geteuid() == 0 and shutil.which("unshare"),
          "the unnamed-port case needs root and unshare (util-linux) for a mount namespace")
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /dev/ttyS0 && exec "$1"', device]


def case_a_port_nobody_named():
    """DOOR.SYS says COM1: and FOSSIL_COM1 is not set: the door says which device it tries
    and why, and ends (exit 0, nothing made) when that is no terminal with a carrier."""
    folder = h.make_folder(h.door_sys("Lost Caller", port="COM1:"))
    v = h.Visit(folder, "local", wrapper=in_namespace_with("/dev/null"))
    check(v.finish() == 0, f"exit {v.code}")
    err = v.stderr().decode("latin-1")
    check("COM1: FOSSIL_COM1 is not set and the drop file names no line: trying /dev/ttyS0"
          in err, f"stderr: {err!r}")
    check("COM1: cannot open /dev/ttyS0 (no FOSSIL_COM1): not a terminal;" in err,
          f"stderr: {err!r}")
    check(set(h.data_files(folder).values()) == {None}, "files were made")
    log = "\n".join(log_lines(folder))
    check("trying /dev/ttyS0" in log and "not a terminal" in log and "end=line-not-opened" in log,
          f"the log: {log}")

    # A terminal there (one without modem lines has its carrier): the visit runs on it.
    master, slave = os.openpty()
    folder = h.make_folder(h.door_sys("Serial Caller", port="COM1:"))
    v = h.Visit(folder, "local", wrapper=in_namespace_with(os.ttyname(slave)))
    caller = ls.PtyCaller(fd=master)  # the slave stays open here: a master alone reads EIO
    caller.wait_menu()
    caller.send(ENTER)
    check(v.finish() == 0, f"exit {v.code}")
    check("trying /dev/ttyS0" in v.stderr().decode("latin-1"), f"stderr: {v.stderr()!r}")
    os.close(slave)
    os.close(master)


if __name__ == "__main__":
    h.run_cases("what the board hands over", [
        case_a_socket_visit_with_door32_and_no_fossil_com1,
        case_handles_that_name_no_socket_put_the_caller_on_stdio,
        case_fossil_com1_set_still_names_the_line,
        case_an_ascii_caller_is_told_in_one_plain_line,
        case_a_damaged_door32_is_a_set_up_error,
        case_a_port_nobody_named,
    ])
