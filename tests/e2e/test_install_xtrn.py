#!/usr/bin/python3
# install-xtrn.ini, the entry Synchronet's installer (jsexec install-xtrn) makes, held to
# the settings docs/synchronet.md gives by hand: each row of its Standard I/O table and of
# the I/O method's prompts, read as SCFG writes them (the bits of a program's settings and
# its drop-file type, by Synchronet 3.22a's own names); and the install puts the file in
# the door folder.

import configparser
import os
import re
import subprocess

import harness as h
from harness import check

INI = os.path.join(h.SOURCE_DIR, "install-xtrn.ini")
GUIDE = os.path.join(h.SOURCE_DIR, "docs", "synchronet.md")

# Synchronet 3.22a's names for a program's settings and drop-file types
# (exec/load/sbbsdefs.js), the values that install-xtrn evaluates.
SBBSDEFS = {
    "XTRN_MULTIUSER": 1 << 0, "XTRN_ANSI": 1 << 1, "XTRN_IO_INTS": 1 << 2,
    "XTRN_MODUSERDAT": 1 << 3, "XTRN_WWIVCOLOR": 1 << 4, "XTRN_EVENTONLY": 1 << 5,
    "XTRN_STARTUPDIR": 1 << 6, "XTRN_REALNAME": 1 << 7, "XTRN_BIN": 1 << 11,
    "XTRN_NATIVE": 1 << 14, "XTRN_CHKTIME": 1 << 16, "XTRN_LWRCASE": 1 << 17,
    "XTRN_SH": 1 << 18, "XTRN_PAUSE": 1 << 19, "XTRN_NOECHO": 1 << 20, "XTRN_UTF8": 1 << 23,
    "XTRN_TEMP_DIR": 1 << 24, "XTRN_UART": 1 << 25, "XTRN_FOSSIL": 1 << 26,
    "XTRN_NODISPLAY": 1 << 27,
    "XTRN_NONE": 0, "XTRN_SBBS": 1, "XTRN_WWIV": 2, "XTRN_GAP": 3, "XTRN_RBBS": 4,
    "XTRN_WILDCAT": 5, "XTRN_PCBOARD": 6, "XTRN_SPITFIRE": 7, "XTRN_UTI": 8, "XTRN_SR": 9,
    "XTRN_RBBS1": 10, "XTRN_TRIBBS": 11, "XTRN_DOOR32": 12,
}
# SCFG's label of a drop-file type (src/sbbs3/scfg/scfgxtrn.c): 3 is the 52-line DOOR.SYS.
DROP_FILES = {0: "None", 3: "DOOR.SYS (52 lines)", 8: "DOOR.SYS (31 lines)", 12: "DOOR32.SYS"}


def value(expression):
    """An expression of sbbsdefs names joined by | (or a number), as install-xtrn's eval."""
    total = 0
    for term in expression.split("|"):
        term = term.strip()
        if re.fullmatch(r"[0-9]+", term):
            total |= int(term)
            continue
        check(term in SBBSDEFS, f"{term!r} is no name of Synchronet's sbbsdefs.js")
        total |= SBBSDEFS[term]
    return total


def read_ini():
    """(root keys, {code: program keys}) of install-xtrn.ini; ";" starts a comment line."""
    parser = configparser.ConfigParser(interpolation=None, comment_prefixes=(";",),
                                       inline_comment_prefixes=None)
    with open(INI, encoding="ascii") as f:
        parser.read_string("[root]\n" + f.read())
    programs = {s.split(":", 1)[1]: dict(parser[s]) for s in parser.sections()
                if s.lower().startswith("prog:")}
    return dict(parser["root"]), programs


def guide_tables():
    """{first column: second column} of the guide's Standard I/O section's two tables."""
    text = open(GUIDE, encoding="utf-8").read()
    section = re.search(r"^## Standard I/O.*?(?=^## )", text, re.S | re.M)
    check(section, "docs/synchronet.md has no Standard I/O section")
    rows = {}
    for line in section.group(0).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) >= 2 and not set(cells[0]) <= set("-"):
            rows[cells[0]] = cells[1].strip("`")
    return rows


def yes(answer):
    return answer.split()[0] == "Yes"


def allowed(answer):
    """The readings the guide allows: "No", "Yes (the default)", "Yes (the default) or No"."""
    words = re.sub(r"\([^)]*\)", "", answer).replace(" or ", " ").split()
    check(words and set(words) <= {"Yes", "No"}, f"the guide answers {answer!r}")
    return {word == "Yes" for word in words}


def case_the_entry_is_the_guide_s():
    root, programs = read_ini()
    rows = guide_tables()
    check(root.get("name") == rows["Name"], f"Name {root.get('name')!r}, guide {rows['Name']!r}")
    check(list(programs) == [rows["Internal Code"]],
          f"programs {list(programs)}, guide's code {rows['Internal Code']}")
    prog = programs[rows["Internal Code"]]
    check(prog.get("name") == rows["Name"], f"name {prog.get('name')!r}")
    # The installer makes the start-up directory the file's own folder (the door folder).
    check("startup_dir" not in prog, "startup_dir set: the installer's default is the door folder")
    folder = rows["Start-up Directory"].rstrip("/") + "/"
    check(prog.get("cmd") == rows["Command Line"].replace(folder, "./"),
          f"cmd {prog.get('cmd')!r}, guide {rows['Command Line']!r}")
    check(len(prog["cmd"]) < 100, "the command line is 100 characters or more")
    bits = value(prog.get("settings", "0"))
    has = lambda name: bool(bits & SBBSDEFS[name])
    # (the guide's row, what it says, the settings' reading of it); a prompt the guide
    # answers with either Yes or No takes the file's reading as it is.
    cases = [
        ("Multiple Concurrent Users", yes(rows["Multiple Concurrent Users"]), has("XTRN_MULTIUSER")),
        ("Native Executable", yes(rows["Native Executable"]), has("XTRN_NATIVE")),
        ("I/O Method Standard", rows["I/O Method"].startswith("Standard"),
         has("XTRN_IO_INTS") and not has("XTRN_UART") and not has("XTRN_FOSSIL")),
        ("Program Uses WWIV Color Codes", allowed(rows["Program Uses WWIV Color Codes"]),
         has("XTRN_WWIVCOLOR")),
        ("Echo Keyboard Input", allowed(rows["Echo Keyboard Input"]), not has("XTRN_NOECHO")),
        ("Translate Character Set", allowed(rows["Translate Character Set"]), not has("XTRN_BIN")),
        ("Lowercase Filename", allowed(rows["Lowercase Filename"]), has("XTRN_LWRCASE")),
        ("Pause After Execution", allowed(rows["Pause After Execution"]), has("XTRN_PAUSE")),
        ("Place Drop File In Node Directory", rows["Place Drop File In"] == "Node Directory",
         not has("XTRN_STARTUPDIR") and not has("XTRN_TEMP_DIR")),
    ]
    for row, guide, ini in cases:
        check(ini in guide if isinstance(guide, set) else guide == ini,
              f"{row}: the guide says {guide}, install-xtrn.ini {ini}")
    drop = DROP_FILES.get(value(prog.get("type", "0")), "another")
    check(drop in rows["BBS Drop File Type"],
          f"drop file {drop!r}, guide {rows['BBS Drop File Type']!r}")
    # Use Real Names is the sysop's choice in the table; the guide says what the file does.
    text = open(GUIDE, encoding="utf-8").read()
    said = "on" if has("XTRN_REALNAME") else "off"
    check(re.search(rf"Use Real Names is {said}\b", text),
          f"the guide does not say that install-xtrn.ini leaves Use Real Names {said}")
    check("jsexec install-xtrn" in text, "the guide does not say how to run the installer")


def case_the_install_puts_it_in_the_door_folder():
    build = os.environ.get("PLINTHAR_BUILD_DIR")
    check(build, "PLINTHAR_BUILD_DIR is not set (ctest sets it)")
    folder = h.scratch("xtrn")
    done = subprocess.run([os.environ.get("PLINTHAR_CMAKE", "cmake"), "--install", build,
                           "--prefix", folder], capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"cmake --install: {done.stdout}{done.stderr}")
    with open(os.path.join(folder, "install-xtrn.ini"), "rb") as f, open(INI, "rb") as g:
        check(f.read() == g.read(), "the installed install-xtrn.ini differs from the tree's")


if __name__ == "__main__":
    h.run_cases("install-xtrn", [
        case_the_entry_is_the_guide_s,
        case_the_install_puts_it_in_the_door_folder,
    ])
