#!/usr/bin/python3
# scripts/dist's archive as a sysop without a compiler gets it: it holds what INSTALL
# promises, each file as the tree has it; its door is static; unpacked into a root that
# holds nothing but the archive, a DOOR.SYS and the kernel's /proc (no library, no /etc, no
# /dev, an empty environment), the door runs a whole visit and saves a liner, which the
# sysop's tool (it keeps the system's C library) then shows. Needs root (chroot) and
# musl-tools (the static door).

import os
import re
import shutil
import subprocess
import tarfile

import harness as h
from harness import check

SCRIPT = os.path.join(h.SOURCE_DIR, "scripts", "dist")
# The dist build tree stays between runs, under the tests' own build tree.
BUILD = os.path.join(os.environ.get("PLINTHAR_BUILD_DIR", os.path.join(h.SOURCE_DIR, "build")),
                     "dist")

# (path in the tree, path in the archive): what the archive carries beside the programs and
# INSTALL, every guide among them. The sample settings and the licence only where the tree
# has them.
CARRIED = [
    ("assets/QUARVEX.ANS", "QUARVEX.ANS"),
    ("install-xtrn.ini", "install-xtrn.ini"),
    ("docs/plinthar.1", "man/man1/plinthar.1"),
    ("docs/plinthar-sysop.1", "man/man1/plinthar-sysop.1"),
    ("docs/plinthar.ini.sample", "plinthar.ini.sample"),
    ("LICENSE", "LICENSE"),
] + [(f"docs/{n}", f"docs/{n}") for n in sorted(os.listdir(os.path.join(h.SOURCE_DIR, "docs")))
     if n.endswith(".md")]
OPTIONAL = {"docs/plinthar.ini.sample", "LICENSE"}

_made = {}


def archive():
    """Runs scripts/dist once for the file: (path of the archive, its top folder, output)."""
    if not _made:
        out = h.scratch("dist")
        env = dict(os.environ, PLINTHAR_BUILD_DIR=BUILD, PLINTHAR_JOBS="4")
        done = subprocess.run([SCRIPT, out], capture_output=True, text=True, timeout=280, env=env)
        check(done.returncode == 0, f"scripts/dist: exit {done.returncode}\n{done.stdout}{done.stderr}")
        found = [n for n in os.listdir(out) if re.fullmatch(r"plinthar-[0-9.]+-linux-x86_64\.tar\.gz", n)]
        check(len(found) == 1, f"scripts/dist made {os.listdir(out)}")
        version = subprocess.run([os.path.join(BUILD, "plinthar"), "--version"],
                                 capture_output=True, text=True, timeout=10).stdout.split()[-1]
        check(found[0] == f"plinthar-{version}-linux-x86_64.tar.gz",
              f"{found[0]} is not named after the door's version {version}")
        _made.update(path=os.path.join(out, found[0]), top=f"plinthar-{version}",
                     said=done.stdout + done.stderr)
    return _made["path"], _made["top"], _made["said"]


def static(path):
    program = subprocess.run(["readelf", "-l", path], capture_output=True, text=True).stdout
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    return "INTERP" not in program and "(NEEDED)" not in dynamic


def case_the_archive_holds_what_install_says():
    path, top, said = archive()
    with tarfile.open(path) as tar:
        members = {m.name: m for m in tar.getmembers()}
        files = {n.removeprefix(top + "/") for n, m in members.items() if m.isfile()}
        check(all(n == top or n.startswith(top + "/") for n in members),
              f"names outside {top}/: {sorted(members)}")
        expected = {"plinthar", "plinthar-sysop", "INSTALL"}
        for tree, inside in CARRIED:
            source = os.path.join(h.SOURCE_DIR, tree)
            if tree in OPTIONAL and not os.path.exists(source):
                check(f"{tree} is not in this tree" in said or tree == "LICENSE",
                      f"the missing {tree} was not said: {said}")
                continue
            expected.add(inside)
            check(inside in files, f"{inside} is not in the archive")
            with open(source, "rb") as f:
                check(tar.extractfile(f"{top}/{inside}").read() == f.read(),
                      f"{inside} differs from the tree's {tree}")
        check(files == expected, f"the archive holds {sorted(files ^ expected)} beyond the list")
        for program in ("plinthar", "plinthar-sysop"):
            check(members[f"{top}/{program}"].mode & 0o111, f"{program} is not executable")
        text = tar.extractfile(f"{top}/INSTALL").read().decode()
    for needed in ("static", "plinthar-sysop", "libc.so.6", "docs/synchronet.md", "install-xtrn",
                   "man -l man/man1/plinthar.1", "FOSSIL_COM1=stdio"):
        check(needed in text, f"INSTALL says nothing of {needed!r}:\n{text}")
    if not os.path.exists(os.path.join(h.SOURCE_DIR, "LICENSE")):
        check("no LICENSE" in said, f"the missing licence was not said: {said}")


def unpacked_root():
    """A root folder holding the unpacked archive under /door, a node folder /node with a
    DOOR.SYS for COM1, and an empty /proc for the kernel's: nothing else."""
    path, top, _ = archive()
    root = h.scratch("root")
    for sub in ("door", "node", "proc"):
        os.mkdir(os.path.join(root, sub))
    with tarfile.open(path) as tar:
        tar.extractall(os.path.join(root, "door"))
    h.make_node(os.path.join(root, "node"), "Empty Root")
    return root, f"/door/{top}"


def in_root(root, argv, env):
    """argv run inside root: a mount namespace of its own with /proc mounted, chroot, and
    no environment but env."""
    check(os.geteuid() == 0, "test_dist needs root for chroot")
    chroot = shutil.which("chroot")
    check(chroot, "chroot is not installed (Debian package coreutils)")
    assignments = [f"{k}={v}" for k, v in env.items()]
    return ["unshare", "--mount", "--fork", "--", "sh", "-c",
            f'mount -t proc proc "$0/proc" && exec env -i "$@"', root,
            *assignments, chroot, root, *argv]


def case_a_visit_in_an_empty_root():
    root, door = unpacked_root()
    check(static(os.path.join(root, door.lstrip("/"), "plinthar")), "the door is not static")
    visit = h.Pty(in_root(root, [f"{door}/plinthar"], {"RA": "/node", "FOSSIL_COM1": "stdio"}))
    visit.wait_output(b"QUiT", timeout=10)
    visit.write(h.WRITE_LINER + b"from nothing" + h.ENTER)
    code = visit.finish()
    check(code == 0, f"exit {code}: {visit.stderr()!r}")
    image = h.read_bytes(os.path.join(root, door.lstrip("/")), "QUARVEX.LIN")
    check(h.wall_texts(image)[-1] == ("Empty Root", "from nothing"),
          f"liner 13: {h.wall_texts(image)[-1]}")
    # The tool keeps the system's C library: INSTALL names each library it needs, and run
    # from the unpacked folder it shows the liner.
    tool = os.path.join(root, door.lstrip("/"), "plinthar-sysop")
    dynamic = subprocess.run(["readelf", "-d", tool], capture_output=True, text=True).stdout
    needs = re.findall(r"Shared library: \[(.*?)\]", dynamic)
    with open(os.path.join(root, door.lstrip("/"), "INSTALL")) as f:
        text = f.read()
    for library in needs:
        check(library in text, f"INSTALL does not name {library}, which plinthar-sysop needs")
    check(set(needs) <= {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"},
          f"plinthar-sysop needs more than the C library: {needs}")
    shown = subprocess.run([tool, "show"], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, LANG="C.UTF-8"))
    check(shown.returncode == 0, f"plinthar-sysop show: exit {shown.returncode}: {shown.stderr}")
    check("from nothing" in shown.stdout and "Empty Root" in shown.stdout,
          f"plinthar-sysop show: {shown.stdout!r}")


if __name__ == "__main__":
    h.run_cases("dist", [
        case_the_archive_holds_what_install_says,
        case_a_visit_in_an_empty_root,
    ])
