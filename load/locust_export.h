// A locustfile that runs one send test on Locust workers, through the drelk Python module: the
// same request building, decoding and checks as drelk-cli load, in Locust's users.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace drelk {

struct LocustExport {
  std::string testName;  // the test file's name, for the header comment and the request name
  std::string testToml;  // the test file's text (UTF-8), embedded as it is
  std::string host;      // scheme://host[:port] of the test's address (Locust's --host default)
  // Fixed at export from the exporting machine: the workers' own would differ.
  std::string md5, maxoror;
  std::map<std::string, std::string> vars;  // the environment's [vars], embedded (no secrets)
};

// The locustfile's text (UTF-8 Python source). The password and the mutualkey are read on each
// worker from DRELK_PASSWORD / DRELK_MUTUALKEY, or the files named by DRELK_PASSWORD_FILE /
// DRELK_MUTUALKEY_FILE; never from the file itself.
std::string LocustfileText(const LocustExport& exported);

// DIR/locustfile.py for the test file `test`, with the [vars] of its environment `environment`
// looked up from the test's folder up to the collection `root` (empty: environments/default.toml
// when there is one) and this machine's digest and machine code. False, with the reason (UTF-8) in
// `error`, when the test cannot be read or is refused, the environment is refused, or the file
// cannot be written; `unreadable` then tells the first cases apart from the last.
bool ExportLocust(const std::filesystem::path& test, const std::filesystem::path& root,
                  const std::string& environment, const std::filesystem::path& dir,
                  std::string* error, bool* unreadable);

}  // namespace drelk
