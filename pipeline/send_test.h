// The second half of the send test: transform, send, decode, and the transcript of every stage.
#pragma once

#include "app/field_model.h"
#include "net/http_exchange.h"
#include "pipeline/request_assembly.h"

namespace drelk {

// Modes: 0 plain ("明文发送"), 1 Drelk_base64, 2 Drelk_rc4, 3 Drelk_Des; any other counts as 0.
Text EncryptForSend(int mode, std::string_view data, std::string_view password);
Text DecryptReply(int mode, std::string_view reply, std::string_view password,
                  EventPump* pump = nullptr);

struct SendEnv {
  MessageSink message;       // refusals of CheckSendInputs
  ExchangeOptions exchange;  // pump, cancel, progress, time-outs
};

struct SendResult {
  enum class Outcome { Refused, Busy, Completed };
  Outcome outcome = Outcome::Refused;
  ExchangeReport report;  // of the exchange, when one ran
};

// One send test at a time over a field model: a Run while another runs (from a nested event)
// returns Busy and changes nothing.
class SendTest {
 public:
  SendResult Run(FieldModel& model, const SendEnv& env);
  bool Running() const { return running_; }

 private:
  bool running_ = false;
};

}  // namespace drelk
