#!/usr/bin/env python3
# Builds the door's background screen, assets/QUARVEX.ANS, from the drawing below.
# The screen is code page 437 with ANSI colour, one CR LF line per screen row, then
# 1Ah and a SAUCE record. The door draws its own fields over the blank regions kept here.
# It fits a screen of 24 rows as well as one of 25: nothing in it moves the cursor below
# row 24, and no line reaches column 80.
# Usage: make-ansi.py [-o FILE|-] [--render]   (--render prints it through pyte, if installed)

import argparse
import os
import struct
import sys

ROWS = 24  # the door follows every line with CR LF, so 25 lines would scroll an 80x25 screen
# The door follows the last line with CR LF too, which would take the cursor to row 25 and
# scroll a screen of 24 rows (SyncTERM with its status line): the last line ends with
# ESC "[A" (cursor up one), so that CR LF brings the cursor back to row 24.
LAST_LINE_END = "\x1b[A"
COLS = 80

# Regions the door draws over: (first column, last column, first row, last row), 1-based.
# Counts get one column more than their three so that a four-digit count still lands on blank.
DOOR_FIELDS = [
    (11, 34, 2, 4),  # names of panel places 1-3
    (37, 40, 2, 4),  # their counts
    (48, 71, 2, 4),  # names of panel places 4-6
    (74, 77, 2, 4),  # their counts
    (6, 76, 8, 20),  # the wall: liners in 6-75, authors in 6-76
    (23, 58, 22, 22),  # the menu bar and the editor's prompt
    (3, 78, 23, 23),  # the door's messages (the idle warning), under the bar
]

# PC colour numbers, as the door itself uses them.
BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, GREY = 1, 2, 3, 4, 5, 6, 7
DARK, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = 8, 9, 10, 11, 12, 13, 14, 15
ANSI_DIGIT = [0, 4, 2, 6, 1, 5, 3, 7]

TITLE = "Plinthar"
SAUCE_AUTHOR = "Plinthar team"
SAUCE_GROUP = "Valdrimor"
SAUCE_DATE = "20261222"  # fixed, so that regenerating gives the same bytes

canvas = [[(" ", GREY) for _ in range(COLS + 1)] for _ in range(ROWS + 1)]


def put(col, row, text, color):
    for i, ch in enumerate(text):
        canvas[row][col + i] = (ch, color)


def hline(col1, col2, row, left, fill, right, color):
    put(col1, row, left + fill * (col2 - col1 - 1) + right, color)


def draw():
    # Outer double frame in columns 2-79; columns 1 and 80 stay empty, so no line ever
    # fills the last column (a terminal that wraps at once would add a blank line).
    hline(2, 79, 1, "╔", "═", "╗", BLUE)
    put(5, 1, "╡", BLUE)
    put(6, 1, " " + TITLE + " ", WHITE)
    put(16, 1, "╞", BLUE)
    put(56, 1, "╡", BLUE)
    put(57, 1, " top writers ", LCYAN)
    put(70, 1, "╞", BLUE)
    for row in range(2, ROWS):
        put(2, row, "║", BLUE)
        put(79, row, "║", BLUE)
    hline(2, 79, ROWS, "╚", "═", "╝", BLUE)
    put(58, ROWS, "╡", BLUE)
    put(59, ROWS, " one-liner wall ", CYAN)
    put(75, ROWS, "╞", BLUE)

    # Top-six panel, rows 2-4: a legend on the left, place numbers beside the names.
    for row, legend in zip(range(2, 5), ["TOP", "SiX", "░▒▓"]):
        put(4, row, legend, LCYAN if row < 4 else BLUE)
        put(8, row, f"{row - 1}.", CYAN)
        put(45, row, f"{row + 2}.", CYAN)
        put(43, row, "│", BLUE)
    hline(2, 79, 5, "╟", "─", "╢", BLUE)
    put(43, 5, "┴", BLUE)

    # Caption over the wall.
    put(4, 6, "░▒▓", BLUE)
    put(7, 6, " THE WALL ", LCYAN)
    put(17, 6, "▓▒░", BLUE)
    put(43, 6, "thirteen liners, newest at the foot", DARK)

    # The wall's own box, rows 7-21, columns 4-77, with shading between the frames.
    hline(4, 77, 7, "┌", "─", "┐", CYAN)
    for row in range(8, 21):
        put(3, row, "░", BLUE)
        put(4, row, "│", CYAN)
        put(77, row, "│", CYAN)
        put(78, row, "░", BLUE)
    hline(4, 77, 21, "└", "─", "┘", CYAN)

    # Menu row 22: shading that points at the bar from both sides.
    put(12, 22, "░░▒▒▓▓██", BLUE)
    put(21, 22, "»", LCYAN)
    put(60, 22, "«", LCYAN)
    put(62, 22, "██▓▓▒▒░░", BLUE)

    # Help in the bottom border; row 23 stays empty for the door's messages.
    dot = (" · ", DARK)
    put(4, ROWS, "╡ ", BLUE)
    col = 6
    for text, color in [("Left/Right", GREY), (" move", DARK), dot, ("Enter", GREY),
                        (" picks", DARK), dot, ("Up/Down", GREY), (" colour", DARK)]:
        put(col, ROWS, text, color)
        col += len(text)
    put(col, ROWS, " ╞", BLUE)


def sgr(color):
    # Full reset, bold for the bright half, then foreground and a black background.
    bold = "1;" if color > 7 else ""
    return f"\x1b[0;{bold}{30 + ANSI_DIGIT[color % 8]};40m"


def encode():
    lines = []
    for row in range(1, ROWS + 1):
        cells = canvas[row][1:]
        while cells and cells[-1][0] == " ":
            cells.pop()
        # ESC "[H" homes the cursor first: the door's clear screen does not move it.
        text = "\x1b[H" if row == 1 else ""
        current = None
        for ch, color in cells:
            # a space keeps the running colour; every colour has a black background
            want = color if ch != " " or current is None else current
            if want != current:
                text += sgr(want)
                current = want
            text += ch
        if row == ROWS:
            text += LAST_LINE_END
        data = text.encode("cp437")
        if len(data) > 255:
            sys.exit(f"row {row} is {len(data)} bytes; the door keeps 255 of a line")
        lines.append(data + b"\r\n")
    return b"".join(lines)


def sauce(file_size):
    def field(text, width):
        raw = text.encode("cp437")
        assert len(raw) <= width
        return raw + b" " * (width - len(raw))

    record = b"SAUCE00"
    record += field(TITLE, 35) + field(SAUCE_AUTHOR, 20) + field(SAUCE_GROUP, 20)
    record += SAUCE_DATE.encode("ascii")
    record += struct.pack("<IBBHHHHBB", file_size, 1, 1, COLS, ROWS, 0, 0, 0, 0)
    record += b"IBM VGA".ljust(22, b"\0")
    assert len(record) == 128
    return record


def check():
    for col1, col2, row1, row2 in DOOR_FIELDS:
        for row in range(row1, row2 + 1):
            for col in range(col1, col2 + 1):
                if canvas[row][col][0] != " ":
                    sys.exit(f"the drawing covers ({col}, {row}), which the door draws on")
    if TITLE not in "".join(ch for row in canvas for ch, _ in row):
        sys.exit("the product's name is missing from the frame")


def build():
    draw()
    check()
    body = encode()
    assert b"\x1a" not in body
    return body + b"\x1a" + sauce(len(body))


def render(data):
    import pyte

    # each line ends in CR LF, as the door sends it; on the smaller of the two screens
    screen = pyte.Screen(COLS, ROWS)
    body = data.split(b"\x1a")[0]
    pyte.Stream(screen).feed(body.decode("cp437"))
    for number, line in enumerate(screen.display, 1):
        print(f"{number:2} {line}")
    print(f"cursor at ({screen.cursor.x + 1}, {screen.cursor.y + 1})")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "assets", "QUARVEX.ANS")
    parser = argparse.ArgumentParser(description="Build the background screen QUARVEX.ANS.")
    parser.add_argument("-o", "--output", default=default, help="file to write, - for stdout")
    parser.add_argument("--render", action="store_true", help="print the screen via pyte")
    args = parser.parse_args()
    data = build()
    if args.output == "-":
        sys.stdout.buffer.write(data)
    else:
        os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
        with open(args.output, "wb") as out:
            out.write(data)
    if args.render:
        render(data)


if __name__ == "__main__":
    main()
