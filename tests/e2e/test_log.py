# The visit log of the built door: sixteen nodes of one board ending at once (quitting,
# writing a liner, hanging up) leave sixteen whole lines in QUARVEX.LOG, one per visit,
# each with its node, caller, line, ending and liner, and no password from DOOR.SYS.
# Every wait is bounded; every door is stopped by its own process.

import os
import re
import shutil

import harness as h

NODES = 16
LINE = re.compile(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node=(\d+) user="([^"]*)" line=COM1:stdio '
                  r'end=([a-z-]+) exit=(\d+) liner=([a-z]+)$')


def node_folder(base, n):
    """DOOR.SYS for node n: its number on line 4, a password on line 14."""
    path = h.make_node(os.path.join(base, "node%d" % n), "Caller %02d" % n)
    with open(os.path.join(path, "DOOR.SYS"), "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[3] = str(n).encode()
    lines[13] = b"PASSWORD-%d" % n
    with open(os.path.join(path, "DOOR.SYS"), "wb") as f:
        f.write(b"\r\n".join(lines))
    return path


def what_node_does(n):
    return ("write", "quit", "hang up")[n % 3]


def case_sixteen_nodes_end_at_once_one_whole_line_each():
    base = h.scratch("log")
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        nodes = [node_folder(base, n) for n in range(1, NODES + 1)]
        visits = [h.Visit(door, "remote", node=nodes[n - 1]) for n in range(1, NODES + 1)]
        try:
            for v in visits:
                v.wait_output(b"QUiT")
            # Everyone in the menu: the sixteen visits now end together.
            for n, v in enumerate(visits, 1):
                action = what_node_does(n)
                if action == "write":
                    v.write(h.WRITE_LINER + ("from node %d" % n).encode() + h.ENTER)
                elif action == "quit":
                    v.write(h.ENTER)
            codes = [v.hang_up() if what_node_does(n) == "hang up" else v.finish(timeout=15)
                     for n, v in enumerate(visits, 1)]
        finally:
            for v in visits:
                v.close()
        h.check(codes == [0] * NODES, "exit codes %r" % codes)

        with open(os.path.join(door, "QUARVEX.LOG"), "rb") as f:
            text = f.read()
        h.check(b"PASSWORD" not in text, "a password from DOOR.SYS reached the log")
        h.check(text.endswith(b"\n"), "the log ends inside a line")
        lines = text.decode("ascii").splitlines()
        h.check(len(lines) == NODES, "%d lines for %d visits:\n%s" % (len(lines), NODES, text))
        seen = {}
        for line in lines:
            m = LINE.match(line)
            h.check(m, "not one whole visit line: %r" % line)
            node, user, end, code, liner = m.groups()
            seen[int(node)] = (user, end, code, liner)
        want = {}
        for n in range(1, NODES + 1):
            end, liner = {"write": ("normal", "saved"), "quit": ("normal", "none"),
                          "hang up": ("carrier-lost", "none")}[what_node_does(n)]
            want[n] = ("Caller %02d" % n, end, "0", liner)
        h.check(seen == want, "the lines say %r, the visits were %r" % (seen, want))
        h.check(h.stray_files(door) == [], "stray files %r" % h.stray_files(door))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.run_cases("log", [case_sixteen_nodes_end_at_once_one_whole_line_each])
