// A send test as a file of the user's repository holds it: NAME.drelk.toml, UTF-8. The value
// below is what such a file means; reading and writing it live beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/cipher_mode.h"

namespace drelk {

// A name/value row of a test file (UTF-8; "{{…}}" variables unresolved).
struct TestRow {
  std::string name, value;
  bool operator==(const TestRow&) const = default;
};

// The names of the seven fixed rows; a file's [names] table renames them.
struct FixedRowNames {
  std::string api = "api", date = "date", md5 = "md5", mutualkey = "mutualkey",
              session = "DRelkSeSsL", maxoror = "maxoror", fixed7;
  bool operator==(const FixedRowNames&) const = default;
};

// What a reply must be for the test to pass; an unset check is not made.
struct Expectation {
  std::optional<long> status;
  std::optional<std::string> decrypted;  // equals the decrypted reply (UTF-8)
  std::optional<std::string> contains;
  std::optional<std::string> matches;  // PCRE2, UTF mode
  // JSON Pointer -> the expected value as JSON text ("3", "\"ok\"", "{\"a\":1}").
  std::vector<std::pair<std::string, std::string>> json;
  bool noFault = false;  // no decoding stage may fail
  std::optional<long> maxMs;
  bool operator==(const Expectation&) const = default;
};

// A variable taken from a passing reply for the later tests of the folder: `source` is a JSON
// Pointer ("/data/session") or "re:EXPRESSION" (its first group).
struct Capture {
  std::string variable, source;
  bool operator==(const Capture&) const = default;
};

struct SendTest {
  std::string url;
  std::string method = "POST";  // "POST" or "GET"
  CipherMode mode = CipherMode::Plain;
  std::string api;      // row 1's value
  std::string session;  // row 5's value
  std::string fixed7;   // row 7's value
  // Rows 2, 3 and 6: automatic unless the file fixes them.
  std::optional<std::string> date, md5, maxoror;
  FixedRowNames names;
  std::vector<TestRow> params;   // the own rows, at most 12
  std::vector<TestRow> headers;  // the header rows, at most 3
  Expectation expect;
  std::vector<Capture> captures;
  bool operator==(const SendTest&) const = default;
};

}  // namespace drelk
