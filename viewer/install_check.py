#!/usr/bin/env python3
"""Installs the build, read-only, into fresh prefixes and checks what a
desktop needs: both programs side by side in bin, their entries (each naming
its own prefix) and icons, and the viewer registered for "zorvane-kivra:"
links as GIO and xdg-mime look them up.

The build folder is mounted read-only over itself in a mount namespace of
the test's own, so an install that writes into it fails. Only CMake's own
record of what it installed (install_manifest.txt at the top of the build)
is given a writable place: CMake writes it at every install, whatever the
project does.

Usage: install_check.py --build DIR   (exit code 77: the namespace is refused)
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
import private_net  # noqa: E402

PROGRAMS = ("zorvane-desktop", "zorvane-kivra-viewer")
MANIFEST = "install_manifest.txt"


def install(build, prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                          capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return f"installing to {prefix} failed:\n{done.stdout}{done.stderr}"
    return None


def check_tree(root, prefix, failures):
    """What an install to `prefix`, found under `root`, must hold; the
    entries start the programs of `prefix` itself."""
    for program in PROGRAMS:
        binary = root + os.path.join(prefix, "bin", program)
        if not os.access(binary, os.X_OK):
            failures.append(f"{binary} is not an executable")
        entry = root + os.path.join(prefix, "share/applications", program + ".desktop")
        try:
            text = open(entry, encoding="utf-8").read()
        except OSError as e:
            failures.append(f"no desktop entry: {e}")
            continue
        execs = [line.removeprefix("Exec=").split(" ")[0] for line in text.splitlines() if line.startswith("Exec=")]
        if execs != [os.path.join(prefix, "bin", program)]:
            failures.append(f"{entry} does not start the {program} of {prefix}:\n{text}")
        valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        if valid.returncode != 0 or valid.stdout.strip():
            failures.append(f"{entry} is not a valid entry: {valid.stdout}{valid.stderr}")
        if f"Icon={program}\n" not in text:
            failures.append(f"{entry} names another icon")
        for size in (32, 128, 256):
            icon = root + os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/{program}.png")
            if not os.path.isfile(icon):
                failures.append(f"missing {icon}")


def check_handlers(top, prefix, failures):
    """The viewer handles zorvane-kivra links, and nothing installed claims
    https links, with the prefix's share folder on XDG_DATA_DIRS."""
    env = dict(os.environ,
               XDG_DATA_DIRS=os.path.join(prefix, "share"),
               XDG_DATA_HOME=os.path.join(top, "data-home"),
               XDG_CONFIG_HOME=os.path.join(top, "config-home"))
    env.pop("XDG_CURRENT_DESKTOP", None)
    env.pop("DESKTOP_SESSION", None)
    mime = subprocess.run(["gio", "mime", "x-scheme-handler/zorvane-kivra"],
                          capture_output=True, text=True, env=env)
    if "zorvane-kivra-viewer.desktop" not in mime.stdout:
        failures.append(f"GIO finds no viewer for zorvane-kivra links in {prefix}:\n{mime.stdout}{mime.stderr}")
    xdg = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/zorvane-kivra"],
                         capture_output=True, text=True, env=env)
    if xdg.stdout.strip() != "zorvane-kivra-viewer.desktop":
        failures.append(f"xdg-mime names {xdg.stdout.strip()!r} for zorvane-kivra links in {prefix}"
                        f" {xdg.stderr}")
    other = subprocess.run(["gio", "mime", "x-scheme-handler/https"],
                           capture_output=True, text=True, env=env)
    if "zorvane" in other.stdout:
        failures.append("an installed program claims https links:\n" + other.stdout)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = os.path.realpath(parser.parse_args().build)
    if not private_net.inside():
        # CMake's record exists before the build is made read-only, so that
        # the test can give it a place of its own.
        open(os.path.join(build, MANIFEST), "a").close()
        return private_net.rerun_inside()
    failures = []
    with tempfile.TemporaryDirectory() as top:
        manifest = os.path.join(top, MANIFEST)
        open(manifest, "w").close()
        private_net.bind_read_only(build)
        private_net.bind_over(manifest, os.path.join(build, MANIFEST))
        probe = os.path.join(build, "written-by-the-test")
        try:
            open(probe, "w").close()
            os.remove(probe)
            failures.append(f"the build folder {build} could still be written")
        except OSError:
            pass
        prefixes = [os.path.join(top, name) for name in ("first", "second")]
        for prefix in prefixes:
            if (failure := install(build, prefix)) is not None:
                failures.append(failure)
        for prefix in prefixes:
            check_tree("", prefix, failures)
            check_handlers(top, prefix, failures)
        # A packager's staging: the entries name the prefix, not the stage.
        stage, staged_prefix = os.path.join(top, "stage"), "/opt/zorvane"
        if (failure := install(build, staged_prefix, destdir=stage)) is not None:
            failures.append(failure)
        check_tree(stage, staged_prefix, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
