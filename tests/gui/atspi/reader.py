#!/usr/bin/python3
"""A screen reader's walk through the window over the accessibility bus: it finds the
application, reads the send pane by its name, types the address into the address box through the
EditableText interface, presses the send button and reads what the panes then show: the reply's
one long line read past 16 KiB into it. Then it sends to an address that never answers and meets
the previous reply marked "上一次的结果".

Usage: reader.py APPLICATION_NAME ADDRESS SILENT_ADDRESS TAIL_OFFSET TAIL. Exit status 0 when
every step read as expected."""
import sys
import time

import pyatspi

import bus
from bus import text_of, walk

APP_NAME, ADDRESS, SILENT_ADDRESS = sys.argv[1], sys.argv[2], sys.argv[3]
TAIL_OFFSET, TAIL = int(sys.argv[4]), sys.argv[5]
DEADLINE = time.monotonic() + 60


def wait_for(what, probe):
    return bus.wait_for(what, probe, DEADLINE)


def application():
    return bus.application(APP_NAME)


def named(app, name):
    for node in walk(app):
        if node.name == name:
            return node
    return None


def address_box(app):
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
                return child
    return None


# The events the panes send, by kind: (source name, detail) pairs.
events = {}


def on_event(event):
    try:
        events.setdefault(event.type, []).append((event.source.name, event.any_data))
    except Exception:  # a source gone meanwhile
        pass


for kind in ("object:text-changed:insert", "object:text-selection-changed",
             "object:text-caret-moved"):
    pyatspi.Registry.registerEventListener(on_event, kind)


def told(kind, source, part=None):
    return any(name == source and (part is None or part in str(data))
               for name, data in events.get(kind, []))


app = wait_for("the application %r on the bus" % APP_NAME, application)
send_pane = wait_for("the pane 编辑框_发送协议", lambda: named(app, "编辑框_发送协议"))
states = send_pane.getState()
if not states.contains(pyatspi.STATE_MULTI_LINE) or states.contains(pyatspi.STATE_EDITABLE):
    sys.exit("FAIL: the send pane is not read-only multi-line text: %s" % states.getStates())
try:
    tutorial = text_of(send_pane)
except NotImplementedError:
    sys.exit("FAIL: the send pane has no text interface")
if not tutorial.startswith("API助手使用教程请看\n"):
    sys.exit("FAIL: the send pane reads %r" % tutorial)
print("send pane:", tutorial.replace("\n", " | "))

# Selecting over the interface selects in the pane, and the pane tells of it.
text = send_pane.queryText()
text.setSelection(0, 0, 5)
if text.getNSelections() != 1 or text.getSelection(0) != (0, 5):
    sys.exit("FAIL: the pane's selection reads %r" % (text.getSelection(0),))
wait_for("the pane to tell of its selection",
         lambda: told("object:text-selection-changed", "编辑框_发送协议"))

edit = wait_for("the address box's editable text", lambda: address_box(app))
if not edit.queryEditableText().setTextContents(ADDRESS):
    sys.exit("FAIL: the address box refused its text")
if text_of(edit) != ADDRESS:
    sys.exit("FAIL: the address box reads %r" % text_of(edit))

button = wait_for("the button 发送测试", lambda: named(app, "发送测试"))
# The first catalogue fetch disables it for a moment.
wait_for("the button 发送测试 enabled", lambda: button.getState().contains(pyatspi.STATE_ENABLED))
action = button.queryAction()
press = [i for i in range(action.nActions) if action.getName(i) in ("Press", "press", "click")]
action.doAction(press[0] if press else 0)

# The send ran on the address the model holds: the send pane names it, the reply comes back.
wait_for("the send pane to name the address", lambda: ADDRESS in text_of(send_pane))
wait_for("the send pane to tell of the text it got",
         lambda: told("object:text-changed:insert", "编辑框_发送协议", ADDRESS))
decrypted = named(app, "编辑框_解密后数据")
reply = wait_for("a decrypted reply", lambda: text_of(decrypted))
print("decrypted pane:", reply[:200].replace("\n", " | "))

# The reply is one line of more than 16 KiB: its end is read where it is, whole.
dtext = decrypted.queryText()
if dtext.characterCount < TAIL_OFFSET + len(TAIL):
    sys.exit("FAIL: the decrypted pane has %d characters" % dtext.characterCount)
far = dtext.getText(TAIL_OFFSET, TAIL_OFFSET + len(TAIL))
if far != TAIL:
    sys.exit("FAIL: the decrypted pane reads %r at %d" % (far, TAIL_OFFSET))
print("decrypted pane at %d:" % TAIL_OFFSET, far)

# A send that gets no answer: meanwhile the previous reply is in view, marked as such.
if not edit.queryEditableText().setTextContents(SILENT_ADDRESS):
    sys.exit("FAIL: the address box refused its text")
action.doAction(press[0] if press else 0)
wait_for("the decrypted pane marked as the previous result",
         lambda: decrypted.description == "上一次的结果" and named(app, "上一次的结果"))
if text_of(decrypted) != reply:
    sys.exit("FAIL: the marked pane reads %r" % text_of(decrypted)[:200])
print("decrypted pane while the next send runs:", decrypted.description)
print("OK")
