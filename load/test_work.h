// A load run's work made of one send test file: each request resolved afresh (the date of that
// moment, {{seq}}, {{random}}, the CSV row, the setup's captures), each reply checked against
// the test's [expect].
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "collection/resolve.h"
#include "collection/send_test.h"
#include "collection/variables.h"
#include "load/csv.h"
#include "load/engine.h"

namespace drelk {

class TestLoadWork : public LoadWork {
 public:
  // `inputs` gives the credentials, the automatic rows, the limits and trust (its vars and
  // builtins are set for each request); `vars` are the environment's and the setup's captures;
  // `rows` the CSV file's, each request taking the next (seq modulo their count).
  TestLoadWork(SendTest test, ResolveInputs inputs, Variables vars,
               std::optional<CsvTable> rows = std::nullopt);

  std::optional<SendRequest> Build(uint64_t seq, std::string& why) override;
  bool StatusExpected(long status) const override;
  std::optional<std::string> Check(const SendRequest& request,
                                   const SendTranscript& transcript) override;

 private:
  SendTest test_;
  ResolveInputs inputs_;
  Variables vars_;
  std::optional<CsvTable> rows_;
  // A test without a "{{" anywhere resolves to the same request each time but for the date
  // row: it is resolved once and copied.
  bool fixed_ = false;
  std::once_flag resolveOnce_;
  std::optional<SendRequest> resolved_;
  std::string resolveError_;
};

// The date as the window's date row shows it now.
std::string DateTextNow();

}  // namespace drelk
