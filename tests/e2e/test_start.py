#!/usr/bin/python3
# What the door finds when it starts, and must cope with before its first screen: standard
# descriptors that were closed, a folder path so long that its own names would not fit, and
# a local screen that speaks UTF-8.

import os

import harness as h
import lines_support as ls
from harness import check

CLEAR = b"\x1b[0m\x1b[2J\x1b[H"
MENU = b"[WRiTE LiNE"
# From the program's folder, with its slash, this many bytes still leave room for every
# name the door makes there (a new file beside a data file is the longest).
LONGEST_FITTING_HOME = 255 - 29


class LineEnd(ls.PtyCaller):
    """The caller's end of a pseudo-terminal that the door opens as its line device."""

    def __init__(self, master):
        self.fd = self._fd = master
        self._start_screen()


def case_closed_standard_descriptors_are_never_the_line():
    # Started without descriptor 1 (or 0, or all three), the door must not open its line
    # device on that number: every byte would reach the caller twice, once as the screen's.
    door = h.make_door_folder()
    node = h.make_node(os.path.join(h.scratch("start"), "node"), "Closed Fds", port="COM1:")
    for closed in ((1,), (0,), (0, 1, 2)):
        master, slave = os.openpty()
        try:
            v = h.Visit(door, "remote", node=node, env={"FOSSIL_COM1": os.ttyname(slave)},
                        preexec=lambda fds=closed: [os.close(fd) for fd in fds])
            line = LineEnd(master)
            line.wait_output(b"QUiT")
            line.settle()
            check(line.output.startswith(CLEAR) and line.output.count(CLEAR) == 1
                  and line.output.count(MENU) == 1,
                  f"descriptors {closed} closed: the first screen came {line.output.count(MENU)}"
                  f" times")
            line.write(b"\r")  # QUiT
            line.settle()
            code = v.finish()
            check(code == 0, f"descriptors {closed} closed: exit {code}")
        finally:
            os.close(master)
            os.close(slave)


def door_in_folder_of(length):
    """A door folder whose path, without its last slash, is `length` bytes long."""
    base = h.scratch("start")
    parts = []
    left = length - len(base) - 1
    while left > 0:
        part = min(left, 100)
        if left - part == 1:  # never leave a part of length 0 for the last slash
            part -= 1
        parts.append("d" * part)
        left -= part + 1
    folder = os.path.join(base, *parts)
    check(len(folder) == length, f"a folder of {len(folder)} bytes, not {length}")
    return h.make_door_folder(folder)


def case_the_longest_folder_path_that_fits_works_and_one_byte_more_is_refused():
    fits = door_in_folder_of(LONGEST_FITTING_HOME - 1)
    node = h.make_node(os.path.join(h.scratch("start"), "node"), "Long Path")
    check(h.write_liner_visit(fits, node, "the longest folder that fits") == 0,
          "the longest folder that fits: the visit failed")
    check(sorted(os.listdir(fits)) == ["QUARVEX.ANS", "QUARVEX.LCK", "QUARVEX.LIN",
                                       "QUARVEX.LK2", "QUARVEX.LOG", "QUARVEX.TOP", "plinthar"],
          f"the longest folder that fits holds {sorted(os.listdir(fits))}")
    check(h.wall_texts(h.data_files(fits)["QUARVEX.LIN"])[12][1] == "the longest folder that fits",
          "the liner was not saved")
    too_long = door_in_folder_of(LONGEST_FITTING_HOME)
    v = h.Visit(too_long, "remote", node=node)
    code = v.finish()
    check(code == 3, f"a folder one byte too long: exit {code}, not 3")
    # On a stdio line the report goes to standard error, the board's log.
    check(v.stderr() == b"Runtime error 3 at load QUARVEX.TOP.\r\n",
          f"the report does not name the file: {v.stderr()!r}")
    check(sorted(os.listdir(too_long)) == ["QUARVEX.ANS", "QUARVEX.LOG", "plinthar"],
          f"a folder one byte too long holds {sorted(os.listdir(too_long))}")


def case_a_utf8_terminal_shows_the_local_messages_in_utf8():
    # The set-up messages start with code page 437's bullet, 0xFE: a UTF-8 terminal gets its
    # UTF-8 form, a terminal of another locale the byte, whatever DOOR_CONSOLE_UTF8 does not say.
    folder = h.make_folder(False)
    for locale, asked, bullet in (("C.UTF-8", "", "\u25a0".encode()), ("C", "", b"\xfe"),
                                  ("C.UTF-8", "0", b"\xfe"), ("C", "1", "\u25a0".encode())):
        v = h.Visit(folder, "local", env={"LC_ALL": locale, "DOOR_CONSOLE_UTF8": asked})
        check(v.finish() == 255, "the set-up error did not end with 255")
        check(v.output == b"[" + bullet + b"] 'DOOR.SYS' NOT FOUND\r\n",
              f"LC_ALL={locale} DOOR_CONSOLE_UTF8={asked!r}: {v.output!r}")


if __name__ == "__main__":
    h.run_cases("start", [case_closed_standard_descriptors_are_never_the_line,
                          case_the_longest_folder_path_that_fits_works_and_one_byte_more_is_refused,
                          case_a_utf8_terminal_shows_the_local_messages_in_utf8])
