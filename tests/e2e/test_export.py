#!/usr/bin/python3
# The wall on the web: `plinthar-sysop export --json` and `--html` on data files of known
# bytes. The JSON against a known wall and against hostile bytes (names past their field,
# control bytes, markup, colour bytes above 15, a hostile board name from QUARVEX.NET); the
# HTML opened in Debian's headless Chromium, its rendered text and computed colours checked
# against the files and its painted pixels against the colours; the lock: the files are
# read under it and it is let go before the result is written out.

import fcntl
import html
import json
import os
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import time

import harness as h
import png_support
from harness import check

SYSOP = os.environ.get("PLINTHAR_SYSOP", os.path.join(os.path.dirname(h.BINARY), "plinthar-sysop"))
CHROMIUM = os.environ.get("PLINTHAR_CHROMIUM", "chromium")

# The PC's sixteen text colours as VGA showed them, as CSS and as rgb().
VGA = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
       (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
       (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def css(pc):
    return "#%02X%02X%02X" % VGA[pc]


def rgb(pc):
    return "rgb(%d, %d, %d)" % VGA[pc]


DOTS = h.FA * 70
NOBODY = ("Nobody", [])


def folder_with(wall, tally, net=None):
    folder = h.scratch("export")
    h.write_data(folder, wall, tally)
    if net is not None:
        with open(os.path.join(folder, "QUARVEX.NET"), "wb") as f:
            f.write(net)
    return folder


def export(folder, kind, timeout=10.0, **popen):
    """(exit status, stdout bytes, stderr text) of `export --json` or `--html`."""
    try:
        done = subprocess.run([SYSOP, "--dir", folder, "export", kind], capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL, **popen)
    except subprocess.TimeoutExpired:
        raise h.Failure(f"export {kind} did not end within {timeout} s")
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def exported_json(folder):
    code, out, err = export(folder, "--json")
    check(code == 0 and err == "", f"export --json: {code} {err!r}")
    return json.loads(out.decode("utf-8"))


# --- fixtures --------------------------------------------------------------------------

# Liner 11: runs of full blocks in five colours, for the painted pixels; liner 12: text,
# shades and an accent; liner 13: a bullet, a cell of byte 0 (a space) and markup.
BLOCK_COLOURS = [4, 10, 14, 9, 6]
KNOWN_LINERS = [NOBODY] * 10 + [
    ("Blocky", [("\u2588", k) for k in BLOCK_COLOURS for _ in range(10)]),
    ("Mara Voss", [("H", 12), ("i", 12), (" ", 7), ("\u2591", 1), ("\u2592", 1), ("\u00e9", 14)]),
    ("J\u00f6rg", [("\u25a0", 15), ("<", 2), ("b", 2), (">", 2)]),
]
KNOWN_TALLY = [("Mara Voss", 9), ("J\u00f6rg", 5), ("Blocky", 1)]


def known_folder():
    wall = bytearray(h.wall_image(KNOWN_LINERS))
    wall[12 * h.LINER_SIZE + 25 + 2 * 4] = 0  # cell 5 of liner 13: byte 0, drawn as a space
    return folder_with(bytes(wall), h.tally_image(KNOWN_TALLY))


def field(length_byte, text):
    """A counted field of 24 bytes: any length byte, then the text's bytes padded."""
    raw = text if isinstance(text, bytes) else text.encode("cp437")
    return bytes([length_byte]) + raw[:24].ljust(24, b"\0")


def raw_liner(author_field, cells):
    cells = list(cells) + [(0xFA, 8)] * (70 - len(cells))
    return author_field + b"".join(bytes([c, k]) for c, k in cells)


# --- JSON ------------------------------------------------------------------------------


def case_json_of_a_known_wall_and_tally():
    data = exported_json(known_folder())
    check(sorted(data) == ["tally", "wall"], f"top-level keys {sorted(data)}")
    check([row["liner"] for row in data["wall"]] == list(range(1, 14)), "liner numbers")
    first = data["wall"][0]
    # The text holds no filler: blank cells are spaces, cut at the end; the runs keep them.
    check(first == {"liner": 1, "author": "Nobody", "board": None, "written": False, "text": "",
                    "runs": [{"color": 8, "css": "#555555", "text": DOTS}]},
          f"liner 1: {first}")
    check(data["wall"][11] == {
        "liner": 12, "author": "Mara Voss", "board": None, "written": True,
        "text": "Hi \u2591\u2592\u00e9",
        "runs": [{"color": 12, "css": "#FF5555", "text": "Hi"},
                 {"color": 7, "css": "#AAAAAA", "text": " "},
                 {"color": 1, "css": "#0000AA", "text": "\u2591\u2592"},
                 {"color": 14, "css": "#FFFF55", "text": "\u00e9"},
                 {"color": 8, "css": "#555555", "text": h.FA * 64}]}, f"liner 12: {data['wall'][11]}")
    check(data["wall"][12]["text"] == "\u25a0<b>", f"liner 13: {data['wall'][12]}")
    check(data["wall"][10]["text"] == "\u2588" * 50, f"liner 11: {data['wall'][10]['text']!r}")
    check([(r["color"], r["css"]) for r in data["wall"][12]["runs"]] ==
          [(15, "#FFFFFF"), (2, "#00AA00"), (8, "#555555")], f"liner 13: {data['wall'][12]}")
    blocks = data["wall"][10]["runs"]
    check([(r["color"], r["css"], r["text"]) for r in blocks] ==
          [(k, css(k), "\u2588" * 10) for k in BLOCK_COLOURS] + [(8, "#555555", h.FA * 20)],
          f"liner 11: {blocks}")
    check(data["tally"] == [{"place": 1, "name": "Mara Voss", "liners": 9},
                            {"place": 2, "name": "J\u00f6rg", "liners": 5},
                            {"place": 3, "name": "Blocky", "liners": 1}], f"tally: {data['tally']}")


def case_json_of_a_wall_the_door_wrote():
    door = h.make_door_folder()
    node = h.make_node(os.path.join(door, "node1"), "Ann Writer")
    check(h.write_liner_visit(door, node, "Hello, web") == 0, "the visit did not end with 0")
    data = exported_json(door)
    wall_file = h.read_bytes(door, "QUARVEX.LIN")
    author, cells = h.liner(wall_file, 13)
    row = data["wall"][12]
    check(author == "Ann Writer" and row["author"] == author, f"liner 13: {row}")
    check(row["text"] == "Hello, web" and row["written"], f"liner 13: {row}")
    check("".join(r["text"] for r in row["runs"]) == "".join(c for c, _ in cells)
          and [r["color"] for r in row["runs"]][0] == cells[0][1], f"runs: {row['runs']}")
    check(data["tally"] == [{"place": 1, "name": "Ann Writer", "liners": 1}],
          f"tally: {data['tally']}")


def hostile_folder():
    """Everything a file from elsewhere may hold: a length byte past the field, control
    bytes, ESC, markup and quotes, colour bytes above 15, counts at the ends of their range,
    an entry with a count and no name; QUARVEX.NET with a board name of markup and a length
    byte past its field, and an entry that names no liner on the wall."""
    markup = b"<script>alert(1)</script>"
    hostile = raw_liner(field(200, markup),
                        [(0x00, 7), (0x1B, 7), (0x07, 200), (0x0D, 255), (ord('"'), 16),
                         (ord("\\"), 9), (ord("<"), 4), (ord("/"), 4), (0x7F, 7), (0xFF, 7),
                         (ord("&"), 3), (0x0A, 3)])
    plain = raw_liner(field(6, "Nobody"), [])
    remote = raw_liner(field(3, "Zed"), [(ord("z"), 10)])
    wall = hostile + plain * 11 + remote
    tally = (field(255, b"&" * 30) + struct.pack("<i", -1) + field(0, "") + struct.pack("<i", 5)
             + bytes(29) * 497 + field(4, "Last") + struct.pack("<i", 2 ** 31 - 1))
    board = b"</div><script>x()</script>\x1b[2J&amp;\""  # all 36 bytes of the field
    assert len(board) == 36
    stale = h.origin_entry(raw_liner(field(5, "Ghost"), []), 1, b"Elsewhere BBS")
    net = h.net_image([h.origin_entry(hostile, 0), stale] + [h.origin_entry(plain, 0)] * 10
                    + [h.origin_entry(remote, 1, board, length=250)])
    return folder_with(wall, tally, net)


def case_json_of_hostile_bytes_is_text_and_nothing_else():
    folder = hostile_folder()
    code, out, err = export(folder, "--json")
    check(code == 0 and err == "", f"export --json: {code} {err!r}")
    out.decode("utf-8")  # UTF-8 throughout
    # Markup characters are escaped even inside strings, and no control byte is left but
    # the line ends between the values.
    check(not re.search(rb"[<>&]", out), "a raw <, > or & in the JSON")
    check(not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", out), "a control byte in the JSON")
    data = json.loads(out)
    first = data["wall"][0]
    check(first["author"] == "<script>alert(1)</script", f"author past its field: {first['author']!r}")
    check(first["text"] == '    "\\</ \u00a0&', f"cells: {first['text']!r}")
    check([(r["color"], r["css"], r["text"]) for r in first["runs"][:6]] ==
          [(7, "#AAAAAA", "  "), (200, "#555555", " "), (255, "#FFFFFF", " "),
           (16, "#555555", '"'), (9, "#5555FF", "\\"), (4, "#AA0000", "</")],
          f"runs: {first['runs'][:6]}")
    check(first["board"] is None and data["wall"][1]["board"] is None,
          "a liner of this board, or one a stale entry names, got a board")
    check(data["wall"][12]["board"] == "</div><script>x()</script> [2J&amp;\"",
          f"the remote board: {data['wall'][12]['board']!r}")
    check(data["tally"] == [{"place": 1, "name": "&" * 24, "liners": -1},
                            {"place": 2, "name": "", "liners": 5},
                            {"place": 500, "name": "Last", "liners": 2 ** 31 - 1}],
          f"tally: {data['tally']}")


def case_boards_only_from_a_whole_network_file():
    remote = raw_liner(field(3, "Zed"), [(ord("z"), 10)])
    wall = raw_liner(field(6, "Nobody"), []) * 12 + remote
    whole = h.net_image([bytes(108)] * 12 + [h.origin_entry(remote, 1, b"Far Away BBS")])
    folder = folder_with(wall, h.tally_image([("Zed", 1)]), whole)
    data = exported_json(folder)
    check([row["board"] for row in data["wall"]] == [None] * 12 + ["Far Away BBS"],
          f"boards: {[row['board'] for row in data['wall']]}")
    for cut in (whole[:-1], b""):
        with open(os.path.join(folder, "QUARVEX.NET"), "wb") as f:
            f.write(cut)
        data = exported_json(folder)
        check(all(row["board"] is None for row in data["wall"]),
              f"a QUARVEX.NET of {len(cut)} bytes gave boards")


# --- refusals and the lock -------------------------------------------------------------


def case_refusals_name_the_file_and_export_nothing():
    wall, tally = h.wall_image([NOBODY] * 13), h.tally_image([])
    cases = [
        ("no data files", None, None, "QUARVEX.LIN is not in"),
        ("a short wall", wall[:-1], tally, "2144 bytes, not 2145"),
        ("no tally", wall, None, "QUARVEX.TOP is not in"),
    ]
    for what, w, t, says in cases:
        folder = folder_with(w, t)
        before = sorted(os.listdir(folder))
        for kind in ("--json", "--html"):
            code, out, err = export(folder, kind)
            check(code == 1 and out == b"" and says in err and "nothing exported" in err,
                  f"{what} {kind}: {code} {out[:80]!r} {err!r}")
        check(sorted(os.listdir(folder)) == before, f"{what}: the folder changed")
    # A pipe or an endless device at the wall's name holds no one up: it is no data file.
    for what, make in (("a pipe", os.mkfifo), ("a link to /dev/zero",
                                                lambda path: os.symlink("/dev/zero", path))):
        folder = folder_with(None, tally)
        make(os.path.join(folder, "QUARVEX.LIN"))
        code, out, err = export(folder, "--json", timeout=5)
        check(code == 1 and out == b"" and "QUARVEX.LIN is not a file" in err,
              f"{what}: {code} {err!r}")
    done = subprocess.run([SYSOP, "export", "--help"], capture_output=True, timeout=10)
    check(done.returncode == 0 and done.stdout.startswith(
        b"usage: plinthar-sysop [--dir DIR] export --json|--html|--page [--all] [--output FILE]\n"),
        f"export --help: {done.stdout[:100]!r}")
    for argv, says in ((["export"], "one of --json, --html and --page"),
                       (["export", "--json", "--html"], "one of --json, --html and --page"),
                       (["export", "--page", "--html"], "one of --json, --html and --page"),
                       (["export", "--json", "--all"], "--all is for --html and --page"),
                       (["show", "--json"], "are for export"),
                       (["top", "--all"], "are for export"),
                       (["export", "--json", "x"], "export takes no arguments")):
        done = subprocess.run([SYSOP, "--dir", folder, *argv], capture_output=True, timeout=10)
        check(done.returncode == 2 and done.stdout == b"" and says.encode() in done.stderr,
              f"{argv}: {done.returncode} {done.stderr!r}")


def case_the_files_are_read_under_the_lock():
    folder = folder_with(h.wall_image([NOBODY] * 13), h.tally_image([]))
    lock = open(os.path.join(folder, "QUARVEX.LCK"), "a+b")
    fcntl.lockf(lock, fcntl.LOCK_EX)  # the door takes a POSIX record lock to save
    proc = subprocess.Popen([SYSOP, "--dir", folder, "export", "--json"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        time.sleep(0.8)
        check(proc.poll() is None, "export did not wait for the lock")
        # What a save writes under the lock is what the export reads after it.
        h.write_data(folder, h.wall_image([NOBODY] * 12 + [("Saver", [("s", 11)])]),
                     h.tally_image([("Saver", 1)]))
        fcntl.lockf(lock, fcntl.LOCK_UN)
        out, err = proc.communicate(timeout=10)
    finally:
        lock.close()
        if proc.poll() is None:
            proc.kill()
    check(proc.returncode == 0, f"export after the lock: {proc.returncode} {err!r}")
    check(b"waiting for the lock QUARVEX.LCK" in err, f"no word of the wait: {err!r}")
    data = json.loads(out)
    check(data["wall"][12]["author"] == "Saver" and data["tally"][0]["name"] == "Saver",
          "the export read the files from before the save")


def case_the_lock_is_let_go_before_the_result_is_written_out():
    folder = known_folder()
    reader, writer = os.pipe()
    fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ: the fragment is bigger than the pipe
    proc = subprocess.Popen([SYSOP, "--dir", folder, "export", "--html", "--all"], stdout=writer,
                            stderr=subprocess.DEVNULL)
    os.close(writer)
    try:
        deadline = time.monotonic() + 5
        while not os.path.exists(os.path.join(folder, "QUARVEX.LCK")):
            check(time.monotonic() < deadline, "the export never took the lock")
            time.sleep(0.02)
        time.sleep(0.5)  # the export now waits on a full pipe
        check(proc.poll() is None, "the export did not wait on the full pipe")
        # A visit that saves now takes both of the door's locks at once.
        with open(os.path.join(folder, "QUARVEX.LCK"), "a+b") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            dirfd = os.open(folder, os.O_RDONLY)
            try:
                fcntl.flock(dirfd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            finally:
                os.close(dirfd)
        got = b""
        while chunk := os.read(reader, 65536):
            got += chunk
        check(proc.wait(5) == 0 and got.endswith(b"</div>\n"), f"export: {proc.returncode}")
    except BlockingIOError:
        raise h.Failure("the export held the lock while it wrote its result")
    finally:
        os.close(reader)
        if proc.poll() is None:
            proc.kill()


def case_output_replaces_the_page_whole_or_not_at_all():
    door = known_folder()
    web = h.scratch("web")
    page = os.path.join(web, "wall.html")

    def run(*args, limit=None):
        def lower_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        done = subprocess.run([SYSOP, "--dir", door, "export", *args], capture_output=True,
                              timeout=10, stdin=subprocess.DEVNULL,
                              preexec_fn=lower_limit if limit else None)
        return done.returncode, done.stdout, done.stderr.decode()

    def page_bytes():
        with open(page, "rb") as f:
            return f.read()

    with open(page, "wb") as f:
        f.write(b"the old page")
    os.chmod(page, 0o640)
    _, html_out, _ = export(door, "--html")
    code, out, err = run("--html", "--output", page)
    check((code, out, err) == (0, b"", ""), f"--output: {code} {out!r} {err!r}")
    check(page_bytes() == html_out, "the page is not what standard output gets")
    check(os.stat(page).st_mode & 0o777 == 0o640, f"mode {os.stat(page).st_mode:o}")
    check(os.listdir(web) == ["wall.html"], f"left beside the page: {os.listdir(web)}")
    # A link at the name is followed: the file it leads to is replaced, the link stays.
    os.symlink(page, os.path.join(web, "link.html"))
    code, out, err = run("--json", "--output=" + os.path.join(web, "link.html"))
    check(code == 0 and os.path.islink(os.path.join(web, "link.html")), f"a link: {code} {err!r}")
    check(json.loads(page_bytes())["wall"][12]["author"] == "J\u00f6rg", "the link's file")
    os.remove(os.path.join(web, "link.html"))
    before = page_bytes()
    # A failed export leaves the page as it was and nothing beside it.
    code, out, err = run("--html", "--output", page, limit=1024)
    check(code == 101 and out == b"Runtime error 101 at export wall.html.\r\n",
          f"a file-size limit: {code} {out!r} {err!r}")
    code, out, err = run("--html", "--output", os.path.join(web, "none", "x.html"))
    check(code == 2 and f"{web}/none: the folder does not exist" in err,
          f"no such folder: {code} {out!r} {err!r}")
    os.remove(os.path.join(door, "QUARVEX.TOP"))
    code, out, err = run("--html", "--output", page)
    check(code == 1 and "nothing exported" in err, f"no tally: {code} {out!r} {err!r}")
    check(page_bytes() == before and os.listdir(web) == ["wall.html"],
          f"a failed export touched the page: {os.listdir(web)}")
    for argv, says in ((["--html", "--output"], "--output needs a file"),
                       (["--html", "--output="], "--output needs a file"),
                       (["--html", "--output", web + "/"], "--output needs a file")):
        code, out, err = run(*argv)
        check(code == 2 and says in err, f"{argv}: {code} {err!r}")
    done = subprocess.run([SYSOP, "--dir", door, "show", "--output", page], capture_output=True,
                          timeout=10)
    check(done.returncode == 2 and b"--output is for export" in done.stderr, "--output on show")


def case_output_follows_a_link_only_where_its_owner_may_write_what_it_leads_to():
    # A cron job run as root writes the page into a folder that others can write (no sticky
    # bit, so the kernel's own protection of links does not apply): a link someone else put
    # there is followed only to what that someone may write anyway.
    check(os.geteuid() == 0, "this case needs root, to give a link another user's ownership")
    door = known_folder()
    nobody = 65534

    def planted(*, owner, leads_to, to_owner=0, to_mode=0o644, via=None):
        """A world-writable web folder with wall.html a link (owned by `owner`) to a file of
        its own folder; `via`: the owner of a second link between the two."""
        web, precious = h.scratch("web"), h.scratch("precious")
        os.chmod(web, 0o777)
        victim = os.path.join(precious, leads_to)
        with open(victim, "wb") as f:
            f.write(b"what the link leads to")
        os.chown(victim, to_owner, to_owner)
        os.chmod(victim, to_mode)
        first = victim
        if via is not None:
            first = os.path.join(web, "inner")
            os.symlink(victim, first)
            os.lchown(first, via, via)
        page = os.path.join(web, "wall.html")
        os.symlink(first, page)
        os.lchown(page, owner, owner)
        return web, page, victim

    cases = [
        # (what, the link's owner, the file's owner, its mode, the second link's owner, followed)
        ("another user's link to root's file", nobody, 0, 0o644, None, False),
        ("another user's link to that user's own file", nobody, nobody, 0o644, None, True),
        ("another user's link to a file anyone may write", nobody, 0, 0o666, None, True),
        ("root's link to another user's link to root's file", 0, 0, 0o644, nobody, False),
        ("root's link to root's file", 0, 0, 0o600, None, True),
    ]
    for what, owner, to_owner, mode, via, followed in cases:
        web, page, victim = planted(owner=owner, leads_to="passwd", to_owner=to_owner,
                                    to_mode=mode, via=via)
        before = sorted(os.listdir(web))
        done = subprocess.run([SYSOP, "--dir", door, "export", "--json", "--output", page],
                              capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
        err = done.stderr.decode()
        with open(victim, "rb") as f:
            now = f.read()
        check(os.path.islink(page) and sorted(os.listdir(web)) == before,
              f"{what}: the web folder holds {sorted(os.listdir(web))}")
        check(os.listdir(os.path.dirname(victim)) == ["passwd"],
              f"{what}: left beside the file: {os.listdir(os.path.dirname(victim))}")
        if followed:
            check(done.returncode == 0 and err == "" and json.loads(now)["wall"],
                  f"{what}: {done.returncode} {err!r} {now[:40]!r}")
            st = os.stat(victim)
            check((st.st_uid, st.st_mode & 0o777) == (to_owner, mode),
                  f"{what}: owner {st.st_uid}, mode {st.st_mode & 0o777:o}")
        else:
            link = os.path.join(web, "inner") if via is not None else page
            check(done.returncode == 1 and err == f"plinthar-sysop: --output {page}: the link "
                  f"{link} belongs to user {nobody}, who may not write what it leads to; "
                  "nothing exported\n", f"{what}: {done.returncode} {err!r}")
            check(now == b"what the link leads to", f"{what}: the file was replaced")
    # A folder part that is another user's link to root's folder: no page is made there.
    web, precious = h.scratch("web"), h.scratch("precious")
    os.chmod(web, 0o777)
    os.symlink(precious, os.path.join(web, "pages"))
    os.lchown(os.path.join(web, "pages"), nobody, nobody)
    page = os.path.join(web, "pages", "wall.html")
    done = subprocess.run([SYSOP, "--dir", door, "export", "--html", "--output", page],
                          capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
    check(done.returncode == 1 and b"the link " + os.path.join(web, "pages").encode()
          + b" belongs to user 65534" in done.stderr and os.listdir(precious) == [],
          f"a folder link: {done.returncode} {done.stderr!r} {os.listdir(precious)}")


# --- HTML in a real browser ------------------------------------------------------------

# The test's own page around the fragment: a script that reports what Chromium rendered,
# each cell's character and computed colour, the authors, boards and the panel, where each
# run of cells was painted, and every element the fragment holds.
PROBE = r"""
<pre id="probe-result"></pre>
<script>
const colour = e => getComputedStyle(e).color;
const wall = document.querySelector('.plinthar-wall');
const out = {scripts: document.scripts.length,
             tags: [...wall.querySelectorAll('*')].map(e => e.tagName.toLowerCase()),
             background: getComputedStyle(wall).backgroundColor,
             font: getComputedStyle(wall).fontFamily, liners: [], top: [],
             title: document.title, charset: document.characterSet, mode: document.compatMode,
             page: getComputedStyle(document.body).backgroundColor,
             headings: [...wall.querySelectorAll('.plinthar-heading')].map(
                 e => [e.textContent, colour(e.firstElementChild)])};
for (const row of wall.querySelectorAll('.plinthar-liner')) {
  const cells = [], runs = [];
  const holder = row.querySelector('.plinthar-cells');
  for (const span of holder.children) {
    for (const ch of span.textContent) cells.push([ch, colour(span)]);
    const r = span.getBoundingClientRect();
    runs.push({colour: colour(span), x: r.x, y: r.y, w: r.width, h: r.height});
  }
  const who = row.querySelector('.plinthar-author');
  const board = row.querySelector('.plinthar-board');
  out.liners.push({liner: row.dataset.liner, text: row.innerText, cells, runs,
                   width: holder.getBoundingClientRect().width,
                   author: [who.textContent, colour(who)],
                   board: board ? [board.textContent, colour(board.firstElementChild),
                                   colour(board.lastElementChild)] : null});
}
for (const row of wall.querySelectorAll('.plinthar-top'))
  out.top.push([row.dataset.place, row.innerText, colour(row.querySelector('.plinthar-place')),
                colour(row.querySelector('.plinthar-name'))]);
document.getElementById('probe-result').textContent = JSON.stringify(out);
</script>
"""


def chromium(folder, page, *args):
    check(shutil.which(CHROMIUM), f"{CHROMIUM} is not installed (Debian's chromium package)")
    profile = tempfile.mkdtemp(prefix="chromium-", dir=folder)
    argv = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
            "--no-first-run", f"--user-data-dir={profile}", "--window-size=1000,700",
            "--force-device-scale-factor=1", *args, "file://" + page]
    try:
        done = subprocess.run(argv, capture_output=True, timeout=90, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise h.Failure(f"chromium did not end within 90 s: {argv}")
    check(done.returncode == 0, f"chromium: {done.returncode}\n{done.stderr[-2000:].decode()}")
    return done.stdout


def render(folder, kind="--html", *args):
    """What `export kind` of `folder` draws in Chromium: what the probe saw, the export, and
    the screenshot. A fragment goes into a page of the test's own; a whole page (--page) is
    opened as it is, with the probe put in before its end."""
    done = subprocess.run([SYSOP, "--dir", folder, "export", kind, *args], capture_output=True,
                          timeout=10, stdin=subprocess.DEVNULL)
    exported = done.stdout
    check(done.returncode == 0 and done.stderr == b"", f"export {kind}: {done.returncode} "
          f"{done.stderr!r}")
    check(max(exported) < 0x80, f"the {kind} export is not plain ASCII")
    page = os.path.join(folder, "page.html")
    with open(page, "wb") as f:
        if kind == "--page":
            check(exported.endswith(b"</body>\n</html>\n"), f"not a whole page: {exported[-80:]!r}")
            f.write(exported.replace(b"</body>", PROBE.encode() + b"</body>"))
        else:
            f.write(b"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>"
                    b"<body style=\"margin:0;background:#204060\">\n" + exported + PROBE.encode()
                    + b"</body></html>\n")
    dom = chromium(folder, page, "--dump-dom").decode("utf-8")
    found = re.search(r'<pre id="probe-result">(.*?)</pre>', dom, re.S)
    check(found and found.group(1), f"the probe reported nothing:\n{dom[-2000:]}")
    shot = os.path.join(folder, "shot.png")
    chromium(folder, page, f"--screenshot={shot}")
    with open(shot, "rb") as f:
        picture = png_support.read_png(f.read())
    return json.loads(html.unescape(found.group(1))), exported, picture


def drawn_char(byte):
    return " " if byte in (0, 27) else bytes([byte]).decode("cp437")


def drawn_colour(byte):
    return rgb((8 if byte > 7 else 0) + byte % 8)


def check_liners_drawn(seen, wall_file, numbers):
    """The liners `numbers` and no other were drawn, each cell in its character and colour,
    with its author."""
    check([int(row["liner"]) for row in seen["liners"]] == numbers,
          f"liners drawn: {[row['liner'] for row in seen['liners']]}, not {numbers}")
    for row in seen["liners"]:
        k = int(row["liner"])
        author, _ = h.liner(wall_file, k)
        rec = wall_file[h.LINER_SIZE * (k - 1):h.LINER_SIZE * k]
        cells = [(drawn_char(rec[25 + 2 * j]), drawn_colour(rec[26 + 2 * j])) for j in range(70)]
        check([tuple(c) for c in row["cells"]] == cells,
              f"liner {k}: rendered {row['cells'][:8]}..., the file {cells[:8]}...")
        check(row["author"] == [author, rgb(13)], f"liner {k}: author {row['author']}")
        check(row["text"] == "".join(c for c, _ in cells) + "  " + author,
              f"liner {k}: text {row['text']!r}")
        check(row["board"] is None, f"liner {k}: a board {row['board']}")


def check_panel_drawn(seen, tally_file, places):
    """The top six under their heading: each place, name and count, as on the door's panel."""
    check(seen["headings"] == [["The top six", rgb(14)], ["The wall", rgb(14)]],
          f"headings: {seen['headings']}")
    check(seen["top"] == [[str(p), f"{p}. " + h.tally_entry(tally_file, p)[0].ljust(26)
                           + "%3d" % h.tally_entry(tally_file, p)[1], rgb(8), rgb(15)]
                          for p in places], f"panel: {seen['top']}")


def case_chromium_draws_the_wall_of_the_files_in_its_colours():
    folder = known_folder()
    seen, _, picture = render(folder)
    wall_file = h.read_bytes(folder, "QUARVEX.LIN")
    # The ten liners of "Nobody" that no caller wrote are left out.
    check_liners_drawn(seen, wall_file, [11, 12, 13])
    # A monospace font: every liner is as wide as every other, whatever its characters.
    widths = [row["width"] for row in seen["liners"]]
    check(max(widths) - min(widths) < 0.5, f"liners of different widths: {widths}")
    check("monospace" in seen["font"] and seen["background"] == rgb(0),
          f"font {seen['font']!r}, background {seen['background']}")
    check_panel_drawn(seen, h.read_bytes(folder, "QUARVEX.TOP"), [1, 2, 3])
    check(seen["scripts"] == 1 and set(seen["tags"]) == {"div", "span"},
          f"the fragment holds {seen['scripts'] - 1} scripts and {set(seen['tags'])}")
    # The pixels: the middle of each run of full blocks is painted in its colour, and the
    # fragment's own background is black beside the wall.
    blocks = seen["liners"][0]["runs"]
    for k, run in zip(BLOCK_COLOURS, blocks):
        check(run["colour"] == rgb(k), f"run {run}")
        for i in range(10):  # the middle of each block, away from the seams between them
            at = (int(run["x"] + run["w"] * (i + 0.5) / 10), int(run["y"] + run["h"] / 2))
            check(picture.pixel(*at) == VGA[k], f"pixel {at}: {picture.pixel(*at)}, not {VGA[k]}")
    left = (int(blocks[0]["x"]) - 4, int(blocks[0]["y"] + blocks[0]["h"] / 2))
    check(picture.pixel(*left) == VGA[0], f"pixel {left} beside the wall: {picture.pixel(*left)}")
    # --all draws the unwritten liners too.
    seen, _, _ = render(folder, "--html", "--all")
    check_liners_drawn(seen, wall_file, list(range(1, 14)))


def case_chromium_shows_a_whole_page_as_a_board_publishes_it():
    folder = known_folder()
    seen, page, picture = render(folder, "--page")
    check(page.startswith(b"<!DOCTYPE html>\n"), f"the page begins {page[:40]!r}")
    check((seen["title"], seen["charset"], seen["mode"]) ==
          ("The one-liner wall", "UTF-8", "CSS1Compat"),
          f"title {seen['title']!r}, character set {seen['charset']}, mode {seen['mode']}")
    check(seen["page"] == rgb(0), f"the page's background: {seen['page']}")
    check_panel_drawn(seen, h.read_bytes(folder, "QUARVEX.TOP"), [1, 2, 3])
    check_liners_drawn(seen, h.read_bytes(folder, "QUARVEX.LIN"), [11, 12, 13])
    run = seen["liners"][0]["runs"][0]
    at = (int(run["x"] + run["w"] / 20), int(run["y"] + run["h"] / 2))
    check(picture.pixel(*at) == VGA[BLOCK_COLOURS[0]], f"pixel {at}: {picture.pixel(*at)}")
    check(picture.pixel(2, 2) == VGA[0], f"the page's corner: {picture.pixel(2, 2)}")
    # A new board's wall: both headings and a word that nothing is written yet.
    empty = folder_with(h.wall_image([NOBODY] * 13), h.tally_image([]))
    seen, page, _ = render(empty, "--page")
    check(seen["liners"] == [] and seen["top"] == [] and
          page.count(b"no liner written yet") == 2, f"an empty wall: {seen['liners']} {seen['top']}")


def case_chromium_shows_hostile_bytes_as_text():
    folder = hostile_folder()
    seen, fragment, _ = render(folder, "--html", "--all")
    check(seen["scripts"] == 1 and set(seen["tags"]) == {"div", "span"},
          f"markup from the files became elements: {seen['scripts']} scripts, {set(seen['tags'])}")
    check(b"<script" not in fragment.lower(), "a script tag in the fragment")
    first = seen["liners"][0]
    check(first["author"] == ["<script>alert(1)</script", rgb(13)], f"author {first['author']}")
    check([c for c, _ in first["cells"][:12]] ==
          list('    "\\</ \u00a0& '), f"cells {first['cells'][:12]}")
    check([c for _, c in first["cells"][2:6]] == [rgb(8), rgb(15), rgb(8), rgb(9)],
          f"colours above 15: {first['cells'][2:6]}")
    last = seen["liners"][12]
    # " @ " in dark grey and the board's name in light cyan, as the door's authors view.
    check(last["board"] == [" @ </div><script>x()</script> [2J&amp;\"", rgb(8), rgb(11)],
          f"the remote board: {last['board']}")
    check(last["text"].endswith("  Zed @ </div><script>x()</script> [2J&amp;\""),
          f"liner 13: {last['text']!r}")
    check(seen["liners"][1]["board"] is None, "a stale origin gave liner 2 a board")
    # Place 1 has a count of -1 and is not drawn, as in the door's panel; place 2 has no name.
    check(seen["top"] == [["2", "2. " + " " * 26 + "  5", rgb(8), rgb(15)]], f"panel: {seen['top']}")


if __name__ == "__main__":
    h.run_cases("export", [
        case_json_of_a_known_wall_and_tally,
        case_json_of_a_wall_the_door_wrote,
        case_json_of_hostile_bytes_is_text_and_nothing_else,
        case_boards_only_from_a_whole_network_file,
        case_refusals_name_the_file_and_export_nothing,
        case_the_files_are_read_under_the_lock,
        case_the_lock_is_let_go_before_the_result_is_written_out,
        case_output_replaces_the_page_whole_or_not_at_all,
        case_output_follows_a_link_only_where_its_owner_may_write_what_it_leads_to,
        case_chromium_draws_the_wall_of_the_files_in_its_colours,
        case_chromium_shows_hostile_bytes_as_text,
        case_chromium_shows_a_whole_page_as_a_board_publishes_it,
    ])
