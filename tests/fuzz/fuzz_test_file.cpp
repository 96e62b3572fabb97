// A send test file of any bytes: it is read or refused with a reason, never anything else; what
// is read is written in the one layout and reads back to the same test, and that text is the
// same when written again. Each value also goes through the variable expansion.
#include <string>

#include "collection/test_file.h"
#include "collection/variables.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::View(data, size);
  const ParsedSendTest parsed = ParseSendTest(text);
  Require(parsed.Ok() != !parsed.error.empty(), "a test or a reason, never both or neither");
  if (!parsed.Ok()) return 0;
  const std::string written = SendTestToToml(*parsed.test);
  const ParsedSendTest back = ParseSendTest(written);
  Require(back.Ok(), "the written layout reads back");
  Require(*back.test == *parsed.test, "the written layout reads back to the same test");
  Require(SendTestToToml(*back.test) == written, "writing again gives the same text");
  const Variables vars = {{"user", "u"}};
  BuiltinValues builtins;
  builtins.now = "2024-1-1 0:0:0";
  for (const TestRow& row : parsed.test->params) {
    std::string error;
    const std::optional<std::string> out = ExpandVariables(row.value, vars, builtins, &error);
    Require(out.has_value() != !error.empty(), "an expansion or a reason");
  }
  return 0;
}
