# A caller who hangs up at every byte of a visit that writes a liner: the line is closed
# after the first k bytes of the caller's stream, for every k. The door must end by itself
# with exit code 0, and leave both data files as they were unless the whole stream (the
# last Enter included) reached it, when each may also hold what the full visit writes.
# Three ways to hang up: with the door's output drained first (as a terminal on its
# controlling pseudo-terminal, and as a plain line without one), and at once.

import os
import shutil
import subprocess

import harness as h

# Into the editor, "Hi" in white, Up to the next colour, "!", Backspace, "x", Enter.
STREAM = h.WRITE_LINER + b"Hi" + h.UP + b"!" + h.BACKSPACE + b"x" + h.ENTER
MODES = [("controlling terminal", True, True), ("plain line", False, True),
         ("at once", True, False)]
# ESC "[0;1;31m" light red, the bullet, ESC "[0m": the local screen's last words on a hang-up.
CARRIER_LOST = b"\x1b[0;1;31m\xfe CARRIER LOST!!!\x1b[0m"


def restore(door, files):
    for name, data in files.items():
        with open(os.path.join(door, name), "wb") as f:
            f.write(data)


def case_a_hang_up_after_every_byte_of_the_callers_stream():
    base = h.scratch("hangup")
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        node = h.make_node(os.path.join(base, "node"), "Hang Up")
        # Files that are not the defaults, then what the whole visit makes of them.
        h.check(h.write_liner_visit(door, node, "before the hang-ups") == 0, "set-up visit failed")
        old = h.data_files(door)
        v = h.Visit(door, "remote", node=node)
        v.wait_output(b"QUiT")
        v.write(STREAM)
        h.check(v.finish() == 0, "the whole visit did not end with 0")
        new = h.data_files(door)
        h.check(h.wall_texts(new["QUARVEX.LIN"])[12] == ("Hang Up", "Hix"), "the whole visit's liner")
        tried = 0
        for mode, ctty, drain in MODES:
            for k in range(len(STREAM) + 1):
                restore(door, old)
                where = "%s, hung up after %d of %d bytes" % (mode, k, len(STREAM))
                v = h.Visit(door, "remote", node=node, ctty=ctty)
                v.wait_output(b"QUiT")
                if k:
                    v.write(STREAM[:k])
                if drain:
                    v.quiet()
                code = v.hang_up(timeout=10)
                h.check(code == 0, "%s: exit %s %s" % (where, code, v.stderr()))
                after = h.data_files(door)
                allowed = [old] if k < len(STREAM) else [old, new]
                h.check(after in allowed, "%s: the data files changed" % where)
                h.check(h.stray_files(door) == [], "%s: stray files %r" % (where, h.stray_files(door)))
                tried += 1
        print("hang-up: %d positions x %d ways = %d visits, all exit 0" %
              (len(STREAM) + 1, len(MODES), tried), flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_local_mode_ends_as_a_hang_up_when_standard_input_ends():
    # In local mode the keyboard is the caller: a keyboard that ends (a script's input, a
    # closed terminal) is a caller gone, at the menu, in the editor, or before the Enter.
    base = h.scratch("hangup")
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        node = h.make_node(os.path.join(base, "node"), "Local Sysop", port="COM0:")
        h.check(h.write_liner_visit(door, h.make_node(os.path.join(base, "remote"), "Someone"),
                                    "before the local visits") == 0, "set-up visit failed")
        old = h.data_files(door)
        for k in (0, len(h.WRITE_LINER), len(h.WRITE_LINER) + 2, len(STREAM) - 1):
            where = "standard input ending after %d of %d bytes" % (k, len(STREAM))
            done = subprocess.run([os.path.join(door, "plinthar")], cwd=node,
                                  env=h.base_env({"RA": node}), input=STREAM[:k],
                                  capture_output=True, timeout=20)
            h.check(done.returncode == 0, "%s: exit %s" % (where, done.returncode))
            h.check(done.stdout.endswith(CARRIER_LOST),
                    "%s: the screen ends %r" % (where, done.stdout[-60:]))
            h.check(h.data_files(door) == old, "%s: the data files changed" % where)
            h.check(h.stray_files(door) == [], "%s: stray files" % where)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.run_cases("hang-up", [case_a_hang_up_after_every_byte_of_the_callers_stream,
                            case_local_mode_ends_as_a_hang_up_when_standard_input_ends])
