#!/usr/bin/python3
# The caller's character set through a pseudo-terminal, with pyte as the caller's terminal:
# `charset = utf8` draws the wall's code page 437 glyphs as UTF-8 and stores keys typed in
# UTF-8 as code page 437; `auto` asks the terminal once, a UTF-8 one that answers (UTF-8),
# a code page 437 one that answers (bytes as they are) and one that does not answer (code
# page 437 after about a second); `keys = auto` beside code page 437 output, as a board that
# converts the door's output but not the caller's keys needs it.

import os
import time

import harness as h
from harness import ENTER, LEFT, check

CAFE = "café £5"
CAFE_CP437 = b"caf\x82 \x9c5"
FRAME_TOP_UTF8 = "╔══╡".encode("utf-8")
FRAME_TOP_CP437 = b"\xc9\xcd\xcd\xb5"


def folder_with(settings):
    folder = h.make_folder(h.door_sys(port="COM1:"), ans=True)
    with open(os.path.join(folder, "plinthar.ini"), "w") as f:
        f.write("[door]\n" + settings)
    return folder


def visit(folder, encoding, answers):
    """The door on a caller's line whose terminal decodes `encoding`; answers: the terminal
    answers the cursor position request, as pyte does, when it is drawn."""
    v = h.Visit(folder, "remote", encoding=encoding, screen_type=h.BbsScreen)
    v.screen.write_process_input = (lambda text: v.write(text.encode("ascii"))) if answers \
        else (lambda text: None)
    return v


def keys(typed, encoding):
    """The bytes of `typed` as a terminal sends them: each character's bytes in one write."""
    return [ch.encode(encoding) for ch in typed]


def write_and_check(v, folder, typed, stored, where):
    v.send([LEFT, LEFT, ENTER])
    v.wait_text("Write your liner")
    v.send(typed, pause=0.05)
    v.send(ENTER)
    check(v.finish() == 0, f"{where}: the visit ended with {v.code}")
    author, cells = h.liner(h.data_files(folder)["QUARVEX.LIN"], 13)
    got = "".join(ch for ch, _ in cells[:len(stored)]).encode("cp437")
    check(got == stored, f"{where}: the liner holds {got!r}, not {stored!r}")


def expect_frame_drawn(v, where):
    check(v.row(1)[1:5] == "╔══╡" and v.row(24)[1] == "╚" and v.text(6, 8, 3) == h.FA * 3,
          f"{where}: the wall's glyphs are not right\n{v.dump()}")


def case_utf8_draws_the_glyphs_and_stores_utf8_keys_as_cp437():
    folder = folder_with("charset = utf8\n")
    v = visit(folder, "utf-8", answers=False)
    v.wait_menu()
    expect_frame_drawn(v, "utf8")
    check(FRAME_TOP_UTF8 in v.wire and FRAME_TOP_CP437 not in v.wire, "utf8: the wire's frame")
    check(b"\x1b[6n" not in v.wire, "utf8: the terminal was asked, though the sysop said")
    write_and_check(v, folder, keys(CAFE, "utf-8"), CAFE_CP437, "utf8")
    v.wire.decode("utf-8")  # every byte on the line is UTF-8 (raises otherwise)


def case_auto_asks_the_terminal_once():
    # The terminal that keeps quiet first: the others' answers end the wait a second sooner.
    quiet_took = None
    for encoding, answers, utf8 in [("cp437", False, False), ("utf-8", True, True),
                                    ("cp437", True, False)]:
        where = f"auto, {encoding} terminal that {'answers' if answers else 'keeps quiet'}"
        folder = folder_with("charset = auto\n")
        started = time.monotonic()
        v = visit(folder, encoding, answers)
        v.wait_menu()
        took = time.monotonic() - started
        check(v.wire.count(b"\x1b[6n") == 1, f"{where}: asked {v.wire.count(b'[6n')} times")
        check((FRAME_TOP_UTF8 in v.wire) == utf8 and (FRAME_TOP_CP437 in v.wire) != utf8,
              f"{where}: the frame went out in the wrong character set")
        expect_frame_drawn(v, where)
        if not answers:
            quiet_took = took
            check(took >= 0.9, f"{where}: the menu came after {took:.2f} s, before the wait "
                               f"for an answer ended")
        else:
            check(took < quiet_took - 0.5, f"{where}: the answer did not end the wait "
                                           f"({took:.2f} s, {quiet_took:.2f} s without one)")
        write_and_check(v, folder, keys(CAFE, encoding), CAFE_CP437, where)


def case_utf8_keys_beside_cp437_output():
    folder = folder_with("keys = auto\n")
    v = visit(folder, "cp437", answers=False)
    v.wait_menu()
    check(FRAME_TOP_CP437 in v.wire and b"\x1b[6n" not in v.wire, "keys = auto: the output")
    expect_frame_drawn(v, "keys = auto")
    # UTF-8 from a converting board's caller, then a code page 437 byte as it is.
    write_and_check(v, folder, keys(CAFE, "utf-8") + [b"\x9c"], CAFE_CP437 + b"\x9c",
                    "keys = auto")


if __name__ == "__main__":
    h.run_cases("e2e charset", [
        case_utf8_draws_the_glyphs_and_stores_utf8_keys_as_cp437,
        case_auto_asks_the_terminal_once,
        case_utf8_keys_beside_cp437_output,
    ])
