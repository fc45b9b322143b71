#!/usr/bin/python3
# The build's own choice of C library for the door: where musl's folders are missing or
# broken (headers that do not compile, a libc.a that does not link), the configure keeps the
# system's C library and says why in one line, and scripts/install still installs a door
# that runs a visit; where musl works (this machine, with musl-tools), the door is the static
# one. PLINTHAR_MUSL_INCLUDE and PLINTHAR_MUSL_LIB point the build at the broken folders.

import os
import subprocess

import harness as h
from harness import check

CMAKE = os.environ.get("PLINTHAR_CMAKE", "cmake")
MUSL_LIB = "/usr/lib/x86_64-linux-musl"
MUSL_INCLUDE = "/usr/include/x86_64-linux-musl"


def require_musl():
    check(os.path.exists(os.path.join(MUSL_LIB, "libc.a")) and
          os.path.exists(os.path.join(MUSL_INCLUDE, "stdio.h")),
          "musl-tools is not installed (apt-get install musl-tools)")


def broken_musl(kind):
    """A musl of `kind` in a scratch folder: (include, lib)."""
    root = h.scratch("musl-" + kind)
    include, lib = os.path.join(root, "include"), os.path.join(root, "lib")
    os.makedirs(include)
    os.makedirs(lib)
    for name in ("libc.a", "rcrt1.o", "crti.o", "crtn.o"):
        os.symlink(os.path.join(MUSL_LIB, name), os.path.join(lib, name))
    if kind == "headers":
        # Every header but stdio.h as musl's; stdio.h stops any compile that takes it.
        for name in os.listdir(MUSL_INCLUDE):
            os.symlink(os.path.join(MUSL_INCLUDE, name), os.path.join(include, name))
        os.remove(os.path.join(include, "stdio.h"))
        with open(os.path.join(include, "stdio.h"), "w") as f:
            f.write("#error this musl is broken on purpose\n")
    elif kind == "library":
        for name in os.listdir(MUSL_INCLUDE):
            os.symlink(os.path.join(MUSL_INCLUDE, name), os.path.join(include, name))
        os.remove(os.path.join(lib, "libc.a"))
        with open(os.path.join(lib, "libc.a"), "wb") as f:
            f.write(b"!<arch>\nnot an archive member\n")
    # "empty": no header at all.
    return include, lib


def configure(build, *args):
    done = subprocess.run([CMAKE, "-S", h.SOURCE_DIR, "-B", build, "-G", "Ninja",
                           "-DCMAKE_BUILD_TYPE=Release",
                           "-DPLINTHAR_TESTS=OFF", "-DPLINTHAR_BENCH=OFF", *args],
                          capture_output=True, text=True, timeout=240, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout + done.stderr


def choice(output):
    """The configure's line on the door's C library."""
    lines = [l for l in output.splitlines() if l.startswith("-- The door links")]
    check(len(lines) == 1, f"not one line on the door's C library:\n{output}")
    return lines[0]


def static(path):
    program = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True).stdout
    return "INTERP" not in program and "DYN" in program


def case_each_broken_musl_is_left_with_its_reason():
    require_musl()
    cases = [
        # (kind, what the line must say, the cause it must name)
        ("empty", "musl is not installed", "apt-get install musl-tools"),
        ("headers", "a probe built with the door's flags does not build: ", "broken on purpose"),
        ("library", "a probe built with the door's flags does not build: ", "undefined reference"),
    ]
    for kind, reason, cause in cases:
        include, lib = broken_musl(kind)
        code, out = configure(h.scratch("musl-build"), f"-DPLINTHAR_MUSL_INCLUDE={include}",
                              f"-DPLINTHAR_MUSL_LIB={lib}")
        check(code == 0, f"{kind}: the configure failed ({code}):\n{out}")
        line = choice(out)
        check(line.startswith("-- The door links the system's C library: ") and reason in line
              and cause in line, f"{kind}: {line!r}")

    # Asked for by name, a broken musl stops the configure, with the same reason.
    include, lib = broken_musl("headers")
    code, out = configure(h.scratch("musl-build"), "-DPLINTHAR_MUSL=ON",
                          f"-DPLINTHAR_MUSL_INCLUDE={include}", f"-DPLINTHAR_MUSL_LIB={lib}")
    check(code != 0 and "PLINTHAR_MUSL=ON: a probe built with the door's flags does not build"
          in out, f"PLINTHAR_MUSL=ON on a broken musl: exit {code}\n{out[-2000:]}")


def case_install_over_a_broken_musl_says_so_and_installs_a_door_that_runs():
    require_musl()
    include, lib = broken_musl("headers")
    build = h.scratch("musl-install-build")
    code, out = configure(build, f"-DPLINTHAR_MUSL_INCLUDE={include}",
                          f"-DPLINTHAR_MUSL_LIB={lib}")
    check(code == 0, f"the configure failed ({code}):\n{out}")

    door = os.path.join(h.scratch("musl-install"), "door")
    env = dict(os.environ, PLINTHAR_BUILD_DIR=build, PLINTHAR_JOBS="4")
    done = subprocess.run([os.path.join(h.SOURCE_DIR, "scripts", "install"), door], env=env,
                          capture_output=True, text=True, timeout=280, stdin=subprocess.DEVNULL)
    check(done.returncode == 0, f"scripts/install: exit {done.returncode}\n{done.stdout}\n"
          f"{done.stderr}")
    said = [l for l in done.stdout.splitlines() if l.startswith("install: the door links")]
    check(len(said) == 1 and "the system's C library: a probe built with the door's flags does "
          "not build" in said[0], f"install does not say which door and why:\n{done.stdout}")
    check(not static(os.path.join(door, "plinthar")), "the fallback door is static")

    node = h.make_node(os.path.join(h.scratch("musl-node"), "node1"), "Fallback Caller")
    check(h.write_liner_visit(door, node, "on glibc") == 0, "the fallback door's visit failed")
    check(h.liner_text(h.data_files(door)["QUARVEX.LIN"], 13) == ("Fallback Caller", "on glibc"),
          "the fallback door saved no liner")


def case_a_working_musl_is_taken_and_said():
    require_musl()
    code, out = configure(h.scratch("musl-build"))
    check(code == 0, f"the configure failed ({code}):\n{out}")
    line = choice(out)
    check(line.startswith(f"-- The door links musl statically ({MUSL_LIB})") and "probe" in line,
          line)


if __name__ == "__main__":
    h.run_cases("musl", [
        case_each_broken_musl_is_left_with_its_reason,
        case_install_over_a_broken_musl_says_so_and_installs_a_door_that_runs,
        case_a_working_musl_is_taken_and_said,
    ])
