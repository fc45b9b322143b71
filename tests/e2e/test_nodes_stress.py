# 32 nodes of one board at once: 32 callers on 32 pseudo-terminals share one door folder and
# each writes a liner in the same moment, round after round, while a loop deletes the lock
# file as fast as it can (a sysop's routine `rm *.LCK`). After every round each visit must
# have ended with 0, the wall must hold 13 of that round's liners, each once, the tally must
# have credited every caller exactly once more, and no file may be empty or left behind.
# Stops by itself: at most STRESS_DEADLINE seconds (120), then it fails.

import os
import shutil
import threading
import time

import harness as h

NODES = int(os.environ.get("STRESS_NODES", "32"))
ROUNDS = int(os.environ.get("STRESS_ROUNDS", "4"))
DEADLINE = float(os.environ.get("STRESS_DEADLINE", "120"))


def author(n):
    return "Node%d Caller" % n


def text(r, n):
    return "round %02d from node %d" % (r, n)


class LockDeleter(threading.Thread):
    """Deletes QUARVEX.LCK (any spelling) in a loop until stopped; counts the deletions."""

    def __init__(self, door):
        super().__init__(daemon=True)
        self.door = door
        self.stop = threading.Event()
        self.deleted = 0

    def run(self):
        while not self.stop.is_set():
            try:
                os.unlink(os.path.join(self.door, "QUARVEX.LCK"))
                self.deleted += 1
            except FileNotFoundError:
                pass
            time.sleep(0.0005)


def one_round(door, nodes, r):
    visits = [h.Visit(door, "remote", node=nodes[n - 1]) for n in range(1, NODES + 1)]
    try:
        for v in visits:
            v.wait_output(b"QUiT", timeout=30)
        # Everyone in the menu: the liners now go in together.
        for n, v in enumerate(visits, 1):
            v.write(h.WRITE_LINER + text(r, n).encode() + h.ENTER)
        codes = [v.finish(timeout=60) for v in visits]
    finally:
        for v in visits:
            v.close()
    for n, (code, v) in enumerate(zip(codes, visits), 1):
        h.check(code == 0, "round %d node %d: exit %s %s" % (r, n, code, v.stderr()))


def case_32_nodes_write_at_once_while_the_lock_file_is_deleted_every_liner_held():
    base = h.scratch("stress")
    deleter = None
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        nodes = [h.make_node(os.path.join(base, "node%d" % n), author(n)) for n in range(1, NODES + 1)]
        h.check(h.quit_visit(door, nodes[0]) == 0, "the first visit did not end with 0")
        deleter = LockDeleter(door)
        deleter.start()
        start = time.monotonic()
        for r in range(1, ROUNDS + 1):
            h.check(time.monotonic() - start < DEADLINE, "past %s s after %d rounds" % (DEADLINE, r - 1))
            one_round(door, nodes, r)
            for name in h.DATA_FILES:
                h.check(os.path.getsize(os.path.join(door, name)) > 0, "round %d: %s is empty" % (r, name))
            files = h.data_files(door)
            wall = h.wall_texts(files["QUARVEX.LIN"])
            written = {(author(n), text(r, n)) for n in range(1, NODES + 1)}
            h.check(len(set(wall)) == 13 and set(wall) <= written,
                     "round %d: the wall is not 13 of this round's liners: %r" % (r, wall))
            counts = h.tally(files["QUARVEX.TOP"])
            h.check(sorted(counts) == sorted((author(n), r) for n in range(1, NODES + 1)),
                     "round %d: tally %r" % (r, counts))
            h.check([c for _, c in counts] == sorted((c for _, c in counts), reverse=True),
                     "round %d: tally not sorted" % r)
            stray = [f for f in h.stray_files(door)]
            h.check(stray == [], "round %d: stray files %r" % (r, stray))
        h.check(deleter.deleted > 0, "the lock file was never deleted")
        print("stress: %d rounds x %d nodes, %d liners all credited, lock deleted %d times, %.1f s"
              % (ROUNDS, NODES, ROUNDS * NODES, deleter.deleted, time.monotonic() - start), flush=True)
    finally:
        if deleter is not None:
            deleter.stop.set()
            deleter.join()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.run_cases("stress", [case_32_nodes_write_at_once_while_the_lock_file_is_deleted_every_liner_held])
