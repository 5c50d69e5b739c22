#!/usr/bin/python3
"""The real qelvo binary under Xvfb, driven like a user with XTEST keys.

It starts Xvfb and a tiny IRC server on loopback, closes the server window
right after it appears and answers "No" (twice), types the settings and
/connect into the server window, waits for the channel window the server's
JOIN opens, closes the server window, answers "Yes" in the quit alert and
checks the QUIT line and the exit status.

Usage: qelvo_binary_test.py <path to qelvo>
Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or python3-xlib).
"""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77

try:
    from Xlib import X, XK, display as xdisplay, error as xerror, protocol
    from Xlib.ext import xtest
except ImportError:
    print("SKIP: python3-xlib is missing")
    sys.exit(SKIP)

# Sanitizer builds start and draw several times slower.
WINDOW_WAIT = 60.0
STEP_WAIT = 30.0
EXIT_WAIT = 60.0


class Failure(Exception):
    pass


# The client under test: every wait fails at once when it has ended.
watched = None


def wait_for(what, predicate, timeout):
    """Polls predicate until it returns a true value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        if watched is not None and watched.poll() is not None:
            raise Failure("qelvo ended with status %d while waiting for %s" % (watched.returncode, what))
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


class IrcServer:
    """Accepts one client, takes its registration, greets it and joins it to
    #lobby, then records every line until the client hangs up."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.sock.settimeout(WINDOW_WAIT + 4 * STEP_WAIT)
        self.port = self.sock.getsockname()[1]
        self.lines = []
        self.problems = []
        self.cond = threading.Condition()
        self.done = False
        self.conn = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError as e:
            self._finish("accept: %s" % e)
            return
        self.conn = conn
        conn.settimeout(EXIT_WAIT + 2 * STEP_WAIT)
        buf = b""
        greeted = False
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    break
                buf += data
                while b"\n" in buf:
                    raw, buf = buf.split(b"\n", 1)
                    line = raw.rstrip(b"\r").decode("utf-8", "replace")
                    with self.cond:
                        self.lines.append(line)
                        self.cond.notify_all()
                    names = [l.split(" ", 1)[0] for l in self.lines]
                    if not greeted and "NICK" in names and "USER" in names:
                        if "NICK tester" not in self.lines:
                            self.problems.append("registered without NICK tester")
                        greeted = True
                        conn.sendall(b":srv 001 tester :hi\r\n:tester!u@h JOIN :#lobby\r\n")
        except OSError as e:
            self.problems.append("connection: %s" % e)
        self._finish(None)

    def _finish(self, problem):
        with self.cond:
            if problem:
                self.problems.append(problem)
            self.done = True
            self.cond.notify_all()

    def lines_now(self):
        with self.cond:
            return list(self.lines)

    def close(self):
        for s in (self.conn, self.sock):
            if s is None:
                continue
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        self.thread.join(5)


def start_xvfb():
    """Starts Xvfb on a free display; returns (process, display name)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    try:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise Failure("Xvfb gave no display number")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended: %s" % proc.stderr.read().decode(errors="replace")[-500:])
            number += chunk
    except Failure:
        stop(proc)
        raise
    finally:
        os.close(read_end)
    return proc, ":" + number.decode().strip()


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


class Screen:
    """What the test sees of and does to the X display."""

    def __init__(self, name):
        self.d = xdisplay.Display(name)
        self.root = self.d.screen().root
        self.net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        self.wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        self.shift = self.d.keysym_to_keycode(XK.XK_Shift_L)

    def title(self, window):
        try:
            prop = window.get_full_property(self.net_wm_name, self.utf8)
            if prop and prop.value:
                v = prop.value
                return v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v)
            name = window.get_wm_name()
            return name.decode("latin-1") if isinstance(name, bytes) else name
        except xerror.XError:
            return None  # gone meanwhile

    def find(self, title):
        """The mapped top-level window with this title, or None."""
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
            except xerror.XError:
                continue
            if self.title(w) == title:
                return w
        return None

    def titles(self):
        out = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    out.append(self.title(w))
            except xerror.XError:
                pass
        return out

    def focused(self):
        """The top-level window that has the keyboard focus, or None."""
        w = self.d.get_input_focus().focus
        try:
            while isinstance(w, xdisplay.drawable.Window) and w != self.root:
                parent = w.query_tree().parent
                if parent == self.root:
                    return w
                w = parent
        except xerror.XError:
            pass
        return None

    def focus(self, window):
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def key(self, keysym):
        codes = list(self.d.keysym_to_keycodes(keysym))
        if not codes:
            raise Failure("no key for keysym %#x" % keysym)
        plain = [c for c, index in codes if index == 0]
        shifted = not plain
        code = plain[0] if plain else codes[0][0]
        if shifted:
            xtest.fake_input(self.d, X.KeyPress, self.shift)
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        if shifted:
            xtest.fake_input(self.d, X.KeyRelease, self.shift)
        self.d.sync()

    NAMES = {" ": "space", "/": "slash", ".": "period", ":": "colon", "-": "minus"}

    def type(self, text):
        for ch in text:
            keysym = XK.string_to_keysym(self.NAMES.get(ch, ch))
            if keysym == 0:
                raise Failure("cannot type %r" % ch)
            self.key(keysym)

    def close(self, window):
        event = protocol.event.ClientMessage(
            window=window, client_type=self.wm_protocols,
            data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.d.sync()

    def pixels(self, window, x, y, width, height):
        """(r, g, b) of each pixel of a window's area as shown on screen."""
        image = window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        step = len(data) // (width * height)
        if step < 3:
            raise Failure("unexpected image format")
        return [(data[i + 2], data[i + 1], data[i]) for i in range(0, width * height * step, step)]


def input_line_state(screen, window):
    """'blank', 'text' or 'unpainted' for the input field along the bottom:
    the field is white when empty; typed text puts dark pixels in it. The
    left end is skipped, where the text cursor blinks."""
    g = window.get_geometry()
    px = screen.pixels(window, 75, g.height - 17, g.width - 85, 12)
    light = sum(1 for p in px if min(p) > 200)
    dark = sum(1 for p in px if max(p) < 110)
    if dark:
        return "text"
    return "blank" if light > 0.9 * len(px) else "unpainted"


def enter_line(screen, window, text):
    """Types a line and Enter, then waits until the window has taken it and
    emptied its input line; the next line may follow only then."""
    wait_for("an empty input line", lambda: input_line_state(screen, window) == "blank", STEP_WAIT)
    screen.type(text)
    wait_for("%r in the input line" % text, lambda: input_line_state(screen, window) == "text", STEP_WAIT)
    screen.key(XK.XK_Return)
    wait_for("the window to take %r" % text,
             lambda: input_line_state(screen, window) == "blank", STEP_WAIT)


def run(binary, tmp):
    global watched
    xvfb = qelvo = server = None
    qelvo_out = os.path.join(tmp, "qelvo.out")
    try:
        xvfb, name = start_xvfb()
        screen = Screen(name)
        server = IrcServer()

        home = os.path.join(tmp, "home")
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env.update({
            "DISPLAY": name,
            "QT_QPA_PLATFORM": "xcb",
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
            "XDG_DATA_HOME": os.path.join(tmp, "data"),
            "XDG_RUNTIME_DIR": runtime,
            # No secret service: the password goes to the fallback file.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
        })
        with open(qelvo_out, "wb") as out:
            qelvo = subprocess.Popen([binary], env=env, cwd=tmp, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=subprocess.STDOUT)
        watched = qelvo

        main = wait_for('a window titled "Qelvo: not connected"',
                        lambda: screen.find("Qelvo: not connected"), WINDOW_WAIT)
        # Closed as soon as it shows, and again after "No": the alert comes
        # each time, on top and with the keyboard focus, and "No" keeps it.
        for attempt in ("first", "second"):
            screen.close(main)
            alert = wait_for('the alert "Quit Qelvo" after the %s close' % attempt,
                             lambda: screen.find("Quit Qelvo"), WINDOW_WAIT)
            stack = [w for w in screen.root.query_tree().children
                     if w.get_attributes().map_state == X.IsViewable]
            if stack[-1] != alert:
                raise Failure("the alert is not on top: %r" % [screen.title(w) for w in stack])
            wait_for("the keyboard focus in the alert", lambda: screen.focused() == alert, STEP_WAIT)
            screen.key(XK.XK_Escape)  # "No"
            wait_for("the alert gone after the %s close" % attempt,
                     lambda: not screen.find("Quit Qelvo"), STEP_WAIT)
        if screen.find("Qelvo: not connected") != main:
            raise Failure("the server window went after \"No\" (windows: %r)" % screen.titles())
        screen.focus(main)
        for line in ["/setpassword", "/setserver 127.0.0.1", "/setport %d" % server.port,
                     "/setnick tester", "/connect"]:
            enter_line(screen, main, line)

        lobby = wait_for('a window titled "#lobby - <no topic>"',
                         lambda: screen.find("#lobby - <no topic>"), WINDOW_WAIT)
        registration = server.lines_now()
        if server.problems:
            raise Failure("; ".join(server.problems))
        if any(l.startswith("PASS") for l in registration):
            raise Failure("a PASS line was sent with the password cleared: %r" % registration)
        if "NICK tester" not in registration:
            raise Failure("registration: %r" % registration)
        # The user mode follows the welcome, which came with the JOIN.
        wait_for("MODE tester +i after the welcome",
                 lambda: "MODE tester +i" in server.lines_now(), STEP_WAIT)
        if screen.title(main) != "Qelvo: 127.0.0.1":
            raise Failure("server window title: %r" % screen.title(main))

        # The channel window is drawn on screen, not only mapped: its member
        # list shows its own colour below the one row (our nick).
        g = lobby.get_geometry()
        wait_for("the channel window's member list drawn",
                 lambda: screen.pixels(lobby, g.width - 60, g.height // 2, 1, 1)[0] == (255, 204, 204),
                 STEP_WAIT)

        screen.close(main)
        alert = wait_for('the alert "Quit Qelvo"', lambda: screen.find("Quit Qelvo"), WINDOW_WAIT)
        ag = alert.get_geometry()

        def alert_drawn():
            px = screen.pixels(alert, 0, 0, ag.width, ag.height)
            return sum(1 for p in px if min(p) > 200) > len(px) // 2

        wait_for("the alert drawn", alert_drawn, STEP_WAIT)
        # "Yes" is the alert's default button and has the keyboard focus.
        screen.focus(alert)
        screen.key(XK.XK_Return)

        watched = None
        try:
            status = qelvo.wait(EXIT_WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("qelvo did not exit within %d s (windows: %r)" % (EXIT_WAIT, screen.titles()))
        if status != 0:
            raise Failure("qelvo exited with status %d" % status)
        with server.cond:
            server.cond.wait_for(lambda: server.done, STEP_WAIT)
        lines = server.lines_now()
        if "QUIT :Qelvo for BeOS" not in lines:
            raise Failure("no QUIT line; the server got %r" % lines)
        if server.problems:
            raise Failure("; ".join(server.problems))
        print("PASS: registered, joined #lobby, quit with status 0")
        return 0
    except (Failure, xerror.XError, OSError) as e:
        print("FAIL: %s" % e)
        if qelvo is not None and qelvo.poll() is not None:
            print("qelvo exit status: %d" % qelvo.returncode)
        if os.path.exists(qelvo_out):
            with open(qelvo_out, "rb") as f:
                tail = f.read()[-20000:].decode("utf-8", "replace")
            print("--- qelvo output (tail)\n" + tail)
        return 1
    finally:
        watched = None
        stop(qelvo)
        if server is not None:
            server.close()
        stop(xvfb)


def main():
    if len(sys.argv) != 2:
        print("usage: qelvo_binary_test.py <qelvo binary>")
        return 2
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is missing")
        return SKIP
    binary = os.path.abspath(sys.argv[1])
    if not os.access(binary, os.X_OK):
        print("FAIL: no binary at %s" % binary)
        return 1
    tmp = tempfile.mkdtemp(prefix="qelvo-gui-")
    try:
        return run(binary, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
