# A visit killed with SIGKILL at every system call of its save. strace runs the visit and
# delivers SIGKILL on entry to the n-th call of one kind (openat, newfstatat, flock, read,
# fchmod, write, fsync, rename, close), for each call the save makes, found from a traced
# run that was left alone. Afterwards each data file must be exactly its old bytes or
# exactly its new ones, and the next visit must load the files and save over them.

import os
import re
import shutil
import subprocess

import hostile_visit as hv

CALLS = ["openat", "newfstatat", "flock", "read", "fchmod", "write", "fsync", "rename", "close"]
TEXT = "written as the kill comes"
# Leak checks do not work under a tracer; a sanitized door must not fail for that alone.
TRACED_ENV = {"ASAN_OPTIONS": "detect_leaks=0"}
LINE = re.compile(r"^\d+\s+(\w+)\((.*)$")


def strace(log, *extra):
    return ["strace", "-f", "-qq", "-e", "signal=none", "-o", log] + list(extra)


def calls(log):
    """The traced calls in order, each (name, ordinal among calls of that name, text)."""
    seen = {}
    out = []
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            name = m.group(1)
            seen[name] = seen.get(name, 0) + 1
            # The call without its result; addresses differ from run to run.
            text = re.sub(r"0x[0-9a-f]+", "0x?", re.split(r"\)\s+=|\s+<unfinished", m.group(2))[0])
            out.append((name, seen[name], text))
    return out


def restore(door, files):
    for name in os.listdir(door):
        if name.endswith(".NEW"):
            os.unlink(os.path.join(door, name))
    for name, data in files.items():
        with open(os.path.join(door, name), "wb") as f:
            f.write(data)


def kill_everywhere():
    subprocess.run(["strace", "-V"], check=True, stdout=subprocess.DEVNULL)
    base = hv.scratch("kill")
    try:
        door = hv.make_door_folder(os.path.join(base, "door"))
        node = hv.make_node(os.path.join(base, "node"), "Kill Test")
        hv.check(hv.write_liner(door, node, "the liner before") == 0, "set-up visit failed")
        old = hv.read_files(door)

        # The save as it goes when nothing stops it: from the lock file's opening to the end.
        ref_log = os.path.join(base, "reference.log")
        code = hv.write_liner(door, node, TEXT, env=TRACED_ENV,
                              wrapper=strace(ref_log, "-e", "trace=" + ",".join(CALLS)))
        hv.check(code == 0, "the traced visit ended with %s" % code)
        new = hv.read_files(door)
        hv.check(old != new and hv.liners(new["QUARVEX.LIN"])[12] == ("Kill Test", TEXT),
                 "the traced visit did not save its liner")
        trace = calls(ref_log)
        starts = [i for i, (name, _, text) in enumerate(trace)
                  if name == "openat" and "QUARVEX.LCK" in text]
        hv.check(starts, "no lock file opened in the traced visit")
        points = trace[starts[-1]:]
        hv.check(any(n == "rename" for n, _, _ in points) and any(n == "fsync" for n, _, _ in points),
                 "the save made no rename or fsync: %r" % [n for n, _, _ in points])

        outcomes = {}
        for name, nth, text in points:
            where = "SIGKILL at %s #%d %s)" % (name, nth, text[:60])
            restore(door, old)
            log = os.path.join(base, "kill.log")
            code = hv.write_liner(door, node, TEXT, env=TRACED_ENV, wrapper=strace(
                log, "-e", "trace=" + name, "-e", "inject=%s:signal=SIGKILL:when=%d" % (name, nth)))
            hv.check(code in (-9, 137), "%s: the visit ended with %s, not the kill" % (where, code))
            hit = [t for n, _, t in calls(log) if n == name]
            hv.check(len(hit) == nth and hit[-1] == text,
                     "%s: the kill came elsewhere (%d calls, last %r)" % (where, len(hit), hit[-1:]))
            after = hv.read_files(door)
            state = []
            for f in hv.DATA_FILES:
                hv.check(after[f] in (old[f], new[f]), "%s: %s is torn" % (where, f))
                state.append("new" if after[f] == new[f] else "old")
            outcomes[" ".join(state)] = outcomes.get(" ".join(state), 0) + 1

            # The next visit loads what is there and saves its own liner over it.
            hv.check(hv.write_liner(door, node, "the next visit") == 0, "%s: next visit failed" % where)
            wall = hv.liners(hv.read_files(door)["QUARVEX.LIN"])
            hv.check(wall[:12] == hv.liners(after["QUARVEX.LIN"])[1:] and
                     wall[12] == ("Kill Test", "the next visit"), "%s: the next visit's wall" % where)
            hv.check(hv.stray_files(door) == [], "%s: stray files %r" % (where, hv.stray_files(door)))
        print("kill: %d kill points in the save, outcomes (TOP LIN) %s" % (len(points), outcomes),
              flush=True)
        hv.check("old old" in outcomes and "new new" in outcomes, "the kills never fell before and after")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    hv.run([("SIGKILL at every call of the save leaves whole files", kill_everywhere)])
