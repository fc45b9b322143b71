# A caller who hangs up at every byte of a visit that writes a liner: the line is closed
# after the first k bytes of the caller's stream, for every k. The door must end by itself
# with exit code 0, and leave both data files as they were unless the whole stream (the
# last Enter included) reached it, when each may also hold what the full visit writes.
# Three ways to hang up: with the door's output drained first (as a terminal on its
# controlling pseudo-terminal, and as a plain line without one), and at once.

import os
import shutil

import hostile_visit as hv

# Into the editor, "Hi" in white, Up to the next colour, "!", Backspace, "x", Enter.
STREAM = hv.WRITE_LINER + b"Hi" + hv.UP + b"!" + hv.BACKSPACE + b"x" + hv.ENTER
MODES = [("controlling terminal", True, True), ("plain line", False, True),
         ("at once", True, False)]


def restore(door, files):
    for name, data in files.items():
        with open(os.path.join(door, name), "wb") as f:
            f.write(data)


def hang_up_everywhere():
    base = hv.scratch("hangup")
    try:
        door = hv.make_door_folder(os.path.join(base, "door"))
        node = hv.make_node(os.path.join(base, "node"), "Hang Up")
        # Files that are not the defaults, then what the whole visit makes of them.
        hv.check(hv.write_liner(door, node, "before the hang-ups") == 0, "set-up visit failed")
        old = hv.read_files(door)
        v = hv.Visit(door, node)
        v.wait_for(b"QUiT")
        v.send(STREAM)
        hv.check(v.finish() == 0, "the whole visit did not end with 0")
        new = hv.read_files(door)
        hv.check(hv.liners(new["QUARVEX.LIN"])[12] == ("Hang Up", "Hix"), "the whole visit's liner")
        tried = 0
        for mode, ctty, drain in MODES:
            for k in range(len(STREAM) + 1):
                restore(door, old)
                where = "%s, hung up after %d of %d bytes" % (mode, k, len(STREAM))
                v = hv.Visit(door, node, ctty=ctty)
                v.wait_for(b"QUiT")
                if k:
                    v.send(STREAM[:k])
                if drain:
                    v.quiet()
                v.hang_up()
                code = v.finish(seconds=10)
                hv.check(code == 0, "%s: exit %s %s" % (where, code, v.errors()))
                after = hv.read_files(door)
                allowed = [old] if k < len(STREAM) else [old, new]
                hv.check(after in allowed, "%s: the data files changed" % where)
                hv.check(hv.stray_files(door) == [], "%s: stray files %r" % (where, hv.stray_files(door)))
                tried += 1
        print("hang-up: %d positions x %d ways = %d visits, all exit 0" %
              (len(STREAM) + 1, len(MODES), tried), flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    hv.run([("a hang-up after every byte of the caller's stream", hang_up_everywhere)])
