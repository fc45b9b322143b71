#!/usr/bin/python3
# scripts/install as a sysop runs it on a fresh clone: a copy of the tree without any build
# folder, installed into a new door folder; the folder then holds what it should, the door
# in it runs a visit that draws the background screen and saves a liner, the tool in it
# finds its own folder, and a second install over it leaves the wall and the tally alone.

import filecmp
import os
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
    check(h.stray_files(door) == [], f"more than the door in the folder: {h.stray_files(door)}")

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
        case_install_refuses_what_is_not_a_door_folder,
    ])
