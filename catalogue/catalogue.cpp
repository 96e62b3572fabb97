#include "catalogue/catalogue.h"

#include <string_view>

#include "app/ini.h"
#include "codec/text.h"

namespace drelk {

namespace {

constexpr std::string_view kChooser = "组合框_api接口";
constexpr std::string_view kEditor = "编辑框1";
constexpr std::string_view kListPath = "/drelkapitools/apilist.php";
constexpr std::string_view kInfoPath = "/drelkapitools/apiinfo.php?api=";
constexpr std::string_view kSection = "var";
constexpr std::string_view kSectionLine = "[var]\r\n";
constexpr int kSlots = 12;

// One catalogue request: a bare GET with only the transport's own header lines.
Text CatalogueGet(const CatalogueEnv& env, const std::string& url) {
  Text headers, rawHeaders;
  ExchangeReport report;
  Text reply = HttpExchangeText(url, "", "", headers, "", rawHeaders, env.exchange, &report);
  if (env.onReport) env.onReport(report);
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

void FetchApiList(FieldModel& model, const CatalogueEnv& env) {
  Text reply = CatalogueGet(env, env.baseAddress + std::string(kListPath));
  model.ClearItems(kChooser);
  for (Text& name : Split(reply, "|")) {
    if (!name.empty()) model.AddItem(kChooser, std::move(name));
  }
  // A binding may select the first item it is given; the chooser starts without a selection.
  model.SetIndex(kChooser, -1);
  LoadApiParameters(model, env);
}

void LoadApiParameters(FieldModel& model, const CatalogueEnv& env) {
  for (int k = 1; k <= kSlots; ++k) model.SetText(OwnValue(k), Text());
  for (int k = 1; k <= kSlots; ++k) model.SetText(OwnName(k), Text());

  Text reply =
      CatalogueGet(env, env.baseAddress + std::string(kInfoPath) + model.GetText(kChooser));
  // Events ran during the exchange, so the chooser may have changed: take its text afresh.
  model.SetText(FixedValue(1), model.GetText(kChooser));

  const std::string presets = PresetsFile(env);
  std::vector<Text> lines = Split(reply, "\r\n");
  for (int i = 1; i <= kSlots && i <= static_cast<int>(lines.size()); ++i) {
    std::vector<Text> fields = Split(lines[i - 1], "|");
    if (fields.size() < 2) continue;
    model.SetText(OwnName(i), fields[0]);
    model.SetText(OwnValue(i), fields[1]);
    if (presets.empty()) continue;
    // The file as it is now: a saved edit counts from the next lookup on.
    Text preset = IniRead(presets, kSection, model.TextRef(OwnName(i)));
    if (!preset.empty()) model.SetText(OwnValue(i), std::move(preset));
  }
}

void LoadPresetsEditor(FieldModel& model, const CatalogueEnv& env) {
  const std::string presets = PresetsFile(env);
  Text text = presets.empty() ? Text() : TextOf(ReadWholeFile(presets));
  model.SetText(kEditor, RemoveAll(text, kSectionLine));
}

bool SavePresets(const FieldModel& model, const CatalogueEnv& env) {
  const std::string presets = PresetsFile(env);
  if (presets.empty()) return false;
  return WriteFileAtomically(presets, std::string(kSectionLine) + model.TextRef(kEditor));
}

void SelectApiAndLoad(FieldModel& model, const CatalogueEnv& env, const Text& name) {
  const std::vector<Text>& items = model.Items(kChooser);
  int index = -1;
  for (size_t i = 0; i < items.size() && index < 0; ++i) {
    if (items[i] == name) index = static_cast<int>(i);
  }
  if (index < 0) {
    model.AddItem(kChooser, name);
    index = static_cast<int>(model.Items(kChooser).size()) - 1;
  }
  model.SetIndex(kChooser, index);
  LoadApiParameters(model, env);
}

}  // namespace drelk
