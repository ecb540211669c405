#!/usr/bin/python3
"""Drives a program of ours through WebKitWebDriver: opens a session whose
browser is our binary (started with --automation), reads a value that the
host answered in the real window "main", and ends the session and the
driver."""
import json
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zorvane_webdriver import DrivenProgram, run_e2e  # noqa: E402


def check(opts, env, scratch, failures):
    expected = json.loads(opts.expect) if opts.expect else socket.gethostname()
    with DrivenProgram(opts.binary, args=opts.args,
                       env=env if opts.data_root else dict(os.environ)) as program:
        url = program.get("/url")
        if not url.startswith("zorvane://localhost/"):
            failures.append(f"the driven window shows {url!r}, not our embedded page")
        answer = program.invoke(opts.command)
        if answer != {"ok": expected}:
            failures.append(f"{opts.command} answered {answer!r}, expected {expected!r}")
        else:
            print(f"{opts.command} answered {answer['ok']!r} in the real window")
    failures.extend(program.shutdown_errors)
    if failures:
        print(program.driver_log()[-4000:], file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(run_e2e("e2e", check, extra_args=[
        ("--command", {"default": "hostname"}),
        ("--expect", {"default": None,
                      "help": "JSON of the expected answer (default: this machine's host name)"}),
        ("--data-root", {"action": "store_true",
                         "help": "give the program a fresh ZORVANE_DATA_ROOT and XDG folders"}),
        ("args", {"nargs": "*"}),
    ]))
