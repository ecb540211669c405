#!/usr/bin/python3
"""Pasting into the issue report of the real zorvane-desktop window, with a
real Ctrl+V on the X display: an image that another client holds on the
clipboard becomes a staged screenshot (a file in ipc/issue-attachments and
a tile in the dialog), a PNG as it is and a BMP turned into a PNG, while
text still goes into the description and stages nothing.

Set ZORVANE_E2E_SHOTS to a folder to keep screenshots of the dialog with its
pasted tiles in both palettes at the default and the smallest size.

Usage: clipboard_image_e2e.py --binary PATH
"""
import base64
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/e2e"))
from x_user import ClipboardOwner, press_keys_over_window  # noqa: E402
from zorvane_webdriver import DrivenProgram, each_look, open_from_menu, run_e2e, shoot, write_json  # noqa: E402

LIMIT_S = 20
DIALOG = "report-issue-dialog"
SOURCES = "[...document.querySelectorAll('[data-testid=\"report-screenshot\"]')].map((i) => i.src)"
TILES = f"return {SOURCES};"
ONE_TILE = f"return {SOURCES}.length === 1;"
NOTICE = ("const n = document.querySelector('[data-testid=\"report-attachment-notice\"]');"
          "return n ? n.textContent : null;")
VALUE = "document.querySelector('#feedback-description').value"
DESCRIPTION = f"return {VALUE};"
COPIED = "the wall went dark"
FOCUS_DESCRIPTION = "document.querySelector('#feedback-description').focus(); return true;"


def png(width, height, rgb):
    """A real PNG image of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def bmp(width, height, bgr):
    """A real 24-bit BMP image of one colour, rows padded to four bytes."""
    row = bytes(bgr) * width + b"\x00" * ((4 - width * 3 % 4) % 4)
    pixels = row * height
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def staged_files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def check(opts, env, scratch, failures):
    data = env["ZORVANE_DATA_ROOT"]
    for sub in ("config", "tmp", "logs"):
        os.makedirs(os.path.join(data, sub), exist_ok=True)
    write_json(os.path.join(data, "config", "config.json"), {"processes": []})
    staged_folder = os.path.join(data, "ipc", "issue-attachments")
    image = png(24, 16, (200, 40, 90))
    checked = 0
    with DrivenProgram(opts.binary, env=env) as program:
        if not program.wait_for("return !!document.querySelector('[data-testid=\"app-menu-trigger\"]');", 30):
            failures.append("the page never showed its menu")
            return 1
        if not open_from_menu(program, "menu-report-issue", DIALOG):
            failures.append("the issue report did not open from the menu")
            return 1

        # Text first: it goes into the focused field and stages nothing.
        program.script(FOCUS_DESCRIPTION)
        with ClipboardOwner(COPIED):
            press_keys_over_window("Control_L", "v")
            if not program.wait_for(f"return {VALUE} === arguments[0];", LIMIT_S, COPIED):
                failures.append(f"pasted text gave the description {program.script(DESCRIPTION)!r}")
        staged = os.listdir(staged_folder) if os.path.isdir(staged_folder) else []
        if program.script(TILES) or staged:
            failures.append(f"pasting text staged {staged!r}")
        checked += 1

        program.script(FOCUS_DESCRIPTION)
        with ClipboardOwner(image=image):
            press_keys_over_window("Control_L", "v")
            shown = program.wait_for(ONE_TILE, LIMIT_S)
        tiles = program.script(TILES)
        if not shown:
            failures.append(f"the pasted image gave tiles {tiles!r} and the notice {program.script(NOTICE)!r}")
            return checked
        want = "data:image/png;base64," + base64.b64encode(image).decode()
        if tiles != [want]:
            failures.append(f"the tile shows {tiles[0][:60]!r}…, not the pasted image")
        files = staged_files(staged_folder)
        if len(files) != 1 or not files[0].endswith(".png"):
            failures.append(f"the attachments folder holds {files!r}")
        else:
            with open(os.path.join(staged_folder, files[0]), "rb") as f:
                if f.read() != image:
                    failures.append("the staged file is not the pasted image")
        if program.script(DESCRIPTION) != COPIED:
            failures.append(f"pasting the image changed the description to {program.script(DESCRIPTION)!r}")
        checked += 1

        # An owner that offers only a type the report does not stage.
        program.script(FOCUS_DESCRIPTION)
        with ClipboardOwner(image=bmp(10, 6, (90, 40, 200)), image_type="image/bmp"):
            press_keys_over_window("Control_L", "v")
            two = program.wait_for(f"return {SOURCES}.length === 2;", LIMIT_S)
        tiles = program.script(TILES)
        fresh = [f for f in staged_files(staged_folder) if f not in files]
        if not two or not tiles[1].startswith("data:image/png;base64,iVBORw0KGgo"):
            failures.append(f"the pasted BMP gave tiles {[t[:40] for t in tiles]!r} and the notice "
                            f"{program.script(NOTICE)!r}")
        elif len(fresh) != 1 or not fresh[0].endswith(".png"):
            failures.append(f"the pasted BMP was staged as {fresh!r}")
        checked += 1

        shots = os.environ.get("ZORVANE_E2E_SHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            for theme, width in each_look(program, failures):
                shoot(program, shots, f"paste-{theme}-{width}")
    failures.extend(program.shutdown_errors)
    return checked


if __name__ == "__main__":
    sys.exit(run_e2e("clipboard-image-e2e", check))
