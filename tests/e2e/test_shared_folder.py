# A door folder that anyone may touch: pipes, devices and links planted at the door's file
# names, a frozen holder of the lock, a folder that takes no new file, a file-size limit, the
# odd signals, a folder path so long that names would be cut, a data file shortened or
# removed under a visit, and the sysop's tool and the door run as root. Each case shows that
# nothing blocks, nothing outside the folder changes, and every refusal is a run-time error
# that names its file.

import os
import resource
import select
import shutil
import signal
import socket
import stat
import subprocess
import time

import harness as h
import lines_support as ls

SYSOP = os.environ.get("PLINTHAR_SYSOP", os.path.join(os.path.dirname(h.BINARY), "plinthar-sysop"))
NOBODY = 65534


def folders(tag):
    """A door folder and a node folder for "Hostile Test" on COM1, under a fresh scratch."""
    base = h.scratch(tag)
    os.chmod(base, 0o755)
    door = h.make_door_folder(os.path.join(base, "door"))
    node = h.make_node(os.path.join(base, "node"), "Hostile Test")
    return base, door, node


def ended(v, code, report):
    """The visit ends by itself (within 5 s) with `code` and `report`: on standard error once
    the line is open, on the terminal before that (DOOR.SYS is read before the line)."""
    got = v.finish(timeout=5)
    h.check(got == code, "exit %s, not %s; stderr %r" % (got, code, v.stderr()))
    h.check(report in v.stderr() + v.wire, "no %r in %r" % (report, v.stderr() + v.wire))


def saved(door, text):
    wall = h.wall_texts(h.data_files(door)["QUARVEX.LIN"])
    return wall[12] == ("Hostile Test", text)


def plant_secret(base):
    """A 0600 file outside the door's folders, for links to lead to; its path."""
    secret = os.path.join(base, "secret")
    with open(secret, "wb") as f:
        f.write(b"not the door's")
    os.chmod(secret, 0o600)
    return secret


def check_secret(secret):
    with open(secret, "rb") as f:
        h.check(f.read() == b"not the door's", "the file behind the link changed")
    h.check(stat.S_IMODE(os.stat(secret).st_mode) == 0o600, "its mode changed")


def plant(path, what, secret):
    if os.path.lexists(path):
        os.unlink(path)
    if what == "fifo":
        os.mkfifo(path)
    else:
        os.symlink(secret if what == "secret" else what, path)


def case_pipes_and_devices_at_the_doors_names_end_with_error_5_at_once():
    plants = [  # (folder, name, what is planted, report)
        ("door", "QUARVEX.TOP", "fifo", b"Runtime error 5 at load QUARVEX.TOP."),
        ("door", "QUARVEX.LIN", "fifo", b"Runtime error 5 at load QUARVEX.LIN."),
        ("door", "QUARVEX.TOP", "/dev/zero", b"Runtime error 5 at load QUARVEX.TOP"),
        ("door", "QUARVEX.ANS", "fifo", b"Runtime error 5 at read QUARVEX.ANS."),
        ("door", "QUARVEX.LCK", "fifo", b"Runtime error 5 at lock QUARVEX.LCK."),
        ("door", "QUARVEX.LCK", "secret", b"Runtime error 5 at lock QUARVEX.LCK."),
        ("door", "QUARVEX.LK2", "fifo", b"Runtime error 5 at lock QUARVEX.LK2."),
        ("door", "QUARVEX.LK2", "secret", b"Runtime error 5 at lock QUARVEX.LK2."),
        ("door", "plinthar.ini", "fifo", b"plinthar.ini: a FIFO, device or socket, not a file"),
        ("door", "plinthar.ini", "/dev/zero", b"plinthar.ini: a FIFO, device or socket, not a file"),
        ("node", "DOOR.SYS", "fifo", b"Runtime error 5 at read DOOR.SYS."),
        ("node", "DOOR.SYS", "/dev/zero", b"Runtime error 5 at read DOOR.SYS."),
    ]
    for where, name, what, report in plants:
        base, door, node = folders("plant")
        try:
            secret = plant_secret(base)
            path = os.path.join(door if where == "door" else node, name)
            plant(path, what, secret)
            v = h.Visit(door, "remote", node=node)
            # The settings' refusal has the settings' exit status.
            ended(v, 255 if name == "plinthar.ini" else 5, report)
            h.check(stat.S_ISFIFO(os.lstat(path).st_mode) if what == "fifo" else os.path.islink(path),
                    "%s was replaced" % name)
            check_secret(secret)
        finally:
            shutil.rmtree(base, ignore_errors=True)


def case_a_pipe_or_device_put_at_a_data_file_during_the_visit_ends_the_save_with_error_5():
    for name, what in (("QUARVEX.TOP", "fifo"), ("QUARVEX.LIN", "/dev/zero")):
        base, door, node = folders("lateplant")
        try:
            h.check(h.quit_visit(door, node) == 0, "the first visit failed")
            other = [n for n in h.DATA_FILES if n != name][0]
            kept = h.read_bytes(door, other)
            v = h.Visit(door, "remote", node=node)
            v.wait_output(b"QUiT")
            path = os.path.join(door, name)
            plant(path, what, None)
            v.write(h.WRITE_LINER + b"never saved" + h.ENTER)
            ended(v, 5, ("Runtime error 5 at save %s" % name).encode())
            h.check(stat.S_ISFIFO(os.lstat(path).st_mode) if what == "fifo" else os.path.islink(path),
                    "%s was replaced" % name)
            h.check(h.read_bytes(door, other) == kept, "%s changed" % other)
            h.check(h.stray_files(door) == [], "stray files %r" % h.stray_files(door))
        finally:
            shutil.rmtree(base, ignore_errors=True)


def case_the_sysop_tool_never_reads_a_pipe_or_device_and_names_a_lock_that_is_none():
    base, door, node = folders("toolplant")
    try:
        h.check(h.quit_visit(door, node) == 0, "the first visit failed")
        for name, what in (("QUARVEX.TOP", "fifo"), ("QUARVEX.LIN", "/dev/zero")):
            plant(os.path.join(door, name), what, None)
        said = (b"is not a file (a pipe, a device or a link to one): the door stops on it with"
                b" run-time error 5")
        for command in (["check"], ["show"], ["top"], ["export", "--json"], ["delete", "1"],
                        ["forget", "Hostile Test"]):
            try:
                r = subprocess.run([SYSOP, "--dir", door] + command, capture_output=True, timeout=5)
            except subprocess.TimeoutExpired:
                raise h.Failure("%s blocked on a pipe or a device" % " ".join(command))
            h.check(r.returncode == 1, "%s: exit %s" % (" ".join(command), r.returncode))
            out = r.stdout + r.stderr
            h.check(said in out, "%s does not say what is wrong: %r" % (" ".join(command), out))
        h.check(stat.S_ISFIFO(os.lstat(os.path.join(door, "QUARVEX.TOP")).st_mode)
                and os.readlink(os.path.join(door, "QUARVEX.LIN")) == "/dev/zero",
                "the tool replaced a planted file")
        # The lock may not even be a link to a file: check names what every visit stops on.
        secret = plant_secret(base)
        for name in ("QUARVEX.LCK", "QUARVEX.LK2"):
            for what in ("fifo", "secret"):
                plant(os.path.join(door, name), what, secret)
                r = subprocess.run([SYSOP, "--dir", door, "check"], capture_output=True, timeout=5)
                h.check(r.returncode == 1 and name.encode() + b" is not a plain file" in r.stdout,
                        "check of %s as a %s: %s %r" % (name, what, r.returncode, r.stdout))
            os.unlink(os.path.join(door, name))
        check_secret(secret)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_a_pipe_or_link_at_the_save_record_is_cleared_and_never_followed():
    # The record of a save is the door's own file: whatever holds its name is no record, is
    # removed rather than read as one or written through, and the visit goes on.
    for what in ("fifo", "secret"):
        base, door, node = folders("record")
        try:
            secret = plant_secret(base)
            record = os.path.join(door, "QUARVEX.JNL")
            h.check(h.quit_visit(door, node) == 0, "the first visit failed")
            plant(record, what, secret)
            v = h.Visit(door, "remote", node=node)
            v.wait_output(b"QUiT", timeout=5)
            h.check(not os.path.lexists(record), "%s at the record was left at the load" % what)
            plant(record, what, secret)  # and again while the caller is in the menu
            v.write(h.WRITE_LINER + b"past the plant" + h.ENTER)
            h.check(v.finish(timeout=5) == 0, "%s: exit %s %r" % (what, v.code, v.stderr()))
            h.check(saved(door, "past the plant"), "%s: the liner was not saved" % what)
            h.check(h.stray_files(door) == [], "%s: stray files %r" % (what, h.stray_files(door)))
            check_secret(secret)
        finally:
            shutil.rmtree(base, ignore_errors=True)


def case_a_folder_at_the_save_record_ends_the_visit_before_the_menu():
    # No record can be removed from a folder, and no save could make its own there: the
    # visit stops at the load, where the caller has typed nothing yet.
    base, door, node = folders("recordfolder")
    try:
        h.check(h.quit_visit(door, node) == 0, "the first visit failed")
        before = h.data_files(door)
        os.mkdir(os.path.join(door, "QUARVEX.JNL"))
        v = h.Visit(door, "remote", node=node)
        ended(v, 5, b"Runtime error 5 at load QUARVEX.JNL.")
        h.check(b"QUiT" not in v.wire, "the menu came before the refusal")
        h.check(os.path.isdir(os.path.join(door, "QUARVEX.JNL")), "the folder went")
        h.check(h.data_files(door) == before, "the files changed")
        r = subprocess.run([SYSOP, "--dir", door, "check"], capture_output=True, timeout=30)
        h.check(r.returncode == 1 and b"QUARVEX.JNL is a folder" in r.stdout,
                "check of the folder: %s %r" % (r.returncode, r.stdout))
    finally:
        shutil.rmtree(base, ignore_errors=True)


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def save_record(entries):
    """The bytes of a save's record QUARVEX.JNL naming (target, new file, its bytes) each."""
    def counted(path):
        raw = path.encode("latin-1")
        return bytes([len(raw)]) + raw + bytes(255 - len(raw))
    body = b"PLNTHIN1" + bytes([len(entries)])
    for target, fresh, data in entries:
        body += counted(target) + counted(fresh) + len(data).to_bytes(4, "little") \
            + fnv1a(data).to_bytes(4, "little")
    body += bytes(520 * (4 - len(entries)))
    return body + fnv1a(body).to_bytes(4, "little")


def case_a_planted_save_record_removes_or_replaces_no_file_but_a_saves_own():
    # Whoever can add a file to the door folder can write a record that checks out, naming
    # any paths. The lock's next holder may only ever put a save's own new file in place of
    # the file it sits beside: a record naming any other file is dropped, the files alone.
    base, door, node = folders("forged")
    try:
        h.check(h.quit_visit(door, node) == 0, "the first visit failed")
        outside = os.path.join(base, "outside")
        os.mkdir(outside)
        victim = os.path.join(outside, "users.dat")
        planted = os.path.join(door, "planted")
        record = os.path.join(door, "QUARVEX.JNL")
        forgeries = [  # what a record without the check made the door do to users.dat
            ("remove it", [(victim, victim, b"not its bytes")]),
            ("rename a planted file over it", [(victim, planted, b"planted bytes")]),
            ("remove it past a zero byte", [(victim + "\0x", victim + "\0x.1-1.NEW", b"")]),
        ]
        for what, entries in forgeries:
            with open(victim, "wb") as f:
                f.write(b"the board's users")
            with open(planted, "wb") as f:
                f.write(b"planted bytes")
            with open(record, "wb") as f:
                f.write(save_record(entries))
            h.check(h.quit_visit(door, node) == 0, "%s: the visit failed" % what)
            h.check(not os.path.lexists(record), "%s: the record was left" % what)
            h.check(os.path.exists(victim) and h.read_bytes(outside, "users.dat") == b"the board's users",
                    "%s: the record made the door %s" % (what, what))
            h.check(h.read_bytes(door, "planted") == b"planted bytes", "%s: the planted file went" % what)
        os.unlink(planted)
        # A save's own record is still finished, by the tool as by a visit, and check says so.
        tally = bytearray(h.read_bytes(door, "QUARVEX.TOP"))
        tally[0:6] = b"\x05Saved"
        tally[25:29] = (7).to_bytes(4, "little")
        top = os.path.join(door, "QUARVEX.TOP")
        fresh = top + ".4242-1.NEW"
        with open(fresh, "wb") as f:
            f.write(tally)
        with open(record, "wb") as f:
            f.write(save_record([(top, fresh, bytes(tally))]))
        r = subprocess.run([SYSOP, "--dir", door, "check"], capture_output=True, timeout=30)
        h.check(r.returncode == 0 and b"a save that was cut short is finished" in r.stdout,
                "check of a cut save: %s %r" % (r.returncode, r.stdout))
        h.check(h.read_bytes(door, "QUARVEX.TOP") == bytes(tally), "the cut save was not finished")
        h.check(h.stray_files(door) == [], "stray files %r" % h.stray_files(door))
    finally:
        shutil.rmtree(base, ignore_errors=True)


PLANTER = """
import sys
fresh, record = sys.argv[1], sys.argv[2]
open(fresh, "wb").write(bytes.fromhex(sys.argv[3]))
open(record, "wb").write(bytes.fromhex(sys.argv[4]))
"""


def case_the_tool_as_root_in_a_sticky_folder_puts_no_planters_file_in_place():
    # A folder open to all with the sticky bit, as /tmp: root's files there are root's alone,
    # but anyone may add a record and a new file. Whichever of the tool's commands finishes
    # the record, running as root, puts none of the planter's files over root's: not over
    # the settings or the program, which no save names, and not over root's own tally, which
    # the planter could not have replaced himself.
    base, door, node = folders("sticky")
    try:
        os.chmod(door, 0o1777)
        with open(os.path.join(door, "plinthar.ini"), "w") as f:
            f.write("; the board's settings\n")
        h.check(h.write_liner_visit(door, node, "root's liner") == 0, "the first visit failed")
        record = os.path.join(door, "QUARVEX.JNL")
        forged = bytearray(h.read_bytes(door, "QUARVEX.TOP"))
        forged[0:8] = b"\x07Planter"
        for command in (["check"], ["export", "--json"], ["delete", "13"]):
            for name in ("plinthar.ini", "plinthar", "QUARVEX.TOP"):
                what = "%s over %s" % (" ".join(command), name)
                target = os.path.join(door, name)
                fresh = target + ".4242-1.NEW"
                data = bytes(forged) if name == "QUARVEX.TOP" else b"the planter's bytes"
                before = h.read_bytes(door, name)
                plant = subprocess.run(["/usr/bin/python3", "-c", PLANTER, fresh, record, data.hex(),
                                        save_record([(target, fresh, data)]).hex()],
                                       preexec_fn=as_nobody, capture_output=True, timeout=10)
                h.check(plant.returncode == 0, "%s: the planter failed %r" % (what, plant.stderr))
                r = subprocess.run([SYSOP, "--dir", door] + command, capture_output=True, timeout=30)
                h.check(r.returncode == 0, "%s: exit %s %r" % (what, r.returncode, r.stderr))
                h.check(not os.path.lexists(record), "%s: the record was left" % what)
                h.check(os.path.exists(fresh) and os.stat(fresh).st_uid == NOBODY,
                        "%s: the planter's file was moved" % what)
                st = os.stat(target)
                h.check(st.st_uid == 0, "%s: %s is now user %d's" % (what, name, st.st_uid))
                if name == "QUARVEX.TOP":
                    h.check(b"Planter" not in h.read_bytes(door, name), "%s: the tally is the planter's" % what)
                else:
                    h.check(h.read_bytes(door, name) == before, "%s: %s changed" % (what, name))
                os.unlink(fresh)
        h.check(h.write_liner_visit(door, node, "after the plants") == 0, "the visit after failed")
        h.check(saved(door, "after the plants"), "the liner after the plants was not saved")
        h.check(h.stray_files(door) == ["plinthar.ini"], "stray files %r" % h.stray_files(door))
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_links_at_the_old_new_file_names_are_never_followed():
    base, door, node = folders("link")
    try:
        outside = plant_secret(base)
        for name in ("QUARVEX.TOP.NEW", "QUARVEX.LIN.NEW", "quarvex.top.new"):
            os.symlink(outside, os.path.join(door, name))
        h.check(h.write_liner_visit(door, node, "through no link") == 0, "the visit failed")
        h.check(saved(door, "through no link"), "the liner was not saved")
        check_secret(outside)
        for name in h.DATA_FILES:
            h.check(stat.S_ISREG(os.lstat(os.path.join(door, name)).st_mode), "%s is no file" % name)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_a_link_or_pipe_at_the_saves_own_new_file_names_is_removed_and_never_followed():
    # The names a save's new files take hold the process number, so whoever can guess it can
    # plant there while the caller is in the menu. A visit whose files exist already makes
    # its first new files at the save: QUARVEX.TOP's first, QUARVEX.LIN's second.
    for what in ("fifo", "secret"):
        base, door, node = folders("ownnames")
        try:
            secret = plant_secret(base)
            h.check(h.quit_visit(door, node) == 0, "the first visit failed")
            v = h.Visit(door, "remote", node=node)
            v.wait_output(b"QUiT")
            planted = [os.path.join(door, "%s.%d-%d.NEW" % (name, v.pid, k))
                       for k, name in enumerate(h.DATA_FILES, 1)]
            for path in planted:
                plant(path, what, secret)
            v.write(h.WRITE_LINER + b"past the plants" + h.ENTER)
            h.check(v.finish(timeout=5) == 0, "%s: exit %s %r" % (what, v.code, v.stderr()))
            # Looked at before anything is read: a pipe renamed into place would block the read.
            for name in h.DATA_FILES:
                h.check(stat.S_ISREG(os.lstat(os.path.join(door, name)).st_mode),
                        "%s: %s is no plain file" % (what, name))
            h.check(saved(door, "past the plants"), "%s: the liner was not saved" % what)
            h.check(h.stray_files(door) == [], "%s: stray files %r" % (what, h.stray_files(door)))
            check_secret(secret)
        finally:
            shutil.rmtree(base, ignore_errors=True)


def case_a_linked_data_file_is_replaced_where_it_leads_and_a_dangling_one_is_refused():
    base, door, node = folders("datalink")
    try:
        h.check(h.quit_visit(door, node) == 0, "the first visit failed")
        elsewhere = os.path.join(base, "elsewhere")
        os.mkdir(elsewhere)
        target = os.path.join(elsewhere, "tally.dat")
        shutil.move(os.path.join(door, "QUARVEX.TOP"), target)
        os.chmod(target, 0o640)
        os.chown(target, NOBODY, NOBODY)
        os.symlink(target, os.path.join(door, "QUARVEX.TOP"))
        h.check(h.write_liner_visit(door, node, "linked tally") == 0, "the visit failed")
        h.check(os.path.islink(os.path.join(door, "QUARVEX.TOP")), "the link became a file")
        st = os.stat(target)
        h.check((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid) == (0o640, NOBODY, NOBODY),
                "the target's mode or owner changed: %o %d %d" % (st.st_mode, st.st_uid, st.st_gid))
        h.check(dict(h.tally(h.read_bytes(elsewhere, "tally.dat"))).get("Hostile Test") == 1,
                "the target does not hold the credit")
        h.check(os.listdir(elsewhere) == ["tally.dat"], "left in the target's folder: %r" % os.listdir(elsewhere))

        for link, report in (("/nowhere/at/all", b"Runtime error 2 at load QUARVEX.TOP"),
                             ("/dev/null", b"Runtime error 5 at load QUARVEX.TOP")):
            os.unlink(os.path.join(door, "QUARVEX.TOP"))
            os.symlink(link, os.path.join(door, "QUARVEX.TOP"))
            ended(h.Visit(door, "remote", node=node), 5 if link == "/dev/null" else 2, report)
            h.check(os.readlink(os.path.join(door, "QUARVEX.TOP")) == link, "the link was replaced")
    finally:
        shutil.rmtree(base, ignore_errors=True)


HOLDER = """
import fcntl, os, signal, sys
f = open(sys.argv[1], "a+b")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
os.kill(os.getpid(), signal.SIGSTOP)
"""


HOLD_UNTIL_EOF = """
import fcntl, sys
f = open(sys.argv[1], "a+b")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


def case_a_save_that_waits_for_the_lock_says_so_after_a_second_and_takes_it_away():
    # Another node (as an older door would, on QUARVEX.LCK) holds the lock while this caller
    # saves: for the first second the screen shows the banner alone, then a line under it
    # says why nothing moves, and once the lock comes free the line goes and the liner lands.
    base, door, node = folders("waitline")
    holder = None
    try:
        h.check(h.quit_visit(door, node) == 0, "the first visit failed")
        holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLD_UNTIL_EOF,
                                   os.path.join(door, "QUARVEX.LCK")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        h.check(holder.stdout.readline() == b"held\n", "the holder did not take the lock")
        v = h.Visit(door, "remote", node=node)
        v.wait_menu()
        v.write(h.WRITE_LINER + b"after the wait" + h.ENTER)
        v.wait_text("Plinthar (Version 2.00)")
        start = time.monotonic()
        banner = [v.row(y) for y in (1, 2, 3)]
        line = "\u25a0 HOLD ON! The wall is being saved....."
        v.wait_text(line, timeout=3)
        waited = time.monotonic() - start
        h.check(0.7 < waited < 2.0, "the line came after %.1f s" % waited)
        h.check(v.row(3).rstrip() == line, "row 3 is %r" % v.row(3))
        h.check(v.cell(1, 3)[1] == "red" and v.cell(1, 3)[2], "the line is not light red: %r"
                % (v.cell(1, 3),))
        h.check(v.proc.poll() is None, "the save did not wait")
        holder.stdin.close()
        holder.wait(timeout=5)
        h.check(v.finish(timeout=5) == 0, "exit %s %r" % (v.code, v.stderr()))
        h.check([v.row(y) for y in (1, 2, 3)] == banner, "the line was not taken away: %r"
                % [v.row(y) for y in (1, 2, 3)])
        h.check(saved(door, "after the wait"), "the liner was not saved")
    finally:
        if holder is not None and holder.poll() is None:
            holder.kill()
            holder.wait()
        shutil.rmtree(base, ignore_errors=True)


def case_a_frozen_lock_holder_leaves_every_waiter_free_to_end():
    # A process stopped while it holds the lock (a node frozen by its terminal, a debugger):
    # a caller's hang-up, a terminate signal and the sysop's interrupt each end the wait at
    # once and save nothing, and the tool says what it waits for. The bound itself (30 s)
    # is shown on the lock alone by the file services' test.
    base, door, node = folders("frozen")
    holder = None
    try:
        h.check(h.write_liner_visit(door, node, "before the freeze") == 0, "the first visit failed")
        before = h.data_files(door)
        holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER, os.path.join(door, "QUARVEX.LCK")],
                                  stdout=subprocess.PIPE)
        h.check(holder.stdout.readline() == b"held\n", "the holder did not take the lock")
        # A hang-up ends as a lost carrier does, a terminate signal as a sysop's break.
        for ending, expected in (("hang-up", 0), ("SIGHUP", 0), ("SIGTERM", 255),
                                 ("SIGINT", 255)):
            v = h.Visit(door, "remote", node=node)
            v.wait_output(b"QUiT")
            v.write(h.WRITE_LINER + ending.encode() + h.ENTER)
            time.sleep(0.5)
            h.check(v.proc.poll() is None, "%s: the save did not wait for the lock" % ending)
            start = time.monotonic()
            if ending == "hang-up":
                code = v.hang_up(timeout=3)
            else:
                os.kill(v.pid, getattr(signal, ending))
                code = v.finish(timeout=3)
            h.check(time.monotonic() - start < 1.5, "%s took %.1f s" % (ending, time.monotonic() - start))
            h.check(code == expected, "%s: exit %s %r" % (ending, code, v.stderr()))
            h.check(h.data_files(door) == before, "%s: the files changed" % ending)
        # On a socket line no signal comes: the hang-up is seen by looking at the line, both
        # where the load waits (a save's record to finish) and where the save waits.
        with open(os.path.join(door, "DOOR.SYS"), "wb") as f:
            f.write(h.door_sys(name="Hostile Test", port="COM1:"))
        for wait in ("load", "save"):
            record = os.path.join(door, "QUARVEX.JNL")
            if wait == "load":
                open(record, "wb").close()
            caller, line = socket.socketpair()
            proc = ls.spawn_door(door, "fd:3", fd_on_3=line.fileno())
            line.close()
            if wait == "save":
                seen = b""
                while b"QUiT" not in seen:
                    ready, _, _ = select.select([caller], [], [], 5)
                    h.check(ready, "the socket visit showed no menu: %r" % seen[-200:])
                    seen += caller.recv(65536)
                caller.sendall(h.WRITE_LINER + b"socket" + h.ENTER)
            time.sleep(0.5)
            h.check(proc.poll() is None, "socket %s: the door did not wait for the lock" % wait)
            start = time.monotonic()
            caller.close()
            code = ls.door_end(proc, timeout=3)
            h.check(time.monotonic() - start < 1.5,
                    "socket %s: the hang-up took %.1f s" % (wait, time.monotonic() - start))
            h.check(code == 0, "socket %s: exit %s %r" % (wait, code, ls.stderr_of(proc)))
            h.check(h.data_files(door) == before, "socket %s: the files changed" % wait)
            if os.path.exists(record):
                os.unlink(record)
        os.unlink(os.path.join(door, "DOOR.SYS"))
        tool = subprocess.Popen([SYSOP, "--dir", door, "delete", "13"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        time.sleep(0.5)
        h.check(tool.poll() is None, "delete did not wait for the lock")
        tool.send_signal(signal.SIGINT)
        out, err = tool.communicate(timeout=3)
        said = ("waiting for the lock QUARVEX.LCK, held by process %d (at most 30 s)" % holder.pid).encode()
        h.check(said in err, "the tool did not say what it waits for: %r" % err)
        h.check(h.data_files(door) == before, "the interrupted delete changed the files")
        # check, which takes the lock only to finish a save cut short, says so too.
        open(os.path.join(door, "QUARVEX.JNL"), "wb").close()
        tool = subprocess.Popen([SYSOP, "--dir", door, "check"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        time.sleep(0.5)
        h.check(tool.poll() is None, "check did not wait for the lock")
        tool.send_signal(signal.SIGINT)
        out, err = tool.communicate(timeout=3)
        h.check(said in err, "check did not say what it waits for: %r" % err)
        os.unlink(os.path.join(door, "QUARVEX.JNL"))
        h.check(h.stray_files(door) == [], "stray files %r" % h.stray_files(door))
    finally:
        if holder is not None:
            holder.kill()
            holder.wait()
        shutil.rmtree(base, ignore_errors=True)


READER = """
import fcntl, os, sys, time
door = sys.argv[1]
folder = os.open(door, os.O_RDONLY)
fcntl.flock(folder, fcntl.LOCK_EX)  # the folder, as `flock -x DIR` takes it
held, kept, rounds = {}, [], 0
while True:
    # Every lock file it can open, old or made anew, it locks as reading lets it: a shared
    # flock and a shared record lock, held for good.
    for name in ("QUARVEX.LCK", "QUARVEX.LK2"):
        try:
            f = open(os.path.join(door, name), "rb")
        except OSError:
            continue
        if held.get(name) == os.fstat(f.fileno()).st_ino:
            f.close()
            continue
        try:
            fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
            fcntl.lockf(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except OSError:
            f.close()
            continue
        held[name] = os.fstat(f.fileno()).st_ino
        kept.append(f)
        print("holds", name, flush=True)
    rounds += 1
    if rounds == 1:
        print("round", flush=True)
    time.sleep(0.01)
"""


def case_a_user_who_can_only_read_the_folder_cannot_hold_off_a_save():
    # The board's folder readable by all, its lock file readable too, as an older door made
    # it: another account that can only read holds the folder's flock and shared locks on
    # every lock file it can open, all along. Each save still lands at once, the tool's
    # delete too, and the lock files the door makes anew are none that account can open.
    base, door, node = folders("reader")
    reader = None
    try:
        os.chmod(door, 0o755)
        h.check(h.write_liner_visit(door, node, "before the reader") == 0, "the first visit failed")
        os.chmod(os.path.join(door, "QUARVEX.LCK"), 0o644)
        if os.path.exists(os.path.join(door, "QUARVEX.LK2")):
            os.unlink(os.path.join(door, "QUARVEX.LK2"))  # as an older door leaves the folder
        reader = subprocess.Popen(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                                   "--clear-groups", "/usr/bin/python3", "-c", READER, door],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = b""
        while b"round" not in seen:
            line = reader.stdout.readline()
            if line == b"":
                raise h.Failure("the reader ended: %r" % reader.stderr.read())
            seen += line
        h.check(b"holds QUARVEX.LCK" in seen, "the reader holds no lock on the old lock file: %r" % seen)
        for k in range(1, 4):
            text = "past the reader %d" % k
            v = h.Visit(door, "remote", node=node)
            v.wait_output(b"QUiT")
            start = time.monotonic()
            v.write(h.WRITE_LINER + text.encode() + h.ENTER)
            code = v.finish(timeout=5)
            took = time.monotonic() - start
            h.check(code == 0, "save %d: exit %s %r" % (k, code, v.stderr()))
            h.check(took < 1.0, "save %d took %.1f s" % (k, took))
            h.check(saved(door, text), "save %d: the liner was not saved" % k)
        start = time.monotonic()
        r = subprocess.run([SYSOP, "--dir", door, "delete", "13"], capture_output=True, timeout=10)
        h.check(r.returncode == 0 and time.monotonic() - start < 1.0,
                "delete: exit %s after %.1f s %r" % (r.returncode, time.monotonic() - start, r.stderr))
        for name in ("QUARVEX.LCK", "QUARVEX.LK2"):
            mode = stat.S_IMODE(os.stat(os.path.join(door, name)).st_mode)
            h.check(mode & 0o006 == 0, "%s is %o: others may open it" % (name, mode))
        h.check(reader.poll() is None, "the reader gave up")
    finally:
        if reader is not None:
            reader.kill()
            reader.wait()
        shutil.rmtree(base, ignore_errors=True)


def as_nobody():
    os.setgid(NOBODY)
    os.setgroups([])
    os.setuid(NOBODY)


def case_a_folder_that_takes_no_new_file_fails_at_the_load_or_saves_in_place():
    base, door, node = folders("readonly")
    try:
        h.check(h.quit_visit(door, node) == 0, "the first visit failed")
        for name in os.listdir(door):
            os.chown(os.path.join(door, name), NOBODY, NOBODY)
        os.chmod(door, 0o555)  # root's folder, which the board's user cannot add to
        os.chmod(os.path.join(door, "QUARVEX.LCK"), 0o444)
        # A lock the board's user cannot open: refused before the caller types anything.
        v = h.Visit(door, "remote", node=node, preexec=as_nobody)
        ended(v, 5, b"Runtime error 5 at lock QUARVEX.LCK.")
        h.check(b"QUiT" not in v.wire, "the menu came before the refusal")
        os.unlink(os.path.join(door, "QUARVEX.LCK"))
        v = h.Visit(door, "remote", node=node, preexec=as_nobody)
        ended(v, 5, b"Runtime error 5 at lock QUARVEX.LCK.")
        # With the lock there, the files writable: the save goes in place, under the lock.
        with open(os.path.join(door, "QUARVEX.LCK"), "wb"):
            pass
        os.chown(os.path.join(door, "QUARVEX.LCK"), NOBODY, NOBODY)
        inode = os.stat(os.path.join(door, "QUARVEX.TOP")).st_ino
        h.check(h.write_liner_visit(door, node, "saved in place", preexec=as_nobody) == 0,
                "the in-place visit failed")
        h.check(saved(door, "saved in place"), "the liner was not saved")
        h.check(os.stat(os.path.join(door, "QUARVEX.TOP")).st_ino == inode, "the tally was replaced")
        h.check(h.stray_files(door) == [], "stray files %r" % h.stray_files(door))
    finally:
        os.chmod(os.path.join(base, "door"), 0o755)
        shutil.rmtree(base, ignore_errors=True)


def case_a_file_size_limit_ends_with_error_101_and_leaves_nothing():
    base, door, node = folders("fsize")
    try:
        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        v = h.Visit(door, "remote", node=node, preexec=small_files)
        ended(v, 101, b"Runtime error 101 at load QUARVEX.TOP.")
        # The visit log's line, which names the error, is all that is added.
        h.check(sorted(os.listdir(door)) == ["QUARVEX.ANS", "QUARVEX.LCK", "QUARVEX.LK2",
                                             "QUARVEX.LOG", "plinthar"],
                "left behind: %r" % sorted(os.listdir(door)))
        # Data files of another spelling: the save's new files beside them are made under
        # that spelling, and it is under that spelling that they are removed again.
        h.check(h.quit_visit(door, node) == 0, "the visit that makes the files failed")
        for name in h.DATA_FILES:
            os.rename(os.path.join(door, name), os.path.join(door, name.lower()))
        before = {name: h.read_bytes(door, name.lower()) for name in h.DATA_FILES}
        v = h.Visit(door, "remote", node=node, preexec=small_files)
        v.wait_output(b"QUiT")
        v.write(h.WRITE_LINER + b"too big to save" + h.ENTER)
        ended(v, 101, b"Runtime error 101 at save QUARVEX.TOP.")
        h.check(sorted(os.listdir(door)) == ["QUARVEX.ANS", "QUARVEX.LCK", "QUARVEX.LK2",
                                             "QUARVEX.LOG", "plinthar", "quarvex.lin",
                                             "quarvex.top"],
                "left behind: %r" % sorted(os.listdir(door)))
        h.check({name: h.read_bytes(door, name.lower()) for name in h.DATA_FILES} == before,
                "the files changed")
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_every_signal_that_ends_the_door_puts_the_terminal_back_first():
    base, door, node = folders("signals")
    try:
        with open(os.path.join(door, "DOOR.SYS"), "wb") as f:
            f.write(h.door_sys(port="COM0:"))
        # Of the real-time signals, those every C library leaves to programs: glibc keeps
        # 32 and 33 for itself, musl 32 to 34, and a handler can be set on none of them.
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGALRM,
                    signal.SIGVTALRM, 35, 40, signal.SIGRTMAX):
            v = h.Visit(door, "local", keep_slave=True)
            v.wait_menu()
            h.check(v.termios() != v.initial_termios, "the terminal was never raw")
            os.kill(v.pid, sig)
            code = v.finish(timeout=5)
            h.check(code == -sig, "signal %d: exit %s" % (sig, code))
            h.check(v.termios() == v.initial_termios, "signal %d left the terminal raw" % sig)
            os.close(v.slave)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_a_folder_path_that_would_cut_the_names_is_refused_with_error_3():
    base = h.scratch("longpath")
    try:
        deep = os.path.join(base, "d" * (240 - len(base)))
        door = h.make_door_folder(deep)
        node = h.make_node(os.path.join(base, "node"), "Hostile Test")
        ended(h.Visit(door, "remote", node=node), 3, b"Runtime error 3 at load QUARVEX.TOP.")
        # The visit log's name still fits, and its line names the error.
        h.check(sorted(os.listdir(door)) == ["QUARVEX.ANS", "QUARVEX.LOG", "plinthar"],
                "files were made: %r" % sorted(os.listdir(door)))
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_a_data_file_shortened_or_removed_under_a_visit_counts_as_no_other_save():
    base, door, node = folders("shortened")
    try:
        h.check(h.write_liner_visit(door, node, "first") == 0, "the first visit failed")

        def shorten(path):
            with open(path, "r+b") as f:
                f.truncate(100)
        for how, change in (("shortened", shorten), ("removed", os.unlink)):
            for name in h.DATA_FILES:
                v = h.Visit(door, "remote", node=node)
                v.wait_output(b"QUiT")
                change(os.path.join(door, name))
                v.write(h.WRITE_LINER + name.encode() + h.ENTER)
                h.check(v.finish() == 0, "%s %s: exit %s %r" % (name, how, v.code, v.stderr()))
                h.check(saved(door, name), "%s %s: the liner was lost" % (name, how))
        counts = dict(h.tally(h.data_files(door)["QUARVEX.TOP"]))
        h.check(counts == {"Hostile Test": 5}, "tally %r" % counts)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_the_sysop_tool_as_root_keeps_owner_group_and_mode_and_check_names_what_the_owner_cannot_write():
    base, door, node = folders("root")
    try:
        h.check(h.write_liner_visit(door, node, "to delete") == 0, "the visit failed")
        os.chown(door, NOBODY, NOBODY)
        for name in h.DATA_FILES + ("QUARVEX.LCK", "QUARVEX.LK2"):
            os.chown(os.path.join(door, name), NOBODY, NOBODY)
            os.chmod(os.path.join(door, name), 0o600)
        os.unlink(os.path.join(door, "QUARVEX.LCK"))  # a sysop's `rm *.LCK` before the tool
        r = subprocess.run([SYSOP, "--dir", door, "delete", "13"], capture_output=True, timeout=30)
        h.check(r.returncode == 0, "delete: %s %r" % (r.returncode, r.stderr))
        st = os.stat(os.path.join(door, "QUARVEX.LCK"))
        h.check((st.st_uid, st.st_gid) == (NOBODY, NOBODY),
                "the lock root made is %d:%d, not the folder owner's" % (st.st_uid, st.st_gid))
        for name in h.DATA_FILES:
            st = os.stat(os.path.join(door, name))
            h.check((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (NOBODY, NOBODY, 0o600),
                    "%s is now %d:%d %o" % (name, st.st_uid, st.st_gid, st.st_mode))
        r = subprocess.run([SYSOP, "--dir", door, "check"], capture_output=True, timeout=30)
        h.check(r.returncode == 0, "check of sound files: %s %r" % (r.returncode, r.stdout))
        os.chown(os.path.join(door, "QUARVEX.TOP"), 0, 0)
        os.chown(os.path.join(door, "QUARVEX.LCK"), 0, 0)
        r = subprocess.run([SYSOP, "--dir", door, "check"], capture_output=True, timeout=30)
        out = r.stdout.decode()
        h.check(r.returncode == 1, "check: %s %r" % (r.returncode, out))
        for name in ("QUARVEX.TOP", "QUARVEX.LCK"):
            h.check("%s cannot be written by the folder's owner (user %d)" % (name, NOBODY) in out,
                    "check does not name %s: %r" % (name, out))
        h.check("QUARVEX.LIN cannot" not in out, "check names the writable wall: %r" % out)

        # The door itself run as root in a new folder of the board's user: every file it
        # makes is the folder owner's, and the board's next visit saves.
        fresh = h.make_door_folder(os.path.join(base, "fresh"))
        os.chown(fresh, NOBODY, NOBODY)
        h.check(h.quit_visit(fresh, node) == 0, "the visit as root failed")
        for name in h.DATA_FILES + ("QUARVEX.LCK", "QUARVEX.LK2"):
            st = os.stat(os.path.join(fresh, name))
            h.check((st.st_uid, st.st_gid) == (NOBODY, NOBODY),
                    "%s made by root is %d:%d" % (name, st.st_uid, st.st_gid))
        h.check(h.write_liner_visit(fresh, node, "after root", preexec=as_nobody) == 0,
                "the board's visit after root's failed")
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_a_log_root_makes_in_the_boards_folder_stays_the_boards_through_a_turn_over():
    """The door run as root, then as the board's user: each log file root makes (the first
    one, the new one of a turn-over) is the folder owner's, in a new data file's mode, and
    the board's visit still writes its line. In a folder the board's user may write to but
    does not own, its log stays its own and the visit is as any other."""
    base, door, node = folders("rootlog")
    log = os.path.join(door, "QUARVEX.LOG")

    def visit_lines(who):
        with open(log, "rb") as f:
            lines = f.read().splitlines()
        h.check(len(lines) == 2 and all(b'end=normal exit=0' in line for line in lines),
                "%s: the log holds %r, not root's line and the board's" % (who, lines))
        st = os.stat(log)
        mode = stat.S_IMODE(os.stat(os.path.join(door, "QUARVEX.TOP")).st_mode)
        h.check((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (NOBODY, NOBODY, mode),
                "%s: the log is %d:%d %o" % (who, st.st_uid, st.st_gid, st.st_mode))

    try:
        os.chown(door, NOBODY, NOBODY)
        h.check(h.quit_visit(door, node) == 0, "the first visit, as root, failed")
        h.check(h.quit_visit(door, node, preexec=as_nobody) == 0, "the board's visit failed")
        visit_lines("the first log")

        # A log past its limit: root's next line turns it over and begins the new one.
        with open(os.path.join(door, "plinthar.ini"), "w") as f:
            f.write("[log]\nlimit_kb = 1\n")
        with open(log, "ab") as f:
            f.write(b"x" * 1000 + b"\n")
        h.check(h.quit_visit(door, node) == 0, "the visit as root that turns over failed")
        h.check(h.quit_visit(door, node, preexec=as_nobody) == 0, "the board's visit failed")
        visit_lines("after the turn-over")
        st = os.stat(log + ".1")
        h.check((st.st_uid, st.st_gid) == (NOBODY, NOBODY),
                "the old copy is %d:%d" % (st.st_uid, st.st_gid))

        # The board's user in root's folder open to all: no owner to give, nothing changes.
        shared = h.make_door_folder(os.path.join(base, "open"))
        os.chmod(shared, 0o777)
        h.check(h.quit_visit(shared, node, preexec=as_nobody) == 0,
                "the visit in root's folder failed")
        st = os.stat(os.path.join(shared, "QUARVEX.LOG"))
        h.check((st.st_uid, st.st_gid) == (NOBODY, NOBODY),
                "the board's own log is %d:%d" % (st.st_uid, st.st_gid))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.check(os.geteuid() == 0, "these cases need root: they run the door as another user")
    h.run_cases("shared folder", [
        case_pipes_and_devices_at_the_doors_names_end_with_error_5_at_once,
        case_a_pipe_or_device_put_at_a_data_file_during_the_visit_ends_the_save_with_error_5,
        case_the_sysop_tool_never_reads_a_pipe_or_device_and_names_a_lock_that_is_none,
        case_a_pipe_or_link_at_the_save_record_is_cleared_and_never_followed,
        case_a_folder_at_the_save_record_ends_the_visit_before_the_menu,
        case_a_planted_save_record_removes_or_replaces_no_file_but_a_saves_own,
        case_the_tool_as_root_in_a_sticky_folder_puts_no_planters_file_in_place,
        case_links_at_the_old_new_file_names_are_never_followed,
        case_a_link_or_pipe_at_the_saves_own_new_file_names_is_removed_and_never_followed,
        case_a_linked_data_file_is_replaced_where_it_leads_and_a_dangling_one_is_refused,
        case_a_frozen_lock_holder_leaves_every_waiter_free_to_end,
        case_a_save_that_waits_for_the_lock_says_so_after_a_second_and_takes_it_away,
        case_a_user_who_can_only_read_the_folder_cannot_hold_off_a_save,
        case_a_folder_that_takes_no_new_file_fails_at_the_load_or_saves_in_place,
        case_a_file_size_limit_ends_with_error_101_and_leaves_nothing,
        case_every_signal_that_ends_the_door_puts_the_terminal_back_first,
        case_a_folder_path_that_would_cut_the_names_is_refused_with_error_3,
        case_a_data_file_shortened_or_removed_under_a_visit_counts_as_no_other_save,
        case_the_sysop_tool_as_root_keeps_owner_group_and_mode_and_check_names_what_the_owner_cannot_write,
        case_a_log_root_makes_in_the_boards_folder_stays_the_boards_through_a_turn_over,
    ])
