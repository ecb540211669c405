#!/usr/bin/python3
"""A file dragged from outside onto the real zorvane-desktop window, through
the shell's native drop path: the add-process dialog opens for it, and adding
writes the new process with its launch mode off into config/config.json.

Set ZORVANE_E2E_SHOTS to a folder to keep screenshots of the process editor
and the add-process dialog in both palettes at the default and the smallest
size.

Usage: drop_e2e.py --binary PATH
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from xdnd_source import drop_files  # noqa: E402
from zorvane_webdriver import DrivenProgram, click, each_look, find, read_json, run_e2e, shoot, write_json  # noqa: E402

SHOW = {"id": "4b1e6f0a-3c2d-4e5f-8a9b-0c1d2e3f4a5b", "name": "lobby wall",
        "exe_path": "/usr/bin/true", "file_path": "--fullscreen", "cwd": "/tmp",
        "launch_mode": "always", "autolaunch": True, "schedules": None}
DIALOG = "return !!document.querySelector('[data-testid=\"drop-confirm\"]');"


def press(program, text):
    """Clicks the dialog's button of that text."""
    button = program.script(
        "return [...document.querySelectorAll('[data-testid=\"drop-confirm\"] button')]"
        ".find((b) => b.textContent === arguments[0]) || null;", text)
    if button is None:
        raise RuntimeError(f"no {text!r} button in the add-process dialog")
    program.post(f"/element/{next(iter(button.values()))}/click", {})


def screenshots(program, folder, script, failures):
    for theme, width in each_look(program, failures):
        click(program, '[data-testid="process-row"]')
        program.wait_for("return !!document.querySelector('#exe_path');", 5)
        shoot(program, folder, f"detail-{theme}-{width}")
        problem = drop_files([script])
        if problem or not program.wait_for(DIALOG, 10):
            failures.append(f"no dialog for the screenshot drop: {problem}")
            return
        shoot(program, folder, f"drop-{theme}-{width}")
        press(program, "skip")
        program.wait_for(DIALOG.replace("return !!", "return !"), 5)


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    for sub in ("config", "tmp", "logs"):
        os.makedirs(os.path.join(data, sub), exist_ok=True)
    config_path = os.path.join(data, "config", "config.json")
    write_json(config_path, {"processes": [SHOW]})
    folder = os.path.join(scratch, "my shows")
    os.makedirs(folder)
    script = os.path.join(folder, "Lobby Loop.py")
    with open(script, "w", encoding="utf-8") as f:
        f.write("print('lobby')\n")
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        if not program.wait_for("return !!document.querySelector('[data-testid=\"process-row\"]');"):
            failures.append("the list never showed the configured process")
            return 1
        # On a loaded machine a first drop has once gone unanswered; the drag
        # is made again rather than failing the run, and each extra try is
        # said, so that a drop lost for good still fails.
        for attempt in range(3):
            problem = drop_files([script])
            if problem:
                failures.append(f"the drag source: {problem}")
                return 1
            if program.wait_for(DIALOG, 8):
                break
            print(f"note: drop {attempt + 1} opened no dialog within 8 s; dragging again")
        else:
            failures.append("the drop did not open the add-process dialog")
            return 1
        name = program.script("return document.querySelector('#drop-name').value;")
        described = program.script(
            "return document.querySelector('[data-testid=\"drop-confirm\"] [data-slot=\"dialog-description\"]').textContent;")
        if name != "lobby loop" or described != "zorvane read this as a script.":
            failures.append(f"the dialog proposed {name!r}, described as {described!r}")
        checked += 1

        # The python3 on the PATH runs it, as its real file: the service
        # refuses a program reached through a link.
        python = os.path.realpath("/usr/bin/python3")
        if program.script("return !!document.querySelector('#drop-exe');"):
            failures.append("the dialog asked for the program although python3 is on the PATH")
            program.post(f"/element/{find(program, '#drop-exe')}/value", {"text": python})
        press(program, "add process")
        if not program.wait_for(DIALOG.replace("return !!", "return !"), 10):
            failures.append("the dialog stayed open after adding")
        deadline = time.monotonic() + 10
        added = None
        while time.monotonic() < deadline and added is None:
            processes = read_json(config_path).get("processes", [])
            added = processes[1] if len(processes) > 1 else None
            time.sleep(0.05)
        want = {"name": "lobby loop", "exe_path": python, "file_path": script, "cwd": folder,
                "launch_mode": "off", "autolaunch": False}
        if added is None or any(added.get(k) != v for k, v in want.items()):
            failures.append(f"config.json holds {added!r} for the dropped file")
        checked += 1

        shots = os.environ.get("ZORVANE_E2E_SHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            screenshots(program, shots, script, failures)
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("drop-e2e", check))
