#include "catalogue/catalogue.h"

#include <optional>
#include <string_view>
#include <vector>

#include "codec/text.h"
#include "model/files.h"
#include "model/ini.h"

namespace drelk {

namespace {

constexpr std::string_view kListPath = "/drelkapitools/apilist.php";
constexpr std::string_view kInfoPath = "/drelkapitools/apiinfo.php?api=";
constexpr std::string_view kSection = "var";
constexpr std::string_view kSectionLine = "[var]\r\n";
constexpr int kSlots = 12;

// One catalogue request: a bare GET with only the transport's own header lines. Nothing when it
// failed: no answer, or an HTTP status other than 200 (an error page is no catalogue).
std::optional<Text> CatalogueGet(const CatalogueEnv& env, const std::string& url) {
  Text headers, rawHeaders;
  ExchangeReport report;
  Text reply = HttpExchangeText(url, "", "", headers, "", rawHeaders, env.exchange, &report);
  if (env.onReport) env.onReport(report);
  if (!report.Answered() || report.httpStatus != 200) return std::nullopt;
  return reply;
}

// Every occurrence of `needle` removed in one left-to-right pass, never starting a match on the
// second byte of a double-byte character.
Text RemoveAll(std::string_view text, std::string_view needle) {
  Text out;
  int from = 1;
  for (;;) {
    int at = Find(text, needle, from);
    if (at < 0) break;
    out.append(text.substr(from - 1, at - from));
    from = at + static_cast<int>(needle.size());
  }
  out.append(text.substr(from - 1));
  return out;
}

}  // namespace

std::string PresetsFile(const CatalogueEnv& env) {
  return env.runDir.empty() ? std::string() : env.runDir + "/pacr.ini";
}

std::optional<std::vector<Text>> FetchApiNames(const CatalogueEnv& env) {
  std::optional<Text> reply = CatalogueGet(env, env.baseAddress + std::string(kListPath));
  if (!reply) return std::nullopt;
  std::vector<Text> names;
  for (Text& name : Split(*reply, "|")) {
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

void ApplyApiNames(FieldModel& model, const std::vector<Text>& names) {
  model.ClearItems(ctl::kApiChooser);
  for (const Text& name : names) model.AddItem(ctl::kApiChooser, name);
  // A binding may select the first item it is given; the chooser starts without a selection.
  model.SetIndex(ctl::kApiChooser, -1);
}

std::optional<ApiInfo> FetchApiInfo(const CatalogueEnv& env, const Text& api) {
  std::optional<Text> reply = CatalogueGet(env, env.baseAddress + std::string(kInfoPath) + api);
  if (!reply) return std::nullopt;
  ApiInfo info;
  info.api = api;
  std::vector<Text> lines = Split(*reply, "\r\n");
  std::vector<int> filled;  // the slots whose name looks for a preset
  for (int i = 1; i <= kSlots && i <= static_cast<int>(lines.size()); ++i) {
    std::vector<Text> fields = Split(lines[i - 1], "|");
    if (fields.size() < 2) continue;
    info.rows[i - 1] = {std::move(fields[0]), std::move(fields[1])};
    filled.push_back(i);
  }
  const std::string presets = PresetsFile(env);
  if (presets.empty() || filled.empty()) return info;
  // The file as it is now, in one pass for every slot: a saved edit counts from the next lookup.
  std::vector<IniKey> keys;
  for (int i : filled) keys.push_back({kSection, info.rows[i - 1].first});
  std::vector<Text> found = IniDocument::Load(presets).Read(keys);
  for (size_t n = 0; n < filled.size(); ++n) {
    if (!found[n].empty()) info.rows[filled[n] - 1].second = std::move(found[n]);
  }
  return info;
}

void ApplyApiInfo(FieldModel& model, const Text& api, const ApiInfo& info) {
  for (int k = 1; k <= kSlots; ++k) model.SetText(OwnValue(k), Text());
  for (int k = 1; k <= kSlots; ++k) model.SetText(OwnName(k), Text());
  model.SetText(FixedValue(1), api);
  for (int k = 1; k <= kSlots; ++k) {
    const auto& [name, value] = info.rows[k - 1];
    if (name.empty() && value.empty()) continue;
    model.SetText(OwnName(k), name);
    model.SetText(OwnValue(k), value);
  }
}

void FetchApiList(FieldModel& model, const CatalogueEnv& env) {
  std::optional<std::vector<Text>> names = FetchApiNames(env);
  if (!names) return;
  ApplyApiNames(model, *names);
  LoadApiParameters(model, env);
}

void LoadApiParameters(FieldModel& model, const CatalogueEnv& env) {
  std::optional<ApiInfo> info = FetchApiInfo(env, model.GetText(ctl::kApiChooser));
  if (!info) return;
  // Events ran during the exchange, so the chooser may have changed: take its text afresh.
  ApplyApiInfo(model, model.GetText(ctl::kApiChooser), *info);
}

void LoadPresetsEditor(FieldModel& model, const CatalogueEnv& env) {
  const std::string presets = PresetsFile(env);
  Text text = presets.empty() ? Text() : ReadRegularFile(presets);
  // The text of the bytes, cut in place rather than copied.
  if (size_t zero = text.find('\0'); zero != Text::npos) text.resize(zero);
  model.SetText(ctl::kPresets, RemoveAll(text, kSectionLine));
}

bool SavePresets(const FieldModel& model, const CatalogueEnv& env, LinkHandling* links) {
  const std::string presets = PresetsFile(env);
  if (links) *links = LinkHandling::None;
  if (presets.empty()) return false;
  return WriteOwnFileAtomically(presets, std::string(kSectionLine) + model.TextRef(ctl::kPresets),
                                links);
}

void SelectApiAndLoad(FieldModel& model, const CatalogueEnv& env, const Text& name) {
  const std::vector<Text>& items = model.Items(ctl::kApiChooser);
  int index = -1;
  for (size_t i = 0; i < items.size() && index < 0; ++i) {
    if (items[i] == name) index = static_cast<int>(i);
  }
  if (index < 0) {
    model.AddItem(ctl::kApiChooser, name);
    index = static_cast<int>(model.Items(ctl::kApiChooser).size()) - 1;
  }
  model.SetIndex(ctl::kApiChooser, index);
  LoadApiParameters(model, env);
}

}  // namespace drelk
