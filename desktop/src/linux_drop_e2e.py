#!/usr/bin/python3
"""Linux programs dragged from outside onto the real zorvane-desktop window,
one real drag each: an ELF program, an AppImage, a script that may not run
(started by the interpreter of its "#!" line), an executable script (started
as it is), a desktop entry (its Exec program and arguments), and a folder,
which is refused with the Linux wording. The program added last is written
to config/config.json as its real file, launch mode off.

Set ZORVANE_E2E_SHOTS to a folder to keep screenshots of the dialog for the
desktop entry in both palettes at the default and the smallest size.

Usage: linux_drop_e2e.py --binary PATH
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from drop_e2e import DIALOG, press  # noqa: E402
from xdnd_source import drop_files  # noqa: E402
from zorvane_webdriver import DrivenProgram, each_look, read_json, run_e2e, shoot, write_json  # noqa: E402

CLOSED = DIALOG.replace("return !!", "return !")
# What the dialog proposes: the name field, the kind, and each read-only row
# ("program" is the Linux label of the program row).
PROPOSAL = """
const dialog = document.querySelector('[data-testid="drop-confirm"]');
if (!dialog) return null;
const labels = [...dialog.querySelectorAll('label')];
const rows = {};
for (const l of labels) {
  const value = l.nextElementSibling && l.nextElementSibling.querySelector('p.font-mono');
  if (value) rows[l.textContent] = value.textContent;
}
return {name: document.querySelector('#drop-name').value,
        described: dialog.querySelector('[data-slot="dialog-description"]').textContent,
        exe: rows['program'] !== undefined ? rows['program'] : (document.querySelector('#drop-exe') || {}).value,
        args: rows['path / args'] || '', cwd: rows['cwd'] || ''};
"""
TOASTS = "return [...document.querySelectorAll('[data-toast]')].map((t) => t.textContent);"


def drag(program, path, want_dialog=True):
    """One real drag; a drop lost on a loaded machine is made again, saying so."""
    for attempt in range(3):
        problem = drop_files([path])
        if problem:
            return f"the drag source: {problem}"
        if not want_dialog or program.wait_for(DIALOG, 8):
            return ""
        print(f"note: drop {attempt + 1} of {path} opened no dialog within 8 s; dragging again")
    return f"dropping {path} did not open the add-process dialog"


def make(path, text, mode):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    for sub in ("config", "tmp", "logs"):
        os.makedirs(os.path.join(data, sub), exist_ok=True)
    config_path = os.path.join(data, "config", "config.json")
    write_json(config_path, {"processes": []})
    show = os.path.join(scratch, "show")
    os.makedirs(show)
    appimage = os.path.join(show, "Wall Player.AppImage")
    shutil.copy("/usr/bin/true", appimage)
    os.chmod(appimage, 0o755)
    idle = os.path.join(show, "launch.sh")
    make(idle, "#!/bin/sh\nexec /usr/bin/xeyes\n", 0o644)
    runnable = os.path.join(show, "start-wall")
    make(runnable, "#!/bin/sh\nexec /usr/bin/xeyes\n", 0o755)
    entry = os.path.join(show, "eyes.desktop")
    make(entry, "[Desktop Entry]\nType=Application\nName=Lobby Eyes\nExec=xeyes -geometry 300x200 %U\n", 0o644)
    xeyes = os.path.realpath("/usr/bin/xeyes")
    dash = os.path.realpath("/bin/sh")
    cases = [
        ("an ELF program", "/usr/bin/xeyes",
         {"name": "xeyes", "described": "zorvane read this as an application.", "exe": xeyes, "args": "",
          "cwd": "/usr/bin"}),
        ("an AppImage", appimage,
         {"name": "wall player", "described": "zorvane read this as an application.", "exe": appimage,
          "args": "", "cwd": show}),
        ("a script that may not run", idle,
         {"name": "launch", "described": "zorvane read this as a script.", "exe": dash, "args": idle,
          "cwd": show}),
        ("an executable script", runnable,
         {"name": "start-wall", "described": "zorvane read this as a script.", "exe": runnable, "args": "",
          "cwd": show}),
        ("a desktop entry", entry,
         {"name": "lobby eyes", "described": "zorvane read this as an application.", "exe": xeyes,
          "args": "-geometry 300x200", "cwd": os.path.dirname(xeyes)}),
    ]
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        if not program.wait_for("return !!document.querySelector('[data-testid=\"process-list\"], main');"):
            failures.append("the page never showed")
            return 1
        for what, path, want in cases:
            problem = drag(program, path)
            if problem:
                failures.append(f"{what}: {problem}; toasts {program.script(TOASTS)!r}")
                continue
            got = program.script(PROPOSAL)
            if got != want:
                failures.append(f"{what}: the dialog proposed {got!r}, expected {want!r}")
            if what != cases[-1][0]:
                press(program, "skip")
                program.wait_for(CLOSED, 5)
            checked += 1

        shots = os.environ.get("ZORVANE_E2E_SHOTS")
        if shots and program.script(DIALOG):
            os.makedirs(shots, exist_ok=True)
            for theme, width in each_look(program, failures):
                shoot(program, shots, f"linux-drop-{theme}-{width}")

        # The desktop entry's program is added as its real file.
        if program.script(DIALOG):
            press(program, "add process")
            deadline = time.monotonic() + 10
            added = []
            while time.monotonic() < deadline and not added:
                added = read_json(config_path).get("processes", [])
                time.sleep(0.05)
            want = {"name": "lobby eyes", "exe_path": xeyes, "file_path": "-geometry 300x200",
                    "launch_mode": "off", "autolaunch": False}
            if len(added) != 1 or any(added[0].get(k) != v for k, v in want.items()):
                failures.append(f"config.json holds {added!r} for the desktop entry")
            checked += 1

        # A folder stays refused, with the Linux wording.
        problem = drag(program, show, want_dialog=False)
        refused = ("return [...document.querySelectorAll('[data-toast]')].some((t) =>"
                   " t.textContent.includes('show was not added') &&"
                   " t.textContent.includes('zorvane does not know how to launch a folder'));")
        if problem or not program.wait_for(refused, 10):
            failures.append(f"the folder gave the toasts {program.script(TOASTS)!r} ({problem})")
        if program.script(DIALOG):
            failures.append("the folder opened the add-process dialog")
        checked += 1
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("linux-drop-e2e", check))
