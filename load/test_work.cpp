/*
 * Makes the requests of a load run from one send test and judges the replies. The constructor
 * decides once whether requests can differ. If they cannot, Build resolves the test a single time
 * and hands out copies with a fresh date; otherwise each call resolves again from its own copies
 * of the inputs and variables. Build writes to members only inside the call_once.
 */
#include "load/test_work.h"

#include <chrono>
#include <ctime>

#include "codec/charset.h"
#include "collection/checks.h"
#include "model/auto_values.h"

namespace drelk {

std::string DateTextNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // localtime_r fills the caller's struct, where localtime would share one buffer between threads.
  // A failed conversion gives an empty text.
  if (!localtime_r(&now, &local)) return {};
  return FormatClockText(local);  // ASCII digits and separators: the same in GBK and UTF-8
}

namespace {

// True when no value of `test` names a variable: its request is the same each time.
bool WithoutVariables(const SendTest& test) {
  // Even an unclosed "{{" counts as a variable, which only costs the slower path.
  auto plain = [](const std::string& text) { return text.find("{{") == std::string::npos; };
  auto plainRows = [&](const std::vector<TestRow>& rows) {
    for (const TestRow& row : rows)
      if (!plain(row.name) || !plain(row.value)) return false;
    return true;
  };
  // A field that can hold a variable has to be looked at in this function; one left out would keep
  // its first value for the whole run.
  for (const std::string* text : {&test.url, &test.api, &test.session, &test.fixed7})
    if (!plain(*text)) return false;
  // These three are optional, and an unset one has no text to search.
  for (const auto* fixed : {&test.date, &test.md5, &test.maxoror})
    if (*fixed && !plain(**fixed)) return false;
  const FixedRowNames& n = test.names;
  for (const std::string* name :
       {&n.api, &n.date, &n.md5, &n.mutualkey, &n.session, &n.maxoror, &n.fixed7})
    if (!plain(*name)) return false;
  return plainRows(test.params) && plainRows(test.headers);
}

}  // namespace

TestLoadWork::TestLoadWork(SendTest test, ResolveInputs inputs, Variables vars,
                           std::optional<CsvTable> rows)
    : test_(std::move(test)),
      inputs_(std::move(inputs)),
      vars_(std::move(vars)),
      rows_(std::move(rows)) {
  // Reads the members, since the parameters have been moved from by now.
  fixed_ = WithoutVariables(test_) && !rows_;
}

std::optional<SendRequest> TestLoadWork::Build(uint64_t seq, std::string& why) {
  if (fixed_) {
    // Callers that arrive during the first resolve wait for it. A failure is kept as well, so
    // later calls report the same reason under their own number.
    std::call_once(resolveOnce_, [this] {
      ResolveInputs in = inputs_;
      in.vars = &vars_;
      in.builtins.now = DateTextNow();
      resolved_ = ResolveSendTest(test_, in, &resolveError_);
    });
    if (!resolved_) {
      why = "request " + std::to_string(seq + 1) + ": " + resolveError_;
      return std::nullopt;
    }
    SendRequest request = *resolved_;
    // Row 2 is automatic unless the test fixes it: the date of this moment.
    if (!test_.date) request.fixed[1].value = DateTextNow();
    return request;
  }
  Variables vars = vars_;
  // An empty table is passed over, which also keeps the modulo below from dividing by zero.
  if (rows_ && !rows_->rows.empty()) {
    // Rows are reused in turn: with 3 rows, seq 4 takes index 1, the second row. A column replaces
    // a variable of the same name, and a row needs a cell for each name.
    const auto& row = rows_->rows[seq % rows_->rows.size()];
    for (size_t k = 0; k < rows_->names.size(); ++k) vars[rows_->names[k]] = row[k];
  }
  ResolveInputs in = inputs_;
  in.vars = &vars;
  // seq counts from 0 and the test sees it from 1, the same number as in the error text.
  in.builtins.seq = static_cast<long>(seq + 1);
  in.builtins.now = DateTextNow();
  std::string error;
  std::optional<SendRequest> request = ResolveSendTest(test_, in, &error);
  if (!request) why = "request " + std::to_string(seq + 1) + ": " + error;
  return request;
}

bool TestLoadWork::StatusExpected(long status) const {
  // A status named by the test replaces the general rule instead of adding to it.
  if (test_.expect.status) return status == *test_.expect.status;
  return LoadWork::StatusExpected(status);
}

std::optional<std::string> TestLoadWork::Check(const SendRequest& request,
                                               const SendTranscript& transcript) {
  const CheckResult result = CheckTranscript(test_, request, transcript);
  if (result.Passed()) return std::nullopt;
  // Only the first failure is reported, even when several checks failed.
  const CheckFailure& f = result.failures.front();
  return f.check + ": expected " + f.expected + ", got " + f.actual;
}

}  // namespace drelk
