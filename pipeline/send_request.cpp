#include "pipeline/send_request.h"

#include "codec/url_codec.h"
#include "model/control_names.h"
#include "pipeline/request_assembly.h"

namespace drelk {

SendRequest BuildSendRequest(const FieldModel& model) {
  SendRequest r;
  r.post = model.GetText(ctl::kMethod) == "POST";
  r.mode = CipherModeAt(model.GetIndex(ctl::kSendMode));
  r.password = model.GetText(ctl::kPassword);
  r.address = model.GetText(ctl::kAddress);
  r.headers = BuildHeaderBlock(model);
  r.parameters = BuildParameterString(model);
  r.encrypted = EncryptForSend(r.mode, r.parameters, r.password);
  r.urlEncoded = UrlEncodeText(r.encrypted);
  if (r.post) {
    r.url = r.address;
    r.body = "&parameter=" + r.urlEncoded;
  } else {
    r.url = r.address + "&parameter=" + r.urlEncoded;
  }
  return r;
}

}  // namespace drelk
