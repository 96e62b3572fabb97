#!/usr/bin/python3
"""A keyboard user's walk through the window over the accessibility bus: keys go in through the
bus's device controller (XTest under Xvfb), what they did is read back from the bus. Tab from the
address box reaches "发送测试"; pressing it with the address empty shows the refusal's box, and
once the box is closed the status bar holds its message and the address box has the focus.

Usage: keyboard.py APPLICATION_NAME ADDRESS. Exit status 0 when every step read as expected."""
import sys
import time

import pyatspi

import bus
from bus import pump, walk

APP_NAME = sys.argv[1]
DEADLINE = time.monotonic() + 90

KEY_TAB, KEY_RETURN, KEY_SPACE = 0xFF09, 0xFF0D, 0x20
REFUSAL = "请输入连接地址！"


def describe():
    """What the bus shows now, for a failure's message."""
    try:
        f = focused(app)
        menus = [n.name for n in walk(app) if n.getRole() in (pyatspi.ROLE_MENU_ITEM,
                                                              pyatspi.ROLE_POPUP_MENU)]
        return " (focus: %r; menu items: %r)" % (f.name if f else None, menus[:12])
    except Exception:  # before the application is found
        return ""


def wait_for(what, probe, seconds=None):
    """Polls `probe` until it gives something, up to the deadline (or `seconds`)."""
    until = DEADLINE if seconds is None else min(DEADLINE, time.monotonic() + seconds)
    return bus.wait_for(what, probe, until, describe)


def application():
    return bus.application(APP_NAME)


def find(root, test):
    for node in walk(root):
        try:
            if test(node):
                return node
        except Exception:
            continue
    return None


def named(root, name):
    return find(root, lambda n: n.name == name)


def focused(root):
    return find(root, lambda n: n.getState().contains(pyatspi.STATE_FOCUSED))


def press(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    pump()
    time.sleep(0.15)


def address_text(app):
    """The editable text inside the one editable combo box."""
    for node in walk(app):
        if node.getRole() != pyatspi.ROLE_COMBO_BOX:
            continue
        for child in walk(node):
            if child is not node and child.getRole() == pyatspi.ROLE_TEXT:
                try:
                    child.queryEditableText()
                except NotImplementedError:
                    continue
                return node, child
    return None


app = wait_for("the application %r on the bus" % APP_NAME, application)
frame = wait_for("the main window", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_FRAME))
wait_for("the window to be active", lambda: frame.getState().contains(pyatspi.STATE_ACTIVE), 20)
combo, edit = wait_for("the address box", lambda: address_text(app))
edit.queryComponent().grabFocus()
wait_for("the address box to take the focus",
         lambda: edit.getState().contains(pyatspi.STATE_FOCUSED), 10)

# Tab, as a user presses it, until "发送测试" has the focus.
button = wait_for("the button 发送测试", lambda: named(app, "发送测试"))
wait_for("发送测试 to be enabled", lambda: button.getState().contains(pyatspi.STATE_ENABLED), 20)
for presses in range(1, 80):
    press(KEY_TAB)
    if button.getState().contains(pyatspi.STATE_FOCUSED):
        print("Tab reached 发送测试 after %d presses" % presses)
        break
else:
    sys.exit("FAIL: Tab never reached 发送测试; the focus is on %r" % (focused(app).name,))

# Once the first catalogue fetch has ended and the button is enabled, Space presses it: the
# address is empty, so the refusal's box comes up; Return closes it.
press(KEY_SPACE)
box = wait_for("the refusal's message box",
               lambda: find(app, lambda n: n.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
                            and named(n, REFUSAL) is not None))
press(KEY_RETURN)
wait_for("the box to close", lambda: find(app, lambda n: n.getRole() in (
    pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and n.getState().contains(pyatspi.STATE_SHOWING)
    and named(n, REFUSAL) is not None) is None, 10)
wait_for("the status bar to hold the refusal's message",
         lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name == REFUSAL))
wait_for("the address box to have the focus after the refusal",
         lambda: edit.getState().contains(pyatspi.STATE_FOCUSED)
         or combo.getState().contains(pyatspi.STATE_FOCUSED), 10)
print("refusal: the status bar says it, the address box has the focus")

print("OK")
