#include "gui/test_form.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "codec/charset.h"
#include "model/control_names.h"
#include "pipeline/cipher_mode.h"

namespace drelk::gui {

namespace {

// The GBK of a test's UTF-8 value, when GBK holds every character of it.
std::optional<Text> ToGbk(const std::string& utf8) {
  if (utf8.empty()) return Text();
  ConvertReport report;
  Bytes gbk = ConvertCharset(utf8, "utf-8", "gbk", &report);
  if (report.invalidBytes || report.unmappableChars || report.unknownCharset) return std::nullopt;
  return gbk;
}

std::string ToUtf8(const Text& gbk) {
  return gbk.empty() ? std::string() : Utf8(gbk);
}

// The fixed names in row order, as the test names them.
std::array<const std::string*, 7> NamesOf(const FixedRowNames& n) {
  return {&n.api, &n.date, &n.md5, &n.mutualkey, &n.session, &n.maxoror, &n.fixed7};
}

int IndexOfItem(const FieldModel& model, std::string_view selector, const Text& item) {
  const std::vector<Text>& items = model.Items(selector);
  auto it = std::find(items.begin(), items.end(), item);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

}  // namespace

bool LoadTestIntoForm(FieldModel& model, const SendTest& test, const AutomaticRows& automatic,
                      std::string* error) {
  // Every text converted first, so that a refused test changes nothing.
  std::vector<std::pair<std::string, Text>> texts;
  bool ok = true;
  auto put = [&](std::string field, const std::string& utf8) {
    std::optional<Text> gbk = ToGbk(utf8);
    if (!gbk) {
      if (ok && error) *error = "“" + utf8 + "”含有 GBK 无法表示的字符";
      ok = false;
      return;
    }
    texts.emplace_back(std::move(field), std::move(*gbk));
  };
  put(std::string(ctl::kAddress), test.url);
  const std::array<const std::string*, 7> names = NamesOf(test.names);
  for (int k = 1; k <= 7; ++k) put(FixedName(k), *names[static_cast<size_t>(k - 1)]);
  put(FixedValue(1), test.api);
  if (test.date) put(FixedValue(2), *test.date);
  if (test.md5) put(FixedValue(3), *test.md5);
  put(FixedValue(5), test.session);
  if (test.maxoror) put(FixedValue(6), *test.maxoror);
  put(FixedValue(7), test.fixed7);
  auto rows = [&](const std::vector<TestRow>& list, int count, std::string (*name)(int),
                  std::string (*value)(int)) {
    for (int k = 1; k <= count; ++k) {
      const bool has = k <= static_cast<int>(list.size());
      put(name(k), has ? list[static_cast<size_t>(k - 1)].name : std::string());
      put(value(k), has ? list[static_cast<size_t>(k - 1)].value : std::string());
    }
  };
  rows(test.params, 12, OwnName, OwnValue);
  rows(test.headers, 3, HeaderName, HeaderValue);
  if (!ok) return false;

  for (auto& [field, text] : texts) model.SetText(field, std::move(text));
  if (!test.md5) model.SetText(FixedValue(3), automatic.md5);
  if (!test.maxoror) model.SetText(FixedValue(6), automatic.maxoror);
  const int method = IndexOfItem(model, ctl::kMethod, test.method == "GET" ? "GET" : "POST");
  if (method >= 0) model.SetIndex(ctl::kMethod, method);
  model.SetIndex(ctl::kSendMode, CipherModeIndex(test.mode));
  model.SetIndex(ctl::kReceiveMode, CipherModeIndex(test.mode));
  return true;
}

bool LoadAddressAndHeadersIntoForm(FieldModel& model, const SendTest& test, std::string* error) {
  std::vector<std::pair<std::string, Text>> texts;
  auto put = [&](std::string field, const std::string& utf8) {
    std::optional<Text> gbk = ToGbk(utf8);
    if (!gbk) {
      if (error) *error = "“" + utf8 + "”含有 GBK 无法表示的字符";
      return false;
    }
    texts.emplace_back(std::move(field), std::move(*gbk));
    return true;
  };
  if (!put(std::string(ctl::kAddress), test.url)) return false;
  for (int k = 1; k <= 3; ++k) {
    const bool has = k <= static_cast<int>(test.headers.size());
    const TestRow row = has ? test.headers[static_cast<size_t>(k - 1)] : TestRow();
    if (!put(HeaderName(k), row.name) || !put(HeaderValue(k), row.value)) return false;
  }
  for (auto& [field, text] : texts) model.SetText(field, std::move(text));
  const int method = IndexOfItem(model, ctl::kMethod, test.method == "GET" ? "GET" : "POST");
  if (method >= 0) model.SetIndex(ctl::kMethod, method);
  return true;
}

SendTest TestFromForm(const FieldModel& model, const SendTest& loaded) {
  SendTest test = loaded;
  test.url = ToUtf8(model.GetText(ctl::kAddress));
  test.method = model.GetText(ctl::kMethod) == "GET" ? "GET" : "POST";
  test.mode = CipherModeAt(model.GetIndex(ctl::kSendMode));
  std::array<std::string*, 7> names = {
      &test.names.api,     &test.names.date,    &test.names.md5,   &test.names.mutualkey,
      &test.names.session, &test.names.maxoror, &test.names.fixed7};
  for (int k = 1; k <= 7; ++k)
    *names[static_cast<size_t>(k - 1)] = ToUtf8(model.GetText(FixedName(k)));
  test.api = ToUtf8(model.GetText(FixedValue(1)));
  if (test.date) test.date = ToUtf8(model.GetText(FixedValue(2)));
  if (test.md5) test.md5 = ToUtf8(model.GetText(FixedValue(3)));
  test.session = ToUtf8(model.GetText(FixedValue(5)));
  if (test.maxoror) test.maxoror = ToUtf8(model.GetText(FixedValue(6)));
  test.fixed7 = ToUtf8(model.GetText(FixedValue(7)));
  auto rows = [&model](int count, std::string (*name)(int), std::string (*value)(int)) {
    std::vector<TestRow> list;
    for (int k = 1; k <= count; ++k) {
      const Text n = model.GetText(name(k));
      if (!n.empty()) list.push_back({ToUtf8(n), ToUtf8(model.GetText(value(k)))});
    }
    return list;
  };
  test.params = rows(12, OwnName, OwnValue);
  test.headers = rows(3, HeaderName, HeaderValue);
  return test;
}

SendTest TestFromHistoryEntry(const HistoryEntry& entry) {
  SendTest test;
  test.url = ToUtf8(entry.address);
  test.method = entry.method == "GET" ? "GET" : "POST";
  test.mode = CipherModeAt(entry.modeIndex);
  test.api = ToUtf8(entry.api);
  std::array<std::string*, 7> names = {
      &test.names.api,     &test.names.date,    &test.names.md5,   &test.names.mutualkey,
      &test.names.session, &test.names.maxoror, &test.names.fixed7};
  for (std::string* name : names) name->clear();
  for (const HistoryRow& row : entry.fixedRows) {
    if (row.row < 1 || row.row > 7) continue;
    *names[static_cast<size_t>(row.row - 1)] = ToUtf8(row.name);
    if (row.row == 5) test.session = ToUtf8(row.value);
    if (row.row == 7) test.fixed7 = ToUtf8(row.value);
  }
  for (const HistoryRow& row : entry.ownRows)
    if (!row.name.empty() && test.params.size() < 12)
      test.params.push_back({ToUtf8(row.name), ToUtf8(row.value)});
  for (const HistoryRow& row : entry.headerRows)
    if (!row.name.empty() && test.headers.size() < 3)
      test.headers.push_back({ToUtf8(row.name), ToUtf8(row.value)});
  return test;
}

bool ExpandRequestVariables(SendRequest& request, const Variables& vars,
                            const BuiltinValues& builtins, std::string* error) {
  SendRequest expanded = request;
  std::vector<Text*> texts{&expanded.address};
  for (SendRow& row : expanded.fixed) texts.insert(texts.end(), {&row.name, &row.value});
  for (SendRow& row : expanded.own) texts.insert(texts.end(), {&row.name, &row.value});
  for (SendRow& row : expanded.headers) texts.insert(texts.end(), {&row.name, &row.value});
  for (Text* text : texts) {
    if (text->find("{{") == Text::npos) continue;
    std::optional<std::string> value = ExpandVariables(ToUtf8(*text), vars, builtins, error);
    if (!value) return false;
    std::optional<Text> gbk = ToGbk(*value);
    if (!gbk) {
      if (error) *error = "“" + *value + "”含有 GBK 无法表示的字符";
      return false;
    }
    *text = std::move(*gbk);
  }
  request = std::move(expanded);
  return true;
}

}  // namespace drelk::gui
