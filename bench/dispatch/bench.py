#!/usr/bin/python3
"""Dispatch speed against the local test SMTP server (STARTTLS, AUTH, DSN).

1. The dispatcher's own cost: for each queue length (default 200 and 2,000 single-address jobs
   with a PDF form) one round of orvex-mail --headless --once --pace 0, timed from start to
   end, beside a bare loop that starts cmail with exactly the arguments the dispatcher gives
   it, one after the other. Printed: both times, the dispatcher's own cost per job (round
   minus bare loop, divided by the jobs), and the ratio. Goals: cost per job flat with the
   queue length, ratio <= 1.03x the bare loop.
2. Against msmtp (default 1,000 jobs): the same round beside a shell loop sending the same
   mails through msmtp, one process per mail like cmail. Goal: ratio <= 0.7x.
3. Start to main window with --pace 0: from starting the process to the first panel it shows
   (median of several starts). Goal: < 1 s.
The headless output of every round is measured too: it must grow with the queue, not with
its square.

  bench/dispatch/bench.py --build BUILD_DIR [--jobs 200,2000] [--repeat 3] [--msmtp-jobs 1000] [--starts 7]
  (--msmtp-jobs 0 / --starts 0 leave those parts out)
"""

import argparse
import email.message
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "testing"))
from bench_server import self_signed, start_server  # noqa: E402

# The settings file of an installed package must not steer the measured runs.
os.environ["ORVEX_CONFIG"] = ""


def stored(tmp):
    return len(list((tmp / "server").glob("*.eml")))


def make_root(build, tmp, name, port, cert, jobs):
    root = tmp / name
    subprocess.run([str(build / "app" / "orvex-demo-data"), "--root", str(root), "--port", str(port),
                    "--kind", "bulk", "--count", str(jobs)], check=True, capture_output=True)
    cmail_dir = root / "c" / "XARV" / "CMail"
    shutil.copy(build / "client" / "cmail", cmail_dir / "cmail.exe")
    (cmail_dir / "cmail.conf").write_text(f"cafile = {cert}\n")
    return root


def orvex_command(build, root):
    return [str(build / "app" / "orvex-mail"), "--headless", "--pace", "0",
            "--drive", f"C={root / 'c'}", "--drive", f"T={root / 't'}"]


def timed_round(build, root):
    """One --once round; returns (seconds, bytes of standard output)."""
    out = root / "round.out"
    t0 = time.monotonic()
    with open(out, "wb") as f:
        run = subprocess.run(orvex_command(build, root) + ["--once"], cwd=root / "work", stdout=f,
                             stderr=subprocess.PIPE)
    seconds = time.monotonic() - t0
    if run.returncode != 0:
        raise SystemExit(f"orvex-mail ended with {run.returncode}: {run.stderr[-2000:]!r}")
    return seconds, out.stat().st_size


def cmail_calls(root, jobs):
    """The argument vectors the dispatcher gives cmail for the bulk jobs (see job_mail_argv)."""
    lines = (root / "c" / "XARV" / "CMail" / "Verbindung.dat").read_bytes().split(b"\r\n")
    host, user, password, port, sender, back = (x.decode("cp1252") for x in lines[:6])
    pdf = root / "c" / "XARV" / "Formulare" / "Sterbefall.pdf"
    results = root / "bare"
    results.mkdir()
    calls = []
    for i in range(1, jobs + 1):
        calls.append([f"-host:{user}:{password}@{host}:{port}", "-starttls", f"-to:kunde{i}@example.org",
                      f"-from:{sender}", f"-reply-to:{back}", f"-subject:Formular {i:06d}",
                      "-body:Anbei das Formular.", f"-a:{pdf}", "-dsn:SFD", "-mdn",
                      f"-results:{results / f'{i:06d}.result'}"])
    return calls


def bare_loop(cmail, calls):
    # As the dispatcher starts them: named as its clients, so they share one login as in the round.
    env = dict(os.environ, CMAIL_PARENT_PID=str(os.getpid()))
    t0 = time.monotonic()
    for argv in calls:
        pid = os.posix_spawn(cmail, [cmail] + argv, env)
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"cmail failed: {argv}")
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, type=pathlib.Path)
    ap.add_argument("--jobs", default="200,2000", help="queue lengths for the own-cost comparison")
    ap.add_argument("--msmtp-jobs", type=int, default=1000)
    ap.add_argument("--starts", type=int, default=7)
    ap.add_argument("--repeat", type=int, default=3, help="rounds and bare loops per queue length, taking turns")
    args = ap.parse_args()
    build = args.build.resolve()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="orvex-bench-"))
    server = None
    try:
        cert, key = self_signed(tmp)
        server, port = start_server(tmp, cert, key)

        print("dispatcher's own cost against a bare loop of the same cmail calls (TLS + AUTH, local test server):")
        for jobs in [int(x) for x in args.jobs.split(",") if x]:
            # Shared machines wander by 10 % from one run to the next: round and bare loop take
            # turns, and the medians are compared.
            rounds, bares, sizes = [], [], []
            for rep in range(args.repeat):
                root = make_root(build, tmp, f"root{jobs}-{rep}", port, cert, jobs)
                calls = cmail_calls(root, jobs)
                before = stored(tmp)
                orvex_s, out_bytes = timed_round(build, root)
                if stored(tmp) - before != jobs:
                    raise SystemExit(f"the round sent {stored(tmp) - before} of {jobs} mails")
                before = stored(tmp)
                bare_s = bare_loop(str(root / "c" / "XARV" / "CMail" / "cmail.exe"), calls)
                if stored(tmp) - before != jobs:
                    raise SystemExit(f"the bare loop sent {stored(tmp) - before} of {jobs} mails")
                rounds.append(orvex_s)
                bares.append(bare_s)
                sizes.append(out_bytes)
            orvex_s, bare_s = statistics.median(rounds), statistics.median(bares)
            print(f"  {jobs:5d} jobs: round {orvex_s:8.2f} s, bare loop {bare_s:8.2f} s (medians of {args.repeat}); "
                  f"own cost {1000 * (orvex_s - bare_s) / jobs:6.2f} ms per job, "
                  f"ratio {orvex_s / bare_s:5.2f}x (goal <= 1.03x); output {max(sizes) / jobs:7.0f} bytes per job")

        if args.msmtp_jobs > 0:
            jobs = args.msmtp_jobs
            root = make_root(build, tmp, "root-msmtp", port, cert, jobs)
            # The same mails for msmtp, made before the clock starts.
            pdf = (root / "c" / "XARV" / "Formulare" / "Sterbefall.pdf").read_bytes()
            eml_dir = tmp / "msmtp"
            eml_dir.mkdir()
            for i in range(1, jobs + 1):
                m = email.message.EmailMessage()
                m["From"] = "versand@orvex-mail.de"
                m["To"] = f"kunde{i}@example.org"
                m["Reply-To"] = "buero@orvex-mail.de"
                m["Subject"] = f"Formular {i:06d}"
                m.set_content("Anbei das Formular.")
                m.add_attachment(pdf, maintype="application", subtype="pdf", filename="Sterbefall.pdf")
                (eml_dir / f"{i:06d}.eml").write_bytes(bytes(m))
            conf = tmp / "msmtprc"
            conf.write_text(f"account default\nhost 127.0.0.1\nport {port}\ntls on\ntls_starttls on\n"
                            f"tls_trust_file {cert}\nauth on\nuser demo\npassword geheim\n"
                            f"from versand@orvex-mail.de\n")
            conf.chmod(0o600)

            before = stored(tmp)
            orvex_s, _ = timed_round(build, root)
            orvex_mails = stored(tmp) - before
            before = stored(tmp)
            t0 = time.monotonic()
            subprocess.run(["bash", "-c", f'for f in "{eml_dir}"/*.eml; do msmtp -C "{conf}" -t < "$f" || exit 1; done'],
                           check=True)
            msmtp_s = time.monotonic() - t0
            msmtp_mails = stored(tmp) - before
            print(f"dispatch of {jobs} single-address jobs with a PDF against msmtp:")
            print(f"  orvex-mail --once --pace 0 : {orvex_s:8.2f} s  ({orvex_mails} mails, "
                  f"{1000 * orvex_s / max(orvex_mails, 1):.1f} ms per mail)")
            print(f"  msmtp shell loop           : {msmtp_s:8.2f} s  ({msmtp_mails} mails, "
                  f"{1000 * msmtp_s / max(msmtp_mails, 1):.1f} ms per mail)")
            print(f"  ratio orvex-mail / msmtp   : {orvex_s / msmtp_s:8.2f}x  (goal <= 0.7x)")

        if args.starts > 0:
            # Start to main window: the first panel the window shows is echoed with --verbose.
            root = make_root(build, tmp, "root-start", port, cert, 1)
            times = []
            for _ in range(args.starts):
                t0 = time.monotonic()
                p = subprocess.Popen(orvex_command(build, root) + ["--verbose", "0"], cwd=root / "work",
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                for line in p.stdout:
                    if "] oMle1:" in line:
                        times.append(time.monotonic() - t0)
                        break
                p.kill()
                p.wait()
            print(f"start to main window, --pace 0 (median of {len(times)}): {statistics.median(times) * 1000:.0f} ms "
                  f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f}; goal < 1000 ms)")
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
