#!/usr/bin/env python3
"""The names burst of bench_members (50 000 nicks in 850 names replies and
their end) sent to irssi, as a peer to compare with.

irssi runs as in irssi_flood.py (a pseudo terminal, a home of its own, a
loopback server here); once it has joined #big the whole burst goes at once,
as in bench_members' queued case, and a PING after it: the PONG tells that
every reply was handled. irssi shows no member list in a terminal, so this is
its model's work only.

    bench/irssi_names.py [plain|userhost] [runs]

Prints "irssi: key value" lines: ms from the first reply sent until the PONG,
for each run.
"""
import fcntl
import os
import pty
import select
import signal
import socket
import struct
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from irssi_flood import Lines  # noqa: E402

NAMES = 50000
REPLIES = 850


def nicks(user_hosts):
    """As bench_members' Nicks(): the same names, prefixes and order."""
    out = []
    state = 12345
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
    for i in range(NAMES):
        length = 3 + (state >> 8) % 6
        nick = ""
        for _ in range(length):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            nick += letters[(state >> 16) % 53]
        nick += str(i)
        if user_hosts:
            nick += "!~user%d@host-%d.example.net" % (i % 1000, i)
        if i % 29 == 0:
            nick = "+" + nick
        if i % 17 == 0:
            nick = "@" + nick
        out.append(nick)
    return out


def burst(user_hosts, channel):
    names = nicks(user_hosts)
    per = (len(names) + REPLIES - 1) // REPLIES
    lines = []
    for at in range(0, len(names), per):
        lines.append(":irc.example.net 353 me = %s :%s \r\n" % (channel, " ".join(names[at:at + per])))
    lines.append(":irc.example.net 366 me %s :End of /NAMES list.\r\n" % channel)
    return "".join(lines).encode()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "plain"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    home = tempfile.mkdtemp(prefix="irssi-names-")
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
    ok = False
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
        conn.sendall(b":srv 001 me :hi\r\n:srv 422 me :No MOTD\r\n"
                     b":srv 005 me PREFIX=(ov)@+ :are supported\r\n")
        print("irssi: mode %s, %d names in %d replies" % (mode, NAMES, REPLIES))
        for run in range(runs):
            # A channel of its own each run: irssi asks nothing of it (no
            # WHO or MODE answered), and the names go into an empty list.
            channel = "#big%d" % run
            data = burst(mode == "userhost", channel)
            conn.sendall((":me!u@h JOIN :%s\r\nPING :joined%d\r\n" % (channel, run)).encode())
            tag = "joined%d" % run
            peer.until(lambda l, tag=tag: l.startswith("PONG") and l.endswith(tag))
            start = time.monotonic()
            tag = "done%d" % run
            conn.sendall(data + ("PING :%s\r\n" % tag).encode())
            peer.until(lambda l, tag=tag: l.startswith("PONG") and l.endswith(tag), limit=120)
            print("irssi: run %d  %.1f ms  (first reply sent until the PONG)" %
                  (run, (time.monotonic() - start) * 1000))
        ok = True
    finally:
        stop.set()
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.system("rm -rf '%s'" % home)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
