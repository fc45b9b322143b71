#!/usr/bin/python3
# The per-caller limit with the built door on two nodes at once: one caller on both, both
# past the menu's question while the lock is held, both pressing Enter. The record
# QUARVEX.MOD is counted under the lock, so with a limit of one a single liner is saved,
# and with a higher limit both are, each save a mark of its own (none lost).

import fcntl
import os
import struct
import time

import harness as h
from harness import check

MARK_SIZE, MARKS = 29, 256


def marks(door):
    """The names of QUARVEX.MOD's marks that are set, oldest first."""
    image = h.read_bytes(door, "QUARVEX.MOD")
    check(image is not None and len(image) == MARK_SIZE * MARKS,
          f"QUARVEX.MOD is not one whole record: {None if image is None else len(image)}")
    names = []
    for k in range(MARKS):
        rec = image[MARK_SIZE * k:MARK_SIZE * (k + 1)]
        if rec[0]:
            names.append(rec[1:1 + rec[0]].decode("cp437"))
            when = struct.unpack("<i", rec[25:29])[0]
            check(abs(when - time.time()) < 60, f"mark {k}: second {when}, not now")
    return names


def case_two_nodes_at_once_keep_the_limit():
    # (the limit, how many liners are saved)
    for limit, saved in (("1/24", 1), ("5/24", 2)):
        door = h.make_door_folder(ans=True)
        with open(os.path.join(door, "plinthar.ini"), "w") as f:
            f.write(f"[moderation]\nper_caller = {limit}\n")
        # The first visit makes the data files, so both nodes below only save.
        h.quit_visit(door, h.make_node(os.path.join(door, "node0"), "Twin Caller"))
        nodes = [h.make_node(os.path.join(door, f"node{n}"), "Twin Caller") for n in (1, 2)]
        lock = open(os.path.join(door, "QUARVEX.LCK"), "a+b")
        visits = []
        try:
            for n, node in enumerate(nodes, 1):
                v = h.Visit(door, "remote", node=node)
                v.wait_output(b"QUiT")
                v.write(h.WRITE_LINER + f"from node {n}".encode())
                v.wait_output(f"from node {n}".encode())
                visits.append(v)
            fcntl.lockf(lock, fcntl.LOCK_EX)  # the door takes a POSIX record lock to save
            for v in visits:
                v.write(h.ENTER)
            time.sleep(0.5)
            fcntl.lockf(lock, fcntl.LOCK_UN)
            codes = [v.finish(timeout=40) for v in visits]
        finally:
            lock.close()
            for v in visits:
                v.close()
        check(codes == [0, 0], f"{limit}: exit codes {codes}")
        wall = h.wall_texts(h.read_bytes(door, "QUARVEX.LIN"))
        written = [t for a, t in wall if a == "Twin Caller"]
        check(len(written) == saved, f"{limit}: liners saved {written}")
        check(marks(door) == ["Twin Caller"] * saved, f"{limit}: marks {marks(door)}")


if __name__ == "__main__":
    h.run_cases("moderation", [
        case_two_nodes_at_once_keep_the_limit,
    ])
