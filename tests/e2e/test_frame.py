#!/usr/bin/python3
# Our background screen, assets/QUARVEX.ANS: it is what scripts/make-ansi.py builds, it is
# a well-formed ANSI file with a SAUCE record, it fits a screen of 25 rows and one of 24
# (SyncTERM with its status line) without scrolling, and the door's panel, wall, menu,
# editor and banner land only on the blank regions it leaves for them, on both, with
# nothing ever drawn in column 80, which a terminal that wraps at once would follow with a
# line of its own.

import os
import struct
import subprocess

import pyte

import harness as h
from harness import ENTER, LEFT, UP, BACKSPACE, check

# Where the door draws: (first column, last column, first row, last row). A count of 1000
# takes a fourth column.
DOOR_FIELDS = [(11, 34, 2, 4), (37, 40, 2, 4), (48, 71, 2, 4), (74, 77, 2, 4),
               (6, 76, 8, 20), (23, 58, 22, 22), (3, 78, 23, 23)]
SIZES = (25, 24)  # the screen's rows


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


def background(rows=h.ROWS):
    """The screen after the door's clear and the background, as a BBS terminal of `rows`
    rows shows it."""
    screen = h.BbsScreen(h.COLS, rows)
    screen.STREAM(screen).feed(
        (b"\x1b[0m\x1b[2J\x1b[H" + as_sent(ans_bytes())).decode("cp437"))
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
    check(len(lines) < 24 or lines[-1].endswith(b"\x1b[A"),
          "the 24th line's CR LF would scroll an 80x24 screen: it does not end with ESC [A")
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


def case_background_fits_both_screens_and_leaves_the_door_fields_blank():
    for rows in SIZES:
        screen = background(rows)
        where = f"{rows} rows"
        check(screen.display[0][1] == "\u2554", f"{where}: row 1 is not the frame's top: "
                                                 f"{screen.display[0]!r}")
        check(screen.display[23][1] == "\u255a", f"{where}: row 24 is not the frame's foot: "
                                                  f"{screen.display[23]!r}")
        check(screen.cursor.y < 24, f"{where}: the cursor ends on row {screen.cursor.y + 1}")
        check(rows == 24 or screen.display[24].strip() == "", "row 25 is not empty")
        check(not screen.last_column, f"{where}: column 80 written: {screen.last_column}")
        check("Plinthar" in "".join(screen.display), "the product's name is not in the frame")
        for col, row in [(c, r) for r in range(1, 25) for c in range(1, 81)
                         if in_door_field(c, r)]:
            check(cell(screen, col, row)[0] == " ", f"the background draws at ({col}, {row})")
        outside = sum(1 for r in range(1, 25) for c in range(1, 81)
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


# The frame's corners where the drawing puts them: a screen that scrolled has them a row up.
CORNERS = [(2, 1, "\u2554"), (79, 1, "\u2557"), (4, 7, "\u250c"), (4, 21, "\u2514"),
           (2, 24, "\u255a"), (79, 24, "\u255d")]


def expect_frame(visit, reference, when):
    for col, row, corner in CORNERS:
        if visit.cell(col, row)[0] != corner:
            visit.fail(f"{when}: ({col}, {row}) is not the frame's corner {corner}")
    for row in range(1, reference.lines + 1):
        for col in range(1, 81):
            if not in_door_field(col, row) and visit.cell(col, row) != cell(reference, col, row):
                visit.fail(f"{when}: the door changed the frame at ({col}, {row}): "
                           f"{cell(reference, col, row)} became {visit.cell(col, row)}")
    check(not visit.screen.last_column,
          f"{when}: column 80 written: {visit.screen.last_column}\n{visit.dump()}")


def case_the_whole_visit_keeps_to_its_places_on_25_and_24_rows():
    for rows in SIZES:
        where = f"{rows} rows"
        reference = background(rows)
        folder = h.make_folder(ans=True)
        full_data(folder)
        visit = h.Visit(folder, rows=rows, screen_type=h.BbsScreen)
        visit.wait_menu()
        check(visit.text(11, 2, 24) == "A" * 24 and visit.text(37, 2, 4) == "1000",
              f"{where}: panel not drawn as expected\n{visit.dump()}")
        check(visit.text(48, 4, 24) == "F" * 24 and visit.text(74, 4, 3) == "  1",
              f"{where}: right panel not drawn as expected\n{visit.dump()}")
        check(visit.text(6, 8, 3) == "%@&", f"{where}: the wall is not drawn\n{visit.dump()}")
        check(visit.text(23, 22, 36) == "[WRiTE LiNE] [WHO WROTE THiS] [QUiT]",
              f"{where}: the bar is not on row 22\n{visit.dump()}")
        expect_frame(visit, reference, f"{where}, wall view")

        visit.send([LEFT, ENTER])
        check(visit.text(6, 20, 10) == "author13##", f"{where}: no authors view\n{visit.dump()}")
        expect_frame(visit, reference, f"{where}, authors view")

        visit.send([LEFT, ENTER])
        visit.wait_text("Write your liner")
        visit.type_text("x" * 72)  # two more than a liner holds
        visit.send([UP, BACKSPACE])
        check(visit.text(6, 20, 70) == "x" * 69 + h.FA, f"{where}: editor row\n{visit.dump()}")
        check(visit.text(6, 19, 3) == "%@&", f"{where}: the wall did not scroll by one liner")
        expect_frame(visit, reference, f"{where}, editor")
        visit.send(ENTER)
        check(visit.finish() == 0, f"{where}: the visit ended with {visit.code}")
        rows_seen = visit.screen.display
        check(rows_seen[0].startswith("Thnx for using this [Valdrimor]") and
              rows_seen[1].startswith("[Plinthar (Version 2.00)]") and
              not any(line.strip() for line in rows_seen[2:]),
              f"{where}: the banner is not alone on rows 1 and 2\n{visit.dump()}")
        check(not visit.screen.last_column, f"{where}: column 80 written at the end")


if __name__ == "__main__":
    h.run_cases("e2e frame", [
        case_asset_is_what_the_generator_builds,
        case_asset_is_an_ansi_screen_with_sauce,
        case_background_fits_both_screens_and_leaves_the_door_fields_blank,
        case_the_whole_visit_keeps_to_its_places_on_25_and_24_rows,
    ])
