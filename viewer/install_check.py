#!/usr/bin/env python3
"""Installs the build into a fresh prefix and checks what a desktop needs:
both programs side by side in bin, their entries and icons, and the viewer
registered for "zorvane-kivra:" links as GIO itself looks them up."""
import argparse
import os
import subprocess
import sys
import tempfile


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    build = parser.parse_args().build
    failures = []
    with tempfile.TemporaryDirectory() as top:
        prefix = os.path.join(top, "prefix")
        done = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(done.stdout, done.stderr)
            return 1
        for program in ("zorvane-desktop", "zorvane-kivra-viewer"):
            binary = os.path.join(prefix, "bin", program)
            if not os.access(binary, os.X_OK):
                failures.append(f"{binary} is not an executable")
            entry = os.path.join(prefix, "share/applications", program + ".desktop")
            try:
                text = open(entry, encoding="utf-8").read()
            except OSError as e:
                failures.append(f"no desktop entry: {e}")
                continue
            if f"Exec={binary}" not in text:
                failures.append(f"{entry} does not start {binary}:\n{text}")
            valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            if valid.returncode != 0 or valid.stdout.strip():
                failures.append(f"{entry} is not a valid entry: {valid.stdout}{valid.stderr}")
            if f"Icon={program}\n" not in text:
                failures.append(f"{entry} names another icon")
            for size in (32, 128, 256):
                icon = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/{program}.png")
                if not os.path.isfile(icon):
                    failures.append(f"missing {icon}")
        env = dict(os.environ,
                   XDG_DATA_DIRS=os.path.join(prefix, "share"),
                   XDG_DATA_HOME=os.path.join(top, "data-home"),
                   XDG_CONFIG_HOME=os.path.join(top, "config-home"))
        mime = subprocess.run(["gio", "mime", "x-scheme-handler/zorvane-kivra"],
                              capture_output=True, text=True, env=env)
        if "zorvane-kivra-viewer.desktop" not in mime.stdout:
            failures.append("the viewer is not registered for zorvane-kivra links:\n" + mime.stdout + mime.stderr)
        other = subprocess.run(["gio", "mime", "x-scheme-handler/https"],
                               capture_output=True, text=True, env=env)
        if "zorvane" in other.stdout:
            failures.append("an installed program claims https links:\n" + other.stdout)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
