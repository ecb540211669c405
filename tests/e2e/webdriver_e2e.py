#!/usr/bin/python3
"""Drives a program of ours through WebKitWebDriver: opens a session whose
browser is our binary (started with --automation), reads a value that the
host answered in the real window "main", and ends the session and the
driver."""
import argparse
import json
import os
import shutil
import socket
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zorvane_webdriver import DrivenProgram, scratch_env, summary  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--command", default="hostname")
    parser.add_argument("--expect", default=None,
                        help="JSON of the expected answer (default: this machine's host name)")
    parser.add_argument("--data-root", action="store_true",
                        help="give the program a fresh ZORVANE_DATA_ROOT and XDG folders")
    parser.add_argument("args", nargs="*")
    opts = parser.parse_args()
    expected = json.loads(opts.expect) if opts.expect else socket.gethostname()

    scratch = tempfile.mkdtemp(prefix="zorvane-e2e-")
    env = scratch_env(scratch) if opts.data_root else dict(os.environ)
    failures = []
    log = ""
    try:
        with DrivenProgram(opts.binary, args=opts.args, env=env) as program:
            url = program.get("/url")
            if not url.startswith("zorvane://localhost/"):
                failures.append(f"the driven window shows {url!r}, not our embedded page")
            answer = program.invoke(opts.command)
            if answer != {"ok": expected}:
                failures.append(f"{opts.command} answered {answer!r}, expected {expected!r}")
            else:
                print(f"{opts.command} answered {answer['ok']!r} in the real window")
        failures.extend(program.shutdown_errors)
        log = program.driver_log()
    except Exception as err:  # the harness reports every failure as a test failure
        failures.append(str(err))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    if failures and log:
        print(log[-4000:], file=sys.stderr)
    print(summary(1, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
