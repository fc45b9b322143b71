#!/usr/bin/python3
# The built door with what the board hands it: a DOOR.SYS port that nobody named.

import os
import shutil

import harness as h
import lines_support as ls
from harness import ENTER, check


def log_lines(folder):
    data = h.read_bytes(folder, "QUARVEX.LOG") or b""
    return data.decode("cp437").splitlines()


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
        case_a_port_nobody_named,
    ])
