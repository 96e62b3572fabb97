#!/usr/bin/python3
"""A screen reader's walk through the "抓包" dock over the accessibility bus: it opens the dock
from the status bar, types the upstream, presses 开始, reads the address the proxy took, sends a
request through it with drelk-cli, finds the exchange in the list, picks it and reads the
decrypted reply in the window's pane.

Usage: capture_reader.py APPLICATION_NAME UPSTREAM DRELK_CLI WORK_DIR REPLY. Exit status 0 when
every step read as expected."""
import re
import subprocess
import sys
import time

import pyatspi

import bus
from bus import text_of, walk

APP_NAME, UPSTREAM, CLI, WORK, REPLY = sys.argv[1:6]
DEADLINE = time.monotonic() + 60


def met():
    """What the reader met, to tell why it failed."""
    try:
        names = sorted({"%s/%s" % (n.getRoleName(), n.name) for n in walk(app) if n.name})
    except Exception:
        names = []
    return "; met: " + " ".join(names)[:3000]


def wait_for(what, probe):
    return bus.wait_for(what, probe, DEADLINE, met)


def application():
    return bus.application(APP_NAME)


def find(root, name=None, role=None, match=None):
    for node in walk(root):
        if role is not None and node.getRole() != role:
            continue
        if name is not None and node.name != name:
            continue
        if match is not None and not match(node):
            continue
        return node
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


app = None
app = wait_for("the application %r on the bus" % APP_NAME, application)
# A checkable button: a check box to the reader.
toggle = wait_for("the status bar's button 抓包",
                  lambda: find(app, "抓包", match=lambda n: n.getRole() in (
                      pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PUSH_BUTTON)))
press(toggle)

upstream = wait_for("the dock's field 上游", lambda: find(app, "上游", pyatspi.ROLE_TEXT))
if not upstream.queryEditableText().setTextContents(UPSTREAM):
    sys.exit("FAIL: the field 上游 refused its text")
start = wait_for("the button 开始", lambda: find(app, "开始", pyatspi.ROLE_PUSH_BUTTON))
press(start)

listening = wait_for(
    "the dock to say where it listens",
    lambda: find(app, match=lambda n: re.search(r"正在监听 http://127\.0\.0\.1:\d+", n.name or "")))
port = re.search(r"http://127\.0\.0\.1:(\d+)", listening.name).group(1)
print("dock:", listening.name)

sent = subprocess.run(
    [CLI, "send", "--url", "http://127.0.0.1:%s/api.php" % port, "--mode", "rc4", "--password",
     "pw-1", "--api", "user.login", "--mutualkey", "k", "--pane", "decrypted"],
    cwd=WORK, capture_output=True, timeout=30)
if sent.returncode != 0 or sent.stdout.decode() != REPLY:
    sys.exit("FAIL: drelk-cli send through the proxy: %d %r %r" %
             (sent.returncode, sent.stdout, sent.stderr))

table = wait_for("the list 抓包记录", lambda: find(app, "抓包记录", pyatspi.ROLE_TABLE))
wait_for("the exchange in the list", lambda: find(table, "user.login"))
ok = wait_for("the exchange's result ok", lambda: find(table, "ok"))
print("list: user.login", ok.name)

# Picked over the interface, its panes are in the window's, read-only.
if not table.queryTable().addRowSelection(0):
    sys.exit("FAIL: the list refused the row's selection")
decrypted = wait_for("the pane 编辑框_解密后数据", lambda: find(app, "编辑框_解密后数据"))
wait_for("the decrypted reply in the pane", lambda: REPLY in text_of(decrypted))
if decrypted.getState().contains(pyatspi.STATE_EDITABLE):
    sys.exit("FAIL: the pane is editable while an exchange is in view")
wait_for("the window to say an exchange is in view",
         lambda: find(app, match=lambda n: (n.name or "").startswith("正在查看抓包 #1")))
print("decrypted pane:", text_of(decrypted))
print("OK")
