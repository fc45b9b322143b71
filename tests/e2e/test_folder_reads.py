#!/usr/bin/python3
# How often a whole visit of the built door reads a folder's list of names, seen with strace:
# at most once per folder, whatever the visit does (the first one on a board, which makes the
# data files; a returning caller who writes or quits; files and DOOR.SYS under spellings of
# their own; the log turned over to its old copy). A name the door finds as it is spelt or
# in upper case costs no read of its folder at all.

import os
import shutil

import harness as h


def traced(door, node, what, text=""):
    """One whole visit on COM1 under strace: (exit code, folder reads)."""
    h.check(shutil.which("strace") is not None, "strace is not installed (apt-get install strace)")
    log = os.path.join(door, "folders.strace")
    wrapper = ["strace", "-f", "-qq", "-y", "-e", "trace=openat,getdents64", "-o", log]
    if what == "write":
        code = h.write_liner_visit(door, node, text, wrapper=wrapper)
    else:
        code = h.quit_visit(door, node, wrapper=wrapper)
    reads = h.folder_reads(log)
    os.remove(log)
    return code, reads


def expect_reads(reads, door, node, door_reads, node_reads, what):
    got = (reads.get(os.path.realpath(door), 0), reads.get(os.path.realpath(node), 0))
    h.check(got == (door_reads, node_reads),
            f"{what}: door folder read {got[0]} times, node folder {got[1]} "
            f"(expected {door_reads} and {node_reads}); all reads: {reads}")
    others = {k: v for k, v in reads.items()
              if k not in (os.path.realpath(door), os.path.realpath(node))}
    h.check(not others, f"{what}: folders read that the visit has no business in: {others}")


def board():
    door = h.make_door_folder()
    node = h.make_node(os.path.join(door, "node1"), "Folder Caller")
    return door, node


def case_each_visit_reads_the_door_folder_once_and_the_node_folder_never():
    # The missing plinthar.ini is the door folder's one read (its upper-case spelling
    # tried first); DOOR.SYS is found in upper case.
    door, node = board()
    visits = [("write", "first of the board"), ("write", "returning"), ("quit", "")]
    for n, (what, text) in enumerate(visits, 1):
        code, reads = traced(door, node, what, text)
        h.check(code == 0, f"visit {n} ({what}) ended with {code}")
        expect_reads(reads, door, node, 1, 0, f"visit {n} ({what})")
    texts = [t for _, t in h.wall_texts(h.read_bytes(door, "QUARVEX.LIN"))]
    h.check(texts[-2:] == ["first of the board", "returning"], f"the wall: {texts[-2:]}")
    h.check(os.path.exists(os.path.join(door, "QUARVEX.LOG")), "no log")


def case_spellings_of_their_own_cost_one_read_per_folder():
    # A board that writes DOOR.sys, data files copied over as Quarvex.top and Quarvex.lin,
    # a settings file as Plinthar.Ini: none of them is found by the two looks, each folder
    # is read once, and the save goes to the files under the names they have.
    door, node = board()
    code, _ = traced(door, node, "write", "made as spelt")
    h.check(code == 0, f"the first visit ended with {code}")
    for name in h.DATA_FILES:
        os.rename(os.path.join(door, name), os.path.join(door, name.capitalize()))
    os.rename(os.path.join(node, "DOOR.SYS"), os.path.join(node, "DOOR.sys"))
    with open(os.path.join(door, "Plinthar.Ini"), "w") as f:
        f.write("[door]\nidle_limit = 0\n")
    code, reads = traced(door, node, "write", "under their own names")
    h.check(code == 0, f"the visit ended with {code}")
    expect_reads(reads, door, node, 1, 1, "spellings of their own")
    names = sorted(n for n in os.listdir(door) if n.upper().startswith("QUARVEX.") and
                   n.upper().endswith((".TOP", ".LIN")))
    h.check(names == ["Quarvex.lin", "Quarvex.top"], f"the data files: {names}")
    texts = [t for _, t in h.wall_texts(h.read_bytes(door, "Quarvex.lin"))]
    h.check(texts[-1] == "under their own names", f"the wall's last liner: {texts[-1]!r}")


def case_the_log_turned_over_still_one_read():
    # The old copy's name is looked for only when the log turns over, in the names read for
    # the missing plinthar.ini.
    door, node = board()
    code, _ = traced(door, node, "quit")
    h.check(code == 0, f"the first visit ended with {code}")
    with open(os.path.join(door, "QUARVEX.LOG"), "ab") as f:
        f.write(b"x" * (256 * 1024 - os.path.getsize(os.path.join(door, "QUARVEX.LOG")) - 1))
        f.write(b"\n")
    code, reads = traced(door, node, "quit")
    h.check(code == 0, f"the visit ended with {code}")
    expect_reads(reads, door, node, 1, 0, "the turn-over")
    old = h.read_bytes(door, "QUARVEX.LOG.1")
    h.check(old is not None and len(old) == 256 * 1024, "the log did not turn over whole")
    new = h.read_bytes(door, "QUARVEX.LOG")
    h.check(new is not None and new.count(b"\n") == 1, f"the new log: {new!r}")


if __name__ == "__main__":
    h.run_cases("folder reads", [
        case_each_visit_reads_the_door_folder_once_and_the_node_folder_never,
        case_spellings_of_their_own_cost_one_read_per_folder,
        case_the_log_turned_over_still_one_read,
    ])
