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
        close_dialog(program, "schedule-editor")
        click(program, '[data-testid="app-menu-trigger"]')
        program.wait_for("return !!document.querySelector('[data-testid=\"menu-docs\"]');", 5)
        shoot(program, folder, f"menu-{theme}-{width}")
        program.script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")


# Where a dialog sits against the title bar and the window's lower edge,
# and whether anything but its body scrolls.
DIALOG_FIT = """
const panel = document.querySelector(arguments[0]);
if (!panel) return null;
const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return [r.top, r.bottom]; };
// Text for screen readers only is clipped to a pixel: it scrolls nothing.
const scrolls = (el) => el.clientHeight > 1 && el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible';
return JSON.stringify({
  titlebar: document.querySelector('[data-titlebar]').getBoundingClientRect().bottom,
  window: window.innerHeight,
  panel: box(panel),
  title: box(panel.querySelector('[data-slot="dialog-title"]')),
  actions: box(panel.querySelector('[data-slot="dialog-footer"]') || panel.querySelector('[data-slot="dialog-close"]')),
  others: [...panel.querySelectorAll('*')].filter(scrolls)
    .filter((el) => el.getAttribute('data-slot') !== 'dialog-body').map((el) => el.outerHTML.slice(0, 80)),
  panelScrolls: scrolls(panel),
});
"""
DIALOGS = (("menu-report-issue", "report-issue-dialog"), ("menu-settings", "settings-dialog"))


def close_dialog(program, testid):
    program.script("document.activeElement && document.activeElement.blur();"
                   "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    program.wait_for(f"return !document.querySelector('[data-testid=\"{testid}\"]');", 5)


def open_from_menu(program, item, testid):
    click(program, '[data-testid="app-menu-trigger"]')
    program.wait_for(f"return !!document.querySelector('[data-testid=\"{item}\"]');", 5)
    click(program, f'[data-testid="{item}"]')
    # Placed once its opening has played.
    return program.wait_for(f"const d = document.querySelector('[data-testid=\"{testid}\"]');"
                            "return !!d && d.getAnimations({subtree: true}).every((a) => a.playState !== 'running');", 5)


def dialogs_fit(program, failures, shots):
    """The issue report and the settings at the default and the smallest
    window: below the title bar, inside the window, title and action row in
    view, nothing scrolling but the body."""
    for theme, width in each_look(program, failures):
        for item, testid in DIALOGS:
            if not open_from_menu(program, item, testid):
                failures.append(f"{testid} did not open at {width} wide")
                continue
            if shots:
                shoot(program, shots, f"{testid}-{theme}-{width}")
            fit = json.loads(program.script(DIALOG_FIT, f'[data-testid="{testid}"]'))
            top, bottom = fit["panel"]
            where = f"{testid} at {width}x{fit['window']}"
            if top < fit["titlebar"] or bottom > fit["window"]:
                failures.append(f"{where} spans {top}..{bottom}, outside {fit['titlebar']}..{fit['window']}")
            for part in ("title", "actions"):
                at = fit[part]
                if at is None or at[0] < top or at[1] > bottom:
                    failures.append(f"{where}: its {part} at {at} is not inside the panel {top}..{bottom}")
            if fit["panelScrolls"] or fit["others"]:
                failures.append(f"{where}: more than its body scrolls: {fit!r}")
            close_dialog(program, testid)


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
        dialogs_fit(program, failures, shots)
        checked += 1
        if shots:
            screenshots(program, shots, failures)
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("dashboard-e2e", check))
