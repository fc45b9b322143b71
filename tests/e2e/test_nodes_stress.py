# Eight nodes of one board at once: eight callers on eight pseudo-terminals share one door
# folder and each writes a liner in the same moment, for 20 rounds. After every round the
# wall must hold that round's eight liners as liners 6-13 below the five newest of the
# round before, and the tally must have credited each caller exactly once more.
# Stops by itself: at most STRESS_DEADLINE seconds (90), then it fails.

import os
import shutil
import time

import harness as h

NODES = 8
ROUNDS = int(os.environ.get("STRESS_ROUNDS", "20"))
DEADLINE = float(os.environ.get("STRESS_DEADLINE", "90"))


def author(n):
    return "Node%d Caller" % n


def one_round(door, nodes, r):
    visits = [h.Visit(door, "remote", node=nodes[n - 1]) for n in range(1, NODES + 1)]
    try:
        for v in visits:
            v.wait_output(b"QUiT")
        # Everyone in the menu: the eight liners now go in together.
        for n, v in enumerate(visits, 1):
            v.write(h.WRITE_LINER + ("round %02d from node %d" % (r, n)).encode() + h.ENTER)
        codes = [v.finish(timeout=15) for v in visits]
    finally:
        for v in visits:
            v.close()
    for n, (code, v) in enumerate(zip(codes, visits), 1):
        h.check(code == 0, "round %d node %d: exit %s %s" % (r, n, code, v.stderr()))


def case_eight_nodes_write_at_once_every_rounds_liners_held():
    base = h.scratch("stress")
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        nodes = [h.make_node(os.path.join(base, "node%d" % n), author(n)) for n in range(1, NODES + 1)]
        h.check(h.quit_visit(door, nodes[0]) == 0, "the first visit did not end with 0")
        before = h.wall_texts(h.data_files(door)["QUARVEX.LIN"])
        start = time.monotonic()
        for r in range(1, ROUNDS + 1):
            h.check(time.monotonic() - start < DEADLINE, "past %s s after %d rounds" % (DEADLINE, r - 1))
            one_round(door, nodes, r)
            files = h.data_files(door)
            wall = h.wall_texts(files["QUARVEX.LIN"])
            expected = {(author(n), "round %02d from node %d" % (r, n)) for n in range(1, NODES + 1)}
            h.check(set(wall[5:]) == expected and len(set(wall[5:])) == NODES,
                     "round %d: liners 6-13 are %r" % (r, wall[5:]))
            h.check(wall[:5] == before[8:], "round %d: liners 1-5 are not the five newest before it" % r)
            counts = h.tally(files["QUARVEX.TOP"])
            h.check(sorted(counts) == sorted((author(n), r) for n in range(1, NODES + 1)),
                     "round %d: tally %r" % (r, counts))
            h.check([c for _, c in counts] == sorted((c for _, c in counts), reverse=True),
                     "round %d: tally not sorted" % r)
            h.check(h.stray_files(door) == [], "round %d: stray files %r" % (r, h.stray_files(door)))
            before = wall
        print("stress: %d rounds x %d nodes, %d liners all held, %.1f s"
              % (ROUNDS, NODES, ROUNDS * NODES, time.monotonic() - start), flush=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.run_cases("stress", [case_eight_nodes_write_at_once_every_rounds_liners_held])
