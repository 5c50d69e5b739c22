#!/usr/bin/env python3
"""The flood of bench_flood_display sent to irssi, as a peer to compare with.

irssi runs in a pseudo terminal (80x24, its output read and dropped), with a
home of its own, and connects to a loopback server here that welcomes it,
joins it to the channels, sends the same PRIVMSG lines as the bench (made as
they are sent) and a PING; the PONG tells that every line was handled.

    bench/irssi_flood.py [one|spread] [lines]

Prints "irssi: key value" lines: lines/s until the PONG, VmHWM (peak RSS)
and VmRSS before and after the flood.
"""
import contextlib
import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import sys
import tempfile
import termios
import threading
import time

CHANNELS = 50
PALS = 20
NICKS = ["ann", "bob", "cyd", "dee", "eve", "fay", "gus", "hal"]


def flood_line(i, spread, channels):
    nick = NICKS[i % 8]
    if spread and i % 10 == 9:
        pal = "pal%02d" % ((i // 10) % PALS)
        return ":%s!u@h PRIVMSG me :private line %d, are you there?\r\n" % (pal, i)
    channel_line = i - (i + 1) // 10 if spread else i
    target = channels[channel_line % len(channels)]
    return (":%s!%s@host.example PRIVMSG %s :line %d of the flood, the quick brown fox "
            "jumps over the lazy dog\r\n" % (nick, nick, target, i))


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return -1


class Lines:
    def __init__(self, conn):
        self.conn = conn
        self.buf = b""

    def next(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no line from irssi")
            self.conn.settimeout(left)
            data = self.conn.recv(65536)
            if not data:
                raise EOFError("irssi closed the connection")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("utf-8", "replace")

    def until(self, pred, limit=60):
        deadline = time.monotonic() + limit
        while True:
            line = self.next(deadline)
            if pred(line):
                return line


@contextlib.contextmanager
def signed_on_irssi(prefix):
    """irssi in a pseudo terminal, connected here and through CAP, NICK and
    USER: yields its pid, the connection and its Lines; ends it after."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    home = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(home, "config"), "w") as f:
        f.write("settings = { core = { real_name = \"x\"; user_name = \"me\"; nick = \"me\"; }; };\n")

    pid, master = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execvp("irssi", ["irssi", "--home=" + home, "-c", "127.0.0.1", "-p", str(port), "-n", "me"])
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    stop = threading.Event()

    def drain():
        while not stop.is_set():
            r, _, _ = select.select([master], [], [], 0.2)
            if r:
                try:
                    os.read(master, 1 << 16)
                except OSError:
                    return

    threading.Thread(target=drain, daemon=True).start()
    try:
        listener.settimeout(30)
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        peer = Lines(conn)
        seen_user = False
        while not seen_user:
            line = peer.until(lambda l: True)
            if line.startswith("CAP LS"):
                conn.sendall(b":srv CAP * LS :\r\n")
            seen_user = seen_user or line.startswith("USER ")
        yield pid, conn, peer
    finally:
        stop.set()
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        shutil.rmtree(home, ignore_errors=True)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "one"
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    spread = mode == "spread"
    channels = ["#flood%02d" % c for c in range(CHANNELS)] if spread else ["#flood"]

    ok = False
    with signed_on_irssi("irssi-flood-") as (pid, conn, peer):
        hello = ":srv 001 me :hi\r\n:srv 422 me :No MOTD\r\n"
        hello += "".join(":me!u@h JOIN :%s\r\n" % c for c in channels)
        hello += "PING :joined\r\n"
        conn.sendall(hello.encode())
        peer.until(lambda l: l.startswith("PONG") and l.endswith("joined"))
        rss_before = status_kib(pid, "VmRSS:")
        start = time.monotonic()
        chunk = []
        for i in range(lines):
            chunk.append(flood_line(i, spread, channels))
            if len(chunk) == 2000:
                conn.sendall("".join(chunk).encode())
                chunk = []
        conn.sendall(("".join(chunk) + "PING :done\r\n").encode())
        peer.until(lambda l: l.startswith("PONG") and l.endswith("done"), limit=300)
        took = time.monotonic() - start
        print("irssi: mode %s (%d channel%s)" % (mode, len(channels), "s" if spread else ""))
        print("irssi: lines %d" % lines)
        print("irssi: lines_per_s %.0f  (flood start until the PONG)" % (lines / took))
        print("irssi: rss_before_kib %d" % rss_before)
        print("irssi: rss_end_kib %d" % status_kib(pid, "VmRSS:"))
        print("irssi: peak_rss_kib %d  (VmHWM)" % status_kib(pid, "VmHWM:"))
        ok = True
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
