#!/usr/bin/python3
# The door refuses to start without its set-up: no RA, or no DOOR.SYS where RA points.
# Each refusal is one exact line on standard output and exit code 255, and nothing in
# the door's folder is created or changed.

import os

import harness as h
from harness import check

NO_RA = b"[\xfe] YOU MUST SET THE 'RA' ENVIRONMENT STRING\r\n"
NO_DROP = b"[\xfe] 'DOOR.SYS' NOT FOUND\r\n"


def listing(folder):
    return sorted((name, os.path.getsize(os.path.join(folder, name)))
                  for name in os.listdir(folder))


def case_set_up_errors():
    cases = [
        # (what, DOOR.SYS in the folder, RA, expected output)
        ("RA not set", True, None, NO_RA),
        ("RA empty", True, "", NO_RA),
        ("no DOOR.SYS", False, "folder", NO_DROP),
        ("DOOR.SYS is a folder", "dir", "folder", NO_DROP),
        ("RA names a missing folder", True, "missing", NO_DROP),
    ]
    for what, drop, ra, expected in cases:
        folder = h.make_folder(None if drop is True else False)
        if drop == "dir":
            os.mkdir(os.path.join(folder, "DOOR.SYS"))
        env = {}
        if ra is not None:
            env["RA"] = {"folder": folder, "missing": folder + "/nowhere"}.get(ra, ra)
        before = listing(folder)
        code, out = h.run_plain(folder, env=env, ra=False)
        check(out == expected, f"{what}: the door wrote {out!r}")
        check(code == 255, f"{what}: exit code {code}")
        check(listing(folder) == before, f"{what}: the folder changed: {listing(folder)}")


def case_set_up_error_on_a_terminal():
    # On a terminal too the door refuses at once, before it waits for any key.
    folder = h.make_folder()
    visit = h.Visit(folder, ra=False)
    check(visit.finish(timeout=5) == 255, f"exit code {visit.code}")
    check(visit.row(1).startswith(f"[{h.FE}] YOU MUST SET THE 'RA' ENVIRONMENT STRING"),
          f"no message\n{visit.dump()}")


if __name__ == "__main__":
    h.run_cases("e2e set-up", [
        case_set_up_errors,
        case_set_up_error_on_a_terminal,
    ])
