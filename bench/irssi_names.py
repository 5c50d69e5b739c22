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
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from irssi_flood import signed_on_irssi  # noqa: E402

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
    ok = False
    with signed_on_irssi("irssi-names-") as (pid, conn, peer):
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
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
