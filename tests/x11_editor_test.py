#!/usr/bin/python3
"""The editor dialog, the tool commands and a maintenance mode of the real orvex-mail on a real
X server (Xvfb), driven from outside with xdotool as an operator would.

usage: x11_editor_test.py BUILD_DIR [--screenshots DIR]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = None
SHOTS = None
MAIN_TITLE = "ORVEX-Mail - automatisches Mail-Programm"
JOB_TITLE = "E-Mail-Daten eingeben/ändern"
WHITELIST_TITLE = "Whitelist der Mail-Adressen eingeben/ändern"
CONNECTION_TITLE = "Verbindungsdaten eingeben/ändern"


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: between two tests the last client leaves, and a server that resets then
            # refuses the next program's connection for a moment ("could not connect to display").
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class X11Editor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        # xdotool matches window titles with umlauts only in a UTF-8 locale; CI may give us none.
        cls.env = dict(os.environ, DISPLAY=cls.display.name, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        cls.env.pop("QT_QPA_PLATFORM_PLUGIN_PATH", None)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-x11-editor-")
        subprocess.run([os.path.join(BUILD, "app", "orvex-demo-data"), "--root", self.root, "--port", "2525"],
                       check=True, stdout=subprocess.DEVNULL)
        self.cmail = os.path.join(self.root, "c", "XARV", "CMail")
        self.proc = None

    def tearDown(self):
        self.xdo("keyup", "ctrl", "shift", "alt", check=False)
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the operator's hands and eyes ---
    def xdo(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env, check=check, capture_output=True, text=True)

    def windows(self, title):
        out = self.xdo("search", "--onlyvisible", "--name", title, check=False).stdout.split()
        return out

    def wait_window(self, title, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            found = self.windows(title)
            if found:
                time.sleep(0.3)  # let it paint and take focus
                return found[0]
            self.assertIsNone(self.proc.poll(), "orvex-mail ended while waiting for " + title)
            time.sleep(0.1)
        self.fail("no window " + title)

    def wait_gone(self, title, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if not self.windows(title):
                return
            time.sleep(0.1)
        self.fail("window stays: " + title)

    def keys(self, window, *keys):
        self.xdo("windowfocus", "--sync", window, check=False)
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(0.15)

    def type(self, window, text):
        self.xdo("windowfocus", "--sync", window, check=False)
        self.xdo("type", "--delay", "30", text)

    def screenshot(self, name, window="root"):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["import", "-window", window, os.path.join(SHOTS, name)], env=self.env, check=True)

    def wait_box(self, timeout=20):
        """The message box at the end of a maintenance mode: the program's only window then."""
        end = time.time() + timeout
        while time.time() < end:
            found = self.xdo("search", "--onlyvisible", "--class", "orvex-mail", check=False).stdout.split()
            if len(found) == 1:
                time.sleep(0.3)
                return found[0]
            self.assertIsNone(self.proc.poll(), "orvex-mail ended before its closing message")
            time.sleep(0.1)
        self.fail("no closing message")

    def start(self, *args, pace="0"):
        cmd = [os.path.join(BUILD, "app", "orvex-mail"), "--pace", pace,
               "--drive", "C=" + os.path.join(self.root, "c"), "--drive", "T=" + os.path.join(self.root, "t"), *args]
        self.out = open(os.path.join(self.root, "out.txt"), "w")
        self.proc = subprocess.Popen(cmd, cwd=os.path.join(self.root, "work"), env=self.env,
                                     stdout=self.out, stderr=subprocess.STDOUT)

    def output(self):
        with open(os.path.join(self.root, "out.txt")) as f:
            return f.read()

    def ended(self, timeout=15):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("orvex-mail did not end\n" + self.output())

    def read(self, name):
        with open(os.path.join(self.cmail, name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(os.path.join(self.cmail, name), "wb") as f:
            f.write(data)

    # --- the cases ---
    def test_f1_opens_the_help_and_esc_closes_only_the_editor(self):
        help_text = ("ORVEX-Mail - Hilfe\r\n\r\n"
                     "SENDEN startet den Dauerbetrieb und sofort eine Sendung; danach sendet der Zeitgeber "
                     "alle paar Minuten die Aufträge aus CMail\\Ausgang.\r\n"
                     "HALT hält den Dauerbetrieb an, Ende oder Esc beenden das Programm.\r\n\r\n"
                     "F1        diese Hilfe im Editor (Alt+D druckt sie)\r\n"
                     "Strg+F1   diese Hilfe im Texteditor des Systems\r\n"
                     "Strg+E    markierten Auftrag im Fehler- oder Quarantäne-Feld öffnen\r\n"
                     "Strg+N    denselben Auftrag im Texteditor des Systems öffnen\r\n"
                     "Alt+W     Übersicht nach CMail\\Uebersicht.txt speichern\r\n")
        self.write("F1.txt", help_text.encode("cp1252"))
        pdf = os.path.join(self.root, "druck.pdf")
        self.start("--print-pdf", pdf)
        main = self.wait_window(MAIN_TITLE)
        self.keys(main, "F1")
        editor = self.wait_window(JOB_TITLE)
        self.keys(editor, "alt+d")
        self.assertEqual(subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True,
                                        check=True).stdout.split("\n")[0].strip(), "ORVEX-Mail - Hilfe")
        if SHOTS:
            subprocess.run(["pdftoppm", "-png", "-r", "60", "-singlefile", pdf, os.path.join(SHOTS, "printed-help")],
                           check=True)
        self.keys(editor, "Escape")
        self.wait_gone(JOB_TITLE)
        time.sleep(0.5)
        self.assertIsNone(self.proc.poll(), "Esc in the editor ended the program")
        self.assertTrue(self.windows(MAIN_TITLE))
        self.keys(main, "Escape")
        self.assertEqual(self.ended(), 0, self.output())

    def test_ctrl_e_opens_the_job_marked_in_the_failure_panel(self):
        job = "R_004711_Sterbefall.ausg"
        with open(os.path.join(self.cmail, "Ausgang", "failure", job), "wb") as f:
            f.write("empfänger@beispiel.de\r\nBetreff\r\n".encode("cp1252"))
        self.start()
        main = self.wait_window(MAIN_TITLE)
        # oMle2 sits at (335, 65) of the 1000-grid with 320 x 430, stretched to 1200 x 750.
        self.xdo("mousemove", "--window", main, str(int(335 * 1.2) + 30), str(750 - int(65 * 0.75) - 30), "click", "1")
        time.sleep(0.3)
        # Fourth line "R_004711_Sterbefall.ausg - Fehler": marked from its end leftwards to the name's start.
        self.keys(main, "ctrl+Home", "Down", "Down", "Down", "End", *["Left"] * len(" - Fehler"), "shift+Home", "ctrl+e")
        editor = self.wait_window(JOB_TITLE)
        self.keys(editor, "ctrl+End", "exclam", "ctrl+w", "Escape")
        self.wait_gone(JOB_TITLE)
        with open(os.path.join(self.cmail, "Ausgang", "failure", job), "rb") as f:
            self.assertEqual(f.read(), "empfänger@beispiel.de\r\nBetreff\r\n!".encode("cp1252"))
        self.assertIsNone(self.proc.poll())
        self.keys(main, "Escape")
        self.assertEqual(self.ended(), 0, self.output())

    def test_ctrl_held_at_start_opens_the_whitelist_editor(self):
        addresses = ["buero@orvex-mail.de,", "kunde1@example.org,", "m.müller@beispiel.de,",
                     "bestattungen.schmidt@example.com,", "info@steuerbuero-weiß.de,"]
        self.write("WhiteList.mad", "\n".join(addresses).encode("cp1252") + b"\n")  # bare line feeds
        # The server lets a key go when the client that pressed it leaves: one xdotool holds it.
        holder = subprocess.Popen(["xdotool", "keydown", "ctrl", "sleep", "60", "keyup", "ctrl"], env=self.env)
        try:
            self.start(pace="1")  # the start window stays three seconds
            self.wait_window("S T A R T E T")
            editor = self.wait_window(WHITELIST_TITLE)
        finally:
            holder.terminate()
            holder.wait()
        # Let the window see Ctrl go up, or the letters typed next come as Ctrl+letter.
        self.xdo("windowfocus", "--sync", editor, check=False)
        self.xdo("keydown", "ctrl", "keyup", "ctrl")
        self.assertFalse(self.windows(MAIN_TITLE))
        self.screenshot("editor-whitelist.png", editor)
        self.keys(editor, "ctrl+End")
        self.type(editor, "neu@x.de,")
        self.keys(editor, "ctrl+w", "Escape")
        box = self.wait_box()
        self.keys(box, "Return")
        self.assertEqual(self.ended(), 0, self.output())
        self.assertEqual(self.read("WhiteList.mad"),
                         "\r\n".join(addresses + ["neu@x.de,"]).encode("cp1252"))

    def test_tab_reaches_ok_and_types_nothing_into_the_text(self):
        original = self.read("Verbindung.dat")
        self.start("--edit-connection")
        editor = self.wait_window(CONNECTION_TITLE)
        self.keys(editor, "ctrl+End")
        self.type(editor, "# x")
        # Tab goes to OK, where a letter types nothing; a click brings the cursor back to the text.
        self.keys(editor, "Tab", "y")
        self.xdo("mousemove", "--window", editor, "400", "300", "click", "1")
        time.sleep(0.3)
        self.keys(editor, "ctrl+End", "z", "ctrl+s", "F10")
        box = self.wait_box()
        self.keys(box, "Return")
        self.assertEqual(self.ended(), 0, self.output())
        self.assertEqual(self.read("Verbindungs.daten"), original + b"# xz")

    def test_the_main_window_has_the_keys_again_when_the_editor_closes(self):
        self.write("F1.txt", b"Hilfe")
        self.start()
        main = self.wait_window(MAIN_TITLE)
        self.keys(main, "F1")
        editor = self.wait_window(JOB_TITLE)
        self.keys(editor, "Escape")
        self.wait_gone(JOB_TITLE)
        time.sleep(0.5)
        # No window manager and no focusing from outside: the program gives the focus back itself.
        self.xdo("key", "--clearmodifiers", "Escape")
        self.assertEqual(self.ended(), 0, self.output())

    def test_connection_data_saved_to_their_own_file(self):
        original = self.read("Verbindung.dat")
        self.start("--edit-connection")
        editor = self.wait_window(CONNECTION_TITLE)
        self.keys(editor, "ctrl+End")
        # ASCII only: xdotool drops an umlaut now and then on a loaded X server; typed umlauts
        # are read back byte for byte in the editor's offscreen tests with real key events.
        self.type(editor, "# geaendert")
        self.keys(editor, "ctrl+s", "F10")
        box = self.wait_box()
        self.keys(box, "Return")
        self.assertEqual(self.ended(), 0, self.output())
        self.assertEqual(self.read("Verbindungs.daten"), original + b"# geaendert")
        self.assertEqual(self.read("Verbindung.dat"), original)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest[:1] == ["--screenshots"]:
        SHOTS = os.path.abspath(rest[1])
        rest = rest[2:]
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
