#include "pipeline/request_assembly.h"

#include "codec/charset.h"

namespace drelk {

bool CheckSendInputs(const FieldModel& model, const MessageSink& sink) {
  // The first empty one wins; its message is the only one shown.
  struct Check {
    std::string field;
    const char* message;
  };
  static const Check kChecks[] = {
      {std::string(ctl::kAddress), "请输入连接地址！"},
      {std::string(ctl::kPassword), "别让通信加密密码孤独,给它点内容吧！"},
      {FixedValue(4), "请输入软件配置提供的通信认证Key:在mutualkey值上！"},
      // The api value is what goes on the wire, whatever the selector shows.
      {FixedValue(1), "请选择一个API接口！"},
  };
  for (const Check& check : kChecks) {
    if (model.TextRef(check.field).empty()) {
      if (sink) sink(Gbk(check.message));
      return false;
    }
  }
  return true;
}

Text BuildHeaderBlock(const FieldModel& model, std::vector<DroppedHeaderRow>* dropped) {
  Text block;
  for (int k = 1; k <= 3; ++k) {
    const Text& name = model.TextRef(HeaderName(k));
    if (name.empty()) continue;
    const bool breakInName = name.find_first_of("\r\n") != Text::npos;
    if (breakInName || model.TextRef(HeaderValue(k)).find_first_of("\r\n") != Text::npos) {
      if (dropped) dropped->push_back({k, name, breakInName});
      continue;
    }
    block += name;
    block += ':';
    block += model.TextRef(HeaderValue(k));
    block += "\r\n";
  }
  return block;
}

namespace {

void AppendPair(Text& out, const Text& name, const Text& value) {
  if (name.empty()) return;
  out += '&';
  out += name;
  out += '=';
  out += value;
}

}  // namespace

Text BuildParameterString(const FieldModel& model) {
  Text params;
  for (int k = 1; k <= 7; ++k)
    AppendPair(params, model.TextRef(FixedName(k)), model.TextRef(FixedValue(k)));
  for (int k = 1; k <= 12; ++k)
    AppendPair(params, model.TextRef(OwnName(k)), model.TextRef(OwnValue(k)));
  return params;
}

}  // namespace drelk
