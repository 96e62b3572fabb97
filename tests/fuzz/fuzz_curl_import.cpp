// Curl import on any text: the shell splitting, the curl options and the parameter's decoding
// never crash or hang, and what comes back is a test within the form's limits that the file
// writer and reader take as it is. Input: the password, a zero byte, then the command line.
#include <string>

#include "collection/import_curl.h"
#include "collection/test_file.h"
#include "tests/fuzz/fuzz_support.h"

using namespace drelk;
using drelk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [password, line] = fuzz::CutAtFirstZero(fuzz::View(data, size));
  ImportOptions options;
  options.password = std::string(password);
  const ImportResult r = ImportCurlCommand(line, options);
  Require(r.Ok() != !r.refusal.empty(), "a result is a test or a refusal, with its reason");
  Require(r.test.headers.size() <= 3, "at most three header rows");
  Require(r.test.params.size() <= 12, "at most twelve own rows");
  if (!r.Ok()) return 0;
  Require(!r.test.date && !r.test.md5 && !r.test.maxoror, "the automatic rows stay automatic");
  for (const TestRow& row : r.test.params)
    Require(row.name != r.test.names.mutualkey, "no mutualkey among the own rows");
  const ParsedSendTest back = ParseSendTest(SendTestToToml(r.test));
  Require(back.Ok() && *back.test == r.test, "the test file of an import reads back the same");
  return 0;
}
