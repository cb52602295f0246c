#!/usr/bin/python3
"""A hostile SMTP server for tests of the client's limits (standard library only).

Command line (stable; tests rely on it):

  /usr/bin/python3 tests/hostile_smtp_server.py --mode MODE [options]

  --mode MODE       how to misbehave, for every connection:
                      endless-greeting   "220-" lines without end, as fast as the client reads
                      slow-greeting      one "220-" line every --interval seconds, never the last
                      endless-ehlo       a normal greeting, then an EHLO reply of endless "250-" lines
                      long-line          a greeting line that never ends (no line break)
                      silent-after-data  a normal dialogue that never answers the message's final "."
                      slow-accept        a normal dialogue that answers the final "." with 250 only
                                         after --delay seconds
                      one-mail-then-drop as slow-accept, but a connection that has taken a mail is
                                         closed at the next command, without a reply
                      one-mail-then-421  as slow-accept, but a connection that has taken a mail
                                         answers the next command with 421 and is closed
  --port N          port on 127.0.0.1; 0 = pick a free one (default 0)
  --interval S      seconds between lines for slow-greeting (default 5)
  --delay S         seconds before the 250 for slow-accept (default 2)
  --lifetime S      the server ends after this many seconds whatever happens (default 60)

When it listens it prints "PORT <n>" on stdout, then "CONNECTED" for every client it accepts.
In the modes with a normal dialogue it prints "DATA-END" when a message's final "." arrived
and "ACCEPTED" after it answered 250, and "RSET" for every RSET. Each on a line of its own, flushed at once. It ends on SIGTERM or SIGINT, after --lifetime, and when its
stdin is a pipe that is closed (so a test that dies takes its server with it).
"""

import argparse
import os
import signal
import socket
import stat
import sys
import threading
import time


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def send(conn, text):
    conn.sendall(text.encode("ascii"))


def read_line(conn, buffer):
    """One line without CR LF, or None when the client hung up."""
    while b"\n" not in buffer:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        buffer.extend(chunk)
    line, _, rest = bytes(buffer).partition(b"\n")
    buffer[:] = rest
    return line.rstrip(b"\r").decode("latin-1")


def endless(conn, prefix):
    n = 0
    while True:
        n += 1
        send(conn, "%s-endless line %d\r\n" % (prefix, n))


def dialogue(conn, args):
    """A plain SMTP dialogue without TLS or AUTH up to the end of the message."""
    buffer = bytearray()
    send(conn, "220 hostile.test ESMTP\r\n")
    in_data = False
    took_mail = False
    while True:
        line = read_line(conn, buffer)
        if line is None:
            return
        if took_mail and not in_data and args.mode == "one-mail-then-drop":
            return
        if took_mail and not in_data and args.mode == "one-mail-then-421":
            send(conn, "421 4.7.0 one mail per connection\r\n")
            return
        if in_data:
            if line == ".":
                in_data = False
                say("DATA-END")
                if args.mode == "silent-after-data":
                    time.sleep(args.lifetime)
                    return
                time.sleep(args.delay)
                send(conn, "250 2.0.0 queued\r\n")
                say("ACCEPTED")
                took_mail = True
            continue
        verb = line.split(" ", 1)[0].upper()
        if verb == "EHLO":
            if args.mode == "endless-ehlo":
                endless(conn, "250")
            send(conn, "250-hostile.test\r\n250 8BITMIME\r\n")
        elif verb == "HELO":
            send(conn, "250 hostile.test\r\n")
        elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
            if verb == "RSET":
                say("RSET")
            send(conn, "250 OK\r\n")
        elif verb == "DATA":
            send(conn, "354 go ahead\r\n")
            in_data = True
        elif verb == "QUIT":
            send(conn, "221 bye\r\n")
            return
        else:
            send(conn, "502 not here\r\n")


def serve(conn, args):
    try:
        with conn:
            if args.mode == "endless-greeting":
                endless(conn, "220")
            elif args.mode == "slow-greeting":
                n = 0
                while True:
                    n += 1
                    send(conn, "220-slow line %d\r\n" % n)
                    time.sleep(args.interval)
            elif args.mode == "long-line":
                send(conn, "220 ")
                while True:
                    send(conn, "x" * 65536)
            else:
                dialogue(conn, args)
    except OSError:
        pass  # the client gave up: that is what the tests want


def watch_stdin():
    mode = os.fstat(0).st_mode
    if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)):
        return
    while os.read(0, 4096):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", required=True,
                        choices=["endless-greeting", "slow-greeting", "endless-ehlo", "long-line",
                                 "silent-after-data", "slow-accept", "one-mail-then-drop",
                                 "one-mail-then-421"])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--interval", type=float, default=5)
    parser.add_argument("--delay", type=float, default=2)
    parser.add_argument("--lifetime", type=float, default=60)
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    threading.Thread(target=watch_stdin, daemon=True).start()
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    say("PORT %d" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        say("CONNECTED")
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    main()
