#!/usr/bin/python3
"""The real zorvane-desktop driven through WebKitWebDriver: the page in window
"main" calls commands through the one dispatch (exact names only, arguments
decoded in order, the first failing one named), and a second start of the
program reaches the page as "zorvane://second-instance" with its argv and
working folder.

Usage: desktop_dispatch_e2e.py --binary PATH
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from zorvane_webdriver import DrivenProgram, run_e2e  # noqa: E402

LIMIT_S = 30

# Each case: command, arguments, and either ("ok", value) or ("error", parts
# the error text must hold).
CASES = [
    ("Read_zorvane_json", {"path": "config/config.json"},
     ("error", ["Command Read_zorvane_json not found"])),
    ("read_zorvane_json ", {"path": "config/config.json"},
     ("error", ["Command read_zorvane_json  not found"])),
    ("service_stops", {}, ("error", ["Command service_stops not found"])),
    ("shell:window:set_title", {"title": "x"},
     ("error", ["Command shell:window:set_title not allowed by ACL"])),
    ("", {}, ("error", ["not found"])),
    ("read_zorvane_json", {"path": "config/config.json"}, ("ok", {})),
    ("write_zorvane_json", {},
     ("error", ["`path`", "`write_zorvane_json`", "missing the required key `path`"])),
    ("write_zorvane_json", {"path": "config/written.json"},
     ("error", ["`json`", "`write_zorvane_json`", "missing the required key `json`"])),
    ("write_zorvane_json", {"path": 7, "json": {}},
     ("error", ["`path`", "`write_zorvane_json`", "expected a text"])),
    ("terminate_pid", {"pid": -1, "expectedExe": "x"},
     ("error", ["`pid`", "`terminate_pid`", "negative"])),
    ("terminate_pid", {"pid": 1.5, "expectedExe": "x"},
     ("error", ["`pid`", "`terminate_pid`", "fractional"])),
    ("terminate_pid", {"pid": 1},
     ("error", ["`expectedExe`", "`terminate_pid`", "missing"])),
    ("terminate_pid", {"pid": 1, "expectedExe": "x", "recorded": {"exe": "y"}},
     ("error", ["`recorded`", "`terminate_pid`", "createTime"])),
    ("set_sidebar_width", {"width": "300"},
     ("error", ["`width`", "`set_sidebar_width`", "expected a number"])),
    ("set_appearance_theme", {"theme": "blue"},
     ("error", ["`theme`", "`set_appearance_theme`"])),
    ("clipboard_sharing", {}, ("ok", None)),
    ("request_accessibility", {}, ("error", ["accessibility is a macos setting"])),
]

LISTEN = ("const done = arguments[arguments.length - 1];"
          "window.__secondStarts = [];"
          "window.__ZORVANE__.listen('zorvane://second-instance',"
          "  (payload) => window.__secondStarts.push(payload)).then(() => done(true),"
          "  (e) => done(String(e)));")

SECOND_STARTS = "return window.__secondStarts;"


def check_case(program, case, failures):
    name, args, (kind, want) = case
    answer = program.invoke(name, args)
    if kind == "ok":
        if answer != {"ok": want}:
            failures.append(f"{name!r} {args}: answered {answer!r}, expected ok {want!r}")
        return
    error = answer.get("error") if isinstance(answer, dict) else None
    if error is None:
        failures.append(f"{name!r} {args}: answered {answer!r}, expected an error")
        return
    for part in want:
        if part not in error:
            failures.append(f"{name!r} {args}: error {error!r} lacks {part!r}")


def check(opts, env, scratch, failures):
    second_cwd = os.path.join(scratch, "second start")
    os.makedirs(second_cwd)
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        for case in CASES:
            check_case(program, case, failures)
            checked += 1
        if os.path.exists(os.path.join(env["ZORVANE_DATA_ROOT"], "config", "written.json")):
            failures.append("a write whose json argument was missing still wrote the file")

        listening = program.async_script(LISTEN)
        if listening is not True:
            failures.append(f"could not listen for second starts: {listening!r}")
        second = subprocess.run([opts.binary, "--tray", "--pair"], cwd=second_cwd, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=LIMIT_S)
        if second.returncode != 0:
            failures.append(f"the second start ended with {second.returncode}, not 0")
        seen = program.wait_for(SECOND_STARTS, LIMIT_S) or []
        want = {"argv": [opts.binary, "--tray", "--pair"], "cwd": second_cwd}
        if seen != [want]:
            failures.append(f"the page saw second starts {json.dumps(seen)}, expected [{json.dumps(want)}]")
        elif list(seen[0].keys()) != ["argv", "cwd"]:
            failures.append(f"the payload's keys are {list(seen[0].keys())}, not argv then cwd")
        checked += 1
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("dispatch-e2e", check))
