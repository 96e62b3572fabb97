/*
 * Writes one Python source file that replays a send test on Locust workers. ExportLocust gathers
 * the parts, which are the test's text, its variables, its host and the two machine values, into a
 * LocustExport. LocustfileText then turns them into Python constants and appends a fixed program,
 * kBody, that reads those constants. The constants must come before the body, because the body
 * uses them while the module loads.
 */
#include "load/locust_export.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "codec/charset.h"
#include "collection/environment.h"
#include "collection/resolve.h"
#include "collection/test_file.h"
#include "model/files.h"
#include "net/url_parts.h"

namespace drelk {
namespace {

// A Python string literal of UTF-8 `text`: a JSON string is one (its escapes are Python's too).
std::string PythonString(std::string_view text) {
  // The dump has no indent, so a whole multi-line TOML text becomes one line, its line breaks
  // written as \n and its quotes as \". Bytes that are not valid UTF-8 become the replacement
  // character; the default handler would throw instead.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The raw string ends only at its own PY delimiter, so quotes, parentheses and backslashes reach
// Python unchanged. TEST, NAME, HOST, MD5, MAXOROR and VARS must keep the spelling LocustfileText
// gives them. The request count is compared before it is raised: with a limit of 3, sent is 0, 1
// and 2 for the three requests, and the fourth call stops the user. _sequence is raised before
// use, so the first request of a process gets 1.
constexpr std::string_view kBody = R"PY(
import os
import time

import locust.runners

# Debian 12's python3-locust 2.12.1 ships an empty version string; its master then takes every
# worker for a pre-2.0 one and never answers it ("Waiting for workers to be ready, 0 of N
# connected" for ever). Give it its real version, in the master and the workers alike.
if not locust.runners.__version__:
    locust.runners.__version__ = "2.12.1"

from locust import HttpUser, task
from locust.exception import StopUser

import drelk


def _credential(name):
    """A credential from the worker's environment (NAME, or the file named by NAME_FILE, one
    trailing line break dropped) as a bytearray, which drelk.Credentials takes over and clears."""
    path = os.environ.get(name + "_FILE")
    if path:
        with open(path, "rb") as f:
            value = bytearray(f.read())
        if value.endswith(b"\r\n"):
            del value[-2:]
        elif value.endswith(b"\n"):
            del value[-1:]
        return value
    return bytearray(os.environ.get(name, "").encode("utf-8"))


CREDENTIALS = drelk.Credentials(_credential("DRELK_PASSWORD"), _credential("DRELK_MUTUALKEY"))
SEND_TEST = drelk.Test(TEST, vars=VARS, md5=MD5, maxoror=MAXOROR)
# Locust 2.12 has no per-user request count: each user stops itself after this many requests
# (unset or 0: no limit).
REQUESTS_PER_USER = int(os.environ.get("DRELK_REQUESTS_PER_USER", "0") or 0)
_sequence = 0


class DrelkUser(HttpUser):
    host = HOST

    def on_start(self):
        self.sent = 0

    @task
    def send_test(self):
        global _sequence
        if REQUESTS_PER_USER and self.sent >= REQUESTS_PER_USER:
            raise StopUser()
        self.sent += 1
        _sequence += 1
        # A fresh request each time: the date as the window would show it now, {{seq}},
        # {{random}} and {{uuid}} anew; every byte encrypted afresh.
        request = SEND_TEST.request(_sequence, CREDENTIALS)
        started = time.monotonic()
        with self.client.request(request["method"], request["target"], data=request["body"],
                                 headers=dict(request["headers"]), name=NAME,
                                 catch_response=True) as response:
            elapsed_ms = (time.monotonic() - started) * 1000
            failures = SEND_TEST.check(response.status_code, response.content, elapsed_ms,
                                       CREDENTIALS)
            if failures:
                response.failure(failures[0])
            else:
                response.success()
)PY";

}  // namespace

// The result depends only on `exported`, and a std::map keeps its keys sorted, so the same input
// gives the same text.
std::string LocustfileText(const LocustExport& exported) {
  std::string out;
  out += "# Written by drelk-cli load --export-locust from " + exported.testName + ".\n";
  out += "# Runs that send test on Locust with the drelk module (package python3-drelk):\n";
  out += "#   locust -f locustfile.py --headless -u USERS -r RATE -t TIME\n";
  out += "# Each worker reads the password and the mutualkey from DRELK_PASSWORD and\n";
  out += "# DRELK_MUTUALKEY (or the files named by DRELK_PASSWORD_FILE, DRELK_MUTUALKEY_FILE).\n";
  out += "# md5 and maxoror were fixed at export, on the exporting machine.\n";
  // Values go through PythonString, so a quote or line break in one cannot end its literal early.
  out += "TEST = " + PythonString(exported.testToml) + "\n";
  out += "NAME = " + PythonString(exported.testName) + "\n";
  out += "HOST = " + PythonString(exported.host) + "\n";
  out += "MD5 = " + PythonString(exported.md5) + "\n";
  out += "MAXOROR = " + PythonString(exported.maxoror) + "\n";
  // A dict literal on one line. The comma goes before every entry but the first, and an empty map
  // gives VARS = {}.
  out += "VARS = {";
  bool first = true;
  for (const auto& [name, value] : exported.vars) {
    out += first ? "" : ", ";
    out += PythonString(name) + ": " + PythonString(value);
    first = false;
  }
  out += "}\n";
  out += kBody;
  return out;
}

// `unreadable` is raised at the start and lowered only once all inputs are gathered, so each early
// return before the write reports an input problem without setting it again.
bool ExportLocust(const std::filesystem::path& test, const std::filesystem::path& root,
                  const std::string& environment, const std::filesystem::path& dir,
                  std::string* error, bool* unreadable) {
  *unreadable = true;
  ParsedSendTest parsed = LoadSendTest(test);
  if (!parsed.Ok()) {
    *error = parsed.error;
    return false;
  }
  std::error_code ec;
  // The folder is made absolute because the environment lookup walks from it up to `top`, and a
  // bare file name has no parent folder to start from.
  const std::filesystem::path folder = std::filesystem::absolute(test, ec).parent_path();
  LocustExport exported;
  const std::string wanted = environment.empty() ? kDefaultEnvironment : environment;
  const std::filesystem::path top = root.empty() ? folder : std::filesystem::absolute(root, ec);
  // An environment asked for by name is loaded even when no file was found, so that a wrong name
  // reaches the loader and its error. The default one is optional: with no name given and no file,
  // the export goes on with no variables.
  if (FindEnvironmentFile(top, folder, wanted) || !environment.empty()) {
    std::optional<Environment> env = LoadEnvironment(top, folder, wanted, error);
    if (!env) return false;
    exported.vars.insert(env->vars.begin(), env->vars.end());
  }
  exported.testName = test.filename().string();
  exported.testToml = ReadWholeFile(test.string());
  const AddressParts parts = SplitAddress(parsed.test->url);
  exported.host = std::string(parts.scheme == UrlScheme::Https ? "https://" : "http://") +
                  Utf8(parts.host) + ":" + std::to_string(parts.port);
  // A value the test fixes wins. Otherwise it is computed here and now, which ties the file to
  // this machine.
  exported.md5 = parsed.test->md5 ? *parsed.test->md5 : Utf8(AutomaticDigest());
  exported.maxoror = parsed.test->maxoror ? *parsed.test->maxoror : Utf8(AutomaticMachineCode());
  *unreadable = false;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path file = dir / "locustfile.py";
  // Mode 0644 lets other accounts read the file, such as one that runs the workers.
  if (!WriteFileAtomically(file.string(), LocustfileText(exported), 0644)) {
    *error = file.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace drelk
