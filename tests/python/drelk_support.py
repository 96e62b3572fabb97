"""Starting the real drelk-mock for the Python tests, on a free loopback port."""
import os
import signal
import subprocess
import tempfile
import time


def bin_dir():
    return os.environ["DRELK_BIN_DIR"]


class Mock:
    """drelk-mock --port 0 with `args`; `url` is where it listens; stop() gives its last
    stderr line ("served N, decoded D, refused R")."""

    def __init__(self, *args):
        # Its output goes to a file: the per-request lines are never read, so no pipe fills.
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [os.path.join(bin_dir(), "drelk-mock"), "--port", "0", *args],
            stdout=self.out, stderr=self.err)
        deadline = time.monotonic() + 10
        while True:
            self.out.seek(0)
            first = self.out.readline().decode()
            if first.endswith("\n") and "listening on" in first:
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                raise RuntimeError("drelk-mock did not start: " + first)
            time.sleep(0.01)
        self.url = first.split("listening on ", 1)[1].strip().rstrip("/")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.err.seek(0)
        lines = self.err.read().decode().strip().splitlines()
        self.out.close()
        self.err.close()
        return lines[-1] if lines else ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.stop()
