# A door folder that anyone may touch: pipes, devices and links planted at the door's file
# names, a folder that takes no new file, a file-size limit, the odd signals, a folder path
# so long that names would be cut, a data file shortened under a visit, and the sysop's tool
# run as root. Each case shows that nothing blocks, nothing outside the folder changes, and
# every refusal is a run-time error that names its file.

import os
import resource
import shutil
import signal
import stat
import subprocess

import harness as h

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


def case_pipes_and_devices_at_the_doors_names_end_with_error_5_at_once():
    plants = [  # (folder, name, what is planted, report)
        ("door", "QUARVEX.TOP", "fifo", b"Runtime error 5 at load QUARVEX.TOP."),
        ("door", "QUARVEX.LIN", "fifo", b"Runtime error 5 at load QUARVEX.LIN."),
        ("door", "QUARVEX.TOP", "/dev/zero", b"Runtime error 5 at load QUARVEX.TOP"),
        ("door", "QUARVEX.ANS", "fifo", b"Runtime error 5 at read QUARVEX.ANS."),
        ("node", "DOOR.SYS", "fifo", b"Runtime error 5 at read DOOR.SYS."),
        ("node", "DOOR.SYS", "/dev/zero", b"Runtime error 5 at read DOOR.SYS."),
    ]
    for where, name, what, report in plants:
        base, door, node = folders("plant")
        try:
            path = os.path.join(door if where == "door" else node, name)
            if os.path.exists(path):
                os.unlink(path)
            if what == "fifo":
                os.mkfifo(path)
            else:
                os.symlink(what, path)
            v = h.Visit(door, "remote", node=node)
            ended(v, 5, report)
            h.check(stat.S_ISFIFO(os.lstat(path).st_mode) if what == "fifo" else os.path.islink(path),
                    "%s was replaced" % name)
        finally:
            shutil.rmtree(base, ignore_errors=True)


def case_links_at_the_old_new_file_names_are_never_followed():
    base, door, node = folders("link")
    try:
        outside = os.path.join(base, "secret")
        with open(outside, "wb") as f:
            f.write(b"not the door's")
        os.chmod(outside, 0o600)
        for name in ("QUARVEX.TOP.NEW", "QUARVEX.LIN.NEW", "quarvex.top.new"):
            os.symlink(outside, os.path.join(door, name))
        h.check(h.write_liner_visit(door, node, "through no link") == 0, "the visit failed")
        h.check(saved(door, "through no link"), "the liner was not saved")
        with open(outside, "rb") as f:
            h.check(f.read() == b"not the door's", "the file behind the link changed")
        h.check(stat.S_IMODE(os.stat(outside).st_mode) == 0o600, "its mode changed")
        for name in h.DATA_FILES:
            h.check(stat.S_ISREG(os.lstat(os.path.join(door, name)).st_mode), "%s is no file" % name)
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
        h.check(sorted(os.listdir(door)) == ["QUARVEX.ANS", "QUARVEX.LCK", "QUARVEX.LOG",
                                             "plinthar"],
                "left behind: %r" % sorted(os.listdir(door)))
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_every_signal_that_ends_the_door_puts_the_terminal_back_first():
    base, door, node = folders("signals")
    try:
        with open(os.path.join(door, "DOOR.SYS"), "wb") as f:
            f.write(h.door_sys(port="COM0:"))
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGALRM,
                    signal.SIGVTALRM, signal.SIGRTMIN, signal.SIGRTMIN + 5):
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


def case_a_data_file_shortened_under_a_visit_counts_as_no_other_save():
    base, door, node = folders("shortened")
    try:
        h.check(h.write_liner_visit(door, node, "first") == 0, "the first visit failed")
        for name in h.DATA_FILES:
            v = h.Visit(door, "remote", node=node)
            v.wait_output(b"QUiT")
            with open(os.path.join(door, name), "r+b") as f:
                f.truncate(100)
            v.write(h.WRITE_LINER + name.encode() + h.ENTER)
            h.check(v.finish() == 0, "%s shortened: exit %s %r" % (name, v.code, v.stderr()))
            h.check(saved(door, name), "%s shortened: the liner was lost" % name)
        counts = dict(h.tally(h.data_files(door)["QUARVEX.TOP"]))
        h.check(counts == {"Hostile Test": 3}, "tally %r" % counts)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_the_sysop_tool_as_root_keeps_owner_group_and_mode_and_check_names_what_the_owner_cannot_write():
    base, door, node = folders("root")
    try:
        h.check(h.write_liner_visit(door, node, "to delete") == 0, "the visit failed")
        os.chown(door, NOBODY, NOBODY)
        for name in h.DATA_FILES + ("QUARVEX.LCK",):
            os.chown(os.path.join(door, name), NOBODY, NOBODY)
            os.chmod(os.path.join(door, name), 0o600)
        r = subprocess.run([SYSOP, "--dir", door, "delete", "13"], capture_output=True, timeout=30)
        h.check(r.returncode == 0, "delete: %s %r" % (r.returncode, r.stderr))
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
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.check(os.geteuid() == 0, "these cases need root: they run the door as another user")
    h.run_cases("shared folder", [
        case_pipes_and_devices_at_the_doors_names_end_with_error_5_at_once,
        case_links_at_the_old_new_file_names_are_never_followed,
        case_a_linked_data_file_is_replaced_where_it_leads_and_a_dangling_one_is_refused,
        case_a_folder_that_takes_no_new_file_fails_at_the_load_or_saves_in_place,
        case_a_file_size_limit_ends_with_error_101_and_leaves_nothing,
        case_every_signal_that_ends_the_door_puts_the_terminal_back_first,
        case_a_folder_path_that_would_cut_the_names_is_refused_with_error_3,
        case_a_data_file_shortened_under_a_visit_counts_as_no_other_save,
        case_the_sysop_tool_as_root_keeps_owner_group_and_mode_and_check_names_what_the_owner_cannot_write,
    ])
