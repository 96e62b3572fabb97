// The second half of the send test: transform, send, decode, and the transcript of every stage.
#pragma once

#include <chrono>
#include <functional>

#include "model/field_model.h"
#include "net/http_exchange.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/request_assembly.h"
#include "pipeline/send_request.h"
#include "pipeline/transcript.h"

namespace drelk {

// The name the callers of a run over a form know the transcript by.
using SendResult = SendTranscript;

struct SendEnv {
  MessageSink message;  // refusals of CheckSendInputs
  // Pump, cancel (which stops the decoding too), progress. The limits and the trust are the
  // request's, except for SendRun::Run over the fields, which takes them from here.
  ExchangeOptions exchange;
  SendPanes panes;
  bool keepReply = false;  // SendTranscript::reply
  // Called once the checks have passed, before anything is made: a refused send test never
  // calls it.
  std::function<void()> started;
  // Called as each stage is made, in order (a receive stage only for a receive pane), so that a
  // window can show the transcript as it grows.
  std::function<void(TranscriptPane pane, const TranscriptStage& stage)> stageMade;
  // Called once an answer has arrived, as its decoding begins (never after a failed exchange),
  // so a window can say what it is doing now.
  std::function<void()> decoding;
  // The wall clock of SendTranscript::startedMs; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> wallClock;
};

// One send test of `request`: the checks (a refusal goes to env.message and gives Refused),
// then the transforms, the exchange and the decoding, every stage into the transcript. Nothing
// but `request` is read: the panes and whatever else a caller shows are drawn from the result. A
// failed exchange (any failure of the report: nothing answered, a time-out, the size cap, a
// cancel, a read that broke off) gives the empty reply: nothing of a truncated reply is decoded.
SendTranscript RunSendTest(const SendRequest& request, const SendEnv& env);

// The receive side of a send test whose exchange ran elsewhere (a load run's own transfers):
// `reply` decoded as RunSendTest decodes an answer, the transcript holding `stages` as the
// request and `report` as the exchange. No send stage is made; env.panes chooses the receive ones.
SendTranscript DecodeExchange(const SendRequest& request, RequestStages stages,
                              ExchangeReport report, Bytes reply, const SendEnv& env);

// The send test over a form's panes, one at a time: a Run while another runs (from a nested
// event) returns Busy and changes nothing. Once the checks pass, the kept panes are cleared at
// once, so the previous exchange's reply is let go before the new one arrives; each stage is
// appended as it is made, the decrypted and the wire pane written at the end.
class SendRun {
 public:
  // The request the fields hold as the run starts (SendRequestFromFields), with the limits and
  // the trust of env.exchange.
  SendTranscript Run(FieldModel& model, const SendEnv& env);
  // `request` sent; its panes written into `model`.
  SendTranscript Run(const SendRequest& request, FieldModel& model, const SendEnv& env);
  bool Running() const { return running_; }

 private:
  bool running_ = false;
};

}  // namespace drelk
