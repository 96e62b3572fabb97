#include "model/tester_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace drelk {

namespace {

std::optional<double> Number(const Text& text) {
  const Text t = TrimBlanks(FoldFullWidth(text));
  double value = 0;
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || error != std::errc() || end != t.data() + t.size() || !std::isfinite(value) ||
      value < 0)
    return std::nullopt;
  return value;
}

std::optional<int64_t> Count(const Text& text) {
  std::optional<double> n = Number(text);
  if (!n || *n != std::floor(*n) || *n > 9e15) return std::nullopt;
  return static_cast<int64_t>(*n);
}

// A count of at least 1, taken as `most` when it is larger; nothing for any other text.
std::optional<int64_t> Bounded(const Text& text, int64_t most) {
  std::optional<int64_t> n = Count(text);
  if (!n || *n < 1) return std::nullopt;
  return std::min(*n, most);
}

std::optional<bool> Flag(const Text& text) {
  const Text t = ToLowerAscii(TrimBlanks(text));
  if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return false;
  return std::nullopt;
}

Text SecondsText(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  Text text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

Text FlagText(bool on) {
  return on ? "1" : "0";
}

// One row of the table: the key, its default as written, how a non-empty value is taken (a value
// that does not read leaves the default) and how the setting is written.
struct Row {
  TesterKey key;
  void (*read)(TesterSettings&, const Text&);
  Text (*write)(const TesterSettings&);
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {{"max_time", "0"},
       [](TesterSettings& s, const Text& v) { s.maxTimeSeconds = Number(v).value_or(0); },
       [](const TesterSettings& s) { return SecondsText(s.maxTimeSeconds); }},
      {{"connect_timeout", ""},
       [](TesterSettings& s, const Text& v) { s.connectTimeoutSeconds = Number(v); },
       [](const TesterSettings& s) {
         return s.connectTimeoutSeconds ? SecondsText(*s.connectTimeoutSeconds) : Text();
       }},
      {{"catalogue", kDefaultCatalogueAddress},
       [](TesterSettings& s, const Text& v) { s.catalogue = v; },
       [](const TesterSettings& s) { return s.catalogue; }},
      {{"cacert", ""},
       [](TesterSettings& s, const Text& v) { s.cacert = v; },
       [](const TesterSettings& s) { return s.cacert; }},
      {{"insecure", "0"},
       [](TesterSettings& s, const Text& v) { s.insecure = Flag(v).value_or(false); },
       [](const TesterSettings& s) { return FlagText(s.insecure); }},
      {{"window_width", ""},
       [](TesterSettings& s, const Text& v) {
         if (auto n = Count(v); n && *n > 0 && *n <= 100000) s.windowWidth = static_cast<int>(*n);
       },
       [](const TesterSettings& s) { return s.windowWidth ? IntToText(*s.windowWidth) : Text(); }},
      {{"window_height", ""},
       [](TesterSettings& s, const Text& v) {
         if (auto n = Count(v); n && *n > 0 && *n <= 100000) s.windowHeight = static_cast<int>(*n);
       },
       [](const TesterSettings& s) {
         return s.windowHeight ? IntToText(*s.windowHeight) : Text();
       }},
      {{"window_maximized", "0"},
       [](TesterSettings& s, const Text& v) { s.windowMaximized = Flag(v).value_or(false); },
       [](const TesterSettings& s) { return FlagText(s.windowMaximized); }},
      {{"history", "1"},
       [](TesterSettings& s, const Text& v) { s.history = Flag(v).value_or(true); },
       [](const TesterSettings& s) { return FlagText(s.history); }},
      {{"history_max_rows", "1000"},
       [](TesterSettings& s, const Text& v) {
         s.historyMaxRows = Bounded(v, kHistoryMostRows).value_or(1000);
       },
       [](const TesterSettings& s) { return IntToText(s.historyMaxRows); }},
      {{"history_max_mb", "500"},
       [](TesterSettings& s, const Text& v) {
         s.historyMaxMb = Bounded(v, kHistoryMostMb).value_or(500);
       },
       [](const TesterSettings& s) { return IntToText(s.historyMaxMb); }},
      {{"history_max_reply", "16777216"},
       [](TesterSettings& s, const Text& v) {
         s.historyMaxReply = Bounded(v, kHistoryMostReply).value_or(16777216);
       },
       [](const TesterSettings& s) { return IntToText(s.historyMaxReply); }},
      {{"json_view", "0"},
       [](TesterSettings& s, const Text& v) { s.jsonView = Flag(v).value_or(false); },
       [](const TesterSettings& s) { return FlagText(s.jsonView); }},
      {{"wrap", "0"},
       [](TesterSettings& s, const Text& v) { s.wrap = Flag(v).value_or(false); },
       [](const TesterSettings& s) { return FlagText(s.wrap); }},
      {{"pane_font_size", ""},
       [](TesterSettings& s, const Text& v) {
         if (auto n = Count(v); n && *n >= kPaneFontSmallest && *n <= kPaneFontLargest)
           s.paneFontSize = static_cast<int>(*n);
       },
       [](const TesterSettings& s) {
         return s.paneFontSize ? IntToText(*s.paneFontSize) : Text();
       }},
      {{"window_state", ""},
       [](TesterSettings& s, const Text& v) { s.windowState = v; },
       [](const TesterSettings& s) { return s.windowState; }},
      {{"save_folder", ""},
       [](TesterSettings& s, const Text& v) { s.saveFolder = v; },
       [](const TesterSettings& s) { return s.saveFolder; }},
  };
  return rows;
}

}  // namespace

const std::vector<TesterKey>& TesterKeys() {
  static const std::vector<TesterKey> keys = [] {
    std::vector<TesterKey> out;
    for (const Row& row : Rows()) out.push_back(row.key);
    return out;
  }();
  return keys;
}

TesterSettings ReadTesterSettings(const IniDocument& dataIni) {
  std::vector<IniKey> keys;
  for (const Row& row : Rows()) keys.push_back({kTesterSection, row.key.name});
  const std::vector<Text> values = dataIni.Read(keys);
  TesterSettings settings;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].empty()) Rows()[i].read(settings, values[i]);
  }
  return settings;
}

void WriteTesterSettings(IniDocument& dataIni, const TesterSettings& settings) {
  for (const Row& row : Rows()) {
    Text value = row.write(settings);
    // A text the file cannot hold as one line is written as nothing rather than not at all.
    if (!dataIni.Set(kTesterSection, row.key.name, value))
      dataIni.Set(kTesterSection, row.key.name, "");
  }
}

TesterSettings LoadTesterSettings(const std::string& dataIniPath) {
  return ReadTesterSettings(IniDocument::Load(dataIniPath));
}

bool SaveTesterSettings(const std::string& dataIniPath, const TesterSettings& settings,
                        LinkHandling* links) {
  IniDocument document = IniDocument::Load(dataIniPath);
  WriteTesterSettings(document, settings);
  return SaveIniDocument(dataIniPath, document, links);
}

std::optional<double> SecondsFromText(const Text& text) {
  return Number(text);
}

Text SecondsToText(double seconds) {
  return SecondsText(seconds);
}

long SecondsToMs(double seconds) {
  if (!(seconds > 0)) return 0;
  constexpr double kMaxMs = 1e12;  // about 31 years: far beyond any exchange
  return static_cast<long>(std::ceil(std::min(seconds * 1000, kMaxMs)));
}

}  // namespace drelk
