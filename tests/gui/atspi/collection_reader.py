#!/usr/bin/python3
"""A screen reader's walk through the 集合 dock over the accessibility bus: it shows the dock,
types the collection's folder into its field and opens it, presses 运行 and reads each test's mark
and the failed test's reason in the tree.

Usage: collection_reader.py APPLICATION_NAME COLLECTION_ROOT. Exit status 0 when every step read
as expected."""
import sys
import time

import pyatspi

import bus
from bus import text_of, walk

APP_NAME, ROOT = sys.argv[1], sys.argv[2]
DEADLINE = time.monotonic() + 60


def wait_for(what, probe):
    return bus.wait_for(what, probe, DEADLINE)


def application():
    return bus.application(APP_NAME)


BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)


def named(app, name, roles=None):
    for node in walk(app):
        if node.name == name and (roles is None or node.getRole() in roles):
            return node
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click", "Toggle", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    action.doAction(0)


def row_of(app, test):
    """The cells of the tree row whose first cell is `test`: name, mark, reason."""
    cell = named(app, test)
    if cell is None:
        return None
    tree = cell.parent
    cells = [tree.getChildAtIndex(i) for i in range(tree.childCount)]
    for i, c in enumerate(cells):
        if c is not None and c.name == test and i + 2 < len(cells):
            return [c.name, cells[i + 1].name, cells[i + 2].name]
    return None


app = wait_for("the application %r on the bus" % APP_NAME, application)
press(wait_for("the button 集合", lambda: named(app, "集合", BUTTONS)))
field = wait_for("the field 集合文件夹", lambda: named(app, "集合文件夹"))
if not field.queryEditableText().setTextContents(ROOT):
    sys.exit("FAIL: the folder field refused its text")
press(wait_for("the button 打开", lambda: named(app, "打开", BUTTONS)))
before = wait_for("the test 01-login in the tree", lambda: row_of(app, "01-login"))
if not before[1].endswith("未运行"):
    sys.exit("FAIL: before the run 01-login reads %r" % before)
print("before:", before)

press(wait_for("the button 运行", lambda: named(app, "运行", BUTTONS)))
passed = wait_for("01-login marked passed",
                  lambda: (lambda r: r if r and r[1].endswith("通过") else None)(
                      row_of(app, "01-login")))
failed = wait_for("02-wrong marked failed",
                  lambda: (lambda r: r if r and r[1].endswith("失败") else None)(
                      row_of(app, "02-wrong")))
print("after:", passed, failed)
if "999" not in failed[2]:
    sys.exit("FAIL: the failed test's reason reads %r" % failed[2])
print("OK")
