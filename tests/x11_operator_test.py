#!/usr/bin/env python3
"""The operator window on a real X server, driven from outside as an operator would.

Starts its own Xvfb (a free display picked by the server), a second X client (xev) as a
witness, and the real orvex-mail on a small data root. With xdotool it drags the window's size
in small steps (one rebuild), clicks "leeren" and Yes in the box, SENDEN, a click into the
witness while the round runs, OK in the closing report, and Esc, which must end the program
with exit code 0.

usage: x11_operator_test.py BUILD_DIR [SCREENSHOT_DIR]
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

SCREEN_W, SCREEN_H = 1280, 1024
MAIN_TITLE = "ORVEX-Mail - automatisches Mail-Programm (Hilfe mit F1)"
BOX_TITLE = "Wollen Sie den Failure-Ordner leeren?"
REPORT_TITLE = "Abschluss-Meldung:"

# The mail client: the first call takes three seconds and is accepted, then the client is
# gone, so the next job cannot start and the round ends with its closing report.
CLIENT = """#!/bin/bash
touch "$(dirname "$0")/client-started"
for a in "$@"; do case $a in -results:*) r="${a#-results:}" ;; esac; done
sleep 3
rm -f "$0"
printf '{"status": "accepted"}' > "$r.tmp" && mv "$r.tmp" "$r"
"""


class Failure(Exception):
    pass


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            raise Failure("timed out: " + what)
        time.sleep(0.05)


class Desktop:
    def __init__(self, workdir):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
             "-nolisten", "tcp"], pass_fds=[w], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
        self.env["DISPLAY"] = ":" + number
        self.env["LC_ALL"] = "C.UTF-8"  # xdotool and xev need a UTF-8 locale, which CI may not give
        runtime = pathlib.Path(workdir) / "runtime"
        runtime.mkdir(mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = str(runtime)

    def xdo(self, *args):
        p = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True,
                           text=True, timeout=20)
        return p.stdout.strip()

    def windows(self, title):
        pattern = "".join("\\" + c if c in "()[]{}.*+?^$|\\" else c for c in title)
        out = self.xdo("search", "--onlyvisible", "--name", "^" + pattern + "$")
        return [int(w) for w in out.split()]

    def geometry(self, window):
        values = dict(line.split("=", 1) for line in
                      self.xdo("getwindowgeometry", "--shell", window).splitlines())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, x, y):
        self.xdo("mousemove", x, y)
        time.sleep(0.15)  # the pointer's movement arrives before the press, as by hand
        self.xdo("click", "1")

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True,
                       timeout=20)

    def pixels(self):
        """The screen as rows of (r, g, b) tuples."""
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                             env=self.env, check=True, capture_output=True, timeout=20).stdout
        fields, pos = [], 0
        while len(fields) < 4:  # magic, width, height, maxval
            while ppm[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        pos += 1
        w, h = int(fields[1]), int(fields[2])
        data = ppm[pos:]
        return [[tuple(data[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)]
                for y in range(h)]

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait(timeout=10)


def box_buttons(pixels, box):
    """The push buttons in the bottom row of a box: [(left, right, y_inside)], left to right."""
    x0, y0, w, h = box
    background = pixels[y0 + h - 2][x0 + 2]

    def differs(p):
        return sum(abs(a - b) for a, b in zip(p, background)) > 60

    for y in range(y0 + h - 1, y0 + h // 3, -1):
        runs, start = [], None
        for x in range(x0, x0 + w):
            if differs(pixels[y][x]):
                start = x if start is None else start
            elif start is not None:
                if x - start >= 40:
                    runs.append((start, x - 1))
                start = None
        if len(runs) >= 2:  # the lower edges of the buttons
            return [(a, b, y - 8) for a, b in runs]
    raise Failure("no buttons found in the box")


def panel_pixels(pixels, win, units, hide):
    """The pixels of a main-window panel (layout x, y, w, h) that no window hide covers."""
    wx, wy, ww, wh = win
    nx, ny = ww / 1000, wh / 1000
    x, y, w, h = units
    left, top = wx + int(x * nx), wy + wh - int((y + h) * ny)
    hx, hy, hw, hh = hide
    return [pixels[py][px] for py in range(top, top + int(h * ny)) for px in range(left, left + int(w * nx))
            if not (hx <= px < hx + hw and hy <= py < hy + hh)]


OVERVIEW = (10, 65, 320, 865)  # oMle1 on the layout grid


def layout_centre(win, x_units, w_units):
    """Screen point at the centre of a main-window button (layout y 15, height 35)."""
    wx, wy, ww, wh = win
    nx, ny = ww / 1000, wh / 1000
    left, width = int(x_units * nx), int(w_units * nx)
    bottom, height = int(15 * ny), int(35 * ny)
    return wx + left + width // 2, wy + wh - bottom - height // 2


def run(build, shots):
    work = tempfile.mkdtemp(prefix="orvex-x11-")
    desktop = Desktop(work)
    procs = []
    try:
        root = pathlib.Path(work) / "root"
        subprocess.run([str(build / "app" / "orvex-demo-data"), "--root", str(root), "--port",
                        "2525"], check=True, capture_output=True, timeout=30)
        cmail = root / "c" / "XARV" / "CMail"
        outbox = cmail / "Ausgang"
        failed = outbox / "failure" / "Auftrag_2024-05-18_004717_1.ausg"
        (outbox / failed.name).rename(failed)
        (cmail / "cmail.exe").write_text(CLIENT)
        (cmail / "cmail.exe").chmod(0o755)

        witness_log = open(pathlib.Path(work) / "witness.log", "w+")

        def start_witness():
            w = subprocess.Popen(["stdbuf", "-oL", "xev", "-geometry", "120x100+0+0", "-name",
                                  "orvex-x11-witness", "-event", "button"], env=desktop.env,
                                 stdout=witness_log, stderr=subprocess.STDOUT)
            procs.append(w)
            return w

        # The second program must be there before the round; on a loaded machine it may take a
        # second try (its own output says why in witness.log).
        witness = start_witness()
        for _ in range(2):
            try:
                wait_for("the witness window", lambda: desktop.windows("orvex-x11-witness"), 10)
                break
            except Failure:
                witness.kill()
                witness.wait()
                witness = start_witness()
        output = open(pathlib.Path(work) / "orvex-mail.log", "w+")
        program = subprocess.Popen(
            [str(build / "app" / "orvex-mail"), "--pace", "0", "--drive", f"C={root / 'c'}",
             "--drive", f"T={root / 't'}"], cwd=root / "work", env=desktop.env, stdout=output,
            stderr=subprocess.STDOUT)
        procs.append(program)

        main = wait_for("the main window", lambda: desktop.windows(MAIN_TITLE), 20)[0]
        wait_for("the witness window", lambda: desktop.windows("orvex-x11-witness"), 10)

        # The frame dragged in 5-pixel steps to +50: the window is built again, once.
        for step in range(1, 11):
            desktop.xdo("windowsize", main, 1200 + 5 * step, 750)
            time.sleep(0.03)
        main = wait_for("the main window built again after the drag",
                        lambda: [w for w in desktop.windows(MAIN_TITLE) if w != main], 10)[0]
        time.sleep(0.5)
        if desktop.windows(MAIN_TITLE) != [main]:
            raise Failure("the drag built the window more than once")
        win = desktop.geometry(main)
        if not (1211 <= win[2] <= 1250 and win[3] == 750):
            raise Failure(f"built again at {win[2]}x{win[3]}, not at the dragged size")
        desktop.screenshot(shots / "x11-main-window.png")

        # "leeren" under the failure folder, then Yes in its box.
        desktop.click(*layout_centre(win, 390, 45))
        box = wait_for("the box of leeren", lambda: desktop.windows(BOX_TITLE), 10)[0]
        time.sleep(0.3)
        desktop.screenshot(shots / "x11-leeren-box.png")
        yes = box_buttons(desktop.pixels(), desktop.geometry(box))[0]
        desktop.click((yes[0] + yes[1]) // 2, yes[2])
        wait_for("the failure folder emptied by Yes", lambda: not failed.exists(), 10)
        wait_for("the box closed", lambda: not desktop.windows(BOX_TITLE), 10)
        time.sleep(0.3)
        before_round = desktop.pixels()

        # SENDEN; while the client runs, another program takes clicks.
        desktop.click(*layout_centre(win, 130, 85))
        wait_for("the mail client started by SENDEN", (cmail / "client-started").exists, 10)
        desktop.click(60, 50)
        wait_for("a click in the other program while the round runs",
                 lambda: "ButtonPress" in pathlib.Path(witness_log.name).read_text(), 2)
        desktop.screenshot(shots / "x11-round.png")

        # The closing report: OK with the mouse.
        report = wait_for("the closing report", lambda: desktop.windows(REPORT_TITLE), 20)[0]
        time.sleep(0.3)
        desktop.screenshot(shots / "x11-report.png")
        # The round set its panels while the window had no turn; they show its end now.
        report_box = desktop.geometry(report)
        # (Text, not the blinking cursor: a line of it is a few hundred dark pixels.)
        def ink(pixels):
            return sum(1 for p in panel_pixels(pixels, win, OVERVIEW, report_box) if sum(p) < 384)
        before_ink, after_ink = ink(before_round), ink(desktop.pixels())
        if abs(after_ink - before_ink) < 100:
            raise Failure(f"the overview panel does not show the round's marks under the closing report "
                          f"({before_ink} dark pixels before, {after_ink} now)")
        rx, ry, rw, rh = desktop.geometry(report)
        nv = SCREEN_W / 800
        ok_w, ok_h, ok_y = int(72 * nv), int(24 * nv), int(12 * nv)
        desktop.click(rx + rw // 2, ry + rh - ok_y - ok_h // 2)
        wait_for("the closing report closed by OK", lambda: not desktop.windows(REPORT_TITLE), 10)

        # The main window takes input again: Esc ends the program normally.
        time.sleep(0.3)
        desktop.screenshot(shots / "x11-after-report.png")
        desktop.xdo("key", "Escape")
        try:
            code = program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("Esc after the closing report did not end orvex-mail")
        if code != 0:
            raise Failure(f"orvex-mail ended with exit code {code}")
        return 0
    except Failure as e:
        print("FAILED:", e)
        for name in ("orvex-mail.log", "witness.log"):
            path = pathlib.Path(work) / name
            if path.exists():
                print(f"--- {name}\n" + path.read_text()[-3000:])
        try:
            desktop.screenshot(shots / "x11-failure.png")
        except Exception:  # the failure itself is what counts
            pass
        return 1
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    shots = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "x11-screenshots").resolve()
    shots.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    code = run(build, shots)
    print(f"{'passed' if code == 0 else 'failed'} in {time.monotonic() - started:.1f} s; "
          f"screenshots in {shots}")
    return code


if __name__ == "__main__":
    sys.exit(main())
