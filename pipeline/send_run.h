// The second half of the send test: transform, send, decode, and the transcript of every stage.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/field_model.h"
#include "net/http_exchange.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/request_assembly.h"

namespace drelk {

// The panes a run writes. A pane left out keeps what it had, and a stage of the reply that no
// kept pane shows is let go as soon as the next stage is made; with neither the receive nor the
// decrypted pane the reply is not decoded at all.
struct SendPanes {
  bool send = true;
  bool receive = true;
  bool decrypted = true;
};

struct SendEnv {
  MessageSink message;       // refusals of CheckSendInputs
  ExchangeOptions exchange;  // pump, cancel (which stops the decoding too), progress, time-outs
  SendPanes panes;
  bool keepReply = false;  // SendResult::reply
  // Called once the checks have passed, before anything is written: a refused send test never
  // calls it.
  std::function<void()> started;
  // Called once an answer has arrived, as its decoding begins (never after a failed exchange),
  // so a window can say what it is doing now.
  std::function<void()> decoding;
};

// What decoding the reply met that makes its text doubtful; the panes show the text all the same.
struct ReplyFacts {
  size_t replyZeroAt = 0;          // 1-based position of the zero byte that cut the reply; 0: none
  size_t decryptedZeroAt = 0;      // the same in the bytes of the reverse transform
  bool desPaddingInvalid = false;  // Drelk_Des: the decrypted bytes did not end in valid padding
  size_t invalidUtf8Bytes = 0;     // bytes of the percent-decoded reply that were not UTF-8

  // The decrypted reply is likely not what the server meant: wrong password or mode.
  bool DecryptedDoubtful() const { return desPaddingInvalid || invalidUtf8Bytes > 0; }
};

struct SendResult {
  enum class Outcome { Refused, Busy, Completed };
  // The decoding steps of an answered reply, in order.
  enum class Step { None, Charset, Decrypt, UrlDecode };

  Outcome outcome = Outcome::Refused;
  ExchangeReport report;  // of the exchange, when one ran
  ReplyFacts facts;       // of the reply's decoding, when the send test completed
  // What went out other than asked (header rows or lines left out), UTF-8, one line each.
  std::vector<std::string> notices;
  // The reply as the receive steps took it, with SendEnv::keepReply: shared with the receive
  // pane's first stage, not copied.
  std::shared_ptr<const Bytes> reply;
  // The step the cancel flag stopped: the stages before it are shown, the decrypted pane is
  // empty. None when decoding was not cancelled.
  Step cancelledAt = Step::None;
  // Where the time of the whole send test went: the exchange; the transforms of the request and
  // the reply; the writing of the panes (with what the model's listeners do to show them).
  double networkSeconds = 0, decodingSeconds = 0, displaySeconds = 0;

  std::string_view Reply() const { return reply ? std::string_view(*reply) : std::string_view(); }

  bool Cancelled() const {
    return report.failure == ExchangeReport::Failure::Cancelled || cancelledAt != Step::None;
  }
};

// One send test at a time over a field model: a Run while another runs (from a nested event)
// returns Busy and changes nothing. Once the checks pass, the receive and decrypted panes are
// cleared at once, so the previous exchange's reply is let go before the new one arrives. A
// failed exchange (any failure of the report: nothing answered, a time-out, the size cap, a
// cancel, a read that broke off) gives the empty reply: nothing of a truncated reply is decoded.
class SendRun {
 public:
  SendResult Run(FieldModel& model, const SendEnv& env);
  bool Running() const { return running_; }

 private:
  bool running_ = false;
};

}  // namespace drelk
