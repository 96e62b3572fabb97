// The checks of a send test's [expect] and its [capture] on what a send run gave.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "collection/send_test.h"
#include "collection/variables.h"
#include "pipeline/transcript.h"

namespace drelk {

// One check that did not hold, in UTF-8: its name ("status", "contains", "json /data/id",
// "capture token", …), what it expected and what it found.
struct CheckFailure {
  std::string check, expected, actual;
  bool operator==(const CheckFailure&) const = default;
};

// What the checks of a test found.
struct CheckResult {
  std::vector<CheckFailure> failures;  // in the order the checks are made
  Variables captured;                  // the captures' values, when every check passed
  std::string replyUtf8;               // the decrypted reply as UTF-8 (what the checks read)

  bool Passed() const { return failures.empty(); }
};

// The reason (UTF-8) a test's checks cannot be made at all: a `matches` or "re:" capture that is
// not a valid expression (PCRE2's message and the offset), a json or capture pointer that is not
// a JSON Pointer, a json value that is not JSON. Empty when they can.
std::string CheckProblems(const SendTest& test);

// The checks of `test` on `transcript`, the completed send run of `request` (kept with
// SendEnv::keepReply for no_fault), in this order: status, no_fault, max_ms (against the run's
// time), decrypted, contains, matches, json; then, when all passed, the captures (one that finds
// nothing fails, naming it). The decrypted reply is converted from GBK to UTF-8 once. A capture's
// value is the string at its pointer (other JSON as JSON text), or the expression's first group
// (the whole match when it has none).
CheckResult CheckTranscript(const SendTest& test, const SendRequest& request,
                            const SendTranscript& transcript);

}  // namespace drelk
