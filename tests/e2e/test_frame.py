#!/usr/bin/python3
# Our background screen, assets/QUARVEX.ANS: it is what scripts/make-ansi.py builds, it is
# a well-formed ANSI file with a SAUCE record, it fits the screen without scrolling, and the
# door's panel, wall, menu and editor land only on the blank regions it leaves for them.

import os
import struct
import subprocess

import pyte

import harness as h
from harness import ENTER, LEFT, UP, BACKSPACE, check

# Where the door draws: (first column, last column, first row, last row). A count of 1000
# takes a fourth column.
DOOR_FIELDS = [(11, 34, 2, 4), (37, 40, 2, 4), (48, 71, 2, 4), (74, 77, 2, 4),
               (6, 76, 8, 20), (23, 58, 22, 22)]


def in_door_field(col, row):
    return any(c1 <= col <= c2 and r1 <= row <= r2 for c1, c2, r1, r2 in DOOR_FIELDS)


def ans_bytes():
    with open(h.ANS_FILE, "rb") as f:
        return f.read()


def as_sent(data):
    """The bytes the door sends for a text file: each line, then CR LF. A line ends at CR,
    CR LF or LF; 1Ah ends the text; 255 bytes of a line are kept."""
    text = data.split(b"\x1a")[0]
    lines, line, i = [], b"", 0
    while i < len(text):
        b = text[i:i + 1]
        if b in (b"\r", b"\n"):
            if b == b"\r" and text[i + 1:i + 2] == b"\n":
                i += 1
            lines.append(line)
            line = b""
        else:
            line += b
        i += 1
    if line or not lines:
        lines.append(line)
    return b"".join(line[:255] + b"\r\n" for line in lines)


def background():
    """The screen after the door's clear and the background, as pyte renders it."""
    screen = pyte.Screen(h.COLS, h.ROWS)
    pyte.Stream(screen).feed((b"\x1b[0m\x1b[2J\x1b[H" + as_sent(ans_bytes())).decode("cp437"))
    return screen


def cell(screen, col, row):
    c = screen.buffer[row - 1][col - 1]
    return c.data, c.fg, c.bold, c.bg


def case_asset_is_what_the_generator_builds():
    script = os.path.join(h.SOURCE_DIR, "scripts", "make-ansi.py")
    built = subprocess.run(["/usr/bin/python3", script, "-o", "-"], capture_output=True,
                           timeout=30)
    check(built.returncode == 0, f"make-ansi.py failed: {built.stderr!r}")
    check(built.stdout == ans_bytes(), "assets/QUARVEX.ANS differs from what make-ansi.py builds")


def case_asset_is_an_ansi_screen_with_sauce():
    data = ans_bytes()
    body, eof, sauce = data.partition(b"\x1a")
    check(eof == b"\x1a" and len(sauce) == 128, f"no 1Ah and 128-byte SAUCE (tail {len(sauce)})")
    lines = body.split(b"\r\n")
    check(lines[-1] == b"", "the last line has no CR LF")
    lines = lines[:-1]
    check(len(lines) <= 24, f"{len(lines)} lines would scroll an 80x25 screen")
    for n, line in enumerate(lines, 1):
        check(len(line) <= 255, f"line {n} is {len(line)} bytes")
        check(b"\r" not in line and b"\n" not in line, f"line {n} has a stray CR or LF")
        stray = [b for b in line if b < 32 and b != 27]
        check(not stray, f"line {n} holds control bytes {stray}")
    check(sauce[:7] == b"SAUCE00", "no SAUCE00 id")
    check(sauce[7:42].rstrip(b" ") == b"Plinthar", f"SAUCE title {sauce[7:42]!r}")
    check(sauce[82:90].isdigit(), f"SAUCE date {sauce[82:90]!r}")
    size, data_type, file_type, width, rows = struct.unpack("<IBBHH", sauce[90:100])
    check(size == len(body), f"SAUCE file size {size}, body {len(body)}")
    check((data_type, file_type, width, rows) == (1, 1, 80, len(lines)),
          f"SAUCE types/size {(data_type, file_type, width, rows)}")


def case_background_leaves_the_door_fields_blank():
    screen = background()
    check(screen.display[0][1] == "\u2554", f"row 1 is not the frame's top: {screen.display[0]!r}")
    check(screen.display[23].strip() != "", "row 24 is empty: the screen scrolled")
    check(screen.display[24].strip() == "", "row 25 is not empty")
    check("Plinthar" in "".join(screen.display), "the product's name is not in the frame")
    for col, row in [(c, r) for r in range(1, 26) for c in range(1, 81) if in_door_field(c, r)]:
        check(cell(screen, col, row)[0] == " ", f"the background draws at ({col}, {row})")
    outside = sum(1 for r in range(1, 26) for c in range(1, 81)
                  if not in_door_field(c, r) and cell(screen, c, r)[0] != " ")
    check(outside > 300, f"only {outside} cells of frame drawn")


def full_data(folder):
    names = [f"{chr(65 + p)}" * 24 for p in range(6)]  # names of the full 24 characters
    h.write_data(
        folder,
        h.wall_image([(f"author{k:02}".ljust(24, "#"),
                       [("%@&"[j % 3], 1 + (j + k) % 15) for j in range(70)])
                      for k in range(1, 14)]),
        h.tally_image(list(zip(names, [1000, 999, 42, 7, 5, 1]))))


def expect_frame(visit, reference, when):
    for row in range(1, 26):
        for col in range(1, 81):
            if not in_door_field(col, row) and visit.cell(col, row) != cell(reference, col, row):
                visit.fail(f"{when}: the door changed the frame at ({col}, {row}): "
                           f"{cell(reference, col, row)} became {visit.cell(col, row)}")


def case_door_draws_only_on_the_blank_regions():
    reference = background()
    folder = h.make_folder(ans=True)
    full_data(folder)
    visit = h.Visit(folder)
    visit.wait_menu()
    check(visit.text(11, 2, 24) == "A" * 24 and visit.text(37, 2, 4) == "1000",
          f"panel not drawn as expected\n{visit.dump()}")
    check(visit.text(48, 4, 24) == "F" * 24 and visit.text(74, 4, 3) == "  1",
          f"right panel not drawn as expected\n{visit.dump()}")
    check(visit.text(6, 8, 3) == "%@&", f"the wall is not drawn\n{visit.dump()}")
    expect_frame(visit, reference, "wall view")

    visit.send([LEFT, ENTER])
    check(visit.text(6, 20, 10) == "author13##", f"no authors view\n{visit.dump()}")
    expect_frame(visit, reference, "authors view")

    visit.send([LEFT, ENTER])
    visit.wait_text("Write your liner")
    visit.type_text("x" * 72)  # two more than a liner holds
    visit.send([UP, BACKSPACE])
    check(visit.text(6, 20, 70) == "x" * 69 + h.FA, f"editor row\n{visit.dump()}")
    expect_frame(visit, reference, "editor")
    visit.send(ENTER)
    check(visit.finish() == 0, f"the visit ended with {visit.code}")


if __name__ == "__main__":
    h.run_cases("e2e frame", [
        case_asset_is_what_the_generator_builds,
        case_asset_is_an_ansi_screen_with_sauce,
        case_background_leaves_the_door_fields_blank,
        case_door_draws_only_on_the_blank_regions,
    ])
