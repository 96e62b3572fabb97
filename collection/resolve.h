// A send test with its variables and credentials made into the request the send run takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/text.h"
#include "collection/send_test.h"
#include "collection/variables.h"
#include "pipeline/secret.h"
#include "pipeline/send_request.h"

namespace drelk {

// What a test is resolved with, besides the test itself.
struct ResolveInputs {
  const Variables* vars = nullptr;  // the environment's [vars] and the captures so far
  BuiltinValues builtins;           // {{seq}}, {{now}} (also row 2's automatic date), …
  // The credentials of the environment; a test is refused without them.
  std::optional<Secret> password;
  std::optional<Secret> mutualkey;
  std::string missingCredentials;  // why there are none (UTF-8), for the refusal
  // Rows 3 and 6's automatic values (the executable digest, the machine code; GBK).
  Text md5, maxoror;
  SendLimits limits;
  TlsOptions tls;
};

// The request of `test`: every value with its variables expanded and converted to GBK, the fixed
// rows named as the test names them, rows 2, 3 and 6 automatic unless the test fixes them, the
// password and row 4's mutualkey from the credentials, one mode both ways. Nothing, with the
// reason (UTF-8) in `error`, for an unknown variable, a value GBK cannot hold, or no credentials.
std::optional<SendRequest> ResolveSendTest(const SendTest& test, const ResolveInputs& in,
                                           std::string* error);

// `expect` with the variables of its texts expanded: decrypted, contains, matches, and the
// strings inside each json value. Nothing, with the reason in `error`, for an unknown variable.
std::optional<Expectation> ResolveExpectation(const Expectation& expect, const Variables& vars,
                                              const BuiltinValues& builtins, std::string* error);

// The automatic values the window and drelk-cli send fill rows 3 and 6 with.
Text AutomaticDigest();
Text AutomaticMachineCode();

}  // namespace drelk
