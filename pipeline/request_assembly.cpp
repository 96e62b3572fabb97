#include "pipeline/request_assembly.h"

#include "codec/charset.h"
#include "pipeline/send_request.h"

namespace drelk {

bool CheckSendInputs(const SendRequest& request, const MessageSink& sink) {
  // The first empty one wins; its message is the only one shown.
  struct Check {
    bool empty;
    const char* message;
  };
  const Check checks[] = {
      {request.address.empty(), "请输入连接地址！"},
      {request.password.Empty(), "别让通信加密密码孤独,给它点内容吧！"},
      {request.fixed[3].value.empty(), "请输入软件配置提供的通信认证Key:在mutualkey值上！"},
      // The api value is what goes on the wire, whatever the selector shows.
      {request.fixed[0].value.empty(), "请选择一个API接口！"},
  };
  for (const Check& check : checks) {
    if (check.empty) {
      if (sink) sink(Gbk(check.message));
      return false;
    }
  }
  return true;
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
