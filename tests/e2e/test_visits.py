#!/usr/bin/python3
# Whole visits of the built door on a pseudo-terminal: writing a liner and seeing it on the
# next visit, quitting without a trace, hanging up in the editor, running out of time, the
# drop files that real BBS software writes, and the local keyboard of a UTF-8 terminal.

import os
import signal
import termios
import time

import harness as h
from harness import BACKSPACE, DOWN, ENTER, FA, FE, LEFT, RIGHT, UP, check

CALLER = "Mara Voss"
# What the first visit types: "Hi" in white, Up to blue for "yo", Up to green for "!".
LINER = [("H", 15), ("i", 15), ("y", 1), ("o", 1), ("!", 2)]
BLANK = (FA, 8)


def write_liner(folder, mode="local", name=CALLER):
    """One visit that picks WRiTE LiNE, types LINER with its colour changes and ends."""
    visit = h.Visit(folder, mode)
    visit.wait_menu()
    visit.send([LEFT, LEFT, ENTER])
    visit.wait_text("Write your liner - Current Color [")
    visit.type_text("Hi")
    visit.send(UP)
    visit.type_text("yo")
    visit.send(UP)
    visit.type_text("!")
    h.expect_screen_cells(visit, 6, 20, LINER + [BLANK])
    h.expect_screen_cells(visit, 57, 22, [(FE, 2)])  # the swatch shows the colour now in use
    visit.send(ENTER)
    code = visit.finish()
    check(code == 0, f"the visit ended with {code}\n{visit.dump()}")
    return visit


def case_first_visit_writes_a_coloured_liner():
    folder = h.make_folder(h.door_sys(CALLER))
    visit = write_liner(folder)
    # On an xterm-like screen (pyte is one) ESC "[2J" leaves the cursor where the editor
    # left it; the clear before the banner homes it too, so the banner takes rows 1 and 2.
    rows = visit.screen.display
    banner = "Thnx for using this [Valdrimor] production - Code by [Skelvane]"
    check(rows[0].startswith(banner) and rows[1].startswith("[Plinthar (Version 2.00)]"),
          f"the farewell banner is not on rows 1 and 2\n{visit.dump()}")
    check(sum(1 for row in rows if row.strip()) == 2, f"the banner is not alone\n{visit.dump()}")
    files = h.data_files(folder)
    check(len(files["QUARVEX.LIN"]) == h.WALL_SIZE, "QUARVEX.LIN has the wrong size")
    check(len(files["QUARVEX.TOP"]) == h.TALLY_SIZE, "QUARVEX.TOP has the wrong size")
    author, cells = h.liner(files["QUARVEX.LIN"], 13)
    check(author == CALLER, f"liner 13 is by {author!r}")
    check(cells == LINER + [BLANK] * 65, f"liner 13 holds {cells[:8]}...")
    for k in range(1, 13):
        check(h.liner(files["QUARVEX.LIN"], k) == ("Nobody", [BLANK] * 70), f"liner {k} changed")
    check(h.tally_entry(files["QUARVEX.TOP"], 1) == (CALLER, 1), "the caller is not credited")
    check(files["QUARVEX.TOP"][h.ENTRY_SIZE:] == bytes(h.TALLY_SIZE - h.ENTRY_SIZE),
          "the tally holds more than one author")


def case_second_visit_shows_the_liner_its_author_and_the_panel():
    folder = h.make_folder(h.door_sys(CALLER))
    write_liner(folder)
    before = h.data_files(folder)

    visit = h.Visit(folder)
    visit.wait_menu()
    h.expect_screen_cells(visit, 6, 20, LINER + [BLANK] * 65)
    h.expect_screen_cells(visit, 6, 19, [BLANK] * 70)
    check(visit.text(11, 2, len(CALLER)) == CALLER, f"panel place 1\n{visit.dump()}")
    check(visit.text(37, 2, 3) == "  1", f"panel count is {visit.text(37, 2, 3)!r}")
    check(visit.cell(37, 2)[1:3] == ("white", True), "the panel count is not white")
    check(visit.text(11, 3, 29).strip() == "", "panel place 2 is not empty")

    visit.send([LEFT, ENTER])  # WHO WROTE THiS
    check(visit.text(6, 20, 71) == CALLER.ljust(71), f"authors view row 20\n{visit.dump()}")
    check(visit.cell(6, 20)[1:3] == ("magenta", True), "authors are not light magenta")
    for row in range(8, 20):
        check(visit.text(6, row, 71) == "Nobody".ljust(71), f"authors view row {row}")

    visit.send(ENTER)  # the same item again brings the wall back
    h.expect_screen_cells(visit, 6, 20, LINER + [BLANK])
    visit.send([RIGHT, ENTER])  # QUiT
    check(visit.finish() == 0, f"quitting ended with {visit.code}")
    check(h.data_files(folder) == before, "a visit without a liner changed the data files")


def case_quitting_at_once_leaves_the_files_as_they_were():
    # A fresh folder gets its default files, which the quitting visit does not rewrite.
    fresh = h.make_folder()
    visit = h.Visit(fresh)
    visit.wait_menu()
    visit.send(ENTER)
    check(visit.finish() == 0, f"the visit ended with {visit.code}")
    files = h.data_files(fresh)
    default_liner = b"\x06Nobody" + bytes(18) + b"\xfa\x08" * 70
    check(files["QUARVEX.LIN"] == default_liner * 13, "QUARVEX.LIN is not the default wall")
    check(files["QUARVEX.TOP"] == bytes(h.TALLY_SIZE), "QUARVEX.TOP is not the empty tally")

    # Files written elsewhere, with leftovers behind the names and a byte past the tally
    # record: a quitting visit must not normalise any of it.
    folder = h.make_folder()
    wall = bytearray(h.wall_image([(f"A{k}", [("x", k)]) for k in range(1, 14)]))
    wall[5:13] = b"leftover"
    tally = h.tally_image([("Zed", 3), ("Yan", 2)]) + b"!"
    h.write_data(folder, bytes(wall), tally)
    before = h.data_files(folder)
    visit = h.Visit(folder)
    visit.wait_menu()
    visit.send(ENTER)
    check(visit.finish() == 0, f"the visit ended with {visit.code}")
    check(h.data_files(folder) == before, "quitting changed the data files")


def case_hanging_up_in_the_editor_loses_the_liner():
    for mode, drop in [("local", h.door_sys()), ("remote", h.door_sys(port="COM1:"))]:
        folder = h.make_folder(drop)
        h.write_data(folder, h.wall_image([("Old", [("o", 7)])] * 13),
                     h.tally_image([("Old", 13)]))
        before = h.data_files(folder)
        visit = h.Visit(folder, mode)
        visit.wait_menu()
        visit.send([LEFT, LEFT, ENTER])
        visit.wait_text("Write your liner")
        visit.type_text("gone")
        visit.send([DOWN, BACKSPACE])
        code = visit.hang_up(timeout=5.0)
        check(code == 0, f"{mode}: the door ended with {code} after the hang-up, "
                         f"stderr {visit.stderr()!r}")
        check(h.data_files(folder) == before, f"{mode}: the hang-up saved something")


def case_time_running_out_ends_the_visit_without_saving():
    # 3 seconds are 54 ticks of 18.2 a second; the flag goes up with 18 ticks left, so the
    # visit ends after 36 ticks, about 2 seconds from the start.
    folder = h.make_folder(h.door_sys(seconds=3))
    h.write_data(folder, h.wall_image([("Old", [])] * 13), h.tally_image([("Old", 13)]))
    before = h.data_files(folder)
    started = time.monotonic()
    visit = h.Visit(folder)
    visit.wait_menu()
    visit.send([LEFT, LEFT, ENTER])  # into the editor, where the time runs out
    visit.wait_text(f"{FE} BUMMER! Time is up.....", timeout=10)
    elapsed = time.monotonic() - started
    check(1.6 <= elapsed <= 2.8, f"time up after {elapsed:.2f} s instead of about 2")
    check(visit.finish() == 0, f"time up ended with {visit.code}")
    check(h.data_files(folder) == before, "time up saved something")


def case_the_terminal_is_restored_at_every_ending():
    raw_off = termios.ICANON | termios.ECHO | termios.ISIG
    endings = [
        ("local quit", "local", lambda v: v.send(ENTER), 0),
        ("remote quit", "remote", lambda v: v.send(ENTER), 0),
        ("local Ctrl-C", "local", lambda v: v.send(b"\x03"), 255),
        ("local Ctrl-\\", "local", lambda v: v.send(b"\x1c"), 255),
        ("SIGINT", "local", lambda v: os.kill(v.proc.pid, signal.SIGINT), 255),
        # what SIGTERM ends with is the platform's choice; dying of the signal is not
        ("terminate", "remote", lambda v: os.kill(v.proc.pid, signal.SIGTERM), None),
    ]
    for what, mode, end, expected in endings:
        folder = h.make_folder(h.door_sys(port="COM0:" if mode == "local" else "COM1:"))
        visit = h.Visit(folder, mode, keep_slave=True)
        visit.wait_menu()
        check(visit.termios()[3] & raw_off == 0, f"{what}: the terminal is not in raw mode")
        end(visit)
        code = visit.finish(timeout=5)
        if expected is None:
            check(code >= 0, f"{what}: the door died of signal {-code}")
        else:
            check(code == expected, f"{what}: exit code {code}, expected {expected}")
        check(visit.termios() == visit.initial_termios, f"{what}: terminal settings not restored")


def case_drop_files_from_bbs_software():
    # The 1990 sample (CR LF, COM1:) and a Synchronet file (LF only, named in lower case):
    # both callers are on stdio, and the liner is saved under the name on line 10.
    for sample, drop_name, caller in [("DOOR.SYS.gap-sample-crlf", "DOOR.SYS", "Rick Greer"),
                                      ("DOOR.SYS.native-lf", "door.sys", "Jane Caller")]:
        folder = h.make_folder(h.sample_door_sys(sample), drop_name=drop_name)
        visit = h.Visit(folder, "remote")
        visit.wait_menu()
        visit.send([LEFT, ENTER])
        check(visit.text(6, 20, 6) == "Nobody", f"{sample}: no authors view\n{visit.dump()}")
        visit.send([LEFT, ENTER])
        visit.wait_text("Write your liner")
        visit.type_text("ok")
        visit.send(ENTER)
        check(visit.finish() == 0, f"{sample}: the visit ended with {visit.code}")
        files = h.data_files(folder)
        author, cells = h.liner(files["QUARVEX.LIN"], 13)
        check(author == caller, f"{sample}: liner 13 is by {author!r}")
        check(cells[:3] == [("o", 15), ("k", 15), BLANK], f"{sample}: liner 13 is {cells[:3]}")
        check(h.tally_entry(files["QUARVEX.TOP"], 1) == (caller, 1), f"{sample}: tally")
        password = h.sample_door_sys(sample).splitlines()[13].strip()
        check(password not in visit.output + visit.stderr(), f"{sample}: the password leaked")


def case_a_local_visit_typing_utf8():
    """The sysop types at a UTF-8 terminal: each character is one cell of code page 437,
    "?" where code page 437 has none."""
    folder = h.make_folder(h.door_sys("Sysop", port="COM0:"))
    v = h.Visit(folder, "local", env={"DOOR_CONSOLE_UTF8": "1"}, encoding="utf-8")
    v.wait_menu()
    v.send([LEFT, LEFT, ENTER])
    v.wait_text("Write your liner")
    for ch in "größe €":
        v.send(ch.encode("utf-8"), pause=0.05)
    check("größe ?" in v.row(20), f"the editor shows {v.row(20)!r}\n{v.dump()}")
    v.send(ENTER)
    check(v.finish() == 0, f"exit {v.code}")
    _, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
    check("".join(c for c, _ in cells[:8]) == "größe ?" + FA, f"the liner holds {cells[:8]}")


if __name__ == "__main__":
    h.run_cases("e2e visits", [
        case_first_visit_writes_a_coloured_liner,
        case_second_visit_shows_the_liner_its_author_and_the_panel,
        case_quitting_at_once_leaves_the_files_as_they_were,
        case_hanging_up_in_the_editor_loses_the_liner,
        case_time_running_out_ends_the_visit_without_saving,
        case_the_terminal_is_restored_at_every_ending,
        case_drop_files_from_bbs_software,
        case_a_local_visit_typing_utf8,
    ])
