#!/usr/bin/python3
# scripts/screenshot, the README's picture: the script runs its scripted visits and makes a
# whole, sound PNG of an 80x24 screen in ansilove's 8x16 font; every character of the wall
# the caller received is painted there in its colour; a missing ansilove is named; the
# README shows docs/screenshot.png, itself such a picture.

import os
import subprocess

import harness as h
import png_support
from harness import check

SCRIPT = os.path.join(h.SOURCE_DIR, "scripts", "screenshot")
FONT_W, FONT_H = 8, 16
SCREEN_ROWS = 24  # the background screen's rows; nothing of the door goes below them
SIZE = (80 * FONT_W, SCREEN_ROWS * FONT_H)
VGA = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
       (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
       (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def run_script(*args, env=None):
    full = dict(os.environ, PLINTHAR_BINARY=h.BINARY, **(env or {}))
    try:
        return subprocess.run([SCRIPT, *args], capture_output=True, timeout=120, env=full,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise h.Failure("scripts/screenshot did not end within 120 s")


def read_picture(path):
    check(os.path.isfile(path), f"no picture at {path}")
    with open(path, "rb") as f:
        return png_support.read_png(f.read())


def screen_of(data):
    """What a terminal shows of these bytes: pyte's 80x25 screen."""
    s = h.Screen()
    s._start_screen()
    s.output = data
    return s


def pc_colour(cell):
    fg, bold = cell[1], cell[2]
    base = h.PYTE_NAMES.index(fg) if fg in h.PYTE_NAMES else 7
    return base + (8 if bold else 0)


def case_the_script_renders_the_visit_it_ran():
    out = h.scratch("screenshot")
    png, ans = os.path.join(out, "shot.png"), os.path.join(out, "visit.ans")
    done = run_script("-o", png, "--ansi", ans)
    check(done.returncode == 0, f"exit {done.returncode}: {done.stderr.decode()}")
    picture = read_picture(png)
    check((picture.width, picture.height) == SIZE, f"{picture.width}x{picture.height}, not {SIZE}")
    with open(ans, "rb") as f:
        screen = screen_of(f.read())
    # The visits ran: the wall holds the first visit's liner and the menu waits.
    check(screen.text(6, 20, 29) == "Hello from Plinthar - say hi!", screen.dump())
    check("QUiT]" in screen.row(22), screen.dump())
    # Every character of the panel and the wall is painted in its cell in its colour.
    checked = 0
    for y in list(range(2, 5)) + list(range(8, 21)):
        for x in range(1, 81):
            cell = screen.cell(x, y)
            if cell[0] in (" ", "\u00a0"):
                continue
            want = VGA[pc_colour(cell)]
            block = {picture.pixel((x - 1) * FONT_W + i, (y - 1) * FONT_H + j)
                     for i in range(FONT_W) for j in range(FONT_H)}
            check(want in block, f"({x}, {y}) {cell[0]!r}: no pixel of {want} in its cell")
            checked += 1
    check(checked > 13 * 70, f"only {checked} characters on the wall")


def case_a_missing_ansilove_is_named():
    out = h.scratch("screenshot")
    png = os.path.join(out, "shot.png")
    done = run_script("-o", png, env={"PLINTHAR_ANSILOVE": "/nonexistent/ansilove"})
    check(done.returncode == 1 and b"ansilove is not installed" in done.stderr,
          f"exit {done.returncode}: {done.stderr!r}")
    check(not os.path.exists(png), "a picture was written without ansilove")


def case_the_readme_shows_the_picture():
    with open(os.path.join(h.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    check("](docs/screenshot.png)" in readme, "README.md does not show docs/screenshot.png")
    picture = read_picture(os.path.join(h.SOURCE_DIR, "docs", "screenshot.png"))
    check((picture.width, picture.height) == SIZE,
          f"docs/screenshot.png is {picture.width}x{picture.height}, not {SIZE}")


if __name__ == "__main__":
    h.run_cases("screenshot", [
        case_the_script_renders_the_visit_it_ran,
        case_a_missing_ansilove_is_named,
        case_the_readme_shows_the_picture,
    ])
