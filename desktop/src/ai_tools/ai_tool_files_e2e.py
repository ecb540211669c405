#!/usr/bin/python3
"""The real zorvane-desktop with a home of real-looking AI-tool files, driven
through `set_quib_tool`: the program adds and removes its own entry and
leaves every other byte of the user's files as it was. Numbers keep their
text, a codex file whose notes hold a header-looking line comes back byte for
byte (CRLF included), a read-only file and other programs' temporary files
are left alone, a dangling link stays a link, copies a killed run left are
gone after the start, a user rewriting a file meanwhile loses nothing, and
switching cursor never waits for a claude program that hangs.

Usage: ai_tool_files_e2e.py --binary PATH
"""
import json
import os
import stat
import subprocess
import sys
import threading
import time
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from zorvane_webdriver import DrivenProgram, run_e2e  # noqa: E402

LIMIT_S = 60
WRITER_PAUSE_S = 0.05
TOGGLE_S = 4

NUMBERS = ["123456789012345678901234567890", "-9223372036854775809", "18446744073709551616",
           "1e-400", "-0", "1.50"]
CURSOR_TEXT = ('{"mcpServers": {"mine": {"command": "node", "n": [' + ", ".join(NUMBERS) + "]}}}")
CODEX_TEXT = ("model = 'o3'\r\n"
              'notes = """\r\n[mcp_servers.quib]\r\nmy own lines on fleet_mcp.py\r\n"""\r\n'
              "[profiles.x]\r\nmodel = 'y'\r\n")
WINDSURF_TEXT = '{"mcpServers": {}}'
FOREIGN_TMP = "mcp_config.json.4000000.7.tmp"

# Hangs until the test lets it end; its process id tells whether it still runs.
CLAUDE = """#!/bin/sh
echo $$ >> '{pids}'
while [ ! -e '{release}' ]; do sleep 0.05; done
"""


def ended_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(check, limit_s=LIMIT_S):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return check()


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8", "newline": ""})) as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def make_home(scratch, env):
    home = os.path.join(scratch, "home")
    data = env["ZORVANE_DATA_ROOT"]
    interpreter = os.path.join(data, "python", "bin", "python3")
    os.makedirs(os.path.dirname(interpreter))
    os.symlink("/usr/bin/python3", interpreter)
    write(os.path.join(data, "agent", "src", "fleet_mcp.py"), "")
    write(os.path.join(data, "ipc", "fleet", "state.json"), '{"granted": false}')

    paths = {
        "cursor": os.path.join(home, ".cursor", "mcp.json"),
        "windsurf": os.path.join(home, ".codeium", "windsurf", "mcp_config.json"),
        "gemini": os.path.join(home, ".gemini", "settings.json"),
        "gemini_target": os.path.join(home, "dotfiles", "gemini.json"),
        "codex": os.path.join(home, ".codex", "config.toml"),
        "bin": os.path.join(scratch, "bin"),
        "pids": os.path.join(scratch, "claude-pids"),
        "release": os.path.join(scratch, "claude-release"),
    }
    write(paths["cursor"], CURSOR_TEXT)
    dead = ended_pid()
    paths["left"] = os.path.join(home, ".cursor", f".mcp.json.{dead}-1.tmp")
    write(paths["left"], CURSOR_TEXT)
    os.chmod(paths["left"], 0o600)
    write(paths["windsurf"], WINDSURF_TEXT)
    os.chmod(paths["windsurf"], 0o444)
    paths["foreign"] = os.path.join(os.path.dirname(paths["windsurf"]), FOREIGN_TMP)
    write(paths["foreign"], "windsurf's own")
    os.makedirs(os.path.dirname(paths["gemini"]))
    os.makedirs(os.path.dirname(paths["gemini_target"]))
    os.symlink("../dotfiles/gemini.json", paths["gemini"])
    write(paths["codex"], CODEX_TEXT)
    claude = os.path.join(paths["bin"], "claude")
    write(claude, CLAUDE.format(pids=paths["pids"], release=paths["release"]))
    os.chmod(claude, 0o755)

    env["HOME"] = home
    env["PATH"] = paths["bin"] + os.pathsep + env.get("PATH", "")
    env.pop("CODEX_HOME", None)
    return paths


def claude_pids(paths):
    try:
        return [int(line) for line in read(paths["pids"]).split()]
    except OSError:
        return []


def entry_of(path):
    return json.loads(read(path))["mcpServers"].get("quib")


def has_entry(path):
    try:
        return entry_of(path) is not None
    except (OSError, ValueError):
        return False


def check_start(paths, failures):
    cursor = read(paths["cursor"])
    for number in NUMBERS:
        if f"\n        {number}" not in cursor:
            failures.append(f"the start-up sync wrote cursor's number {number} as something else:\n{cursor}")
    if not os.path.islink(paths["gemini"]) or not os.path.isfile(paths["gemini_target"]) \
            or entry_of(paths["gemini_target"]) is None:
        failures.append("gemini's dangling link was not kept, or its target did not get the entry")
    if read(paths["windsurf"]) != WINDSURF_TEXT or stat.S_IMODE(os.stat(paths["windsurf"]).st_mode) != 0o444:
        failures.append("windsurf's read-only file was rewritten")
    if not os.path.exists(paths["foreign"]) or read(paths["foreign"]) != "windsurf's own":
        failures.append(f"another program's {FOREIGN_TMP} was swept")
    if os.path.exists(paths["left"]):
        failures.append("the copy a killed run left beside cursor's file is still there after the start")
    codex = read(paths["codex"])
    try:
        parsed = tomllib.loads(codex)
    except tomllib.TOMLDecodeError as err:
        failures.append(f"codex's file no longer parses after the start-up sync: {err}")
        return
    if "quib" not in parsed.get("mcp_servers", {}) or not codex.startswith(CODEX_TEXT):
        failures.append(f"codex did not get the entry after its own lines:\n{codex!r}")


def toggle(program, tool, on, failures):
    answer = program.invoke("set_quib_tool", {"id": tool, "on": on})
    if answer != {"ok": None}:
        failures.append(f"set_quib_tool {tool} {on} answered {answer!r}")


def check_codex_removal(program, paths, failures):
    toggle(program, "codex", False, failures)
    if read(paths["codex"], "rb") != CODEX_TEXT.encode():
        failures.append(f"codex off did not give back the file byte for byte:\n{read(paths['codex'])!r}")
    toggle(program, "codex", True, failures)


def check_numbers_after_removal(program, paths, failures):
    toggle(program, "cursor", False, failures)
    cursor = read(paths["cursor"])
    if has_entry(paths["cursor"]) or any(f"\n        {n}" not in cursor for n in NUMBERS):
        failures.append(f"cursor off left the entry or changed a number:\n{cursor}")
    toggle(program, "cursor", True, failures)


def check_concurrent_writer(program, paths, failures):
    """A user's program rewriting cursor's file by rename every 50 ms while
    the page switches cursor on and off."""
    stop = threading.Event()
    written = []

    def writer():
        tmp = paths["cursor"] + ".editor"
        i = 0
        while not stop.is_set():
            doc = json.loads(read(paths["cursor"]))
            doc.setdefault("mine", {})[f"k{i}"] = i
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(doc, f, indent=2)
            os.replace(tmp, paths["cursor"])
            written.append(f"k{i}")
            i += 1
            time.sleep(WRITER_PAUSE_S)

    thread = threading.Thread(target=writer)
    thread.start()
    on = False
    toggles = 0
    earlier = len(failures)
    deadline = time.monotonic() + TOGGLE_S
    try:
        while time.monotonic() < deadline:
            toggle(program, "cursor", on, failures)
            on = not on
            toggles += 1
            if len(failures) > earlier:
                break
    finally:
        stop.set()
        thread.join()
    mine = json.loads(read(paths["cursor"])).get("mine", {})
    lost = [k for k in written if k not in mine]
    if lost:
        failures.append(f"the user's writer lost {len(lost)} of {len(written)} keys over {toggles} switches")
    return toggles


def check(opts, env, scratch, failures):
    paths = make_home(scratch, env)
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        if not wait_until(lambda: claude_pids(paths)):
            failures.append("the start-up sync never ran the claude program")
            return 1
        first_claude = claude_pids(paths)[0]
        if not wait_until(lambda: has_entry(paths["cursor"])):
            failures.append("the start-up sync never gave cursor the entry")
        check_start(paths, failures)
        check_codex_removal(program, paths, failures)
        check_numbers_after_removal(program, paths, failures)
        if not running(first_claude):
            failures.append("switching codex and cursor waited for the hung claude program "
                            "(it had reached its deadline when they were answered)")
        write(paths["release"], "")
        check_concurrent_writer(program, paths, failures)
        listed = program.invoke("quib_tools").get("ok") or []
        windsurf = next((t for t in listed if t["id"] == "windsurf"), {})
        if windsurf.get("found") is not True or windsurf.get("configured") is not False:
            failures.append(f"windsurf is listed as {windsurf}")
        checked = 9
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("ai-tool-files-e2e", check))
