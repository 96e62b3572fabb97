// Reading and writing a send test file (NAME.drelk.toml, UTF-8).
//
// The layout the writer uses, keys in this order (sections left out when they would be empty):
//
//   url, method, mode, api, session, fixed7, then date, md5, maxoror (only when fixed)
//   [names]      the fixed rows' names that differ from the form's: api, date, md5, mutualkey,
//                session, maxoror, fixed7
//   [[param]]    name, value (in row order, at most 12)
//   [[header]]   name, value (in row order, at most 3)
//   [expect]     status, decrypted, contains, matches, no_fault, max_ms
//   [expect.json] "/json/pointer" = value (in pointer order)
//   [capture]    VARIABLE = "/json/pointer" or "re:EXPRESSION" (in variable order)
//
// Comments and any other formatting of a file are not kept when it is written again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/send_test.h"

namespace drelk {

// The suffix of a send test file's name.
inline constexpr std::string_view kSendTestSuffix = ".drelk.toml";

// What reading a test file gave: the test, or the reason (UTF-8) it was refused; warnings about
// a test that is read all the same (an own value that holds "&" or "=").
struct ParsedSendTest {
  std::optional<SendTest> test;
  std::string error;
  std::vector<std::string> warnings;

  bool Ok() const { return test.has_value(); }
};

// The test that `text` (a file's UTF-8 contents) means. Refused, with the reason: text that is
// not TOML (the line and column named), a key of the wrong type or unknown, an unknown mode or
// method, more [[param]] or [[header]] rows than the form holds (the count named), a credential
// key (`password`, `mutualkey`) anywhere in the file. `source` names the file in the reasons.
ParsedSendTest ParseSendTest(std::string_view text, std::string_view source = {});

// The file at `path` read and parsed; a file that cannot be read is refused with the reason.
ParsedSendTest LoadSendTest(const std::filesystem::path& path);

// The file text of `test` in the layout above. ParseSendTest of it gives `test` back, with the
// json checks and the captures in the order of their keys.
std::string SendTestToToml(const SendTest& test);

// SendTestToToml written to `path` atomically (a temporary file beside it, then a rename). False,
// with the reason in `error` when given, when it cannot be written or would not read back (a
// text that is not UTF-8, an own row named as row 4); the old file is then intact.
bool SaveSendTest(const std::filesystem::path& path, const SendTest& test,
                  std::string* error = nullptr);

}  // namespace drelk
