// A captured request (from a curl line or a HAR entry) made into a send test: the address, the
// method, the header rows and the parameter's rows, with notes of what was left out.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/text.h"
#include "collection/send_test.h"
#include "pipeline/cipher_mode.h"

namespace drelk {

struct ImportOptions {
  std::optional<CipherMode> mode;  // the parameter's mode; nothing: found by DetectMode
  Text password;                   // GBK, for rc4 and des
  FixedRowNames names;             // the form's fixed row names: pairs go to rows by these
  // Authorization and Cookie header values become "{{authorization}}", "{{cookie}}" (their
  // values in ImportResult::variables), as HAR import writes them.
  bool credentialVariables = false;
};

// What an import gives. `test` is filled as far as the request allowed even when `refusal` is
// set (address, method and header rows without the parameter's rows), so a form can still take
// them.
struct ImportResult {
  std::string refusal;       // why no test came of it (UTF-8); empty when one did
  bool noParameter = false;  // refused because the request carries no parameter field
  SendTest test;
  std::string mutualkey;           // row 4's value (UTF-8): for the environment only
  std::vector<TestRow> variables;  // credentials taken out of header rows (name, value)
  std::vector<std::string> notes;  // what was dropped or left out (UTF-8)
  bool Ok() const { return refusal.empty(); }
};

// A request as captured. Bytes are UTF-8 or GBK as the source had them: a text that is valid
// UTF-8 is taken as UTF-8, any other as GBK.
struct CapturedRequest {
  std::string method;  // as sent; empty: GET
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::optional<std::string> body;
};

// The send test of `request`: the lines the HTTP routine sends itself are dropped (noted when
// their value differs from its own), at most three other header lines become rows (lines a
// browser adds of itself last), the "parameter" field (in the body; else in the address, the last
// one) decoded into the fixed rows by name and the own rows in order. Row 4's value comes back
// apart; date, md5 and maxoror stay automatic. Refused without a parameter field, or when it
// does not decode to a parameter string.
ImportResult ImportCapturedRequest(const CapturedRequest& request, const ImportOptions& options);

// `bytes` in UTF-8: as they are when they are valid UTF-8, else read as GBK.
std::string Utf8OfCaptured(std::string_view bytes);

}  // namespace drelk
