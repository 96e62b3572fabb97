"""A send test on Locust: a headless master and two workers against drelk-mock, the locustfile
written by the export, every request encrypted afresh and its reply checked."""
import csv
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import drelk
from drelk_support import Mock, bin_dir

USERS = 4
PER_USER = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_test(folder, url):
    path = os.path.join(folder, "query.drelk.toml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'url = "{url}/api"\nmethod = "POST"\nmode = "rc4"\napi = "user.query"\n'
                'session = "s-1"\n\n[[param]]\nname = "n"\nvalue = "{{seq}}-{{random}}"\n\n'
                '[expect]\nstatus = 200\ncontains = "成功"\n\n[expect.json]\n"/code" = 0\n')
    return path


def run_locust(folder, url, password):
    """Master and two workers; the master's counts (requests, failures) from its CSV."""
    port = free_port()
    env = dict(os.environ, DRELK_PASSWORD=password, DRELK_MUTUALKEY="mk-1",
               DRELK_REQUESTS_PER_USER=str(PER_USER))
    locustfile = os.path.join(folder, "locustfile.py")
    common = ["/usr/bin/locust", "-f", locustfile]
    master = subprocess.Popen(
        common + ["--headless", "--master", "--master-bind-host", "127.0.0.1",
                  "--master-bind-port", str(port), "--expect-workers", "2", "-u", str(USERS),
                  "-r", str(USERS), "-t", "6s", "--host", url, "--csv",
                  os.path.join(folder, "run"), "--only-summary"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=folder)
    workers = [subprocess.Popen(common + ["--worker", "--master-host", "127.0.0.1",
                                          "--master-port", str(port)],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                cwd=folder) for _ in range(2)]
    try:
        _, err = master.communicate(timeout=120)
    finally:
        for worker in workers:
            try:
                worker.wait(timeout=30)
            except subprocess.TimeoutExpired:
                worker.kill()
    with open(os.path.join(folder, "run_stats.csv"), newline="") as f:
        for row in csv.DictReader(f):
            if row["Name"] == "Aggregated":
                return int(row["Request Count"]), int(row["Failure Count"]), err.decode()
    raise AssertionError("no aggregated row in Locust's CSV: " + err.decode())


class LocustRun(unittest.TestCase):
    def test_successes_are_the_requests_the_service_decoded(self):
        with tempfile.TemporaryDirectory() as folder, \
                Mock("--mode", "rc4", "--password", "pw12") as mock:
            subprocess.run([os.path.join(bin_dir(), "drelk-cli"), "load",
                            write_test(folder, mock.url), "--export-locust", folder],
                           check=True, capture_output=True)
            with open(os.path.join(folder, "locustfile.py"), encoding="utf-8") as f:
                text = f.read()
            self.assertNotIn("pw12", text)
            requests, failures, err = run_locust(folder, mock.url, "pw12")
            summary = mock.stop()
            self.assertEqual((requests, failures), (USERS * PER_USER, 0), err)
            self.assertIn(f"decoded {requests - failures},", summary)

    def test_a_wrong_password_fails_every_request(self):
        with tempfile.TemporaryDirectory() as folder, \
                Mock("--mode", "rc4", "--password", "pw12") as mock:
            drelk.export_locust(write_test(folder, mock.url), "", folder)
            requests, failures, err = run_locust(folder, mock.url, "wrong")
            summary = mock.stop()
            self.assertEqual((requests, failures), (USERS * PER_USER, USERS * PER_USER), err)
            self.assertIn("decoded 0,", summary)


if __name__ == "__main__":
    unittest.main()
