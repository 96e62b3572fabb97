#include "pipeline/send_request.h"

#include "codec/url_codec.h"
#include "model/control_names.h"
#include "pipeline/request_assembly.h"

namespace drelk {

SendRequest SendRequestFromFields(const FieldModel& model) {
  SendRequest r;
  r.address = model.GetText(ctl::kAddress);
  r.method = model.GetText(ctl::kMethod);
  r.sendMode = model.GetIndex(ctl::kSendMode);
  r.sendModeText = model.GetText(ctl::kSendMode);
  r.receiveMode = model.GetIndex(ctl::kReceiveMode);
  r.password = Secret(model.GetText(ctl::kPassword));
  r.showPassword = model.ShowPassword();
  for (int k = 1; k <= 7; ++k)
    r.fixed[static_cast<size_t>(k - 1)] = {model.TextRef(FixedName(k)),
                                           model.TextRef(FixedValue(k))};
  for (int k = 1; k <= 12; ++k)
    r.own[static_cast<size_t>(k - 1)] = {model.TextRef(OwnName(k)), model.TextRef(OwnValue(k))};
  for (int k = 1; k <= 3; ++k)
    r.headers[static_cast<size_t>(k - 1)] = {model.TextRef(HeaderName(k)),
                                             model.TextRef(HeaderValue(k))};
  return r;
}

SendLimits LimitsOf(const ExchangeOptions& options) {
  return {options.connectTimeoutMs, options.idleTimeoutMs, options.maxTimeMs,
          options.maxReplyBytes};
}

void ApplyLimits(const SendLimits& limits, ExchangeOptions& options) {
  options.connectTimeoutMs = limits.connectTimeoutMs;
  options.idleTimeoutMs = limits.idleTimeoutMs;
  options.maxTimeMs = limits.maxTimeMs;
  options.maxReplyBytes = limits.maxReplyBytes;
}

RequestStages BuildRequestStages(const SendRequest& request) {
  RequestStages r;
  r.post = request.Post();
  r.headers = BuildHeaderBlock(request);
  r.parameters = BuildParameterString(request);
  r.encrypted = EncryptForSend(request.Mode(), r.parameters, request.password.Reveal());
  r.urlEncoded = UrlEncodeText(r.encrypted);
  if (r.post) {
    r.url = request.address;
    r.body = "&parameter=" + r.urlEncoded;
  } else {
    r.url = request.address + "&parameter=" + r.urlEncoded;
  }
  return r;
}

}  // namespace drelk
