# A visit killed with SIGKILL at every system call of its save. strace attaches to the visit
# once it shows its menu and delivers SIGKILL on entry to the n-th call of one kind (openat,
# flock, read, fchmod, write, sync_file_range, fsync, rename, unlink, close, ...) on one
# path, for each call the save makes, as found in a traced run that was left alone; counting
# on one path keeps the terminal's reads and writes, whose number varies, out of the count.
# The new files' names hold the process number, which the kill run puts in place of the
# reference's.
# Afterwards the data files must be both old or both new, and the next visit must load
# (finishing or undoing what the kill left) and save over them with no file left behind.
# The finishing of a save cut between its renames is killed the same way, at every call the
# sysop's check makes: the check after it must still end with both files new.

import os
import re
import shutil
import subprocess
import time

import harness as h

CALLS = ["openat", "newfstatat", "fcntl", "flock", "read", "fchown", "fchmod", "write",
         "sync_file_range", "fsync", "rename", "unlink", "close"]
TEXT = "written as the kill comes"
# Leak checks do not work under a tracer; a sanitized door must not fail for that alone.
TRACED_ENV = {"ASAN_OPTIONS": "detect_leaks=0"}
SYSOP = os.environ.get("PLINTHAR_SYSOP", os.path.join(os.path.dirname(h.BINARY), "plinthar-sysop"))
LINE = re.compile(r"^\d+\s+(\w+)\((.*)$")


def strace(log, *extra):
    """strace with descriptors shown as their paths (-y), signals and exits left out."""
    return ["strace", "-f", "-qq", "-y", "-e", "signal=none", "-o", log] + list(extra)


def traced_visit(door, node, text, log, extra=lambda pid: []):
    """A visit that writes `text` with strace attached from its menu on; (exit code, pid)."""
    v = h.Visit(door, "remote", node=node, env=TRACED_ENV)
    try:
        v.wait_output(b"QUiT")
        pid = v.pid
        tracer = subprocess.Popen(strace(log, "-p", str(pid), *extra(pid)),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not tracing(pid):
            h.check(time.monotonic() < end and tracer.poll() is None, "strace did not attach")
            time.sleep(0.01)
        v.write(h.WRITE_LINER + text.encode("cp437") + h.ENTER)
        code = v.finish()
        tracer.wait(timeout=10)
        return code, pid
    finally:
        v.close()


def tracing(pid):
    with open("/proc/%d/status" % pid) as f:
        return any(line.startswith("TracerPid:") and line.split()[1] != "0" for line in f)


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


def calls_under_lock(log, door, who, opening, log_too=True):
    """The traced calls of `log` on the door's folder and its files, from the lock file's
    opening on (`opening`: 0 the first, -1 the last); with log_too False, the visit log's
    aside (its line is stamped with the time)."""
    trace = calls(log)
    starts = [i for i, (name, path, _, _) in enumerate(trace)
              if name == "openat" and path and path.endswith("/QUARVEX.LCK")]
    h.check(starts, "%s opened no lock file" % who)
    home = os.path.realpath(door)
    return [p for p in trace[starts[opening]:]
            if p[1] and (p[1] == home or p[1].startswith(home + "/"))
            and (log_too or not os.path.basename(p[1]).startswith("QUARVEX.LOG"))]


def settle(door):
    """The data files once the sysop's check has finished or undone a recorded save."""
    r = subprocess.run([SYSOP, "--dir", door, "check"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
    h.check(r.returncode in (0, 1), "check ended with %s" % r.returncode)
    h.check(not os.path.exists(os.path.join(door, "QUARVEX.JNL")), "check left the record")
    return h.data_files(door)


def put_files(door, files, gone):
    """The door folder with the files named in `gone` removed and `files` (name to bytes)
    written."""
    for name in gone:
        os.unlink(os.path.join(door, name))
    for name, data in files.items():
        with open(os.path.join(door, name), "wb") as f:
            f.write(data)


def door_with_a_liner(label):
    """A scratch folder holding a door folder and a node whose visit wrote a liner there:
    (scratch, door, node, the data files after that visit)."""
    h.check(shutil.which("strace") is not None, "strace is not installed (apt-get install strace)")
    base = h.scratch(label)
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        node = h.make_node(os.path.join(base, "node"), "Kill Test")
        h.check(h.write_liner_visit(door, node, "the liner before") == 0, "set-up visit failed")
        return base, door, node, h.data_files(door)
    except BaseException:
        shutil.rmtree(base, ignore_errors=True)
        raise


def case_sigkill_at_every_call_of_the_save_leaves_both_files_old_or_both_new():
    base, door, node, old = door_with_a_liner("kill")
    try:

        # The save as it goes when nothing stops it: from the lock file's opening to the end.
        ref_log = os.path.join(base, "reference.log")
        code, ref_pid = traced_visit(door, node, TEXT, ref_log,
                                     lambda pid: ["-e", "trace=" + ",".join(CALLS)])
        h.check(code == 0, "the traced visit ended with %s" % code)
        new = h.data_files(door)
        h.check(old != new and h.wall_texts(new["QUARVEX.LIN"])[12] == ("Kill Test", TEXT),
                 "the traced visit did not save its liner")
        # The calls on the door's folder and its files; the line's own (a transmit queue
        # draining while the save runs) vary in number from run to run, and the visit log's
        # line, written after the save, is stamped with the time.
        points = calls_under_lock(ref_log, door, "the traced visit", -1, log_too=False)
        names = [p[0] for p in points]
        h.check("rename" in names and "fsync" in names and "write" in names,
                 "the save made no rename, fsync or write: %r" % names)

        outcomes = {}
        outcomes_seen = []
        for name, path, nth, text in points:
            where = "SIGKILL at %s #%d on %s: %s)" % (name, nth, os.path.basename(path), text[:50])
            put_files(door, old, h.stray_files(door))
            log = os.path.join(base, "kill.log")
            code, _ = traced_visit(door, node, TEXT, log, lambda pid: [
                "-P", path.replace(".%d-" % ref_pid, ".%d-" % pid), "-e", "trace=" + name,
                "-e", "inject=%s:signal=SIGKILL:when=%d" % (name, nth)])
            h.check(code in (-9, 137), "%s: the visit ended with %s, not the kill" % (where, code))
            # A call killed on entry shows its inputs only: they must begin the reference's.
            hit = [t for n, _, _, t in calls(log) if n == name]
            landed = hit[-1].rstrip(", ") if hit else ""
            landed = re.sub(r"\.\d+-(\d+)\.NEW", lambda m: ".%d-%s.NEW" % (ref_pid, m.group(1)), landed)
            h.check(len(hit) == nth and landed and text.startswith(landed),
                     "%s: the kill came elsewhere (%d calls, last %r)" % (where, len(hit), hit[-1:]))
            # Every other kill point is settled by the sysop's check, the rest by the next
            # visit's load; either must leave both files old or both new.
            by_check = len(outcomes_seen) % 2 == 0
            outcomes_seen.append(where)
            settled = settle(door) if by_check else None
            h.check(h.write_liner_visit(door, node, "the next visit") == 0, "%s: next visit failed" % where)
            files = h.data_files(door)
            wall = h.wall_texts(files["QUARVEX.LIN"])
            count = dict(h.tally(files["QUARVEX.TOP"])).get("Kill Test")
            state = None
            for label, before in (("old", old), ("new", new)):
                if settled is not None and settled != before:
                    continue
                if (wall[:12] == h.wall_texts(before["QUARVEX.LIN"])[1:] and
                        count == dict(h.tally(before["QUARVEX.TOP"]))["Kill Test"] + 1):
                    state = label
            h.check(state is not None, "%s: the files were neither both old nor both new" % where)
            h.check(wall[12] == ("Kill Test", "the next visit"), "%s: the next visit's wall" % where)
            key = "%s %s (%s)" % (state, state, "check" if by_check else "load")
            outcomes[key] = outcomes.get(key, 0) + 1
            h.check(h.stray_files(door) == [], "%s: stray files %r" % (where, h.stray_files(door)))
        print("kill: %d kill points in the save, outcomes (TOP LIN, settled by) %s" % (len(points), outcomes),
              flush=True)
        h.check(any(k.startswith("old") for k in outcomes) and any(k.startswith("new") for k in outcomes),
                 "the kills never fell before and after")
    finally:
        shutil.rmtree(base, ignore_errors=True)


def own_files(door):
    """The names of the files the door keeps in its folder, but the log and the screen."""
    return [name for name in sorted(os.listdir(door))
            if name.startswith("QUARVEX.") and not name.startswith(("QUARVEX.LOG", "QUARVEX.ANS"))]


def folder_state(door):
    """Every file the door keeps in its folder but the log: name to bytes."""
    out = {}
    for name in own_files(door):
        with open(os.path.join(door, name), "rb") as f:
            out[name] = f.read()
    return out


def case_sigkill_at_every_call_of_finishing_a_cut_save_still_ends_both_new():
    # A save killed between its two renames leaves the tally new, the wall old and the
    # record of the save; whoever takes the lock next finishes it. Killed itself at any call
    # of that, the finishing must leave what the next one finishes all the same.
    base, door, node, old = door_with_a_liner("killfinish")
    try:
        code, _ = traced_visit(door, node, TEXT, os.path.join(base, "cut.log"), lambda pid: [
            "-e", "trace=rename", "-e", "inject=rename:signal=SIGKILL:when=2"])
        h.check(code in (-9, 137), "the visit was not killed at its second rename: %s" % code)
        cut = folder_state(door)
        h.check("QUARVEX.JNL" in cut and any(n.endswith(".NEW") for n in cut),
                "the kill left no record and no new file: %r" % sorted(cut))
        h.check(cut["QUARVEX.LIN"] == old["QUARVEX.LIN"] and cut["QUARVEX.TOP"] != old["QUARVEX.TOP"],
                "the kill did not fall between the renames")

        def check_run(log, *extra):
            return subprocess.run(strace(log, *extra) + [SYSOP, "--dir", door, "check"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=dict(os.environ, **TRACED_ENV), timeout=30).returncode

        ref_log = os.path.join(base, "finish.log")
        h.check(check_run(ref_log, "-e", "trace=" + ",".join(CALLS)) in (0, 1), "check failed")
        new = h.data_files(door)
        h.check(h.wall_texts(new["QUARVEX.LIN"])[12] == ("Kill Test", TEXT),
                "check did not finish the cut save")
        points = calls_under_lock(ref_log, door, "check", 0)
        h.check("rename" in [p[0] for p in points], "check renamed nothing")
        for name, path, nth, text in points:
            where = "SIGKILL at %s #%d on %s" % (name, nth, os.path.basename(path))
            put_files(door, cut, own_files(door))
            code = check_run(os.path.join(base, "kill.log"), "-P", path, "-e", "trace=" + name,
                             "-e", "inject=%s:signal=SIGKILL:when=%d" % (name, nth))
            h.check(code == -9, "%s: check ended with %s, not the kill" % (where, code))
            h.check(check_run(os.path.join(base, "again.log")) in (0, 1), "%s: check again failed" % where)
            h.check(h.data_files(door) == new, "%s: the files are not both new" % where)
            h.check(h.stray_files(door) == [], "%s: stray files %r" % (where, h.stray_files(door)))
        print("kill: %d kill points in finishing a cut save, each finished by the next check"
              % len(points), flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.run_cases("kill", [case_sigkill_at_every_call_of_the_save_leaves_both_files_old_or_both_new,
                         case_sigkill_at_every_call_of_finishing_a_cut_save_still_ends_both_new])
