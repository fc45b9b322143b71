# A visit killed with SIGKILL at every system call of its save. strace runs the visit and
# delivers SIGKILL on entry to the n-th call of one kind (openat, newfstatat, flock, read,
# fchmod, write, fsync, rename, close) on one path, for each call the save makes, as found
# in a traced run that was left alone; counting on one path keeps the terminal's reads and
# writes, whose number varies, out of the count. Afterwards each data file must be exactly
# its old bytes or exactly its new ones, and the next visit must load and save over them.

import os
import re
import shutil

import harness as h

CALLS = ["openat", "newfstatat", "fcntl", "read", "fchmod", "write", "fsync", "rename", "close"]
TEXT = "written as the kill comes"
# Leak checks do not work under a tracer; a sanitized door must not fail for that alone.
TRACED_ENV = {"ASAN_OPTIONS": "detect_leaks=0"}
LINE = re.compile(r"^\d+\s+(\w+)\((.*)$")


def strace(log, *extra):
    """strace with descriptors shown as their paths (-y), signals and exits left out."""
    return ["strace", "-f", "-qq", "-y", "-e", "signal=none", "-o", log] + list(extra)


def calls(log):
    """The traced calls in order, each (name, path, ordinal, text): the first path the call
    names or works on, the call's number among calls of that name on that path, and the
    call without its result (addresses differ from run to run)."""
    seen = {}
    out = []
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            name = m.group(1)
            text = re.sub(r"0x[0-9a-f]+", "0x?", re.split(r"\)\s+=|\s+<unfinished", m.group(2))[0])
            text = re.sub(r"AT_FDCWD<[^>]*>", "AT_FDCWD", text)  # the folder it ran in
            paths = re.findall(r'<(/[^>]*)>|"(/[^"]*)"', text)
            paths = [a or b for a, b in paths]
            for p in set(paths):
                seen[(name, p)] = seen.get((name, p), 0) + 1
            path = paths[0] if paths else None
            out.append((name, path, seen.get((name, path), 0), text))
    return out


def restore(door, files):
    for name in os.listdir(door):
        if name.endswith(".NEW"):
            os.unlink(os.path.join(door, name))
    for name, data in files.items():
        with open(os.path.join(door, name), "wb") as f:
            f.write(data)


def case_sigkill_at_every_call_of_the_save_leaves_whole_files():
    h.check(shutil.which("strace") is not None, "strace is not installed (apt-get install strace)")
    base = h.scratch("kill")
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        node = h.make_node(os.path.join(base, "node"), "Kill Test")
        h.check(h.write_liner_visit(door, node, "the liner before") == 0, "set-up visit failed")
        old = h.data_files(door)

        # The save as it goes when nothing stops it: from the lock file's opening to the end.
        ref_log = os.path.join(base, "reference.log")
        code = h.write_liner_visit(door, node, TEXT, env=TRACED_ENV,
                              wrapper=strace(ref_log, "-e", "trace=" + ",".join(CALLS)))
        h.check(code == 0, "the traced visit ended with %s" % code)
        new = h.data_files(door)
        h.check(old != new and h.wall_texts(new["QUARVEX.LIN"])[12] == ("Kill Test", TEXT),
                 "the traced visit did not save its liner")
        trace = calls(ref_log)
        starts = [i for i, (name, path, _, _) in enumerate(trace)
                  if name == "openat" and path and path.endswith("/QUARVEX.LCK")]
        h.check(starts, "no lock file opened in the traced visit")
        # The calls on the door's folder and its files; the line's own (a transmit queue
        # draining while the save runs) vary in number from run to run.
        home = os.path.realpath(door)
        points = [p for p in trace[starts[-1]:]
                  if p[1] and (p[1] == home or p[1].startswith(home + "/"))]
        names = [p[0] for p in points]
        h.check("rename" in names and "fsync" in names and "write" in names,
                 "the save made no rename, fsync or write: %r" % names)

        outcomes = {}
        for name, path, nth, text in points:
            where = "SIGKILL at %s #%d on %s: %s)" % (name, nth, os.path.basename(path), text[:50])
            restore(door, old)
            log = os.path.join(base, "kill.log")
            code = h.write_liner_visit(door, node, TEXT, env=TRACED_ENV, wrapper=strace(
                log, "-P", path, "-e", "trace=" + name,
                "-e", "inject=%s:signal=SIGKILL:when=%d" % (name, nth)))
            h.check(code in (-9, 137), "%s: the visit ended with %s, not the kill" % (where, code))
            # A call killed on entry shows its inputs only: they must begin the reference's.
            hit = [t for n, _, _, t in calls(log) if n == name]
            landed = hit[-1].rstrip(", ") if hit else ""
            h.check(len(hit) == nth and landed and text.startswith(landed),
                     "%s: the kill came elsewhere (%d calls, last %r)" % (where, len(hit), hit[-1:]))
            after = h.data_files(door)
            state = []
            for f in h.DATA_FILES:
                h.check(after[f] in (old[f], new[f]), "%s: %s is torn" % (where, f))
                state.append("new" if after[f] == new[f] else "old")
            outcomes[" ".join(state)] = outcomes.get(" ".join(state), 0) + 1

            # The next visit loads what is there and saves its own liner over it.
            h.check(h.write_liner_visit(door, node, "the next visit") == 0, "%s: next visit failed" % where)
            wall = h.wall_texts(h.data_files(door)["QUARVEX.LIN"])
            h.check(wall[:12] == h.wall_texts(after["QUARVEX.LIN"])[1:] and
                     wall[12] == ("Kill Test", "the next visit"), "%s: the next visit's wall" % where)
            h.check(h.stray_files(door) == [], "%s: stray files %r" % (where, h.stray_files(door)))
        print("kill: %d kill points in the save, outcomes (TOP LIN) %s" % (len(points), outcomes),
              flush=True)
        h.check("old old" in outcomes and "new new" in outcomes, "the kills never fell before and after")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.run_cases("kill", [case_sigkill_at_every_call_of_the_save_leaves_whole_files])
