"""For the dispatch benchmarks: tests/smtp_server.py with STARTTLS, AUTH demo:geheim and DSN on a
free port, behind a self-signed certificate for 127.0.0.1."""

import pathlib
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[1]


def self_signed(tmp):
    """A certificate and key for IP 127.0.0.1 in tmp, good for a day."""
    cert, key = tmp / "cert.pem", tmp / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


def start_server(tmp, cert, key, reject=()):
    """The server storing into tmp/server, refusing the given recipients; (process, port)."""
    refused = [arg for address in reject for arg in ("--reject", address)]
    server = subprocess.Popen(
        [sys.executable, str(SOURCE / "tests" / "smtp_server.py"), "--port", "0",
         "--tls-cert", str(cert), "--tls-key", str(key), "--auth", "demo:geheim", "--dsn",
         *refused, "--maildir", str(tmp / "server")],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("PORT "):
        raise SystemExit("the test server did not start")
    return server, int(line.split()[1])
