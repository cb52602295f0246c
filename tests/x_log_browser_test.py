#!/usr/bin/python3
"""The log browser on a real X server, driven from outside as an operator would.

A data root with a mail log of 40 entries; orvex-mail runs under Xvfb. A click on LOG opens
the browser on the real log, keys correct an address, the row change writes it, Esc closes
the browser, dbfread finds the correction in the table, and the main window takes keys again
(Esc ends the program normally).

usage: x_log_browser_test.py BUILD_DIR [--screenshot PNG]
"""
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import dbfread

FIELDS = [("AUFTRNR", 6), ("ART", 1), ("DATUM", 10), ("ZEIT", 8), ("FORMULAR", 50), ("ADRESSE", 50)]
MAIN_TITLE = "ORVEX-Mail - automatisches Mail-Programm"
LOG_TITLE = "Das Logbuch für Brevor"


def write_log(path, n):
    """A dBase III table as the dispatcher writes it (CP850 language driver)."""
    reclen = 1 + sum(w for _, w in FIELDS)
    header_len = 32 + 32 * len(FIELDS) + 1
    head = struct.pack("<BBBBIHH", 3, 126, 12, 12, n, header_len, reclen) + bytes(17) + b"\x02" + bytes(2)
    desc = b""
    for name, width in FIELDS:
        desc += name.encode().ljust(11, b"\0") + b"C" + bytes(4) + bytes([width, 0]) + bytes(14)
    rows = b""
    for i in range(1, n + 1):
        values = [str(i).rjust(6), "M", "12.12.26", "14:30:00", f"Rechnung {i}", f"kunde{i}@example.de"]
        rows += b" " + b"".join(v.encode("cp850").ljust(w, b" ") for v, (_, w) in zip(values, FIELDS))
    path.write_bytes(head + desc + b"\r" + rows + b"\x1a")


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout.strip()


class Program:
    """orvex-mail as started by the test: what a failed wait needs to say why."""

    def __init__(self, proc, output):
        self.proc, self.output = proc, output

    def why(self):
        text = self.output.read_text(errors="replace") if self.output.exists() else ""
        lines = ["orvex-mail " + ("runs" if self.proc.poll() is None else f"ended with {self.proc.returncode}"),
                 "its output: " + (text.strip() or "(none)")]
        names = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname", "%@"],
                               capture_output=True, text=True, timeout=20).stdout.strip()
        lines.append("windows shown: " + (names.replace("\n", " | ") or "(none)"))
        if self.proc.poll() is None:
            # Where a program that shows nothing hangs.
            try:
                stacks = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt"],
                                        capture_output=True, text=True, timeout=60).stdout
            except (OSError, subprocess.TimeoutExpired) as e:
                stacks = f"(gdb: {e})"
            lines.append("its threads:\n" + "\n".join(l for l in stacks.splitlines() if l.startswith(("#", "Thread", "("))))
        return "\n".join(lines)


def wait_for(what, check, seconds=20, program=None):
    end = time.time() + seconds
    while time.time() < end:
        value = check()
        if value:
            return value
        if program and program.proc.poll() is not None:
            raise AssertionError(f"waiting for {what}:\n{program.why()}")
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}" + (":\n" + program.why() if program else ""))


def window(title):
    r = subprocess.run(["xdotool", "search", "--name", title], capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[-1] if ids else None


def key(*names):
    for n in names:
        run("xdotool", "key", "--delay", "30", n)
        time.sleep(0.15)


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    shot = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--screenshot" else None
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="x_log_browser."))
    xvfb = prog = None
    try:
        run(str(build / "app" / "orvex-demo-data"), "--root", str(tmp), "--port", "2525")
        log = tmp / "c" / "XARV" / "CMail" / "LOG_BREVOR.DBF"
        for old in log.parent.glob("LOG_BREVOR.*"):
            old.unlink()
        write_log(log, 40)

        # Xvfb picks a free display and tells its number.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        display = ":" + xvfb.stdout.readline().strip()
        env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")  # CI may give no UTF-8 locale
        env.pop("QT_QPA_PLATFORM", None)
        runtime = tmp / "runtime"
        runtime.mkdir(mode=0o700)
        env["XDG_RUNTIME_DIR"] = str(runtime)
        # xdotool reads the window names in the locale the program writes them in.
        os.environ.update(DISPLAY=display, LC_ALL="C.UTF-8")
        wait_for("the X server", lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0)

        prog = subprocess.Popen([str(build / "app" / "orvex-mail"), "--pace", "0", "--drive", f"C={tmp}/c",
                                 "--drive", f"T={tmp}/t"], cwd=tmp / "work", env=env,
                                stdout=open(tmp / "run.out", "w"), stderr=subprocess.STDOUT)
        program = Program(prog, tmp / "run.out")
        main_win = wait_for("the main window", lambda: window(MAIN_TITLE), 60, program)
        time.sleep(0.5)
        geo = run("xdotool", "getwindowgeometry", main_win).split()
        w, h = (int(v) for v in geo[geo.index("Geometry:") + 1].split("x"))
        # The LOG button: x 290..330 and y 15..50 of the 1000 x 1000 layout, from the lower left.
        run("xdotool", "mousemove", "--window", main_win, str(int(w * 0.310)), str(int(h - h * 0.0325)))
        time.sleep(0.2)
        run("xdotool", "click", "1")
        browser = wait_for("the log browser", lambda: window(LOG_TITLE), program=program)
        run("xdotool", "windowfocus", "--sync", browser)
        time.sleep(0.3)

        # The cursor stands on record 25 (the last sixteen of 40), column AUFTRNR.
        key("Right", "Right", "Right", "Right", "Right", "Return", "ctrl+y")
        run("xdotool", "type", "--delay", "30", "korrigiert@example.de")
        time.sleep(0.3)
        if shot:
            run("import", "-window", browser, shot)
        key("Down")
        assert window(LOG_TITLE), "the browser stays open after a row change"

        # The cursor is on record 26. A click into the bar's groove high above the thumb pages
        # up; the cell is edited from there, and a right click on another row changes nothing:
        # the keys typed next still go into that cell.
        bgeo = run("xdotool", "getwindowgeometry", browser).split()
        bw, bh = (int(v) for v in bgeo[bgeo.index("Geometry:") + 1].split("x"))
        run("xdotool", "mousemove", "--window", browser, str(bw - 8), str(int(bh * 0.25)))
        time.sleep(0.2)
        run("xdotool", "click", "1")
        time.sleep(0.4)
        if shot:
            run("import", "-window", "root", shot + ".bar.png")
        key("Return")
        run("xdotool", "mousemove", "--window", browser, str(int(bw * 0.3)), str(int(bh * 0.7)))
        time.sleep(0.2)
        run("xdotool", "click", "3")
        time.sleep(0.3)
        key("ctrl+y")
        run("xdotool", "type", "--delay", "30", "balken@example.de")
        time.sleep(0.3)
        key("Down")
        key("Escape")
        wait_for("the browser to close", lambda: window(LOG_TITLE) is None, program=program)

        rows = list(dbfread.DBF(str(log), encoding="cp850"))
        assert rows[24]["ADRESSE"] == "korrigiert@example.de", rows[24]
        assert rows[25]["ADRESSE"] == "kunde26@example.de", rows[25]
        paged = [i + 1 for i, r in enumerate(rows) if r["ADRESSE"] == "balken@example.de"]
        assert len(paged) == 1 and paged[0] < 25, f"the page-up click should put the cursor above the page: {paged}"
        assert prog.poll() is None, "the dispatcher runs on"

        run("xdotool", "windowfocus", "--sync", main_win)
        time.sleep(0.3)
        key("Escape")
        try:
            code = prog.wait(timeout=20)
        except subprocess.TimeoutExpired:
            if shot:
                run("import", "-window", "root", shot + ".after.png")
            raise AssertionError("the main window did not end on Esc: " + (tmp / "run.out").read_text())
        assert code == 0, f"orvex-mail ended with {code}: {(tmp / 'run.out').read_text()}"
        print("ok: LOG opened the browser, the correction is in the table, the main window obeys again")
    finally:
        if prog and prog.poll() is None:
            prog.kill()
            prog.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
