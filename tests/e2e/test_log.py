# The visit log of the built door: sixteen nodes of one board ending at once (quitting,
# writing a liner, hanging up) leave sixteen whole lines in QUARVEX.LOG, one per visit,
# each with its node, caller, line, ending and liner, and no password from DOOR.SYS.
# Where the local-only messages go on a stdio line: standard error for a door started from
# a shell or given a standard error of its own, the log when standard error is the very
# terminal a board made for the door. Every wait is bounded; every door is stopped by its
# own process.

import os
import re
import resource
import shutil
import signal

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


REPORT = b"Runtime error 100 at load QUARVEX.TOP."
# A shell between the terminal and the door, as when the sysop types the command: the shell
# leads the terminal's session and the door is its child.
BY_HAND = ("/bin/sh", "-c", '"$0"; exit $?')


def log_lines(door):
    path = os.path.join(door, "QUARVEX.LOG")
    with open(path, "rb") as f:
        return [re.sub(rb"^\S+ \S+ ", b"", line) for line in f.read().splitlines()]


def case_a_stdio_runtime_error_is_reported_where_the_caller_cannot_see_it():
    """A short QUARVEX.TOP ends the visit with run-time error 100 after the line is open."""
    visit_line = (b'node=1 user="Caller" line=COM1:stdio end=runtime-error exit=100 '
                  b'place="load QUARVEX.TOP" liner=none')
    cases = [
        # (name, stderr of the door, wrapper, report on the terminal, report in the log)
        ("a board's terminal for everything", "pty", (), False, True),
        ("started by hand in a shell", "pty", BY_HAND, True, False),
        ("a standard error of its own", "file", (), False, False),
    ]
    for name, stderr, wrapper, on_terminal, in_log in cases:
        base = h.scratch("log")
        try:
            door = h.make_door_folder(os.path.join(base, "door"))
            node = h.make_node(os.path.join(base, "node"), "Caller")
            with open(os.path.join(door, "QUARVEX.TOP"), "wb") as f:
                f.write(b"short")
            v = h.Visit(door, "remote", node=node, stderr=stderr, wrapper=wrapper)
            try:
                code = v.finish(timeout=10)
            finally:
                v.close()
            h.check(code == 100, "%s: exit %r" % (name, code))
            h.check((REPORT in v.wire) == on_terminal,
                    "%s: the report %s the terminal:\n%r" % (
                        name, "missing from" if on_terminal else "reached", v.wire))
            if stderr == "file":
                h.check(REPORT in v.stderr(), "%s: standard error %r" % (name, v.stderr()))
            want = [visit_line] + ([b'node=1 message="' + REPORT + b'"'] if in_log else [])
            got = log_lines(door)
            h.check(got == want, "%s: the log holds %r, not %r" % (name, got, want))
        finally:
            shutil.rmtree(base, ignore_errors=True)


def case_a_line_that_cannot_be_opened_names_its_reason_in_the_log():
    base = h.scratch("log")
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        node = h.make_node(os.path.join(base, "node"), "Caller")
        # Port 1 of this machine: nothing listens there, the connect is refused.
        v = h.Visit(door, "remote", node=node, env={"FOSSIL_COM1": "tcp:127.0.0.1:1"})
        try:
            code = v.finish(timeout=10)
        finally:
            v.close()
        h.check(code == 0, "exit %r" % code)
        h.check(b"COM1: cannot open tcp:127.0.0.1:1" in v.stderr(),
                "standard error %r" % v.stderr())
        lines = log_lines(door)
        h.check(len(lines) == 2, "the log holds %r" % lines)
        h.check(lines[0].startswith(b'node=1 message="COM1: cannot open tcp:127.0.0.1:1 ') and
                b"refused" in lines[0].lower(), "the reason's line %r" % lines[0])
        h.check(lines[1] == b'node=1 user="Caller" line=COM1:tcp end=line-not-opened exit=0 '
                b'liner=none', "the visit's line %r" % lines[1])
    finally:
        shutil.rmtree(base, ignore_errors=True)


def case_a_break_and_a_terminate_signal_have_their_lines():
    """Ctrl-C typed on the local console, and SIGTERM from the board: exit 255, nothing saved."""
    for name, mode, stop in (("ctrl-c", "local", lambda v: v.write(b"\x03")),
                             ("sigterm", "remote", lambda v: os.kill(v.pid, signal.SIGTERM))):
        base = h.scratch("log")
        try:
            door = h.make_door_folder(os.path.join(base, "door"))
            node = h.make_node(os.path.join(base, "node"), "Caller",
                               port="COM0:" if mode == "local" else "COM1:")
            v = h.Visit(door, mode, node=node)
            try:
                v.wait_output(b"QUiT")
                stop(v)
                code = v.finish(timeout=10)
            finally:
                v.close()
            h.check(code == 255, "%s: exit %r" % (name, code))
            line = "local" if mode == "local" else "COM1:stdio"
            want = [('node=1 user="Caller" line=%s end=break exit=255 liner=none' % line).encode()]
            h.check(log_lines(door) == want, "%s: the log holds %r" % (name, log_lines(door)))
        finally:
            shutil.rmtree(base, ignore_errors=True)


def case_a_line_past_the_file_size_limit_leaves_the_log_as_it_was():
    """A board that limits the size of files (ulimit -f) to just past the log's: the line
    does not fit, the part that went in is taken off again, and the visit writes its liner
    and ends as if there were no log."""
    limit = 64 * 1024
    base = h.scratch("log")
    try:
        door = h.make_door_folder(os.path.join(base, "door"))
        node = h.make_node(os.path.join(base, "node"), "Caller")
        old = b"x" * (limit - 21) + b"\n"  # 20 bytes left: a visit's line needs more
        with open(os.path.join(door, "QUARVEX.LOG"), "wb") as f:
            f.write(old)
        v = h.Visit(door, "remote", node=node,
                    preexec=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        try:
            v.wait_output(b"QUiT")
            v.write(h.WRITE_LINER + b"over the limit" + h.ENTER)
            code = v.finish(timeout=10)
        finally:
            v.close()
        h.check(code == 0, "exit %r: %r" % (code, v.stderr()))
        texts = h.wall_texts(h.data_files(door)["QUARVEX.LIN"])
        h.check(texts[-1] == ("Caller", "over the limit"), "liner 13 is %r" % (texts[-1],))
        with open(os.path.join(door, "QUARVEX.LOG"), "rb") as f:
            h.check(f.read() == old, "the log changed")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    h.run_cases("log", [case_sixteen_nodes_end_at_once_one_whole_line_each,
                        case_a_stdio_runtime_error_is_reported_where_the_caller_cannot_see_it,
                        case_a_line_that_cannot_be_opened_names_its_reason_in_the_log,
                        case_a_break_and_a_terminate_signal_have_their_lines,
                        case_a_line_past_the_file_size_limit_leaves_the_log_as_it_was])
