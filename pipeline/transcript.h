// What a send test did, as data: the request that went out, every stage of the send and the
// receive side, the wire record, the timings. The panes, the history entry, the test vectors
// and copy as curl are all drawn from a (SendRequest, SendTranscript) pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/pane_text.h"
#include "net/http_exchange.h"
#include "pipeline/send_request.h"

namespace drelk {

enum class StageKind {
  // The send pane.
  Method,
  Address,
  Parameters,
  Encrypted,
  UrlEncoded,
  Entry,
  Sent,
  SendClosing,
  // The receive pane.
  Received,
  Charset,
  Decrypted,
  Plaintext,
  ReceiveClosing,
};

// One stage as a pane shows it: the title, the password where the title shows it, the stage's
// bytes (shared with the pane, not copied), and what follows them (the blank line and the
// separator line, as the stage has them).
struct TranscriptStage {
  static constexpr size_t kNoPassword = std::string::npos;

  StageKind kind = StageKind::Method;
  Text title;
  size_t passwordAt = kNoPassword;  // the password (or "******") goes in at this offset of title
  std::shared_ptr<const Bytes> bytes;
  Text tail;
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

// The panes a run makes. A pane left out is not made (its field keeps what it had), and a stage
// of the reply that no kept pane shows is let go as soon as the next stage is made; with neither
// the receive nor the decrypted pane the reply is not decoded at all.
struct SendPanes {
  bool send = true;
  bool receive = true;
  bool decrypted = true;
};

struct SendTranscript {
  enum class Outcome { Refused, Busy, Completed };
  // The decoding steps of an answered reply, in order.
  enum class Step { None, Charset, Decrypt, UrlDecode };

  Outcome outcome = Outcome::Refused;
  SendPanes panes;        // the panes this transcript makes
  RequestStages request;  // the send side exactly as it went out
  std::vector<TranscriptStage> send, receive;
  // The decrypted reply; empty after a cancelled decoding.
  std::shared_ptr<const Bytes> decrypted;
  ExchangeReport report;  // of the exchange, when one ran (its wire record included)
  ReplyFacts facts;       // of the reply's decoding, when the send test completed
  // What went out other than asked (header rows or lines left out), UTF-8, one line each.
  std::vector<std::string> notices;
  // The reply as the receive steps took it, with SendEnv::keepReply: shared with the receive
  // pane's first stage, not copied.
  std::shared_ptr<const Bytes> reply;
  // The step the cancel flag stopped: the stages before it are shown, the decrypted pane is
  // empty. None when decoding was not cancelled.
  Step cancelledAt = Step::None;
  // Wall clock at the start, ms since the epoch, and the whole send test's time.
  int64_t startedMs = 0;
  double runSeconds = 0;
  // Where the time of the whole send test went: the exchange; the transforms of the request and
  // the reply; the writing of the panes (with what the model's listeners do to show them).
  double networkSeconds = 0, decodingSeconds = 0, displaySeconds = 0;

  std::string_view Reply() const { return reply ? std::string_view(*reply) : std::string_view(); }

  bool Cancelled() const {
    return report.failure == ExchangeReport::Failure::Cancelled || cancelledAt != Step::None;
  }
};

enum class TranscriptPane { Send, Receive, Decrypted, Wire };

// How the password lines show it: as the request asks ("显示密码"), or always "******".
enum class PasswordView { AsRequested, Masked };

// What the password lines show for `request`: the password, or "******".
std::string_view ShownPassword(const SendRequest& request, PasswordView view);

// One stage at the end of `out`, `password` where the title shows it.
void RenderStage(const TranscriptStage& stage, std::string_view password, PaneText& out);

// The text of one pane, byte for byte as the window shows it: large stages shared, not copied.
PaneText RenderPane(const SendRequest& request, const SendTranscript& transcript,
                    TranscriptPane pane, PasswordView view = PasswordView::AsRequested);

}  // namespace drelk
