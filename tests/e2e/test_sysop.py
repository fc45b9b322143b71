#!/usr/bin/python3
# The sysop's tool, built, on data files of known bytes: what each command prints, the bytes
# each change leaves, the refusals (bad arguments exit 2 and touch nothing), the wait for the
# door's lock, and the install that makes a door folder. Also the door's --version / --help.

import filecmp
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import harness as h
from harness import ENTER, FA, LEFT, check

SYSOP = os.environ.get("PLINTHAR_SYSOP", os.path.join(os.path.dirname(h.BINARY), "plinthar-sysop"))
BUILD_DIR = os.environ.get("PLINTHAR_BUILD_DIR", os.path.dirname(h.BINARY))
CMAKE = os.environ.get("PLINTHAR_CMAKE", "cmake")
NOBODY_LINER = bytes([6]) + b"Nobody" + bytes(18) + b"\xfa\x08" * 70


# The texts of these cases are typed on a UTF-8 terminal unless a case says otherwise.
UTF8_LOCALE = {"LC_ALL": "C.UTF-8"}


def sysop(folder, *args, timeout=10.0, locale=UTF8_LOCALE):
    """(exit status, stdout, stderr) of the tool on folder (None: no --dir), its terminal's
    character set the one `locale` (LC_ALL, LC_CTYPE, LANG) gives."""
    argv = [SYSOP] + (["--dir", folder] if folder is not None else []) + list(args)
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
    env.update(locale)
    try:
        done = subprocess.run(argv, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL,
                              env=env)
    except subprocess.TimeoutExpired:
        raise h.Failure(f"{args} did not end within {timeout} s")
    return done.returncode, done.stdout, done.stderr


def folder_with(wall=None, tally=None):
    folder = tempfile.mkdtemp(prefix="plinthar-sysop-")
    h._scratch.append(folder)
    h.write_data(folder, wall, tally)
    return folder


def snapshot(folder):
    return {name: h.read_bytes(folder, name) for name in sorted(os.listdir(folder))}


def raw_liner(author_field, cells):
    """A 165-byte liner from a 25-byte author field (length byte and 24 bytes) and cells."""
    assert len(author_field) == 25
    cells = list(cells) + [(0xFA, 8)] * (70 - len(cells))
    return author_field + b"".join(bytes([c, k]) for c, k in cells)


def raw_entry(name_field, count):
    assert len(name_field) == 25
    return name_field + struct.pack("<i", count)


def entries(image):
    """The used entries of a tally image as (place, name, count)."""
    out = []
    for k in range(1, 501):
        name, count = h.tally_entry(image, k)
        if name:
            out.append((k, name, count))
    return out


# Thirteen liners that tell each other apart by every byte: author, the bytes behind the
# name's length, and the cells.
def distinct_wall():
    liners = []
    for k in range(1, 14):
        author = f"Writer{k:02d}".encode()
        field = bytes([len(author)]) + author + bytes([0x40 + k]) * (24 - len(author))
        liners.append(raw_liner(field, [(0x41 + k, k % 16), (0xB0 + k, 15)]))
    return liners


SORTED_TALLY = h.tally_image([("Mara Voss", 9), ("J\u00f6rg", 5), ("Al", 3), ("al", 2)])


# --- the door's one-line answers -------------------------------------------------------


def case_door_version_and_help_answer_one_line_and_the_door_ignores_other_arguments():
    folder = h.make_folder()
    for arg, start in (("--version", b"Plinthar 2.00"), ("--help", b"usage: RA=")):
        done = subprocess.run([os.path.join(folder, "plinthar"), arg], capture_output=True,
                              timeout=10, stdin=subprocess.DEVNULL, env={"PATH": "/usr/bin"})
        check(done.returncode == 0, f"{arg}: exit status {done.returncode}")
        check(done.stdout.startswith(start) and done.stdout.count(b"\n") == 1
              and done.stdout.endswith(b"\n"), f"{arg}: {done.stdout!r}")
        check(done.stderr == b"", f"{arg}: stderr {done.stderr!r}")
    check(sorted(os.listdir(folder)) == ["DOOR.SYS", "plinthar"], "an answer touched the folder")
    # Whatever else a BBS passes, the door does its work: here it finds no RA and says so.
    env = {"PATH": "/usr/bin"}
    for args in (["/node1", "-X"], ["--Version"], ["7", "--help"]):
        done = subprocess.run([os.path.join(folder, "plinthar")] + args, capture_output=True,
                              timeout=10, stdin=subprocess.DEVNULL, env=env)
        check(done.returncode == 255 and b"YOU MUST SET THE 'RA'" in done.stdout,
              f"{args}: {done.returncode} {done.stdout!r}")


# --- help and refusals -------------------------------------------------------------------


def case_help_on_the_tool_and_on_each_command():
    code, out, err = sysop(None, "--help")
    check(code == 0 and err == b"", f"--help: {code} {err!r}")
    check(sysop(None, "--version")[:2] == (0, b"plinthar-sysop (Plinthar 2.00)\n"), "--version")
    for command in ("show", "top", "delete", "rename", "forget", "check"):
        check(f"\n  {command}".encode() in out, f"--help does not list {command}")
    for command, synopsis in (("show", "show [--ansi]"), ("top", "top"), ("delete", "delete N"),
                              ("rename", "rename OLD NEW"), ("forget", "forget NAME"),
                              ("check", "check")):
        for argv in ([command, "--help"], ["--help", command], [command, "9", "x", "--help"]):
            code, out, err = sysop("/nonexistent", *argv)
            check(code == 0 and err == b"", f"{argv}: {code} {err!r}")
            first = out.split(b"\n")[0].decode()
            check(first == f"usage: plinthar-sysop [--dir DIR] {synopsis}", f"{argv}: {first!r}")
            check(len(out.split(b"\n")) > 3, f"{argv}: no description")


def rendered_page(path):
    """A manual page as groff sets it for a plain terminal, each paragraph on one line (a
    line length no paragraph reaches), bold and underline taken off. The page must set
    without a warning."""
    groff = shutil.which("groff")
    check(groff is not None, "groff is not installed (Debian package groff-base)")
    done = subprocess.run([groff, "-man", "-Tascii", "-ww", "-P-c", "-rLL=2000n", path],
                          capture_output=True, timeout=30)
    check(done.returncode == 0 and done.stderr == b"", f"groff on {path}: {done.stderr!r}")
    return re.sub(r".\x08", "", done.stdout.decode("ascii"))


def page_sections(text):
    """{section: [(head, body)]} of a page set by rendered_page: head is a line at indent 7
    (a tag, a tag with the start of its text, or running text), body what follows it at
    indent 14."""
    sections = {}
    entries = None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]*$", line):
            entries = sections.setdefault(line, [])
        elif entries is not None and line.strip():
            if len(line) - len(line.lstrip(" ")) == 7 or not entries:
                entries.append((line[7:], ""))
            else:
                head, body = entries[-1]
                entries[-1] = (head, words(body + " " + line))
    return sections


def tagged(entry, tag):
    """The text of a tagged paragraph when its tag is `tag`, else None. A tag shorter than
    the indent has its text on its own line, from column 15."""
    head, body = entry
    if head.rstrip() == tag:
        return body
    if len(tag) < 7 and head.startswith(tag) and head[len(tag):7].strip() == "":
        return words(head[7:] + " " + body)
    return None


def tagged_texts(entries, tags):
    """The text of each tag's paragraph; the paragraphs must be those tags, in that order."""
    check(len(entries) == len(tags), f"{len(entries)} paragraphs for {tags}: {entries}")
    texts = [tagged(e, t) for e, t in zip(entries, tags)]
    check(None not in texts, f"the paragraphs {entries} are not those of {tags}")
    return texts


def words(text):
    return " ".join(text.split())


def section_text(entries):
    return words(" ".join(head + " " + body for head, body in entries))


def case_the_manual_page_says_what_help_says():
    page = page_sections(rendered_page(os.path.join(h.SOURCE_DIR, "docs", "plinthar-sysop.1")))
    code, general, _ = sysop(None, "--help")
    check(code == 0, f"--help: {code}")
    general = general.decode("ascii")
    first, rest = general.split("\n", 1)
    name = section_text(page["NAME"])
    check(name == first.replace(": ", " - ", 1), f"NAME {name!r} and --help {first!r}")

    # Every command of --help has its paragraph, in order, and each begins with what the
    # command's --help says.
    listed = re.search(r"\ncommands:\n(.*?)\n\n", general, re.S).group(1).splitlines()
    synopses, bodies = [], []
    for row in listed:
        if not re.match(r"^  \S", row):
            continue  # a summary under a synopsis too long for its column
        code, out, _ = sysop(None, row.split()[0], "--help")
        usage, body = out.decode("ascii").split("\n\n", 1)
        synopses.append(usage.removeprefix("usage: plinthar-sysop [--dir DIR] "))
        bodies.append(words(body))
    for synopsis, body, text in zip(synopses, bodies, tagged_texts(page["COMMANDS"], synopses)):
        check(text.startswith(body), f"{synopsis}: --help says\n{body}\nthe page\n{text}")

    # The options, each with its line of --help.
    options = re.search(r"\noptions:\n(.*?)\n\n", general, re.S).group(1).splitlines()
    wanted = [re.split(r"\s{2,}", o.strip(), maxsplit=1) for o in options]
    texts = tagged_texts(page["OPTIONS"], [tag for tag, _ in wanted])
    for (tag, line), text in zip(wanted, texts):
        check(text.startswith(words(line)), f"{tag}: --help {line!r}, the page {text!r}")

    # The paragraph on character sets and the lock, and the exit status, item by item.
    prose = re.search(r"\n\n(Text is shown.*?)\n\n", rest, re.S).group(1)
    check(words(prose) in section_text(page["DESCRIPTION"]),
          f"DESCRIPTION lacks --help's\n{words(prose)}")
    status = words(re.search(r"exit status: (.*?)\n\n", general, re.S).group(1))
    items = [re.match(r"^(\d) (.*)$", item) for item in status.split("; ")]
    tags = [m.group(1) if m else "N" for m in items]
    texts = tagged_texts(page["EXIT STATUS"], tags)
    for m, item, text in zip(items, status.split("; "), texts):
        check(text == (m.group(2) if m else item), f"exit status {item!r}, the page {text!r}")


def case_every_manual_page_sets_without_a_warning():
    pages = sorted(n for n in os.listdir(os.path.join(h.SOURCE_DIR, "docs")) if n.endswith(".1"))
    check(pages == ["plinthar-sysop.1", "plinthar.1"], f"the pages are {pages}")
    for page in pages:
        rendered_page(os.path.join(h.SOURCE_DIR, "docs", page))


def case_every_manual_page_names_the_version_the_door_answers_with():
    # The source keeps the version once; a page is text and must follow it by hand.
    done = subprocess.run([h.BINARY, "--version"], capture_output=True, timeout=10,
                          stdin=subprocess.DEVNULL)
    version = done.stdout.decode().strip()
    check(done.returncode == 0 and version.startswith("Plinthar "), f"--version: {done.stdout!r}")
    for page in ("plinthar.1", "plinthar-sysop.1"):
        with open(os.path.join(h.SOURCE_DIR, "docs", page)) as f:
            title = next((line for line in f if line.startswith(".TH ")), "")
        check(f'"{version}"' in title, f"{page}: {title.strip()!r} does not name {version}")


def case_the_readme_gives_the_fuzzers_run_as_scripts_fuzz_runs_them():
    with open(os.path.join(h.SOURCE_DIR, "scripts", "fuzz")) as f:
        script = f.read()
    targets = re.search(r"^targets=\((.*?)^\)", script, re.S | re.M).group(1).split("\n")
    count = len([t for t in targets if t.strip()])
    seconds = int(re.search(r"PLINTHAR_FUZZ_SECONDS:-(\d+)", script).group(1))
    with open(os.path.join(h.SOURCE_DIR, "README.md")) as f:
        readme = words(f.read())
    said = re.search(r"runs each of the (\w+) fuzzers for (\d+) s", readme)
    numbers = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"]
    check(said and numbers.index(said.group(1)) + 1 == count and int(said.group(2)) == seconds,
          f"scripts/fuzz runs {count} fuzzers for {seconds} s; the README: "
          f"{said.group(0) if said else 'nothing'}")


def case_bad_arguments_exit_2_with_a_usage_line_and_touch_nothing():
    cases = [
        # (what, arguments, a word the reason holds)
        ("no command", [], "no command"),
        ("unknown command", ["list"], "unknown command"),
        ("unknown option", ["show", "--colour"], "unknown option"),
        ("--dir without a folder", ["show", "--dir"], "--dir"),
        ("--dir empty", ["--dir=", "show"], "--dir"),
        ("show with an operand", ["show", "1"], "show takes no arguments"),
        ("--ansi on top", ["top", "--ansi"], "--ansi"),
        ("delete without N", ["delete"], "delete takes 1 argument"),
        ("delete 0", ["delete", "0"], "1 to 13"),
        ("delete 14", ["delete", "14"], "1 to 13"),
        ("delete -1", ["delete", "--", "-1"], "1 to 13"),
        ("delete +3", ["delete", "+3"], "1 to 13"),
        ("delete 3x", ["delete", "3x"], "1 to 13"),
        ("delete 013", ["delete", "013"], "1 to 13"),
        ("delete two", ["delete", "1", "2"], "delete takes 1 argument"),
        ("rename one name", ["rename", "Al"], "rename takes 2 arguments"),
        ("rename to empty", ["rename", "Al", ""], "empty"),
        ("forget 25 letters", ["forget", "A" * 25], "24"),
        ("forget 25 letters typed in UTF-8", ["forget", "\u00e9" * 25], "24"),
        ("forget nothing", ["forget"], "forget takes 1 argument"),
        ("check with an operand", ["check", "now"], "check takes no arguments"),
    ]
    folder = folder_with(h.wall_image([("Al", [])] * 13), SORTED_TALLY)
    before = snapshot(folder)
    for what, argv, reason in cases:
        code, out, err = sysop(folder, *argv)
        check(code == 2, f"{what}: exit status {code}")
        check(out == b"", f"{what}: stdout {out!r}")
        lines = err.decode().splitlines()
        check(len(lines) == 2 and lines[1].startswith("usage: plinthar-sysop"), f"{what}: {err!r}")
        check(reason in lines[0], f"{what}: the reason {lines[0]!r} does not say {reason!r}")
    # A --dir that names no folder says so, whatever the command.
    for what, argv, reason in [
        ("--dir missing", ["--dir", folder + "/gone", "check"], "the folder does not exist"),
        ("--dir of another case", ["--dir", folder.upper(), "show"], "the folder does not exist"),
        ("--dir a file", ["--dir", folder + "/QUARVEX.LIN", "forget", "Al"], "not a folder"),
    ]:
        code, out, err = sysop(None, *argv)
        lines = err.decode().splitlines()
        check(code == 2 and out == b"" and len(lines) == 2 and
              lines[0] == f"plinthar-sysop: --dir {argv[1]}: {reason}", f"{what}: {code} {err!r}")
    check(snapshot(folder) == before, "a refused command changed the folder")
    # A name at the limit is taken: 24 letters, or 24 code page 437 letters typed in UTF-8.
    for name in ("A" * 24, "\u00e9" * 24):
        code, _, err = sysop(folder, "forget", name)
        check(code == 1 and b"nothing changed" in err, f"{name!r}: {code} {err!r}")


# --- the views -----------------------------------------------------------------------------


def shown(out):
    """What show printed, as (number and author, cells) per liner; every line must fit an
    80-column terminal."""
    lines = out.split(b"\n")
    check(len(lines) == 27 and lines[26] == b"", f"show printed {len(lines) - 1} lines")
    for line in lines:
        text = re.sub(rb"\x1b\[[0-9;]*m", b"", line)
        check(len(text.decode("utf-8", "replace")) <= 80, f"wider than 80 columns: {line!r}")
    return [(lines[2 * k], lines[2 * k + 1]) for k in range(13)]


def case_show_lists_the_liners_with_authors_in_utf8():
    liners = [raw_liner(h.counted("Nobody"), [])] * 11
    # 0 and ESC show as spaces, as the door draws them; 01h as its picture, high bytes as
    # their code page 437 characters.
    liners.append(raw_liner(h.counted("J\u00f6rg"), [(0x48, 7), (0x00, 7), (0x1B, 7), (0x01, 7),
                                                   (0xDB, 4), (0x94, 12)]))
    liners.append(raw_liner(bytes([2]) + b"Al" + b"bartholomew".ljust(22, b"x"), [(0x7F, 15)]))
    folder = folder_with(b"".join(liners))
    code, out, err = sysop(folder, "show")
    check(code == 0 and err == b"", f"show: {code} {err!r}")
    lines = [(a.decode(), b.decode()) for a, b in shown(out)]
    dots = FA * 70
    check(lines[0] == (" 1  Nobody", "    " + dots), f"liner 1: {lines[0]!r}")
    check(lines[11] == ("12  J\u00f6rg", "    H  \u263a\u2588\u00f6" + FA * 64),
          f"liner 12: {lines[11]!r}")
    # Only the name's length counts: the bytes behind it are not shown.
    check(lines[12] == ("13  Al", "    \u2302" + FA * 69), f"liner 13: {lines[12]!r}")


def case_show_ansi_draws_the_door_colour_sequences():
    cells = [(0x41, 7), (0x42, 7), (0x43, 12), (0x44, 1)] + [(0xFA, 8)] * 66
    liners = [raw_liner(h.counted("Nobody"), [])] * 12 + [raw_liner(h.counted("Al"), cells)]
    folder = folder_with(b"".join(liners))
    code, out, _ = sysop(folder, "show", "--ansi")
    check(code == 0, f"show --ansi: {code}")
    lines = shown(out)
    magenta = b"\x1b[0;1;35;40m"
    expected = (b"13  " + magenta + b"Al\x1b[0m", b"    \x1b[0;37;40mAB"
                + b"\x1b[0;1;31;40mC" + b"\x1b[0;34;40mD" + b"\x1b[0;1;30;40m"
                + "\u00b7".encode() * 66 + b"\x1b[0m")
    check(lines[12] == expected, f"liner 13:\n{lines[12]!r}\nexpected\n{expected!r}")
    # The colour is sent at the start of every liner, even when it is the last one's.
    check(lines[0][1].count(b"\x1b[0;1;30;40m") == 1 and lines[1][1].count(b"\x1b[0;1;30;40m") == 1,
          f"liner 1: {lines[0]!r}")


def case_top_lists_the_used_entries_in_table_order():
    tally = h.tally_image([("Mara Voss", 9), ("", 0), ("J\u00f6rg", 5), ("Nobody Else", -2)])
    folder = folder_with(None, tally)
    code, out, err = sysop(folder, "top")
    check(code == 0 and err == b"", f"top: {code} {err!r}")
    rows = [line.split(None, 1) for line in out.decode().splitlines()]
    got = [(int(r[0]), r[1].rsplit(None, 1)[0].strip(), int(r[1].rsplit(None, 1)[1])) for r in rows]
    check(got == [(1, "Mara Voss", 9), (3, "J\u00f6rg", 5), (4, "Nobody Else", -2)], f"top: {got}")


def case_views_refuse_missing_and_short_files():
    folder = folder_with(b"\xfa" * (h.WALL_SIZE - 1), None)
    for argv, says in ((["show"], "2144 bytes, not 2145"), (["top"], "QUARVEX.TOP is not in")):
        code, out, err = sysop(folder, *argv)
        check(code == 1 and out == b"" and says in err.decode(), f"{argv}: {code} {err!r}")
    check(snapshot(folder) == {"QUARVEX.LIN": b"\xfa" * (h.WALL_SIZE - 1)}, "a view wrote")


# --- the changes -----------------------------------------------------------------------------


def case_delete_moves_the_older_liners_down_and_puts_nobody_on_top():
    liners = distinct_wall()
    for n in (1, 2, 7, 13):
        folder = folder_with(b"".join(liners), SORTED_TALLY)
        code, out, err = sysop(folder, "delete", str(n))
        check(code == 0 and err == b"", f"delete {n}: {code} {err!r}")
        check(out == f'deleted liner {n} by "Writer{n:02d}"\n'.encode(), f"delete {n}: {out!r}")
        expected = NOBODY_LINER + b"".join(liners[:n - 1]) + b"".join(liners[n:])
        got = h.read_bytes(folder, "QUARVEX.LIN")
        check(got == expected, f"delete {n}: the wall is not as expected, first difference at "
              f"{next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), len(got))}")
        check(h.read_bytes(folder, "QUARVEX.TOP") == SORTED_TALLY, f"delete {n}: the tally changed")
        check(sorted(os.listdir(folder)) == ["QUARVEX.LCK", "QUARVEX.LIN", "QUARVEX.LK2", "QUARVEX.TOP"],
              f"delete {n} left {sorted(os.listdir(folder))}")
    # A wall longer than its record: the change writes the record and drops the rest.
    folder = folder_with(b"".join(liners) + b"tail", SORTED_TALLY)
    check(sysop(folder, "delete", "13")[0] == 0, "delete on a long wall")
    check(h.read_bytes(folder, "QUARVEX.LIN") == NOBODY_LINER + b"".join(liners[:12]),
          "the long wall was not written as one record")


def case_rename_and_merge_in_the_tally():
    cases = [
        # (what, tally before, OLD, NEW, used entries after, what the tool says)
        ("a plain rename", [("Mara Voss", 9), ("Al", 3)], "Al", "Bartholomew",
         [(1, "Mara Voss", 9), (2, "Bartholomew", 3)], 'renamed "Al" to "Bartholomew": 3 liners'),
        ("into an existing name: the counts add and the entry moves up",
         [("Mara Voss", 9), ("Jo", 4), ("Al", 6)], "Al", "Jo",
         [(1, "Jo", 10), (2, "Mara Voss", 9)], "10 liners, 2 entries merged into one"),
        ("a name typed in UTF-8 matches its code page 437 bytes",
         [("J\u00f6rg", 2), ("Al", 1)], "J\u00f6rg", "\u00c9mile",
         [(1, "\u00c9mile", 2), (2, "Al", 1)], 'to "\u00c9mile": 2 liners'),
        ("the same name twice becomes one entry",
         [("Al", 2), ("Bo", 5), ("Al", 4)], "Al", "Al",
         [(1, "Al", 6), (2, "Bo", 5)], "6 liners"),
        ("a sum at the top of the count's range stays there",
         [("Al", 2**31 - 2), ("Bo", 5)], "Bo", "Al",
         [(1, "Al", 2**31 - 1)], "2147483647 liners"),
    ]
    for what, before, old, new, after, says in cases:
        folder = folder_with(h.wall_image([("Nobody", [])] * 13), h.tally_image(before))
        wall = h.read_bytes(folder, "QUARVEX.LIN")
        code, out, err = sysop(folder, "rename", old, new)
        check(code == 0 and err == b"", f"{what}: {code} {err!r}")
        check(says in out.decode(), f"{what}: {out!r}")
        image = h.read_bytes(folder, "QUARVEX.TOP")
        check(entries(image) == after, f"{what}: {entries(image)}")
        check(h.read_bytes(folder, "QUARVEX.LIN") == wall, f"{what}: the wall changed")
        # A free entry holds count 0, and the new name's field carries nothing of the old.
        for k in range(len(after) + 1, 501):
            check(h.tally_entry(image, k)[1] == 0, f"{what}: entry {k} is not free")
        for k, name, _ in after:
            raw = name.encode("cp437")
            field = image[h.ENTRY_SIZE * (k - 1):h.ENTRY_SIZE * (k - 1) + 25]
            if name == new:
                check(field == bytes([len(raw)]) + raw + bytes(24 - len(raw)),
                      f"{what}: entry {k} name field {field!r}")
        if old != new:
            check(old.encode("cp437") not in image, f"{what}: {old!r} is still in the file")


def case_rename_renames_the_author_on_the_wall_too():
    cells = [("H", 7), ("i", 12)]
    wall = [("Nobody", [])] * 9 + [("Al", cells), ("Mara Voss", cells), ("Al", []), ("Al", cells)]
    cases = [
        # (what, tally before, OLD, NEW, tally after, what the tool says)
        ("in the tally and on the wall", [("Mara Voss", 9), ("Al", 3)], "Al", "Bartholomew",
         [(1, "Mara Voss", 9), (2, "Bartholomew", 3)], "3 liners; 3 on the wall"),
        ("on the wall alone", [("Mara Voss", 9)], "Al", "Bo", [(1, "Mara Voss", 9)],
         "not in the tally; 3 on the wall"),
    ]
    for what, before, old, new, after, says in cases:
        folder = folder_with(h.wall_image(wall), h.tally_image(before))
        code, out, err = sysop(folder, "rename", old, new)
        check(code == 0 and err == b"" and says in out.decode(), f"{what}: {code} {out!r} {err!r}")
        check(entries(h.read_bytes(folder, "QUARVEX.TOP")) == after, f"{what}: the tally")
        image = h.read_bytes(folder, "QUARVEX.LIN")
        expected = [(new if a == old else a, c) for a, c in wall]
        check(image == h.wall_image(expected), f"{what}: the wall is {h.wall_texts(image)}")


def case_rename_keeps_a_network_liners_origin():
    # QUARVEX.NET names each liner by its author and cells: a liner taken in from another
    # board, renamed, is still that board's, with its date and MSGID, and so is the other.
    image = h.wall_image([("Nobody", [])] * 11 + [("Al", [("H", 7)]), ("Bo", [("i", 12)])])
    liner = [image[h.LINER_SIZE * k:h.LINER_SIZE * (k + 1)] for k in range(13)]
    folder = folder_with(image, h.tally_image([("Al", 1), ("Bo", 1)]))
    with open(os.path.join(folder, "QUARVEX.NET"), "wb") as f:
        f.write(h.net_image([h.origin_entry(liner[12], 1, b"Near Board"),
                             h.origin_entry(liner[11], 1, b"Far Board")]))
    code, out, err = sysop(folder, "rename", "Al", "Cy")
    check(code == 0 and "1 on the wall" in out.decode(), f"rename: {code} {out!r} {err!r}")
    code, out, err = sysop(folder, "net")
    shown = [line.split(",")[0].strip() for line in out.decode().splitlines()
             if " @ " in line]
    check(code == 0 and shown == ["12  Cy @ Far Board", "13  Bo @ Near Board"],
          f"net after the rename: {code} {out!r} {err!r}")


def case_a_new_name_takes_no_control_code():
    # The door draws a control code in a name as a space, so a new name holding one, typed
    # as such or as its DOS picture, would show callers a blank: refused, nothing written.
    cases = [
        # (what, NEW, what the refusal names)
        ("the picture of 01h", "\u263aBob", "\u263a, the control code 01h"),
        ("a tab typed as such", "Bo\tb", "\u25cb, the control code 09h"),
        ("an escape sequence", "Bob\x1b[2J", "\u2190, the control code 1Bh"),
        ("the house of 7Fh", "Bob\u2302", "\u2302, the control code 7Fh"),
    ]
    folder = folder_with(h.wall_image([("Al", [])] * 13), h.tally_image([("Al", 13)]))
    before = snapshot(folder)
    for what, new, says in cases:
        code, out, err = sysop(folder, "rename", "Al", new)
        lines = err.decode().splitlines()
        check(code == 2 and out == b"" and len(lines) == 2 and says in lines[0] and
              lines[1].startswith("usage: plinthar-sysop"), f"{what}: {code} {err!r}")
    check(snapshot(folder) == before, "a refused new name changed the folder")
    # An author whose name holds one (a board's user base may give it) is still found by
    # its picture, and renamed on the wall and in the tally.
    folder = folder_with(h.wall_image([("\x01Bob", [])] * 13), h.tally_image([("\x01Bob", 13)]))
    code, out, err = sysop(folder, "rename", "\u263aBob", "Bob")
    check(code == 0 and "13 liners; 13 on the wall" in out.decode(), f"{code} {out!r} {err!r}")
    check(entries(h.read_bytes(folder, "QUARVEX.TOP")) == [(1, "Bob", 13)], "the tally after")
    check(h.read_bytes(folder, "QUARVEX.LIN") == h.wall_image([("Bob", [])] * 13), "the wall after")


def case_names_are_taken_in_the_terminals_character_set():
    # The tally holds "Jörg" in code page 437 (o with umlaut is 94h); the tool is run as on
    # terminals of three character sets. None of these locales but C.UTF-8 is installed
    # here, so the tool goes by the set the locale's name gives.
    jorg = "J\u00f6rg"
    cases = [
        # (what, locale, the name as the terminal sends it, exit status, what the tool says)
        ("UTF-8", UTF8_LOCALE, jorg.encode(), 0, 'forgot "J\u00f6rg": 4 liners'.encode()),
        ("ISO-8859-1 by the locale's name", {"LANG": "de_DE.ISO-8859-1"}, b"J\xf6rg", 0,
         b'forgot "J\xf6rg": 4 liners'),
        ("ISO-8859-15 in LC_CTYPE over LANG", {"LANG": "C.UTF-8", "LC_CTYPE": "de_DE.ISO-8859-15@euro"},
         b"J\xf6rg", 0, b'forgot "J\xf6rg": 4 liners'),
        ("UTF-8 bytes that are not UTF-8", UTF8_LOCALE, b"J\xf6rg", 2,
         b"byte 2 of the name (0xF6) is no character of the terminal's character set, UTF-8"),
        ("UTF-8 on a plain ASCII locale", {"LC_ALL": "C"}, jorg.encode(), 2,
         b"byte 2 of the name (0xC3) is no character of the terminal's character set, "
         b"ANSI_X3.4-1968"),
        ("characters code page 437 has not", UTF8_LOCALE, "J\u00f6rg\u65e5\u672c".encode(), 2,
         "holds what code page 437 cannot: \u65e5 \u672c".encode()),
        ("Latin-1's o with a stroke, which code page 437 has not", {"LANG": "x.ISO-8859-1"},
         b"J\xf8rg", 2, b"holds what code page 437 cannot: \xf8"),
        ("a character set this system cannot convert", {"LANG": "x.NO-SUCH-SET"}, b"Jorg", 2,
         b"the terminal's character set, NO-SUCH-SET, is not one this system converts"),
    ]
    for what, locale, name, status, says in cases:
        folder = folder_with(h.wall_image([("Nobody", [])] * 13),
                             h.tally_image([("Mara Voss", 9), (jorg, 4)]))
        before = snapshot(folder)
        code, out, err = sysop(folder, "forget", name, locale=locale)
        check(code == status and says in out + err, f"{what}: {code} {out!r} {err!r}")
        if status == 0:
            check(entries(h.read_bytes(folder, "QUARVEX.TOP")) == [(1, "Mara Voss", 9)],
                  f"{what}: the tally after")
        else:
            check(snapshot(folder) == before, f"{what}: a refused name changed the folder")
    # A name is stored as code page 437, whatever the terminal's set.
    for locale, name in ((UTF8_LOCALE, "\u00c9mile".encode()), ({"LANG": "x.ISO-8859-1"}, b"\xc9mile")):
        folder = folder_with(h.wall_image([("Nobody", [])] * 13), h.tally_image([("Al", 2)]))
        code, _, err = sysop(folder, "rename", "Al", name, locale=locale)
        field = h.read_bytes(folder, "QUARVEX.TOP")[:25]
        check(code == 0 and field == h.counted("\u00c9mile"), f"{locale}: {code} {err!r} {field!r}")


def case_show_speaks_the_terminals_character_set():
    cells = [(0x94, 7), (0xC4, 7), (0xFA, 8)]
    folder = folder_with(h.wall_image([("Nobody", [])] * 12 + [("J\u00f6rg", [])]))
    h.write_data(folder, wall=h.read_bytes(folder, "QUARVEX.LIN")[:-140] +
                 b"".join(bytes(c) for c in cells) + b"\xfa\x08" * 67)
    for what, locale, expected in [
        ("UTF-8", UTF8_LOCALE, ("J\u00f6rg".encode(), "\u00f6\u2500".encode() +
                                "\u00b7".encode() * 68)),
        ("ISO-8859-1: box drawing and the dot have near characters", {"LANG": "x.ISO-8859-1"},
         (b"J\xf6rg", b"\xf6-" + b"\xb7" * 68)),
        ("plain ASCII: near characters, one column each", {"LC_ALL": "C"},
         (b"Jorg", b"o-" + b"." * 68)),
    ]:
        code, out, err = sysop(folder, "show", locale=locale)
        line = out.split(b"\n")[24:26]
        check(code == 0 and line == [b"13  " + expected[0], b"    " + expected[1]],
              f"{what}: {code} {line!r} {err!r}")


def case_forget_frees_the_entries_and_keeps_the_tally_sorted():
    before = [("Mara Voss", 9), ("Bob", 4), ("Al", 3), ("Bob", 1)]
    folder = folder_with(h.wall_image([("Bob", [])] * 13), h.tally_image(before))
    wall = h.read_bytes(folder, "QUARVEX.LIN")
    code, out, err = sysop(folder, "forget", "Bob")
    check(code == 0 and out == b'forgot "Bob": 5 liners\n' and err == b"",
          f"{code} {out!r} {err!r}")
    image = h.read_bytes(folder, "QUARVEX.TOP")
    check(entries(image) == [(1, "Mara Voss", 9), (2, "Al", 3)], f"forget: {entries(image)}")
    check(all(h.tally_entry(image, k)[1] == 0 for k in range(3, 501)), "a free entry has a count")
    check(b"Bob" not in image, "the forgotten name is still in the file")
    check(h.read_bytes(folder, "QUARVEX.LIN") == wall, "forget changed the wall")


def case_changes_that_find_nothing_exit_1_and_write_nothing():
    folder = folder_with(h.wall_image([("Al", [])] * 13), SORTED_TALLY)
    before = snapshot(folder)
    for argv in (["forget", "AL"], ["forget", "Nobody"], ["rename", "Mara", "X"],
                 ["rename", "Mara Voss ", "X"]):
        code, out, err = sysop(folder, *argv)
        check(code == 1 and out == b"" and b"nothing changed" in err, f"{argv}: {code} {err!r}")
    # Files that a change cannot build on are refused before the lock: no lock file.
    for wall, tally, says in ((None, SORTED_TALLY, "QUARVEX.LIN is not in"),
                              (h.wall_image([("Al", [])] * 13), SORTED_TALLY[:-1],
                               "QUARVEX.TOP is 14499 bytes")):
        broken = folder_with(wall, tally)
        files = snapshot(broken)
        code, out, err = sysop(broken, "forget", "Al")
        check(code == 1 and says in err.decode(), f"{says}: {code} {err!r}")
        check(snapshot(broken) == files, f"{says}: the folder changed")
    check(snapshot(folder) == {**before, "QUARVEX.LCK": b"", "QUARVEX.LK2": b""},
          "a change that found nothing wrote")


# --- what the tool says ---------------------------------------------------------------------


def case_the_tools_messages_say_what_is_the_matter():
    wall = h.wall_image([("Al", [])] * 13)
    unsorted = h.tally_image([("Al", 2), ("Bo", 2)])
    unsorted = unsorted[:h.ENTRY_SIZE] + unsorted[:h.ENTRY_SIZE] + unsorted[2 * h.ENTRY_SIZE:]

    def plain(folder):
        pass

    def settings_without_network(folder):
        with open(os.path.join(folder, "plinthar.ini"), "w") as f:
            f.write("[door]\nidle_limit = 300\n")

    def lock_folder(folder):
        os.mkdir(os.path.join(folder, "QUARVEX.LCK"))

    def page_folder_a_file(folder):
        with open(os.path.join(folder, "web"), "w") as f:
            f.write("a file\n")

    cases = [
        # (what, wall, tally, set-up, arguments, status, stream, what it says; {F}: the folder)
        ("top on an empty tally", wall, h.tally_image([]), plain, ["top"], 0, "out",
         "the tally is empty: no liner has been written here yet\n"),
        ("net without plinthar.ini", wall, SORTED_TALLY, plain, ["net"], 0, "out",
         "network: off (no plinthar.ini in {F}/); a [network] section in plinthar.ini takes:\n"),
        ("net with no [network] section", wall, SORTED_TALLY, settings_without_network, ["net"],
         0, "out", "network: off (no [network] section in plinthar.ini); a [network] section"),
        ("net import without plinthar.ini", wall, SORTED_TALLY, plain, ["net", "import"], 1,
         "err", "plinthar-sysop: the network is off (no plinthar.ini in {F}/)\n"),
        ("export into a missing folder", wall, SORTED_TALLY, plain,
         ["export", "--html", "--output", "{F}/none/x.html"], 2, "err",
         "plinthar-sysop: --output {F}/none/x.html: {F}/none: the folder does not exist\n"
         "usage: plinthar-sysop [--dir DIR] export --json|--html|--page [--all] [--output FILE]\n"),
        ("export into a file as its folder", wall, SORTED_TALLY, page_folder_a_file,
         ["export", "--json", "--output", "{F}/web/x.json"], 2, "err",
         "plinthar-sysop: --output {F}/web/x.json: {F}/web: not a folder\n"),
        ("reset with no tally", wall, None, plain, ["reset"], 1, "err",
         "plinthar-sysop: QUARVEX.TOP is not in {F}/ (the door makes it at its first visit); "
         "reset --tally starts it afresh as well; nothing changed\n"),
        ("reset", wall, SORTED_TALLY, plain, ["reset"], 0, "out",
         'emptied the wall (13 liners by "Nobody"); the tally kept, 4 authors\n'),
        ("reset --tally", wall, None, plain, ["reset", "--tally"], 0, "out",
         'emptied the wall (13 liners by "Nobody") and the tally\n'),
        ("--tally on another command", wall, SORTED_TALLY, plain, ["show", "--tally"], 2, "err",
         "plinthar-sysop: --tally is for reset\n"),
        ("check: a short wall", wall[:-1], SORTED_TALLY, plain, ["check"], 1, "out",
         "QUARVEX.LIN is shorter than its 2145 bytes: the door stops on it with run-time error "
         "100\n  what to do: put back your copy of it, or start it afresh with plinthar-sysop "
         "reset\n"),
        ("check: a short tally", wall, SORTED_TALLY[:-1], plain, ["check"], 1, "out",
         "  what to do: put back your copy of it, or start it afresh with plinthar-sysop reset "
         "--tally\n"),
        ("check: a name twice", wall, unsorted, plain, ["check"], 1, "out",
         '"Al": the same name as entry 1; the door credits both\n  what to do: plinthar-sysop '
         "rename NAME NAME makes them one entry with the sum of their liners\n"),
        ("check: a folder as the lock file", wall, SORTED_TALLY, lock_folder, ["check"], 1, "out",
         "  what to do: remove it (rm {F}/QUARVEX.LCK): the next visit or change makes a new "
         "one\n"),
    ]
    for what, w, t, setup, argv, status, stream, says in cases:
        folder = folder_with(w, t)
        setup(folder)
        argv = [a.replace("{F}", folder) for a in argv]
        code, out, err = sysop(folder, *argv)
        text = (out if stream == "out" else err).decode()
        check(code == status and says.replace("{F}", folder) in text,
              f"{what}: {code}\n{text}\nlacks\n{says.replace('{F}', folder)}")


def waiting_under_the_lock(folder, *argv):
    """The tool started on `folder` while the door's lock is held as a saving visit holds
    it, and seen to wait without writing: (the lock, to close to let go; the process)."""
    wall = h.read_bytes(folder, "QUARVEX.LIN")
    lock = open(os.path.join(folder, "QUARVEX.LCK"), "a+b")
    fcntl.lockf(lock, fcntl.LOCK_EX)  # the door takes a POSIX record lock
    proc = subprocess.Popen([SYSOP, "--dir", folder, *argv], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    time.sleep(0.8)
    if proc.poll() is not None or h.read_bytes(folder, "QUARVEX.LIN") != wall:
        lock.close()
        proc.kill()
        raise h.Failure(f"{argv} did not wait for the lock, or wrote while it was held")
    return lock, proc


def case_reset_leaves_the_files_as_a_first_visit_does_and_waits_for_the_lock():
    door = h.make_door_folder()
    node = h.make_node(os.path.join(h.scratch("reset-node"), "node1"), "First Caller")
    check(h.quit_visit(door, node) == 0, "the first visit did not end with 0")
    first = h.data_files(door)
    for argv, tally_after in ((["reset", "--tally"], first["QUARVEX.TOP"]),
                              (["reset"], SORTED_TALLY)):
        # A wall the door would stop on is what a reset mends.
        folder = folder_with(b"".join(distinct_wall())[:-7], SORTED_TALLY)
        code, out, err = sysop(folder, *argv)
        check(code == 0 and err == b"", f"{argv}: {code} {out!r} {err!r}")
        check(h.read_bytes(folder, "QUARVEX.LIN") == first["QUARVEX.LIN"],
              f"{argv}: the wall is not a first visit's")
        check(h.read_bytes(folder, "QUARVEX.TOP") == tally_after, f"{argv}: the tally")
        check(sorted(os.listdir(folder)) == ["QUARVEX.LCK", "QUARVEX.LIN", "QUARVEX.LK2", "QUARVEX.TOP"],
              f"{argv} left {sorted(os.listdir(folder))}")
    # Under a held lock it waits; a save meanwhile is kept in the tally, and then it empties.
    folder = folder_with(b"".join(distinct_wall()), SORTED_TALLY)
    lock, proc = waiting_under_the_lock(folder, "reset")
    try:
        saved = h.tally_image([("Mara Voss", 10), ("J\u00f6rg", 5)])
        h.write_data(folder, None, saved)
        lock.close()
        out, err = proc.communicate(timeout=10)
    finally:
        lock.close()
        if proc.poll() is None:
            proc.kill()
    check(proc.returncode == 0 and b"waiting for the lock" in err,
          f"reset after the lock: {proc.returncode} {out!r} {err!r}")
    check(h.read_bytes(folder, "QUARVEX.LIN") == first["QUARVEX.LIN"]
          and h.read_bytes(folder, "QUARVEX.TOP") == saved, "reset after the wait")
    # A pipe at the wall's name is no file to replace: refused, nothing changed.
    folder = folder_with(None, SORTED_TALLY)
    os.mkfifo(os.path.join(folder, "QUARVEX.LIN"))
    code, out, err = sysop(folder, "reset", timeout=5)
    check(code == 1 and b"QUARVEX.LIN is not a file" in err and b"nothing changed" in err,
          f"a pipe: {code} {err!r}")
    check(sorted(os.listdir(folder)) == ["QUARVEX.LIN", "QUARVEX.TOP"], "a refused reset wrote")


# --- check -----------------------------------------------------------------------------------


def case_check_on_files_the_door_made_and_wrote():
    folder = h.make_folder(h.door_sys("Mara Voss"))
    visit = h.Visit(folder)
    visit.wait_menu()
    visit.send([LEFT, LEFT, ENTER])
    visit.wait_text("Write your liner")
    visit.type_text("Hi from the wall")
    visit.send(ENTER)
    check(visit.finish() == 0, f"the visit ended with {visit.code}")
    shutil.copy2(SYSOP, os.path.join(folder, "plinthar-sysop"))
    # Without --dir the tool works on its own folder, the door's.
    done = subprocess.run([os.path.join(folder, "plinthar-sysop"), "check"], capture_output=True,
                          timeout=10, cwd="/")
    report = done.stdout.decode()
    check(done.returncode == 0 and report.endswith("\nsound\n"),
          f"check: {done.returncode}\n{report}")
    check(f"door folder: {folder}/" in report, f"check looked elsewhere:\n{report}")
    check("QUARVEX.LIN: 2145 bytes" in report and "QUARVEX.TOP: 14500 bytes, 1 author\n" in report,
          report)
    done = subprocess.run([os.path.join(folder, "plinthar-sysop"), "show"], capture_output=True,
                          timeout=10)
    last = done.stdout.decode().splitlines()[-2:]
    check(last == ["13  Mara Voss", "    Hi from the wall" + FA * 54], f"show: {last!r}")
    top = sysop(folder, "top")[1]
    check(top == b"  1  " + b"Mara Voss".ljust(24) + b"  " + b"1".rjust(6) + b"\n", f"top: {top!r}")


def case_check_reports_each_broken_invariant():
    sound_wall = h.wall_image([("Nobody", [])] * 13)

    def wall_with(k, field=None, cells=None):
        liners = [sound_wall[h.LINER_SIZE * i:h.LINER_SIZE * (i + 1)] for i in range(13)]
        liners[k - 1] = raw_liner(field or h.counted("Al"), cells or [])
        return b"".join(liners)

    def tally_with(*rows):
        image = b"".join(raw_entry(field, count) for field, count in rows)
        return image + bytes(h.TALLY_SIZE - len(image))

    code, out, _ = sysop(folder_with(sound_wall, SORTED_TALLY), "check")
    check(code == 0 and out.decode().endswith("QUARVEX.TOP: 14500 bytes, 4 authors\nsound\n"),
          f"a sound folder: {code}\n{out.decode()}")
    cases = [
        # (what, wall, tally, a line the report holds)
        ("a short wall", sound_wall[:-1], SORTED_TALLY, "QUARVEX.LIN is shorter than its 2145"),
        ("a long tally", sound_wall, SORTED_TALLY + b"\0", "QUARVEX.TOP is longer than its 14500"),
        ("no tally", sound_wall, None, "QUARVEX.TOP is missing"),
        ("an author of 30", wall_with(4, bytes([30]) + b"A" * 24), SORTED_TALLY,
         "QUARVEX.LIN liner 4: author length 30 is above 24"),
        ("a colour of 16", wall_with(9, cells=[(0x41, 3), (0x42, 16), (0x43, 255)]), SORTED_TALLY,
         "QUARVEX.LIN liner 9: 2 cells with a colour above 15 (the first: cell 2, colour 16)"),
        ("a name of 25", sound_wall, tally_with((bytes([25]) + b"B" * 24, 3)),
         "QUARVEX.TOP entry 1: name length 25 is above 24"),
        ("not sorted", sound_wall, tally_with((h.counted("A"), 2), (h.counted("B"), 3)),
         "QUARVEX.TOP entry 2: count 3 is above entry 1's"),
        ("a free entry with a count", sound_wall, tally_with((h.counted("A"), 2), (bytes(25), 1)),
         "QUARVEX.TOP entry 2: free (no name) but its count is 1"),
        ("a used entry at 0", sound_wall, tally_with((h.counted("A"), 0)),
         'QUARVEX.TOP entry 1 "A": count 0'),
        ("a used entry below 0", sound_wall,
         tally_with(*[(h.counted("A"), 1)] + [(bytes(25), 0)] * 498 + [(h.counted("B"), -1)]),
         'QUARVEX.TOP entry 500 "B": count -1'),
        ("a name twice", sound_wall, tally_with((h.counted("A"), 2), (h.counted("A"), 2)),
         'QUARVEX.TOP entry 2 "A": the same name as entry 1'),
    ]
    for what, wall, tally, line in cases:
        folder = folder_with(wall, tally)
        before = snapshot(folder)
        code, out, err = sysop(folder, "check")
        report = out.decode()
        check(code == 1, f"{what}: exit status {code}\n{report}")
        check(report.endswith("not sound: 1 problem\n"), f"{what}:\n{report}")
        lines = report.splitlines()
        at = next((i for i, r in enumerate(lines) if r.startswith(line)), None)
        check(at is not None, f"{what}:\n{report}")
        check(lines[at + 1].startswith("  what to do: "), f"{what}: no advice under\n{report}")
        check(snapshot(folder) == before, f"{what}: check changed the folder")
    # Garbage: every problem is counted, a few are shown.
    code, out, _ = sysop(folder_with(b"\xff" * h.WALL_SIZE, b"\xff" * h.TALLY_SIZE), "check")
    report = out.decode().splitlines()
    check(code == 1 and report[-1].startswith("not sound: ") and len(report) < 60,
          f"garbage: {code} {len(report)} lines, last {report[-1]!r}")


def case_the_tool_never_opens_the_drop_file():
    # DOOR.SYS holds the caller's password on line 14: no command may open it, whatever case
    # its name is in.
    strace = shutil.which("strace")
    if strace is None:
        print("     (no strace here: the drop file case is not run)")
        return
    folder = folder_with(b"".join(distinct_wall()), SORTED_TALLY)
    for name in ("DOOR.SYS", "door.sys"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(h.door_sys("Mara Voss"))
    log = os.path.join(folder, "trace")
    for argv in (["show", "--ansi"], ["top"], ["check"], ["delete", "4"], ["rename", "Al", "Bo"],
                 ["forget", "Bo"], ["forget", "nobody at all"]):
        done = subprocess.run([strace, "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", log,
                               SYSOP, "--dir", folder] + argv, capture_output=True, timeout=20)
        check(done.returncode in (0, 1), f"{argv}: {done.returncode} {done.stderr!r}")
        with open(log, "rb") as f:
            opened = [line for line in f.read().lower().splitlines() if b"door.sys" in line]
        check(opened == [], f"{argv} opened the drop file: {opened}")
        check(b"quarvex" in open(log, "rb").read().lower(), f"{argv}: the trace shows no data file")


# --- the lock -------------------------------------------------------------------------------


def case_a_change_waits_for_the_door_lock():
    folder = folder_with(b"".join(distinct_wall()), SORTED_TALLY)
    lock, proc = waiting_under_the_lock(folder, "delete", "13")
    try:
        # Reading needs no lock: a save replaces a file in one step.
        check(sysop(folder, "show", timeout=5)[0] == 0, "show waited for the lock")
        # The door's save while the tool waits: the tool then works on what that save wrote.
        h.write_data(folder, NOBODY_LINER * 13)
        fcntl.lockf(lock, fcntl.LOCK_UN)
        out, _ = proc.communicate(timeout=10)
    finally:
        lock.close()
        if proc.poll() is None:
            proc.kill()
    check(proc.returncode == 0 and out == b'deleted liner 13 by "Nobody"\n',
          f"delete after the lock: {proc.returncode} {out!r}")
    check(h.read_bytes(folder, "QUARVEX.LIN") == NOBODY_LINER * 13, "delete did not re-read")


def case_an_interrupt_ends_a_waiting_change_and_leaves_the_files():
    folder = folder_with(b"".join(distinct_wall()), SORTED_TALLY)
    lock = open(os.path.join(folder, "QUARVEX.LCK"), "a+b")
    # Before the lock: closing any descriptor of the lock file lets go of a record lock.
    before = snapshot(folder)
    fcntl.lockf(lock, fcntl.LOCK_EX)  # the door takes a POSIX record lock
    proc = subprocess.Popen([SYSOP, "--dir", folder, "forget", "Al"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        check(proc.poll() is None, "forget did not wait for the lock")
        proc.send_signal(signal.SIGINT)
        try:
            code = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise h.Failure("Ctrl-C did not end a tool waiting for the lock")
    finally:
        lock.close()
        if proc.poll() is None:
            proc.kill()
    check(code == -signal.SIGINT, f"exit status {code}")
    check(snapshot(folder) == before, "the interrupted change wrote")


# --- install --------------------------------------------------------------------------------


def case_install_makes_a_door_folder():
    prefix = tempfile.mkdtemp(prefix="plinthar-install-")
    h._scratch.append(prefix)
    done = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], capture_output=True,
                          timeout=60)
    check(done.returncode == 0, f"cmake --install: {done.returncode}\n{done.stderr.decode()}")
    for name in ("plinthar", "plinthar-sysop"):
        path = os.path.join(prefix, name)
        check(os.access(path, os.X_OK), f"{name} is not installed as a program")
    check(filecmp.cmp(os.path.join(prefix, "QUARVEX.ANS"), h.ANS_FILE, shallow=False),
          "QUARVEX.ANS is not the asset")
    check(shutil.which("groff") and shutil.which("man"),
          "groff or man is not installed (Debian packages groff-base, man-db)")
    for name in ("plinthar", "plinthar-sysop"):
        page = os.path.join(prefix, "man", "man1", name + ".1")
        check(os.path.isfile(page) and
              filecmp.cmp(page, os.path.join(h.SOURCE_DIR, "docs", name + ".1"), shallow=False),
              f"the manual page {name}.1 is missing")
        lint = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page], capture_output=True,
                              timeout=30)
        check(lint.returncode == 0 and lint.stderr == b"", f"groff: {lint.stderr.decode()}")
        # man finds it by name in the folder's man/, as MANPATH points there.
        found = subprocess.run(["man", "-w", name], capture_output=True, timeout=30,
                               env=dict(os.environ, MANPATH=os.path.join(prefix, "man")))
        check(found.returncode == 0 and found.stdout.decode().strip() == page,
              f"man -w {name}: {found.returncode} {found.stdout!r} {found.stderr!r}")
    # The installed tool works on its own folder.
    h.write_data(prefix, h.wall_image([("Nobody", [])] * 13), SORTED_TALLY)
    done = subprocess.run([os.path.join(prefix, "plinthar-sysop"), "check"], capture_output=True,
                          timeout=10, cwd="/")
    check(done.returncode == 0 and f"door folder: {prefix}/".encode() in done.stdout,
          f"installed check: {done.returncode} {done.stdout!r}")
    done = subprocess.run([os.path.join(prefix, "plinthar"), "--version"], capture_output=True,
                          timeout=10)
    check(done.returncode == 0 and done.stdout == b"Plinthar 2.00\n", "installed --version")


if __name__ == "__main__":
    h.run_cases("e2e sysop", [
        case_door_version_and_help_answer_one_line_and_the_door_ignores_other_arguments,
        case_help_on_the_tool_and_on_each_command,
        case_the_manual_page_says_what_help_says,
        case_every_manual_page_sets_without_a_warning,
        case_every_manual_page_names_the_version_the_door_answers_with,
        case_the_readme_gives_the_fuzzers_run_as_scripts_fuzz_runs_them,
        case_bad_arguments_exit_2_with_a_usage_line_and_touch_nothing,
        case_show_lists_the_liners_with_authors_in_utf8,
        case_show_ansi_draws_the_door_colour_sequences,
        case_top_lists_the_used_entries_in_table_order,
        case_views_refuse_missing_and_short_files,
        case_delete_moves_the_older_liners_down_and_puts_nobody_on_top,
        case_rename_and_merge_in_the_tally,
        case_rename_renames_the_author_on_the_wall_too,
        case_rename_keeps_a_network_liners_origin,
        case_a_new_name_takes_no_control_code,
        case_names_are_taken_in_the_terminals_character_set,
        case_show_speaks_the_terminals_character_set,
        case_forget_frees_the_entries_and_keeps_the_tally_sorted,
        case_changes_that_find_nothing_exit_1_and_write_nothing,
        case_the_tools_messages_say_what_is_the_matter,
        case_reset_leaves_the_files_as_a_first_visit_does_and_waits_for_the_lock,
        case_check_on_files_the_door_made_and_wrote,
        case_check_reports_each_broken_invariant,
        case_the_tool_never_opens_the_drop_file,
        case_a_change_waits_for_the_door_lock,
        case_an_interrupt_ends_a_waiting_change_and_leaves_the_files,
        case_install_makes_a_door_folder,
    ])
