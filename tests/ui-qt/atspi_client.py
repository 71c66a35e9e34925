# A screen-reader client over AT-SPI for the accessibility process test: starts the sample form
# given as its argument (on the session bus it shares), finds the push button named
# "Add server" and the password field, presses the button, moves the focus and waits for the
# focus event. Reports one line per step; exits 1 at the first step that fails.
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def say(line):
    print(line, flush=True)


def dump(node, depth=0):
    try:
        print("  " * depth + node.getRoleName() + " " + repr(node.name), file=sys.stderr)
        for child in node:
            if child is not None:
                dump(child, depth + 1)
    except Exception as e:  # an object that went away while we looked
        print("  " * depth + "gone: " + str(e), file=sys.stderr)


def fail(why, root=None):
    say("failed: " + why)
    if root is not None:
        dump(root)
    sys.exit(1)


def find(root, test):
    return pyatspi.findDescendant(root, test, breadth_first=True)


def main():
    sample = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, text=True)
    try:
        if not sample.stdout.readline().startswith("ready"):
            fail("the sample did not start")
        app = None
        deadline = time.monotonic() + 20
        while app is None and time.monotonic() < deadline:
            for candidate in pyatspi.Registry.getDesktop(0):
                if candidate is not None and candidate.name == "marvek-ui-qt-accessible-sample":
                    app = candidate
            if app is None:
                time.sleep(0.1)
        if app is None:
            fail("the sample is not on the accessibility bus")
        button = None
        while button is None and time.monotonic() < deadline:
            button = find(app, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                          and a.name == "Add server")
            if button is None:
                time.sleep(0.1)
        if button is None:
            fail("no push button named Add server", app)
        say("button " + button.name)
        password = find(app, lambda a: a.getRole() == pyatspi.ROLE_PASSWORD_TEXT)
        if password is None:
            fail("no password field", app)
        say("password " + password.name)

        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        press = next((i for i, n in enumerate(names) if n.lower() == "press"), None)
        if press is None:
            fail("no press action among " + repr(names))
        action.doAction(press)
        say("sample " + sample.stdout.readline().strip())

        field = find(app, lambda a: a.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)
                     and a.name == "Server name")
        if field is None:
            fail("no text field named Server name", app)
        focused = []
        loop = GLib.MainLoop()

        def on_focus(event):
            # The press focused the button before: wait for the field's own event.
            if event.detail1 == 1 and event.source is not None and event.source.name == field.name:
                focused.append(event.source.name)
                loop.quit()

        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")

        def move_focus():
            field.queryComponent().grabFocus()
            return False

        GLib.timeout_add(300, move_focus)
        GLib.timeout_add_seconds(15, loop.quit)
        loop.run()
        if not focused:
            fail("no focus event")
        say("focus " + focused[-1])
        say("done")
    finally:
        sample.terminate()
        try:
            sample.wait(5)
        except subprocess.TimeoutExpired:
            sample.kill()
            sample.wait()


main()
