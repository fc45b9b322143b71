#!/usr/bin/python3
# The network wall on a JAM base, beside the board's other JAM writers: the door's liner as
# it lies in the base (read here by the JAM rules, not by the door), crashmail tossing
# echomail into the same base under its lock and the door's next append numbered after it,
# and jamnntpd on 127.0.0.1 serving the door's liner over NNTP and posting a person's
# message into the base, which the door passes over. What Debian 12's crashmail 1.7 and jamnntpd 1.3 cannot do with JAM is in
# docs/network.md; the cases here show what they can.

import os
import socket
import struct
import subprocess
import types

import harness as h
import lines_support as ls
import network_support as ns
import test_network as tn
from harness import check

TOSSED_LINER = 1  # the packet's liner: crashmail cuts its long kludges to 99 bytes


def jam_board(root, name="Board C", address="21:1/102"):
    """A board whose area is a JAM base, its crashmail knowing a hub it never calls."""
    ns.need("crashmail")
    board = ns.Board(root, name, address, "jam")
    board.links.append(types.SimpleNamespace(address="21:1/100", port=0))
    board.write_settings()
    board.write_crashmail()
    return board


def read_base(base):
    """The base as JAM lays it out: the fixed header's fields and, for each index entry,
    its header fields, its subfields (id, bytes) and its text."""
    with open(base + ".jhr", "rb") as f:
        headers = f.read()
    with open(base + ".jdx", "rb") as f:
        index = f.read()
    with open(base + ".jdt", "rb") as f:
        text = f.read()
    check(headers[:4] == b"JAM\0" and len(index) % 8 == 0, f"{base}: not a JAM base")
    created, mod, active, _, first = struct.unpack("<5I", headers[4:24])
    messages = []
    for i in range(len(index) // 8):
        to_crc, at = struct.unpack("<II", index[8 * i:8 * i + 8])
        f = struct.unpack("<4sHHIIIIIIIIIIIIIIIII", headers[at:at + 76])
        check(f[0] == b"JAM\0", f"{base}: entry {i} leads to no message header")
        sub, subs = headers[at + 76:at + 76 + f[3]], []
        while sub:
            lo, _, n = struct.unpack("<HHI", sub[:8])
            subs.append((lo, sub[8:8 + n]))
            sub = sub[8 + n:]
        messages.append({"number": f[13], "attribute": f[14], "msgid_crc": f[5],
                         "subfields": subs, "text": text[f[16]:f[16] + f[17]],
                         "to_crc": to_crc})
    return {"mod": mod, "active": active, "first": first, "created": created,
            "messages": messages}


def field(message, lo):
    return [v for k, v in message["subfields"] if k == lo]


def last_import(board):
    code, out = tn.sysop(board, "net")
    check(code == 0, f"plinthar-sysop net on {board.name}: {code} {out}")
    return out


def case_the_doors_liner_lies_in_the_base_by_jams_rules_and_crashmail_tosses_after_it():
    root = h.scratch("network-jam")
    c = jam_board(root)
    base = c.area_path()
    tn.write(c, "Cy Writer", [(None, "from the jam board")])
    b = read_base(base)
    check(len(b["messages"]) == 1 and b["active"] == 1 and b["mod"] == 1 and b["first"] == 1,
          f"the base after the first save: {b}")
    m = b["messages"][0]
    # Local and echomail, not sent: what a tosser's scan exports.
    check(m["attribute"] == 0x01000001 and m["number"] == 1, f"the liner's header: {m}")
    check(field(m, 2) == [b"Cy Writer"] and field(m, 0) == [c.address.encode()],
          f"sender and origin address subfields: {m['subfields']}")
    msgid = field(m, 4)
    check(len(msgid) == 1 and msgid[0].startswith(b"21:1/102 "), f"MSGID: {m['subfields']}")
    kludges = field(m, 2000)
    check(any(k.startswith(b"PLINTHAR-CHARS: ") and len(k) == 16 + 140 for k in kludges),
          f"the liner's kludges whole: {kludges}")
    check(b"\x01" not in m["text"] and b"from the jam board\r" in m["text"]
          and b" * Origin: Board C, a test board on 127.0.0.1 (21:1/102)\r" in m["text"],
          f"the text: {m['text']!r}")
    check(os.path.exists(base + ".jlr"), "no .jlr beside the new base")

    # crashmail tosses two ordinary messages and board A's liner into the same base.
    ns.toss_packet(c, [("Ann Other", ns.ordinary_text(2)), ("Bo Other", ns.ordinary_text(3)),
                       ("Writer 1", ns.liner_text(TOSSED_LINER))])
    b = read_base(base)
    check(len(b["messages"]) == 4 and b["active"] == 4, f"after crashmail's toss: {b['active']}")
    cut = [k for k in field(b["messages"][3], 2000) if k.startswith(b"PLINTHAR-CHARS: ")]
    check(cut and len(cut[0]) == 99, f"crashmail kept the liner's long kludge whole: {cut}")
    # The door's next visit reads the three as what they are: nothing taken, nothing doubled.
    tn.look(c)
    out = last_import(c)
    # Four read: the door's own liner (appended after its save's look), the two ordinary
    # messages, and the cut liner.
    check("4 read, 0 taken" in out and "passed over 2: not a liner" in out
          and "passed over 1: malformed" in out
          and "passed over 1: from this board's address" in out, f"the import's report: {out}")
    check(tn.texts(c)[-1] == "from the jam board" and tn.texts(c)[-2] == "",
          f"C's wall: {tn.texts(c)}")
    log = h.read_bytes(c.door, "QUARVEX.LOG").decode("cp437")
    check("passed over 1 malformed" in log, f"no warning in the log: {log[-400:]}")
    # The next liner goes in after crashmail's messages, under the lock, and the toss after
    # it after that.
    tn.write(c, "Cy Writer", [(None, "second from the jam board")])
    ns.toss_packet(c, [("Ann Other", ns.ordinary_text(4))])
    b = read_base(base)
    check(len(b["messages"]) == 6 and b["active"] == 6, f"after the second save: {b['active']}")
    mine = b["messages"][4]
    check(b"second from the jam board\r" in mine["text"] and mine["number"] == 5
          and mine["attribute"] == 0x01000001, f"the second liner: {mine}")
    check(b"ordinary message 4" in b["messages"][5]["text"], "the last toss is not last")
    tn.look(c)
    out = last_import(c)
    check("2 read, 0 taken" in out and "passed over 1: not a liner" in out,
          f"the import's report: {out}")


def case_jamnntpd_serves_the_doors_liner_and_a_message_posted_there_is_passed_over():
    ns.need("crashmail")
    tn_need = "/usr/sbin/jamnntpd"
    check(os.access(tn_need, os.X_OK), "jamnntpd is not installed (scripts/deps installs it)")
    root = h.scratch("network-jam-nntp")
    c = jam_board(root)
    base = c.area_path()
    tn.write(c, "Cy Writer", [(None, "before the post")])
    conf = c.path("nntp")
    os.makedirs(conf)
    files = {
        "groups": f"{ns.TAG} A {c.address} {base}\n",
        "allow": "127.0.0.1 A A\n",
        "users": "",
        "xlat": "chsdir /usr/share/jamnntpd/xlat\ndefaultread CP437\n"
                "read CP437 iso-8859-1 437_iso.chs\ndefaultpost iso-8859-1\n"
                "post iso-8859-1 CP437 iso_437.chs\npostalias us-ascii iso-8859-1\n",
    }
    for name, text in files.items():
        with open(os.path.join(conf, name), "w") as f:
            f.write(text)
    port = ls.free_port()
    server = ls.background([tn_need, "-p", str(port), "-noecholog",
                            "-g", os.path.join(conf, "groups"), "-a", os.path.join(conf, "allow"),
                            "-u", os.path.join(conf, "users"), "-x", os.path.join(conf, "xlat"),
                            "-l", os.path.join(conf, "log")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ls.wait_listening(port, server)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            f = s.makefile("rwb")

            def say(line):
                f.write(line.encode("latin-1") + b"\r\n")
                f.flush()

            def answer():
                return f.readline().decode("latin-1").rstrip()

            check(answer().startswith("200"), "jamnntpd did not greet")
            say(f"GROUP {ns.TAG}")
            check(answer().startswith("211"), f"jamnntpd does not serve {ns.TAG}")
            say("POST")
            check(answer().startswith("340"), "jamnntpd refused to take a post")
            for line in ("From: Hugh Mann <hugh@example.org>", f"Newsgroups: {ns.TAG}",
                         "Subject: a person writes", "", "Written by a person, not a door.",
                         "."):
                say(line)
            got = answer()
            check(got.startswith("240"), f"jamnntpd did not post: {got}")
            # The door's liner, the base's first message, read back over NNTP.
            say(f"GROUP {ns.TAG}")
            check(answer().startswith("211"), f"jamnntpd does not serve {ns.TAG} again")
            say("ARTICLE 1")
            got = answer()
            check(got.startswith("220"), f"jamnntpd did not give article 1: {got}")
            article = []
            while (line := answer()) != ".":
                article.append(line)
            say("QUIT")
    finally:
        ls.stop(server)
    b = read_base(base)
    check(len(b["messages"]) == 2, f"the base after the post: {len(b['messages'])} messages")
    mine = field(b["messages"][0], 4)[0].decode()
    text = "\n".join(article)
    check(f"X-JAM-MSGID: {mine}" in article and 'From: "Cy Writer' in text
          and "\nbefore the post\n" in text
          and "* Origin: Board C, a test board on 127.0.0.1 (21:1/102)" in text
          and any(a.startswith("X-JAM-FTSKLUDGE: PLINTHAR-CHARS: ") for a in article),
          f"the door's liner as jamnntpd serves it: {article}")
    posted = b["messages"][1]
    check(b"Written by a person, not a door." in posted["text"]
          and field(posted, 2) == [b"Hugh Mann"], f"the posted message: {posted}")
    tn.look(c)
    out = last_import(c)
    # Debian 12's jamnntpd on amd64 counts 16 bytes for each subfield's 8-byte header in the
    # header's SubfieldLen: the message is then unreadable by the JAM rules. Passed over
    # either way, and nothing of it reaches the wall.
    check("2 read, 0 taken" in out and "passed over 1: from this board's address" in out
          and ("passed over 1: not a liner" in out or "passed over 1: not a readable" in out),
          f"the import's report: {out}")
    check(tn.texts(c)[-1] == "before the post" and tn.texts(c)[-2] == "",
          f"C's wall: {tn.texts(c)}")
    # The door's next liner goes in after jamnntpd's message.
    tn.write(c, "Cy Writer", [(None, "after the post")])
    b = read_base(base)
    check(len(b["messages"]) == 3 and b"after the post\r" in b["messages"][2]["text"],
          f"the base after the next save: {len(b['messages'])} messages")


if __name__ == "__main__":
    h.run_cases("network-jam", [
        case_the_doors_liner_lies_in_the_base_by_jams_rules_and_crashmail_tosses_after_it,
        case_jamnntpd_serves_the_doors_liner_and_a_message_posted_there_is_passed_over,
    ])
