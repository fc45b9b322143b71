#!/usr/bin/python3
# scripts/check-layers on small trees of its own: each include that crosses a layer (a
# system header above the platform, the wall in the kit, the kit in the platform beyond
# the counted string, the visit in the wall's store or network, the network in the store,
# anything but C's integer headers in the base or the C++ library named there, the main flow
# outside its entry and whole-visit tests), each C++ library header in the door or the wall
# and each .substr in the door is named as file:line with exit 1; what is allowed passes.
# Then the real tree, which must pass.

import os
import shutil
import subprocess

import harness as h
from harness import check

SCRIPT = os.path.join(h.SOURCE_DIR, "scripts", "check-layers")

# A tree every check passes: one file of each kind, each with what its layer may include.
CLEAN = {
    "door/keys.cpp": '#include "door/keys.h"\n#include "door/platform/console.h"\n',
    "door/platform/console_linux.cpp":
        '#include <unistd.h>\n#include "door/counted_string.h"\n'
        '#include "door/platform/console.h"\n',
    "wall/menu.cpp": '#include <string.h>\n#include "door/keys.h"\n#include "wall/layout.h"\n',
    "wall/main.cpp": '#include "wall/main_flow.h"\n',
    "wall/main_flow.cpp": '#include "wall/main_flow.h"\n',
    "tests/unit/wall_visit.h": '#include "wall/main_flow.h"\n',
    "tests/pty/console_test.cpp": '#include <termios.h>\n#include <sys/wait.h>\n',
    "bench/floor_echo.cpp": '#include <poll.h>\n',
    "tools/sysop/main.cpp": '#include "wall/store/wall_state.h"\n#include <string>\n',
    "wall/store/data_files.cpp": '#include "wall/store/install.h"\n#include "door/keys.h"\n',
    "wall/net/net_import.cpp":
        '#include "wall/net/net_wall.h"\n#include "wall/store/top_table.h"\n',
    "door/base/text_rules.h":
        '#include <stddef.h>\n#include <stdint.h>\n#include "door/base/other.h"\n',
    "door/log.cpp": '#include "door/base/text_rules.h"\n',
    "door/platform/log_linux.cpp": '#include <fcntl.h>\n#include "door/base/text_rules.h"\n',
}


def run_on(extra):
    """Runs the script over CLEAN plus extra {path: text}; (exit code, output)."""
    root = h.scratch("layers")
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy2(SCRIPT, os.path.join(root, "scripts", "check-layers"))
    for path, text in {**CLEAN, **extra}.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    done = subprocess.run([os.path.join(root, "scripts", "check-layers")], capture_output=True,
                          text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


def case_a_tree_that_keeps_the_layers_passes():
    code, out = run_on({})
    check(code == 0, f"exit {code}: {out!r}")


def case_each_crossing_is_named_with_its_line():
    cases = [
        # (what, file, text, the place the report must name)
        ("a system header in the wall", "wall/editor.cpp",
         '#include "wall/editor.h"\n#include <unistd.h>\n', "wall/editor.cpp:2:"),
        ("a system header in the kit", "door/output.cpp", '#include <sys/stat.h>\n',
         "door/output.cpp:1:"),
        ("errno in the kit", "door/log.cpp", '#include <errno.h>\n', "door/log.cpp:1:"),
        ("a C++ library header in the kit", "door/keys.cpp",
         '#include "door/keys.h"\n#include <string_view>\n', "door/keys.cpp:2:"),
        ("the C++ form of a C header in the platform", "door/platform/console_linux.cpp",
         '#include <unistd.h>\n#include <cstring>\n', "door/platform/console_linux.cpp:2:"),
        ("a C++ library header in the wall", "wall/net/net_seen.cpp", '#include <algorithm>\n',
         "wall/net/net_seen.cpp:1:"),
        ("the wall in the kit", "door/output.cpp", '#include "wall/layout.h"\n',
         "door/output.cpp:1:"),
        ("the kit in the platform", "door/platform/fossil_linux.cpp",
         '#include "door/counted_string.h"\n#include "door/door_state.h"\n',
         "door/platform/fossil_linux.cpp:2:"),
        ("the visit in the store", "wall/store/data_files.cpp",
         '#include "wall/store/install.h"\n#include "wall/tally.h"\n',
         "wall/store/data_files.cpp:2:"),
        ("the visit in the network", "wall/net/net_import.cpp",
         '#include "wall/net/net_wall.h"\n#include "wall/visit_log.h"\n',
         "wall/net/net_import.cpp:2:"),
        ("the visit in a store header", "wall/store/records.h",
         '#include <stdint.h>\n#include "wall/layout.h"\n', "wall/store/records.h:2:"),
        ("the network in the store", "wall/store/data_files.cpp",
         '#include "wall/store/install.h"\n#include "wall/net/net_seen.h"\n',
         "wall/store/data_files.cpp:2:"),
        ("the network in a store header", "wall/store/data_files.h",
         '#include <stdint.h>\n#include <wall/net/net_wall.h>\n', "wall/store/data_files.h:2:"),
        ("the kit in the base", "door/base/text_rules.h",
         '#include <stdint.h>\n#include "door/counted_string.h"\n', "door/base/text_rules.h:2:"),
        ("the platform in the base", "door/base/text_rules.h",
         '#include <stdint.h>\n#include "door/platform/files.h"\n', "door/base/text_rules.h:2:"),
        ("the wall in the base", "door/base/text_rules.h", '#include "wall/store/records.h"\n',
         "door/base/text_rules.h:1:"),
        ("a C++ library header in the base", "door/base/text_rules.h",
         '#include <stdint.h>\n#include <cstdint>\n', "door/base/text_rules.h:2:"),
        ("a C header beyond the two in the base", "door/base/text_rules.h",
         '#include <string.h>\n', "door/base/text_rules.h:1:"),
        ("std:: in the base", "door/base/text_rules.h",
         '#include <stdint.h>\nconstexpr std::uint8_t Bell = 7;\n', "door/base/text_rules.h:2:"),
        ("the main flow in the wall", "wall/editor.cpp", '#include "wall/main_flow.h"\n',
         "wall/editor.cpp:1:"),
        ("the main flow in the tool", "tools/sysop/net.cpp", '#include "wall/main_flow.h"\n',
         "tools/sysop/net.cpp:1:"),
        ("the main flow in a test but the whole-visit one", "tests/unit/wall_menu_test.cpp",
         '#include "wall/main_flow.h"\n', "tests/unit/wall_menu_test.cpp:1:"),
        ("substr in the wall", "wall/visit_log.cpp",
         'auto f(std::string_view v) {\n    return v.substr(0, 3);\n}\n',
         "wall/visit_log.cpp:2:"),
    ]
    for what, path, text, place in cases:
        code, out = run_on({path: text})
        check(code == 1, f"{what}: exit {code}: {out!r}")
        check(place in out, f"{what}: {place} not named in {out!r}")
        check("FAILED" in out, f"{what}: no verdict in {out!r}")


def case_the_real_tree_passes():
    done = subprocess.run([SCRIPT], capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"exit {done.returncode}: {done.stdout}{done.stderr}")


if __name__ == "__main__":
    h.run_cases("check-layers", [
        case_a_tree_that_keeps_the_layers_passes,
        case_each_crossing_is_named_with_its_line,
        case_the_real_tree_passes,
    ])
