#!/usr/bin/python3
"""The service unattended for N minutes through the faults of a long run (not part of CI).

orvex-mail --headless --alerts new runs as the unit starts it (no --pace, so pace 0) against the
local test SMTP server (STARTTLS, AUTH, DSN), with its data root on a small file system of its
own (tmpfs; needs root, else the disk-full phase is left out). Jobs are fed one every few
seconds, some of them to a recipient the server refuses and some with two addresses. The run
goes through four phases of equal length:

  normal     nothing in the way
  log lock   another process holds the mail log table's append lock (OFD) the whole phase
  disk full  the data root's file system is filled to the last byte the whole phase
  restart    SIGTERM (the service must end with exit 0), a start again, then SIGKILL and a start

At the end the feed stops and the service gets up to two minutes to empty the outbox. Printed
per phase: fed, sent (first deliveries), duplicates, failed (refused by the server), waiting
(in the outbox at the phase's end), log rows (in the table at the phase's end, before the lock
is released), error mails, memory (VmRSS); then the totals
with the goals: 0 duplicates, no lost log row, nothing left waiting.

  bench/dispatch/soak.py --build BUILD_DIR [--minutes 8] [--interval 0.05] [--feed-seconds 3]
"""

import argparse
import email
import email.policy
import fcntl
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "testing"))
from bench_server import self_signed, start_server  # noqa: E402

# The settings file of an installed package must not steer the measured runs.
os.environ["ORVEX_CONFIG"] = ""
REFUSED = "abgelehnt@example.org"


def received(tmp):
    """Subjects of every stored message, in arrival order."""
    subjects = []
    for f in sorted((tmp / "server").glob("*.eml")):
        try:
            m = email.message_from_bytes(f.read_bytes(), policy=email.policy.default)
            subjects.append(str(m["Subject"]))
        except Exception:  # a message still being written
            subjects.append("")
    return subjects


class Service:
    def __init__(self, build, root, interval, out):
        self.cmd = [str(build / "app" / "orvex-mail"), "--headless", "--alerts", "new",
                    "--drive", f"C={root / 'c'}", "--drive", f"T={root / 't'}", interval]
        self.cwd = root / "work"
        self.out = out
        self.proc = None

    def start(self):
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "JOURNAL_STREAM")}
        with open(self.out, "ab") as f:
            self.proc = subprocess.Popen(self.cmd, cwd=self.cwd, stdout=f, stderr=subprocess.STDOUT, env=env)

    def stop(self, sig):
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=300)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()

    def rss_mb(self):
        try:
            for line in open(f"/proc/{self.proc.pid}/status"):
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        except OSError:
            pass
        return 0.0


class LogLock:
    """Another program holding the log table's append lock (byte 1,000,000,000, OFD)."""

    def __init__(self, table):
        self.fd = os.open(table, os.O_RDWR)
        lock = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 1000000000, 1, 0)
        fcntl.fcntl(self.fd, fcntl.F_OFD_SETLKW, lock)

    def release(self):
        os.close(self.fd)


def log_rows(table):
    import dbfread
    return [r for r in dbfread.DBF(str(table), encoding="cp850")]


def fill(path):
    try:
        with open(path, "wb") as f:
            block = b"\0" * 65536
            while True:
                f.write(block)
                f.flush()
    except OSError:
        pass  # full to the last byte


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, type=pathlib.Path)
    ap.add_argument("--minutes", type=float, default=8)
    ap.add_argument("--interval", default="0.05", help="the service's INTERVAL in minutes")
    ap.add_argument("--feed-seconds", type=float, default=3, help="seconds between two fed jobs")
    args = ap.parse_args()
    build = args.build.resolve()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="orvex-soak-"))
    root = tmp / "root"
    mounted = False
    server = None
    service = None
    lock = None
    try:
        cert, key = self_signed(tmp)
        server, port = start_server(tmp, cert, key, reject=[REFUSED])
        # A whitelist of many addresses; its jobs are taken away, the feed brings its own.
        subprocess.run([str(build / "app" / "orvex-demo-data"), "--root", str(root), "--port", str(port),
                        "--kind", "bulk", "--count", "3000", "--no-attachment"], check=True, capture_output=True)
        if os.geteuid() == 0:
            # Drive C (the data root) moves onto a small file system of its own.
            os.rename(root / "c", root / "c.made")
            (root / "c").mkdir()
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=160m", "tmpfs", str(root / "c")]).returncode == 0
            shutil.copytree(root / "c.made", root / "c", dirs_exist_ok=True)
            shutil.rmtree(root / "c.made")
        cmail_dir = root / "c" / "XARV" / "CMail"
        outbox = cmail_dir / "Ausgang"
        for f in outbox.glob("*.ausg"):
            f.unlink()
        with open(cmail_dir / "WhiteList.mad", "ab") as f:
            f.write(f"{REFUSED},\r\n".encode())
        shutil.copy(build / "client" / "cmail", cmail_dir / "cmail.exe")
        (cmail_dir / "cmail.conf").write_text(f"cafile = {cert}\n")
        table = cmail_dir / "LOG_BREVOR.DBF"
        journal = tmp / "journal.out"
        service = Service(build, root, args.interval, journal)
        service.start()

        fed_subjects = []      # "Formular NNNNNN" of every mail the feed asked for
        refused_subjects = set()
        n = 0
        phase_len = args.minutes * 60 / 4
        phases = ["normal", "log lock", "disk full" if mounted else "disk full (skipped: no tmpfs)", "restart"]
        rows = []
        seen = 0
        counted = {}
        restart_code = {}

        def feed():
            nonlocal n
            n += 1
            order = f"{n:06d}"
            name = f"Sterbefall_2024-05-17_{order}_1.ausg"
            if n % 10 == 0:
                to, subjects = REFUSED, [f"Formular {order}"]
                refused_subjects.add(subjects[0])
            elif n % 7 == 0:
                to, subjects = f"{{kunde{n}@example.org,kunde{n + 1}@example.org}}", [f"Formular {order}"] * 2
            else:
                to, subjects = f"kunde{n}@example.org", [f"Formular {order}"]
            draft = root / "c" / f".{name}"
            try:
                draft.write_bytes(f"{to}|||Formular {order}|||Text {order}".encode())
                os.rename(draft, outbox / name)
            except OSError:
                return 0  # the disk is full: the business software could not write either
            fed_subjects.extend(subjects)
            return 1

        for index, phase in enumerate(phases):
            start = time.monotonic()
            fed = 0
            if phase == "log lock":
                lock = LogLock(table)
            if phase == "disk full":
                fill(root / "c" / "filler")
            if phase == "restart":
                restart_code["SIGTERM"] = service.stop(signal.SIGTERM)
                service.start()
            killed = False
            while time.monotonic() - start < phase_len:
                fed += feed()
                time.sleep(args.feed_seconds)
                if phase == "restart" and not killed and time.monotonic() - start > phase_len / 2:
                    service.stop(signal.SIGKILL)
                    service.start()
                    killed = True
            memory = service.rss_mb()
            nrows = len(log_rows(table))  # before the lock goes: what the table holds meanwhile
            if phase == "log lock":
                lock.release()
                lock = None
            if phase == "disk full" and (root / "c" / "filler").exists():
                (root / "c" / "filler").unlink()
            subjects = received(tmp)
            new = subjects[seen:]
            seen = len(subjects)
            first = dups = errors = 0
            for s in new:
                if s.startswith("F E H L E R"):
                    errors += 1
                    continue
                counted[s] = counted.get(s, 0) + 1
                if counted[s] == 1:
                    first += 1
                elif counted[s] > fed_subjects.count(s):
                    dups += 1
            waiting = len(list(outbox.glob("*.ausg")))
            failed = len(list((outbox / "failure").glob("*.ausg"))) if (outbox / "failure").exists() else 0
            rows.append((phase, fed, first, dups, failed, waiting, nrows, errors, memory))

        # The end: no more jobs; the service works off what waits.
        until = time.monotonic() + 120
        while time.monotonic() < until and list(outbox.glob("*.ausg")):
            time.sleep(2)
        time.sleep(3 * 60 * float(args.interval) + 2)  # one more round for the waiting log rows
        end_code = service.stop(signal.SIGTERM)

        print(f"soak: {args.minutes:g} minutes, INTERVAL {args.interval}, a job every {args.feed_seconds:g} s, "
              f"data root on {'tmpfs 160 MiB' if mounted else 'the normal disk'}")
        print(f"{'phase':<32}{'fed':>6}{'sent':>6}{'dups':>6}{'failed':>8}{'waiting':>9}{'log rows':>10}"
              f"{'error mails':>13}{'memory':>10}")
        for phase, fed, first, dups, failed, waiting, nrows, errors, memory in rows:
            print(f"{phase:<32}{fed:>6}{first:>6}{dups:>6}{failed:>8}{waiting:>9}{nrows:>10}{errors:>13}"
                  f"{memory:>8.1f} MB")

        subjects = [s for s in received(tmp) if not s.startswith("F E H L E R")]
        wanted = {}
        for s in fed_subjects:
            wanted[s] = wanted.get(s, 0) + 1
        got = {}
        for s in subjects:
            got[s] = got.get(s, 0) + 1
        duplicates = sum(max(0, got.get(s, 0) - k) for s, k in wanted.items())
        missing = sum(max(0, k - got.get(s, 0)) for s, k in wanted.items() if s not in refused_subjects)
        table_rows = log_rows(table)
        arts = {}
        for r in table_rows:
            arts[r["ART"]] = arts.get(r["ART"], 0) + 1
        mails = len(fed_subjects)
        outcomes = arts.get("M", 0) + arts.get("F", 0)
        pending = (cmail_dir / "LOG_BREVOR.wartet").exists()
        print(f"total: {mails} mails fed, {sum(got.values())} job mails received, {duplicates} duplicates "
              f"(goal 0), {missing} not delivered, {len(list(outbox.glob('*.ausg')))} still waiting")
        print(f"log: {len(table_rows)} rows ({arts.get('M', 0)} M, {arts.get('F', 0)} F, {arts.get('Q', 0)} Q) for "
              f"{mails} mails: {mails - outcomes} rows lost (goal 0); pending file {'still there' if pending else 'gone'}")
        print(f"exit codes: SIGTERM in the restart phase {restart_code.get('SIGTERM')}, at the end {end_code} (goal 0)")
        journal_text = journal.read_text(errors="replace")
        noise = [l for l in journal_text.splitlines()
                 if not l.startswith(("INFO ", "HINWEIS ", "WARNUNG ", "FEHLER "))]
        print(f"journal: {len(journal_text.splitlines())} lines, {journal_text.count(' gestartet: ')} start and "
              f"{journal_text.count('orvex-mail beendet: ')} stop lines, {len(noise)} lines without a level word"
              + (f" (first: {noise[0]!r})" if noise else ""))
    finally:
        if lock is not None:
            lock.release()
        if service is not None and service.proc is not None and service.proc.poll() is None:
            service.proc.kill()
            service.proc.wait()
        if server is not None:
            server.terminate()
            server.wait()
        if mounted:
            subprocess.run(["umount", "-l", str(root / "c")])
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
