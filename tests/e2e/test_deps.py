#!/usr/bin/python3
# scripts/deps as it changes a machine: binkd installed for real (dpkg, its maintainer
# scripts, apt's cache) in a copy of this machine's root (an overlay in a mount namespace of
# its own, with no network), its service left neither enabled nor running, where a plain
# apt-get leaves it enabled; a leftover service turned off only when the configuration is
# the package's own; apt's plan read, so a package whose install removes another (chromium
# and the luit package) is refused; the README's list of packages is the script's.
# Needs root, unshare and binkd's package in apt's cache (scripts/deps leaves it there).

import glob
import os
import re
import shutil
import subprocess

import harness as h
from harness import check

DEPS = os.path.join(h.SOURCE_DIR, "scripts", "deps")


def in_copy_of_root(script, timeout=240):
    """Runs script (sh) as root in a writable copy of / that vanishes afterwards: an overlay
    in a private mount namespace, no network, its own process numbers, a fresh /run (no
    init system running, no pid files). Returns (exit code, output)."""
    check(os.geteuid() == 0, "test_deps needs root: it installs a package in a copy of /")
    check(shutil.which("unshare"), "unshare is not installed (Debian package util-linux)")
    check(glob.glob("/var/cache/apt/archives/binkd_*.deb"),
          "binkd's package is not in /var/cache/apt/archives (scripts/deps installs it; "
          "apt-get download binkd there)")
    top = h.scratch("deps")
    for sub in ("up", "work", "root"):
        os.mkdir(os.path.join(top, sub))
    new = os.path.join(top, "root")
    outer = (f"set -e\n"
             f"mount -t overlay overlay -o lowerdir=/,upperdir={top}/up,workdir={top}/work {new}\n"
             f"mount -t proc proc {new}/proc\n"
             f"mount --rbind /dev {new}/dev\n"
             f"mount -t tmpfs tmpfs {new}/run\n"
             f"exec chroot {new} /bin/sh -c \"$0\"\n")
    done = subprocess.run(["unshare", "--mount", "--net", "--pid", "--fork", "--", "sh", "-c",
                           outer, "set -u\ncd " + h.SOURCE_DIR + "\n" + script],
                          capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout + done.stderr


# What the copy reports after an install: one "name: value" line each.
STATE = r"""
echo "installed: $(dpkg-query -W -f='${Status}' binkd 2>/dev/null)"
echo "systemd link: $(ls /etc/systemd/system/multi-user.target.wants/binkd.service 2>/dev/null)"
echo "start links: $(ls /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d | grep -c '^S..binkd$')"
echo "is-enabled: $(systemctl is-enabled binkd.service 2>/dev/null)"
echo "processes: $(pgrep -c -x binkd)"
echo "policy-rc.d: $(ls /usr/sbin/policy-rc.d* 2>/dev/null)"
"""

# binkd gone (purged) and no policy-rc.d: a fresh Debian, where nothing keeps a service from
# starting but what does the installing.
FRESH = """
rm -f /usr/sbin/policy-rc.d
dpkg --purge binkd >/dev/null 2>&1
dpkg-query -W -f='${Status}' binkd 2>/dev/null | grep -q 'install ok' && echo 'purge failed'
"""


def state(out):
    """The STATE lines (and "exit: N") of out as {name: value}."""
    got = {}
    for line in out.splitlines():
        name, sep, value = line.partition(": ")
        if sep and re.fullmatch(r"[a-z.-]+( [a-z]+)?", name):
            got[name] = value.strip()
    return got


def case_binkd_installed_with_its_service_off():
    # (how it is installed, whether the service is left enabled): the plain install shows
    # what the check catches.
    runs = [
        ("apt-get install", "DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
         "--no-install-recommends binkd >/dev/null 2>&1; echo \"exit: $?\"", True),
        ("scripts/deps", "scripts/deps binkd; echo \"exit: $?\"", False),
    ]
    for how, command, enabled in runs:
        code, out = in_copy_of_root(FRESH + command + STATE)
        got = state(out)
        check(code == 0 and "purge failed" not in out, f"{how}: the copy failed: {out}")
        check(got.get("exit") == "0", f"{how}: exit {got.get('exit')}: {out}")
        check(got.get("installed") == "install ok installed", f"{how}: binkd not installed: {out}")
        check(got.get("processes") == "0", f"{how}: binkd runs: {out}")
        check(got.get("policy-rc.d") == "", f"{how}: a policy-rc.d is left behind: {out}")
        on = got.get("systemd link") != "" or got.get("start links") != "0" or \
            got.get("is-enabled") == "enabled"
        check(on == enabled, f"{how}: service enabled {on}, expected {enabled}: {out}")
    check("deps: disabled binkd" in out, f"scripts/deps said nothing of the service: {out}")
    check("installs: binkd" in out and "removes: nothing" in out, f"no plan shown: {out}")


def case_a_leftover_service_is_off_only_with_the_package_configuration():
    enable = ("deb-systemd-helper enable binkd.service >/dev/null 2>&1\n"
              "update-rc.d binkd defaults >/dev/null 2>&1; update-rc.d binkd enable >/dev/null 2>&1\n")
    # (the configuration, whether deps turns the service off, what it says)
    cases = [
        ("", False, "with the package's own configuration: turning it off"),
        ("echo 'address 2:5020/1@fidonet' >>/etc/binkd/binkd.cfg\n", True,
         "with a configuration of your own: left as it is"),
    ]
    for config, stays, said in cases:
        code, out = in_copy_of_root(enable + config + "scripts/deps binkd; echo \"exit: $?\"" + STATE)
        got = state(out)
        check(code == 0, f"the copy failed: {out}")
        check(got.get("exit") == "0", f"exit {got.get('exit')}: {out}")
        check(said in out, f"{said!r} not said: {out}")
        on = got.get("systemd link") != "" or got.get("start links") != "0"
        check(on == stays, f"{config!r}: enabled {on}, expected {stays}: {out}")


def case_an_install_that_removes_a_package_is_refused():
    # apt's real plan against a dpkg status that holds the luit package alone, as a machine
    # set up for the guides before the browser came.
    folder = h.scratch("apt")
    version = subprocess.run(["apt-cache", "show", "--no-all-versions", "luit"],
                             capture_output=True, text=True, timeout=30).stdout
    check("Package: luit" in version, "apt knows no luit package (apt-get update)")
    # Its own dependencies left out, so that the status is whole as it is.
    luit = re.sub(r"^Package: luit\n", "Package: luit\nStatus: install ok installed\n",
                  version.strip().split("\n\n")[0])
    luit = re.sub(r"^(Pre-)?Depends: .*\n", "", luit, flags=re.M)
    with open(os.path.join(folder, "status"), "w") as f:
        f.write(luit + "\n\n")
    with open(os.path.join(folder, "apt.conf"), "w") as f:
        f.write(f'Dir::State::status "{folder}/status";\n')
    env = dict(os.environ, APT_CONFIG=os.path.join(folder, "apt.conf"))
    # (packages, exit, a line that must be said)
    cases = [
        (["chromium"], 1, "installing chromium would remove: luit"),
        (["socat"], 0, "installing socat removes: nothing"),
    ]
    for packages, code, line in cases:
        done = subprocess.run([DEPS, "--plan", *packages], capture_output=True, text=True,
                              timeout=120, env=env)
        check(done.returncode == code, f"{packages}: exit {done.returncode}: {done.stdout}{done.stderr}")
        check(line in done.stdout, f"{packages}: {line!r} not in {done.stdout!r}")


def case_the_readme_names_what_it_installs():
    listed = subprocess.run([DEPS, "--list"], capture_output=True, text=True, timeout=60)
    check(listed.returncode == 0, f"--list: exit {listed.returncode}: {listed.stderr}")
    packages = [line.split()[0] for line in listed.stdout.splitlines() if line.strip()]
    readme = open(os.path.join(h.SOURCE_DIR, "README.md"), encoding="utf-8").read()
    block = re.search(r"<!-- deps -->\n(.*?)<!-- /deps -->", readme, re.S)
    check(block, "README.md has no <!-- deps --> list")
    named = re.findall(r"`([a-z0-9+.-]+)`", block.group(1))
    check(sorted(named) == sorted(packages),
          f"README lists {sorted(set(named) ^ set(packages))} differently from scripts/deps")


if __name__ == "__main__":
    h.run_cases("deps", [
        case_binkd_installed_with_its_service_off,
        case_a_leftover_service_is_off_only_with_the_package_configuration,
        case_an_install_that_removes_a_package_is_refused,
        case_the_readme_names_what_it_installs,
    ])
