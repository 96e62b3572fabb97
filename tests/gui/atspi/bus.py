"""What the screen-reader scripts share: taking the bus's events in, waiting for what the window
shows, walking the accessible tree, reading a text."""
import sys
import time

import pyatspi
from gi.repository import GLib


def pump():
    """Takes in the events the bus has sent so far."""
    while GLib.MainContext.default().iteration(False):
        pass


def wait_for(what, probe, until, explain=lambda: ""):
    """Polls `probe` until it gives something or the monotonic time `until` passes; events are
    taken in meanwhile. A failure ends the script naming `what` and what `explain` tells."""
    while time.monotonic() < until:
        pump()
        try:
            got = probe()
        except Exception:  # the tree changes under us while the window works
            got = None
        if got:
            return got
        time.sleep(0.1)
    sys.exit("FAIL: " + what + explain())


def walk(node, depth=0):
    yield node
    if depth > 30:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def application(name):
    """The application named `name` on the bus, or None."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)
