// A load run's work made of the request the window's form holds: the same rows each time, the
// date row as the window's clock would show it at the moment of each send. A reply passes when
// it decodes.
#pragma once

#include "load/engine.h"

namespace drelk {

class FormLoadWork : public LoadWork {
 public:
  explicit FormLoadWork(SendRequest request) : request_(std::move(request)) {}

  std::optional<SendRequest> Build(uint64_t seq, std::string& why) override;
  std::optional<std::string> Check(const SendRequest&, const SendTranscript&) override {
    return std::nullopt;
  }

 private:
  SendRequest request_;
};

}  // namespace drelk
