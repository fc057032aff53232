# SPDX-License-Identifier: MIT
"""What a screen reader sees of the running program, read through AT-SPI.

Run inside an X session and its own session bus:
    bash scripts/with-x-session.sh dbus-run-session -- /usr/bin/python3 tests/a11y/AtspiTreeTest.py build/lintrel

Starts the accessibility bus, a loopback TCP server and the program connected
to it, then checks the names, roles and texts of the window's controls, the
log's rows, the composer, the statistics box, an input box and the find bar,
and the announcements of rows added at the end, driving the window with
xdotool as a user would.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

FAILURES = []
PASSES = 0


def check(condition, what):
    global PASSES
    if condition:
        PASSES += 1
    else:
        FAILURES.append(what)
        print("FAILED: " + what, flush=True)


def wait_for(probe, timeout=20.0, step=0.1):
    """probe() until it gives something true or the time is up; its last answer."""
    end = time.monotonic() + timeout
    while True:
        try:
            result = probe()
        except Exception:  # the tree changes while it is read
            result = None
        if result or time.monotonic() >= end:
            return result
        pump(step)


def pump(seconds):
    """Runs the main loop that delivers AT-SPI events for a while."""
    from gi.repository import GLib

    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)
    pump(0.3)


class LineServer:
    """One loopback TCP peer: accepts the program and sends what it is told to."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.peer = None
        self.accepted = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            self.peer, _ = self.listener.accept()
            self.accepted.set()
        except OSError:
            pass

    def send(self, data):
        self.peer.sendall(data)

    def close(self):
        for s in (self.peer, self.listener):
            if s is not None:
                s.close()


def walk(node, depth=0, limit=12):
    """Every accessible below node (the log's rows left out), depth first."""
    yield node
    if depth >= limit:
        return
    if node.getRoleName() == "list" and node.name == "Log":
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1, limit)


def find(root, role, name=None, starts=None):
    for node in walk(root):
        try:
            if node.getRoleName() != role:
                continue
            if name is not None and node.name != name:
                continue
            if starts is not None and not node.name.startswith(starts):
                continue
            return node
        except Exception:
            continue
    return None


def states(node):
    import pyatspi

    node.clear_cache()
    s = node.getState()
    return {
        "focused": s.contains(pyatspi.STATE_FOCUSED),
        "selected": s.contains(pyatspi.STATE_SELECTED),
        "focusable": s.contains(pyatspi.STATE_FOCUSABLE),
        "sensitive": s.contains(pyatspi.STATE_SENSITIVE),
    }


def start_bus():
    for launcher in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"):
        if os.access(launcher, os.X_OK):
            return subprocess.Popen([launcher, "--launch-immediately"])
    print("at-spi-bus-launcher not found", file=sys.stderr)
    sys.exit(2)


def main():
    if len(sys.argv) != 2:
        print("usage: AtspiTreeTest.py PROGRAM", file=sys.stderr)
        return 2
    program = sys.argv[1]
    bus = start_bus()
    home = tempfile.mkdtemp(prefix="lintrel-atspi.")
    server = LineServer()
    app_process = None
    try:
        time.sleep(0.5)
        import gi

        gi.require_version("Atspi", "2.0")
        import pyatspi

        env = dict(os.environ)
        env["LINTREL_HOME"] = home
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.pop("QT_QPA_PLATFORM", None)
        app_process = subprocess.Popen([program, "127.0.0.1:%d" % server.port], env=env)

        desktop = pyatspi.Registry.getDesktop(0)

        def the_app():
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == "lintrel" and app.childCount > 0:
                    return app
            return None

        app = wait_for(the_app, 60)
        check(app is not None, "the program shows up on the accessibility bus")
        if app is None:
            return 1
        check(server.accepted.wait(30), "the program connects to the server")

        # The main window is a frame, not a dialog.
        frame = wait_for(lambda: find(app, "frame", starts="Dravel Lintrel Client "))
        check(frame is not None, "the main window is a frame named by its caption")
        check(find(app, "dialog") is None, "no dialog while only the main window is open")
        if frame is None:
            return 1

        # The command line: named, its hint as description.
        line = find(frame, "text", name="Command line")
        check(line is not None, "the command line is a text named 'Command line'")
        if line is not None:
            wanted = "line to send to 127.0.0.1:%d" % server.port

            def described():
                line.clear_cache()
                return line.description.startswith(wanted)

            check(wait_for(described), "the command line's description is its hint: " + line.description)

        # The log: a list named Log, rows as list items that read as shown.
        log = find(frame, "list", name="Log")
        check(log is not None, "the log is a list named 'Log'")
        if log is None:
            return 1
        check(log.description != "", "the log has a description")
        first = log.getChildAtIndex(0)
        check(first is not None and first.getRoleName() == "list item", "the log's rows are list items")
        check(
            first is not None
            and "\tPlease enter the server address you wish to connect to | Port is set to " in first.name,
            "the first row reads as shown, time and text: %r" % (first.name if first else None),
        )
        second = log.getChildAtIndex(1)
        check(second is not None and second.name == "\t-", "the separator row reads as shown")
        texts = [log.getChildAtIndex(i).name for i in range(log.childCount)]
        check(
            any(t.endswith("\tStarting connection attempt to server: 127.0.0.1:%d" % server.port) for t in texts),
            "the connection's lines are rows of the log",
        )

        # Rows added at the end are announced, a flood only a few times.
        announced = []

        def on_children(event):
            try:
                if event.source is not None and event.source.name == "Log" and event.type.endswith("add"):
                    announced.append(event.any_data.name if event.any_data is not None else "")
            except Exception:
                announced.append("")

        pyatspi.Registry.registerEventListener(on_children, "object:children-changed")
        pump(0.5)
        announced.clear()
        server.send(b"hello reader\r\n")
        check(wait_for(lambda: announced, 5), "a received line is announced")
        check(any(a.endswith("\thello reader") for a in announced), "the announcement names the row: %r" % announced)
        pump(1.2)
        announced.clear()
        before = log.childCount
        server.send(b"".join(b"flood line %d\r\n" % i for i in range(3000)))
        wait_for(lambda: log.childCount >= before + 3000, 20)
        pump(2.5)
        check(log.childCount >= before + 3000, "3000 lines more in the log")
        check(1 <= len(announced) <= 4, "3000 lines announced %d times" % len(announced))
        check(announced and announced[-1].endswith("\tflood line 2999"), "the last news names the newest row")
        pyatspi.Registry.deregisterEventListener(on_children, "object:children-changed")

        # The row the keys are on is the focused, selected item.
        key("Tab")
        key("Home")
        key("Down")

        def focused_row():
            for i in (0, 1, 2):
                row = log.getChildAtIndex(i)
                s = states(row)
                if s["focused"] and s["selected"]:
                    return row
            return None

        row = wait_for(focused_row, 5)
        check(row is not None and log.getIndexInParent() >= 0, "the selected row is the focused item")
        check(row is not None and row.name == "\t-", "the focused item is the second row")
        key("Tab")  # back to the command line

        # The menus: access keys stripped from the names; logins enabled while connected.
        login = find(frame, "menu item", name="Login")
        check(login is not None, "the Login menu")
        if login is not None:
            popup = login.getChildAtIndex(0)
            names = [popup.getChildAtIndex(i).name for i in range(popup.childCount)]
            check("HTTP Request..." in names and "Source Info" in names, "login items named as captions: %r" % names)
            http = popup.getChildAtIndex(names.index("HTTP Request...")) if "HTTP Request..." in names else None
            check(http is not None and states(http)["sensitive"], "HTTP Request... is enabled while connected")

        # The composer: a dialog whose fields are named by their labels.
        key("ctrl+h")
        composer = wait_for(lambda: find(app, "dialog", name="HTTP Request"))
        check(composer is not None, "Ctrl+H opens the composer, a dialog")
        if composer is not None:
            for field in ("Method", "File", "Host", "Connection", "User-Agent", "Content-Type", "Content-Length"):
                check(find(composer, "text", name=field) is not None, "the composer's field %s is named" % field)
            check(find(composer, "text", name="Body") is not None, "the composer's body is named")
            check(find(composer, "check box", name="HTTP/1.1") is not None, "HTTP/1.1 is a check box")
            check(find(composer, "push button", name="OK") is not None, "OK is a button")
            key("Escape")
            check(wait_for(lambda: find(app, "dialog", name="HTTP Request") is None, 5), "Esc closes the composer")

        # The statistics box: named, its text as description.
        key("alt+Return")
        stats = wait_for(lambda: find(app, "alert", name="Statistics") or find(app, "dialog", name="Statistics"))
        check(stats is not None, "Alt+Enter opens the statistics box named 'Statistics'")
        if stats is not None:
            check("Data Sent" in stats.description, "the statistics are its description")
            key("Return")
            check(wait_for(lambda: find(app, "alert", name="Statistics") is None, 5), "Enter closes it")

        # An input box: the field named by its prompt.
        key("alt+l", "f")
        prompt = "Enter user name to log onto server with... (nothing = anonymous)"
        user = wait_for(lambda: find(app, "text", name=prompt))
        check(user is not None, "FTP Login's input box names its field by the prompt")
        key("Escape")

        # The find bar: its field, buttons and check box, all reachable.
        key("ctrl+f")
        field = wait_for(lambda: find(frame, "text", name="Find"))
        check(field is not None and field.description != "", "the find bar's field is named and described")
        for name, role in (("Previous", "push button"), ("Next", "push button"), ("Match case", "check box"),
                           ("Close", "push button")):
            node = find(frame, role, name=name)
            check(node is not None and states(node)["focusable"], "the find bar's %s takes the focus" % name)
        key("Escape")

        # Ctrl+Q quits.
        key("ctrl+q")
        try:
            code = app_process.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "Ctrl+Q ends the program with 0 (%r)" % code)
        app_process = None
    finally:
        if app_process is not None:
            app_process.kill()
            app_process.wait()
        server.close()
        bus.terminate()
        bus.wait()
        shutil.rmtree(home, ignore_errors=True)

    print("%d passed, %d failed" % (PASSES, len(FAILURES)), flush=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
