"""The drelk module's transforms and decoding stages, against drelk-cli and drelk-mock."""
import os
import subprocess
import unittest
import urllib.parse
import urllib.request

import drelk
from drelk_support import Mock, bin_dir

MODES = ["plain", "base64", "rc4", "des"]


def cli(*args, data=b""):
    return subprocess.run([os.path.join(bin_dir(), "drelk-cli"), *args], input=data,
                          capture_output=True, check=True).stdout


class Transforms(unittest.TestCase):
    def test_each_mode_is_the_programs_own(self):
        # The module and drelk-cli give the same bytes: one implementation behind both.
        data = "&api=用户.查询&n=1".encode("gbk")
        for mode in MODES:
            with self.subTest(mode=mode):
                sent = drelk.encrypt(mode, data, bytearray(b"pw12"))
                self.assertEqual(drelk.decrypt(mode, sent, bytearray(b"pw12")), data)
                self.assertEqual(sent, cli("encrypt", "--mode", mode, "--password", "pw12",
                                           data=data))
                found = drelk.detect_mode(urllib.parse.quote_from_bytes(sent).encode(),
                                          bytearray(b"pw12"))
                self.assertEqual(found, (mode, data))

    def test_a_password_bytearray_is_cleared_after_use(self):
        password = bytearray(b"secret-1")
        drelk.encrypt("rc4", b"abc", password)
        self.assertEqual(password, bytearray())
        key, mutual = bytearray(b"Zq7-key"), bytearray(b"Zq7-mutual")
        credentials = drelk.Credentials(key, mutual)
        self.assertEqual((key, mutual), (bytearray(), bytearray()))
        self.assertNotIn("Zq7", repr(credentials))
        # The credentials serve any number of calls.
        once = drelk.encrypt("rc4", b"abc", credentials)
        self.assertEqual(drelk.encrypt("rc4", b"abc", credentials), once)
        with self.assertRaises(TypeError):
            drelk.encrypt("rc4", b"abc", "a str password stays in memory")
        with self.assertRaises(ValueError):
            drelk.encrypt("rot13", b"abc", None)

    def test_faults_are_named_with_their_place(self):
        stages = drelk.decode_reply(b"QUJD@", "base64")
        self.assertTrue(stages["fault"])
        problems = [p for s in stages["stages"] for p in s["problems"]]
        self.assertEqual((problems[0]["step"], problems[0]["at"]), ("base64 解码", 5))
        self.assertIsNone(drelk.detect_mode(b"%41%42", bytearray(b"pw")))


class AgainstTheMock(unittest.TestCase):
    def test_a_request_built_here_is_decoded_there_and_its_reply_here(self):
        for mode in MODES:
            with self.subTest(mode=mode), Mock("--mode", mode, "--password", "pw12") as mock:
                parameters = "&api=user.get&名字=张三".encode("gbk")
                sent = drelk.encrypt(mode, parameters, bytearray(b"pw12"))
                body = b"&parameter=" + urllib.parse.quote_from_bytes(sent, safe="").encode()
                with urllib.request.urlopen(mock.url + "/api", data=body, timeout=30) as reply:
                    decoded = drelk.decode_reply(reply.read(), mode, bytearray(b"pw12"))
                self.assertFalse(decoded["fault"], decoded["stages"])
                self.assertIn('"名字":"张三"', decoded["text_utf8"])
                self.assertIn("decoded 1", mock.stop())


    def test_a_send_test_builds_fresh_requests_and_checks_their_replies(self):
        with Mock("--mode", "des", "--password", "pw12") as mock:
            test = drelk.Test(f'url = "{mock.url}/api"\nmode = "des"\napi = "user.get"\n'
                              'session = "s"\n\n[[param]]\nname = "n"\nvalue = "{{seq}}"\n\n'
                              '[expect]\nstatus = 200\n\n[expect.json]\n"/received/n" = "2"\n',
                              md5="m", maxoror="PCIDxS")
            credentials = drelk.Credentials(bytearray(b"pw12"), bytearray(b"mk"))
            first, second = test.request(1, credentials), test.request(2, credentials)
            self.assertIn(b"&n=1", first["parameters"])
            self.assertIn(b"&mutualkey=mk&", first["parameters"])
            self.assertNotEqual(first["body"], second["body"])
            for request, failures in ((second, 0), (first, 1)):
                call = urllib.request.Request(request["url"], data=request["body"],
                                              headers=dict(request["headers"]), method="POST")
                with urllib.request.urlopen(call, timeout=30) as reply:
                    found = test.check(reply.status, reply.read(), 5.0, credentials)
                self.assertEqual(len(found), failures, found)
            self.assertIn("/received/n", found[0])
        with self.assertRaises(ValueError):
            drelk.Test('url = "http://h/"\npassword = "x"\n')


if __name__ == "__main__":
    unittest.main()
