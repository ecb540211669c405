#!/usr/bin/python3
"""The dashboard page in the real zorvane-desktop, driven through
WebKitWebDriver: a process added in the page reaches config/config.json on
disk, and an edit of that file by another process reaches the list.

Set ZORVANE_E2E_SHOTS to a folder to keep screenshots of the window in both
palettes at the default and the smallest size.

Usage: dashboard_e2e.py --binary PATH
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from zorvane_webdriver import DrivenProgram, click, each_look, read_json, run_e2e, shoot, write_json  # noqa: E402

ROW_NAMES = ("return [...document.querySelectorAll('[data-testid=\"process-row\"]')]"
             ".map((r) => r.textContent);")
SHOW = {"id": "4b1e6f0a-3c2d-4e5f-8a9b-0c1d2e3f4a5b", "name": "lobby wall",
        "exe_path": "/usr/bin/true", "launch_mode": "off", "autolaunch": False,
        "schedules": None}


def rows_are(program, names, limit_s=15):
    want = json.dumps(json.dumps(names, separators=(",", ":")))
    check = f"const names = (() => {{ {ROW_NAMES} }})(); return JSON.stringify(names) === {want};"
    return bool(program.wait_for(check, limit_s))


def screenshots(program, folder, failures):
    for theme, width in each_look(program, failures):
        click(program, '[data-testid="process-row"]')
        shoot(program, folder, f"main-{theme}-{width}")
        click(program, '[data-testid="edit-schedule"]')
        program.wait_for("return !!document.querySelector('[data-testid=\"schedule-editor\"]');")
        shoot(program, folder, f"schedule-{theme}-{width}")
        program.script("document.activeElement && document.activeElement.blur();"
                       "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        program.wait_for("return !document.querySelector('[data-testid=\"schedule-editor\"]');", 5)
        click(program, '[data-testid="app-menu-trigger"]')
        program.wait_for("return !!document.querySelector('[data-testid=\"menu-docs\"]');", 5)
        shoot(program, folder, f"menu-{theme}-{width}")
        program.script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    for sub in ("config", "tmp", "logs"):
        os.makedirs(os.path.join(data, sub), exist_ok=True)
    config_path = os.path.join(data, "config", "config.json")
    write_json(config_path, {"environment": "production", "processes": [SHOW], "extra": {"kept": True}})
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        if not rows_are(program, ["lobby wall"]):
            failures.append(f"the list never showed the configured process: {program.script(ROW_NAMES)!r}")
            return 1

        click(program, '[data-testid="add-process"]')
        if not rows_are(program, ["lobby wall", "untitled process"]):
            failures.append(f"the added process is not listed: {program.script(ROW_NAMES)!r}")
        on_disk = read_json(config_path)
        names = [p.get("name") for p in on_disk.get("processes", [])]
        if names != ["lobby wall", "untitled process"] or list(on_disk) != ["environment", "processes", "extra"]:
            failures.append(f"config.json after the add holds {on_disk!r}")
        checked += 1

        # Another program renames the first process and drops the second.
        edited = dict(SHOW, name="lobby wall (renamed)")
        write_json(config_path, {"environment": "production", "processes": [edited], "extra": {"kept": True}})
        if not rows_are(program, ["lobby wall (renamed)"]):
            failures.append(f"the list did not follow the edit on disk: {program.script(ROW_NAMES)!r}")
        checked += 1

        shots = os.environ.get("ZORVANE_E2E_SHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            screenshots(program, shots, failures)
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("dashboard-e2e", check))
