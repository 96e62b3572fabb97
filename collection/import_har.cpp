#include "collection/import_har.h"

#include <nlohmann/json.hpp>

namespace drelk {

namespace {

using nlohmann::json;

std::string StringAt(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The request of a HAR entry; nothing when it has no request object.
std::optional<CapturedRequest> RequestOf(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto request = entry.find("request");
  if (request == entry.end() || !request->is_object()) return std::nullopt;
  CapturedRequest out;
  out.method = StringAt(*request, "method");
  out.url = StringAt(*request, "url");
  if (const auto headers = request->find("headers");
      headers != request->end() && headers->is_array()) {
    for (const json& h : *headers)
      if (h.is_object()) out.headers.emplace_back(StringAt(h, "name"), StringAt(h, "value"));
  }
  if (const auto post = request->find("postData"); post != request->end() && post->is_object()) {
    if (post->contains("text")) {
      out.body = StringAt(*post, "text");
    } else if (const auto params = post->find("params");
               params != post->end() && params->is_array()) {
      std::string body;
      for (const json& p : *params)
        if (p.is_object()) body += "&" + StringAt(p, "name") + "=" + StringAt(p, "value");
      out.body = body;
    }
  }
  return out;
}

}  // namespace

HarImport ImportHar(std::string_view text, const ImportOptions& options) {
  HarImport result;
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    result.refusal = "不是 JSON 文件";
    return result;
  }
  const json* entries = nullptr;
  if (doc.is_object()) {
    const auto log = doc.find("log");
    if (log != doc.end() && log->is_object()) {
      const auto found = log->find("entries");
      if (found != log->end() && found->is_array()) entries = &*found;
    }
  }
  if (!entries) {
    result.refusal = "不是 HAR 文件（没有 log.entries）";
    return result;
  }
  size_t without = 0;
  for (size_t i = 0; i < entries->size(); ++i) {
    const json& entry = (*entries)[i];
    std::optional<CapturedRequest> request = RequestOf(entry);
    if (!request) {
      ++without;
      continue;
    }
    ImportOptions entryOptions = options;
    entryOptions.credentialVariables = true;
    if (!entryOptions.mode && entry.is_object())
      entryOptions.mode = CipherModeFromName(StringAt(entry, "_drelkMode"));
    ImportResult imported = ImportCapturedRequest(*request, entryOptions);
    if (imported.Ok()) {
      result.tests.push_back(std::move(imported));
    } else if (!imported.noParameter) {
      result.notes.push_back("第 " + std::to_string(i + 1) + " 个条目未导入：" + imported.refusal);
    } else {
      ++without;
    }
  }
  if (without) result.notes.push_back(std::to_string(without) + " 个条目没有 &parameter=，未导入");
  return result;
}

}  // namespace drelk
