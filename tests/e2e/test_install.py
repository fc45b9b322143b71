#!/usr/bin/python3
# scripts/install as a sysop runs it on a fresh clone: a copy of the tree without any build
# folder, installed into a new door folder; the folder then holds what it should, the door
# in it runs a visit that draws the background screen and saves a liner, the tool in it
# finds its own folder, and a second install over it leaves the wall and the tally alone;
# an update keeps a background the sysop edited and puts the new one beside it; the settings
# sample holds every setting the door knows, and parses.

import filecmp
import hashlib
import os
import re
import shutil
import subprocess

import harness as h
from harness import check


def fresh_tree():
    """The source tree as a clone has it: no build folders, no git metadata."""
    def ignored(folder, names):
        out = {n for n in names if n == "__pycache__"}
        if os.path.samefile(folder, h.SOURCE_DIR):
            out |= {n for n in names if n == ".git" or n.startswith("build")}
        return out

    copy = os.path.join(h.scratch("install"), "plinthar")
    shutil.copytree(h.SOURCE_DIR, copy, ignore=ignored)
    return copy


def install(tree, *args, **extra_env):
    env = {k: v for k, v in os.environ.items() if k != "PLINTHAR_BUILD_DIR"}
    env["PLINTHAR_JOBS"] = "4"
    env.update(extra_env)
    done = subprocess.run([os.path.join(tree, "scripts", "install"), *args], env=env,
                          capture_output=True, timeout=240, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def case_install_on_a_fresh_clone_makes_a_door_folder_that_runs():
    tree = fresh_tree()
    door = os.path.join(h.scratch("install-door"), "doors", "plinthar")  # parents made too
    code, out, err = install(tree, door)
    check(code == 0, f"scripts/install: exit {code}\n{out}\n{err}")

    # Built without the tests: GoogleTest was never looked for.
    with open(os.path.join(tree, "build-install", "CMakeCache.txt")) as f:
        cache = f.read()
    check("GTest_DIR" not in cache and "PLINTHAR_TESTS:BOOL=OFF" in cache,
          "the install build configured the tests")

    for name in ("plinthar", "plinthar-sysop"):
        check(os.access(os.path.join(door, name), os.X_OK), f"{name} is not installed as a program")
    check(filecmp.cmp(os.path.join(door, "QUARVEX.ANS"), h.ANS_FILE, shallow=False),
          "QUARVEX.ANS is not the asset")
    pages = sorted(n for n in os.listdir(os.path.join(tree, "docs")) if n.endswith(".1"))
    for page in pages:
        check(filecmp.cmp(os.path.join(door, "man", "man1", page),
                          os.path.join(tree, "docs", page), shallow=False), f"{page} not installed")
    stray = sorted(set(h.stray_files(door)) - {"docs", "plinthar.ini.sample"})
    check(stray == [], f"more than the door in the folder: {stray}")

    # A caller on COM1 sees the background screen and saves a liner.
    node = h.make_node(os.path.join(h.scratch("install-node"), "node1"), "Installed Caller")
    visit = h.Visit(door, "remote", node=node)
    visit.wait_menu()
    frame = "".join(visit.screen.display)
    check(any("\u2500" <= ch <= "\u259f" for ch in frame), f"no background screen\n{visit.dump()}")
    visit.send(h.WRITE_LINER)
    visit.wait_text("Write your liner")
    visit.type_text("installed")
    visit.send(h.ENTER)
    check(visit.finish() == 0, f"the installed door ended with {visit.code}")
    files = h.data_files(door)
    check(h.liner_text(files["QUARVEX.LIN"], 13) == ("Installed Caller", "installed"),
          f"liner 13: {h.liner_text(files['QUARVEX.LIN'], 13)}")

    # The installed tool works on the folder it was installed into, from anywhere.
    done = subprocess.run([os.path.join(door, "plinthar-sysop"), "show"], capture_output=True,
                          timeout=10, cwd="/")
    check(done.returncode == 0 and b"Installed Caller" in done.stdout,
          f"the installed tool's show: {done.returncode} {done.stdout[-200:]!r}")

    # Installing again (an update) keeps the wall and the tally byte for byte.
    code, out, err = install(tree, door)
    check(code == 0, f"the second install: exit {code}\n{out}\n{err}")
    check(h.data_files(door) == files, "the second install changed the data files")
    check("QUARVEX.LIN kept as it was" in out, f"the second install did not say so:\n{out}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def shipped_list(tree):
    return os.path.join(tree, "assets", "QUARVEX.ANS.shipped")


def settings_table():
    """(section, key, default, required) of every row of the door's settings table."""
    with open(os.path.join(h.SOURCE_DIR, "wall", "settings.cpp")) as f:
        source = f.read()
    with open(os.path.join(h.SOURCE_DIR, "wall", "settings.h")) as f:
        # a default may be a named text of the header: constexpr const char* Name = "...";
        named = dict(re.findall(r'constexpr const char\* (\w+) = "([^"]*)";', f.read()))
    table = re.search(r"SettingRow Rows\[\] = \{(.*?)\n\};", source, re.S).group(1)
    rows = []
    for row in re.findall(r"\{\s*(\.Section\b.*?)\}", table, re.S):
        field = lambda name: re.search(r"\." + name + r'\s*=\s*"([^"]*)"', row)
        default = field("Default")
        by_name = re.search(r"\.Default\s*=\s*(\w+)\s*,", row)
        rows.append((field("Section").group(1), field("Key").group(1),
                     default.group(1) if default else named.get(by_name.group(1), "?")
                     if by_name else "",
                     re.search(r"\.Required\s*=\s*true", row) is not None))
    check(rows, "no rows found in the settings table")
    return rows


def manual_settings():
    """The settings that the manual page's SETTINGS section describes, as (section, key)."""
    with open(os.path.join(h.SOURCE_DIR, "docs", "plinthar.1")) as f:
        page = f.read()
    section = re.search(r"^\.SH SETTINGS$(.*?)^\.SH ", page, re.S | re.M).group(1)
    return re.findall(r"^\.TP\n\.B \[(\w+)\] (\w+)$", section, re.M)


def sample_settings(text):
    """{(section, key): value} of a sample's settings, commented out or not."""
    found, section = {}, None
    for line in text.splitlines():
        m = re.match(r"^;?\[(\w+)\]$", line)
        if m:
            section = m.group(1)
        m = re.match(r"^;?(\w+) =(?: (.*))?$", line)  # a value may be empty
        if m:
            check((section, m.group(1)) not in found, f"{m.group(1)} twice in the sample")
            found[(section, m.group(1))] = m.group(2) or ""
    return found


def tool_on(door, *args):
    done = subprocess.run([os.path.join(door, "plinthar-sysop"), *args], capture_output=True,
                          timeout=10, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def case_an_update_keeps_the_boards_own_background_and_installs_settings_and_guides():
    # The list of shipped backgrounds holds this tree's own: a new background without its
    # line would be taken for the sysop's at the next update.
    with open(shipped_list(h.SOURCE_DIR)) as f:
        shipped = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
    check(sha256(h.ANS_FILE) in shipped, "assets/QUARVEX.ANS.shipped lacks the asset's checksum")

    tree = fresh_tree()
    door = os.path.join(h.scratch("install-update"), "plinthar")
    code, out, err = install(tree, door)
    check(code == 0, f"scripts/install: exit {code}\n{out}\n{err}")
    for page in ("plinthar.1", "plinthar-sysop.1"):
        check(f"man -l {door}/man/man1/{page}\n" in out, f"the install does not print {page}:\n{out}")
    guides = sorted(n for n in os.listdir(os.path.join(tree, "docs")) if n.endswith(".md"))
    check("network.md" in guides and sorted(os.listdir(os.path.join(door, "docs"))) == guides,
          f"the guides installed: {os.listdir(os.path.join(door, 'docs'))}")
    check(filecmp.cmp(os.path.join(door, "plinthar.ini.sample"),
                      os.path.join(tree, "docs", "plinthar.ini.sample"), shallow=False),
          "plinthar.ini.sample is not the tree's")

    # The sample: every setting of the door's table and of the manual, each at its default
    # (the network's, which have none, at an example), each with its rule above it.
    with open(os.path.join(door, "plinthar.ini.sample")) as f:
        sample = f.read()
    settings = sample_settings(sample)
    table = settings_table()
    check(sorted(settings) == sorted((s, k) for s, k, _, _ in table),
          f"the sample holds {sorted(settings)}, the table {[(s, k) for s, k, _, _ in table]}")
    check(sorted(manual_settings()) == sorted(settings),
          f"the manual describes {manual_settings()}, the sample holds {sorted(settings)}")
    for section, key, default, required in table:
        check(required or settings[(section, key)] == default,
              f"[{section}] {key}: {settings[(section, key)]!r} in the sample, default {default!r}")
        written = f";{key} = {settings[(section, key)]}".rstrip()
        before = sample.splitlines()[sample.splitlines().index(written) - 1]
        check(before.startswith("; "), f"[{section}] {key} has no rule above it")
    # As it is, it changes nothing; with every line taken in (the area a real folder) the
    # door takes it too, network and all.
    shutil.copy(os.path.join(door, "plinthar.ini.sample"), os.path.join(door, "plinthar.ini"))
    code, out, err = tool_on(door, "net")
    check(code == 0 and "network: off (no [network] section in plinthar.ini)" in out,
          f"the sample as it is: {code} {out!r} {err!r}")
    area = h.scratch("install-area")
    taken = re.sub(r"^;(\[network\]|\w+ =)", r"\1", sample, flags=re.M)
    taken = re.sub(r"^area = .*$", f"area = {area}", taken, flags=re.M)
    with open(os.path.join(door, "plinthar.ini"), "w") as f:
        f.write(taken)
    code, out, err = tool_on(door, "net")
    check(code == 0 and "network: on" in out and f"area     {area}" in out
          and "address  21:1/101" in out, f"the sample taken in: {code} {out!r} {err!r}")
    os.remove(os.path.join(door, "plinthar.ini"))

    # The sysop's own background stays through an update, the new one beside it.
    own = os.path.join(door, "QUARVEX.ANS")
    with open(own, "ab") as f:
        f.write(b"\x1b[1;33mthe board's own art\r\n")
    with open(own, "rb") as f:
        edited = f.read()
    code, out, err = install(tree, door)
    check(code == 0 and "install: QUARVEX.ANS kept as it was" in out and "QUARVEX.ANS.new" in out,
          f"the update over an edited background: exit {code}\n{out}\n{err}")
    with open(own, "rb") as f:
        check(f.read() == edited, "the update replaced the edited background")
    check(filecmp.cmp(own + ".new", h.ANS_FILE, shallow=False), "QUARVEX.ANS.new is not the asset")

    # A background this project shipped before is simply replaced: one line more in the list.
    old = b"\x1b[2Jan older background\r\n"
    with open(own, "wb") as f:
        f.write(old)
    with open(shipped_list(tree), "a") as f:
        f.write(f"{hashlib.sha256(old).hexdigest()} 0000000 an older background\n")
    code, out, err = install(tree, door)
    check(code == 0 and "QUARVEX.ANS kept" not in out, f"the update over an older one:\n{out}")
    check(filecmp.cmp(own, h.ANS_FILE, shallow=False), "the older background was not replaced")


def case_install_refuses_what_is_not_a_door_folder():
    tree = h.SOURCE_DIR  # refusals come before any build
    plain = os.path.join(h.scratch("install-refuse"), "a-file")
    with open(plain, "w") as f:
        f.write("not a folder\n")
    for args, status, said in [((), 2, "usage: scripts/install DIR"),
                               (("a", "b"), 2, "usage: scripts/install DIR"),
                               ((plain,), 1, f"install: {plain} exists and is not a folder")]:
        code, out, err = install(tree, *args)
        check(code == status and said in err, f"{args}: exit {code}, said {err!r}")
    with open(plain) as f:
        check(f.read() == "not a folder\n", "the refused install changed the file")
    # A machine without libinih (pkg-config finds nothing where it looks): the packages are
    # named before anything is built or made.
    tree = fresh_tree()
    door = os.path.join(h.scratch("install-no-inih"), "plinthar")
    code, out, err = install(tree, door, PKG_CONFIG_LIBDIR="/nonexistent", PKG_CONFIG_PATH="")
    check(code == 1 and err == "install: libinih is not installed (Debian: apt-get install "
          "libinih-dev pkg-config)\n", f"without libinih: exit {code}, said {err!r}")
    check(not os.path.exists(door) and not os.path.exists(os.path.join(tree, "build-install")),
          "the refused install made the folder or a build")


if __name__ == "__main__":
    h.run_cases("install", [
        case_install_on_a_fresh_clone_makes_a_door_folder_that_runs,
        case_an_update_keeps_the_boards_own_background_and_installs_settings_and_guides,
        case_install_refuses_what_is_not_a_door_folder,
    ])
