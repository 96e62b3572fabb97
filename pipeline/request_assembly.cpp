#include "pipeline/request_assembly.h"

#include "codec/charset.h"
#include "pipeline/send_request.h"

namespace drelk {

RefusedInput FirstRefusedInput(const SendRequest& request) {
  // The first empty one wins.
  if (request.address.empty()) return RefusedInput::Address;
  if (request.password.Empty()) return RefusedInput::Password;
  if (request.fixed[3].value.empty()) return RefusedInput::Mutualkey;
  // The api value is what goes on the wire, whatever the selector shows.
  if (request.fixed[0].value.empty()) return RefusedInput::Api;
  return RefusedInput::None;
}

bool CheckSendInputs(const SendRequest& request, const MessageSink& sink) {
  const char* message = "";
  switch (FirstRefusedInput(request)) {
    case RefusedInput::None:
      return true;
    case RefusedInput::Address:
      message = "请输入连接地址！";
      break;
    case RefusedInput::Password:
      message = "别让通信加密密码孤独,给它点内容吧！";
      break;
    case RefusedInput::Mutualkey:
      message = "请输入软件配置提供的通信认证Key:在mutualkey值上！";
      break;
    case RefusedInput::Api:
      message = "请选择一个API接口！";
      break;
  }
  // Only the first refusal's message is shown.
  if (sink) sink(Gbk(message));
  return false;
}

Text BuildHeaderBlock(const SendRequest& request, std::vector<DroppedHeaderRow>* dropped) {
  Text block;
  for (size_t i = 0; i < request.headers.size(); ++i) {
    const SendRow& row = request.headers[i];
    if (row.name.empty()) continue;
    const bool breakInName = row.name.find_first_of("\r\n") != Text::npos;
    if (breakInName || row.value.find_first_of("\r\n") != Text::npos) {
      if (dropped) dropped->push_back({static_cast<int>(i) + 1, row.name, breakInName});
      continue;
    }
    block += row.name;
    block += ':';
    block += row.value;
    block += "\r\n";
  }
  return block;
}

Text BuildParameterString(const SendRequest& request) {
  Text params;
  auto append = [&params](const SendRow& row) {
    if (row.name.empty()) return;
    params += '&';
    params += row.name;
    params += '=';
    params += row.value;
  };
  for (const SendRow& row : request.fixed) append(row);
  for (const SendRow& row : request.own) append(row);
  return params;
}

bool CheckSendInputs(const FieldModel& model, const MessageSink& sink) {
  return CheckSendInputs(SendRequestFromFields(model), sink);
}

Text BuildHeaderBlock(const FieldModel& model, std::vector<DroppedHeaderRow>* dropped) {
  return BuildHeaderBlock(SendRequestFromFields(model), dropped);
}

Text BuildParameterString(const FieldModel& model) {
  return BuildParameterString(SendRequestFromFields(model));
}

}  // namespace drelk
