#!/usr/bin/python3
# The idle limit's ending as a caller sees it, on a screen of 25 rows and one of 24: the
# warning on the empty line under the bar, the frame whole around it and the cursor back
# in the liner; a key takes it away; the idle end says so in its own words on that line,
# not "Time is up" behind the half-typed liner, and nothing is saved. The four visits run
# side by side, since the settings allow no limit below two minutes.

import os
import time

import harness as h
import test_frame as frame
from harness import ENTER, FE, check

WARNING = f"{FE} HELLO? One more minute without a key and you are out....."
IDLE_END = f"{FE} ZZZ... No key for too long: back to the board."
MESSAGE_COL, MESSAGE_ROW = 11, 23


def start(rows):
    folder = h.make_folder(ans=True)
    with open(os.path.join(folder, "plinthar.ini"), "w") as f:
        f.write("[door]\nidle_limit = 120\n")
    frame.full_data(folder)
    before = h.data_files(folder)
    visit = h.Visit(folder, "remote", rows=rows, screen_type=h.BbsScreen)
    visit.wait_menu()
    visit.send(h.WRITE_LINER)
    visit.wait_text("Write your liner")
    visit.type_text("half")
    return visit, before


def wait_all(visits, what, predicate, timeout):
    """Reads every visit until predicate(visit) holds for each."""
    deadline = time.monotonic() + timeout
    waiting = list(visits)
    while waiting:
        if time.monotonic() > deadline:
            waiting[0].fail(f"timed out after {timeout} s waiting for {what}")
        for v in list(waiting):
            v.read_some(0.05)
            if predicate(v):
                waiting.remove(v)
    for v in visits:
        v.settle()


def message_row(visit):
    return visit.text(MESSAGE_COL, MESSAGE_ROW, len(WARNING))


def case_the_warning_goes_with_a_key_and_the_idle_end_has_a_line_of_its_own():
    runs = []
    for rows in frame.SIZES:
        for ending in ("key", "idle"):
            visit, before = start(rows)
            runs.append((rows, ending, visit, before, frame.background(rows)))
    visits = [run[2] for run in runs]
    wait_all(visits, "the warning", lambda v: WARNING in v.row(MESSAGE_ROW), 75)
    for rows, ending, visit, before, reference in runs:
        where = f"{rows} rows, {ending}"
        check(message_row(visit) == WARNING, f"{where}: the warning is not under the bar "
                                             f"from column {MESSAGE_COL}\n{visit.dump()}")
        h.expect_screen_cells(visit, MESSAGE_COL, MESSAGE_ROW, [(FE, 12)])
        frame.expect_frame(visit, reference, f"{where}, warned")
        check(visit.text(6, 20, 5) == "half" + h.FA, f"{where}: the liner\n{visit.dump()}")
        check((visit.screen.cursor.x + 1, visit.screen.cursor.y + 1) == (10, 20),
              f"{where}: the cursor did not go back to the liner\n{visit.dump()}")

    keyed = [run for run in runs if run[1] == "key"]
    for rows, ending, visit, before, reference in keyed:
        visit.type_text("x")
        where = f"{rows} rows, after a key"
        check(visit.row(MESSAGE_ROW)[2:78].strip() == "",
              f"{where}: the warning stayed\n{visit.dump()}")
        check(visit.text(6, 20, 6) == "halfx" + h.FA, f"{where}: the key went astray")
        h.expect_screen_cells(visit, 10, 20, [("x", 15)])
        frame.expect_frame(visit, reference, where)
        visit.send(ENTER)
        check(visit.finish() == 0, f"{where}: the visit ended with {visit.code}")

    idle = [run for run in runs if run[1] == "idle"]
    wait_all([run[2] for run in idle], "the idle end", lambda v: v.closed, 75)
    for rows, ending, visit, before, reference in idle:
        where = f"{rows} rows, idle end"
        check(visit.finish() == 0, f"{where}: the visit ended with {visit.code}")
        check(message_row(visit) == IDLE_END.ljust(len(WARNING)),
              f"{where}: the idle end is not on the warning's line\n{visit.dump()}")
        check(b"Time is up" not in visit.output, f"{where}: the time-up message came")
        check(visit.text(6, 20, 5) == "half" + h.FA,
              f"{where}: something was written behind the half-typed liner\n{visit.dump()}")
        frame.expect_frame(visit, reference, where)
        check(h.data_files(visit.folder) == before, f"{where}: something was saved")


if __name__ == "__main__":
    h.run_cases("e2e idle", [
        case_the_warning_goes_with_a_key_and_the_idle_end_has_a_line_of_its_own,
    ])
