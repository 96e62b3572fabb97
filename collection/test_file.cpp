/*
 * Reads a send test from TOML into a SendTest, writes one back as TOML, and loads and saves such
 * files. Reading goes table by table through one Reader that shares the result's error string: the
 * first refusal stays there, later steps may still run with defaults, and the test is handed over
 * only when no refusal was recorded. Writing leaves out most values that equal their defaults and
 * puts checks and captures in a fixed order. Saving parses its own output before replacing the
 * file, so the reader's rules also guard what is written. JSON that TOML cannot express travels as
 * a string in both directions.
 */
#include "collection/test_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "collection/toml_text.h"
#include "collection/variables.h"
#include "model/files.h"

namespace drelk {

namespace {

using nlohmann::json;
using toml_text::Key;
using toml_text::Quoted;

// The writer does not test these limits itself; SaveSendTest meets them when it reads its own text
// back, so a test with 13 own rows is not saved.
constexpr size_t kOwnRows = 12, kHeaderRows = 3;

// Reads the typed keys of one table, keeping the first refusal.
class Reader {
 public:
  // Holds a reference to the caller's string, so the string must outlive the Reader. Text already
  // in it counts as a failure.
  explicit Reader(std::string& error) : error_(error) {}

  bool Failed() const { return !error_.empty(); }
  // Later reasons are dropped, so callers may go on reading after a refusal and the user still
  // sees the first one.
  void Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
  }

  // Gives nothing both for a missing key, which is allowed, and for a wrong type, which is
  // refused. Callers that need to tell them apart ask Failed().
  std::optional<std::string> String(const toml::table& table, std::string_view key,
                                    std::string_view where) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* s = node->as_string()) return s->get();
    Fail(Where(where, key) + " must be a string, not " + toml_text::TypeName(*node));
    return std::nullopt;
  }

  std::optional<long> Integer(const toml::table& table, std::string_view key,
                              std::string_view where) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* i = node->as_integer()) {
      // The upper bound fits a long even where that has 32 bits, so the cast loses nothing. -1 and
      // 2000000000 are refused.
      if (i->get() >= 0 && i->get() <= 1'000'000'000) return static_cast<long>(i->get());
      Fail(Where(where, key) + std::string(" is out of range: ") + std::to_string(i->get()));
      return std::nullopt;
    }
    Fail(Where(where, key) + " must be an integer, not " + toml_text::TypeName(*node));
    return std::nullopt;
  }

  std::optional<bool> Boolean(const toml::table& table, std::string_view key,
                              std::string_view where) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* b = node->as_boolean()) return b->get();
    Fail(Where(where, key) + " must be true or false, not " + toml_text::TypeName(*node));
    return std::nullopt;
  }

  // A null result means absent or refused; the readers return at once in both cases and leave
  // their defaults. The message has no prefix, so this suits tables at the top level.
  const toml::table* Table(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (!node) return nullptr;
    if (const auto* t = node->as_table()) return t;
    Fail(Where({}, key) + " must be a table, not " + toml_text::TypeName(*node));
    return nullptr;
  }

  // Keys of `table` other than `known` are refused.
  void OnlyKeys(const toml::table& table, std::initializer_list<std::string_view> known,
                std::string_view where) {
    // A misspelt optional key would otherwise go unnoticed: "contain" under expect would simply
    // mean a check that is not made.
    for (const auto& [key, node] : table) {
      (void)node;
      if (std::find(known.begin(), known.end(), key.str()) == known.end())
        Fail("unknown key " + Where(where, key.str()));
    }
  }

  // Builds the name shown in messages: "param[2]" and "name" give param[2].name, and an empty
  // `where` gives the key alone.
  static std::string Where(std::string_view where, std::string_view key) {
    return std::string("`") + (where.empty() ? std::string() : std::string(where) + ".") +
           std::string(key) + "`";
  }

 private:
  std::string& error_;
};

// A TOML value as JSON; nothing for a date or a time, which JSON has no form for.
std::optional<json> JsonOf(const toml::node& node) {
  if (const auto* s = node.as_string()) return json(s->get());
  if (const auto* i = node.as_integer()) return json(i->get());
  if (const auto* f = node.as_floating_point()) return json(f->get());
  if (const auto* b = node.as_boolean()) return json(b->get());
  // One date deep inside an array or table makes the whole value fail, rather than leaving a gap
  // in it.
  if (const auto* a = node.as_array()) {
    json out = json::array();
    for (const toml::node& item : *a) {
      std::optional<json> v = JsonOf(item);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (const auto* t = node.as_table()) {
    json out = json::object();
    for (const auto& [key, item] : *t) {
      std::optional<json> v = JsonOf(item);
      if (!v) return std::nullopt;
      out[std::string(key.str())] = std::move(*v);
    }
    return out;
  }
  return std::nullopt;
}

// JSON that a TOML value cannot hold: null, and integers beyond TOML's 64-bit signed range.
bool HoldsNull(const json& value) {
  if (value.is_null()) return true;
  // The parser stores non-negative integers as unsigned, so being unsigned is not enough: 5
  // passes, while 9223372036854775808, one above the signed maximum, does not.
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return true;
  // Searches arrays and objects to the bottom, since one such value anywhere inside is enough to
  // rule out the TOML form.
  if (value.is_structured())
    for (const json& item : value)
      if (HoldsNull(item)) return true;
  return false;
}

// The expected value of a json check as it is written: a TOML value, or { json = "TEXT" } for
// JSON that TOML cannot hold (null).
std::optional<std::string> ExpectedJson(const toml::node& node, std::string& error,
                                        std::string_view pointer) {
  // A table whose single key is "json" is read as the text form, not as an expected object. An
  // object that really looks like this has to be written as text, which ExpectedToml does.
  if (const auto* t = node.as_table(); t && t->size() == 1 && t->get("json")) {
    const auto* text = t->get("json")->as_string();
    if (!text) {
      error = "`expect.json` " + Quoted(pointer) + ": `json` must be a string of JSON text";
      return std::nullopt;
    }
    // The false turns exceptions off; bad text comes back as a discarded value instead.
    json parsed = json::parse(text->get(), nullptr, false);
    if (parsed.is_discarded()) {
      error = "`expect.json` " + Quoted(pointer) + ": not JSON: " + text->get();
      return std::nullopt;
    }
    // Dumping the parsed value drops the spacing of the file's text: { "a" : 1 } becomes {"a":1},
    // the same form that a plain TOML value gets below.
    return parsed.dump();
  }
  std::optional<json> value = JsonOf(node);
  if (!value) {
    error = "`expect.json` " + Quoted(pointer) + ": a " + toml_text::TypeName(node) +
            " has no JSON form";
    return std::nullopt;
  }
  return value->dump();
}

// An absent key leaves rows empty. Rows read before a refusal stay in the vector, but
// ParseSendTest then drops the whole test.
void ReadRows(Reader& r, const toml::table& doc, std::string_view key, size_t limit,
              std::vector<TestRow>& rows) {
  const toml::node* node = doc.get(key);
  if (!node) return;
  const toml::array* array = node->as_array();
  if (!array || !array->is_array_of_tables()) {
    r.Fail(std::string("`") + std::string(key) + std::string("` must be written as [[") +
           std::string(key) + "]] tables");
    return;
  }
  // The count is checked before a row is read, so too many rows are reported as such, not through
  // a fault in one of them.
  if (array->size() > limit) {
    r.Fail(std::string("the file has ") + std::to_string(array->size()) + std::string(" [[") +
           std::string(key) + std::string("]] rows; the form holds at most ") +
           std::to_string(limit));
    return;
  }
  for (size_t i = 0; i < array->size() && !r.Failed(); ++i) {
    const toml::table& row = *array->get(i)->as_table();
    // Rows are counted from 1 in messages.
    const std::string where = std::string(key) + std::string("[") + std::to_string(i + 1) + "]";
    r.OnlyKeys(row, {"name", "value"}, where);
    TestRow out;
    // A missing name or value is read as empty text; only a wrong type is refused.
    out.name = r.String(row, "name", where).value_or("");
    out.value = r.String(row, "value", where).value_or("");
    rows.push_back(std::move(out));
  }
}

// Fields start with their default names and only keys that are present replace them. An empty
// string counts as present, so a row's name can be set to nothing.
void ReadNames(Reader& r, const toml::table& doc, FixedRowNames& names) {
  const toml::table* table = r.Table(doc, "names");
  if (!table) return;
  r.OnlyKeys(*table, {"api", "date", "md5", "mutualkey", "session", "maxoror", "fixed7"}, "names");
  std::pair<const char*, std::string*> fields[] = {
      {"api", &names.api},         {"date", &names.date},
      {"md5", &names.md5},         {"mutualkey", &names.mutualkey},
      {"session", &names.session}, {"maxoror", &names.maxoror},
      {"fixed7", &names.fixed7}};
  for (auto& [key, field] : fields)
    if (std::optional<std::string> v = r.String(*table, key, "names")) *field = *v;
}

void ReadExpect(Reader& r, const toml::table& doc, Expectation& e) {
  const toml::table* table = r.Table(doc, "expect");
  if (!table) return;
  r.OnlyKeys(*table, {"status", "decrypted", "contains", "matches", "json", "no_fault", "max_ms"},
             "expect");
  // Absent keys leave these optionals unset, which means no check; `decrypted = ""` is different
  // and demands an empty reply.
  e.status = r.Integer(*table, "status", "expect");
  e.decrypted = r.String(*table, "decrypted", "expect");
  e.contains = r.String(*table, "contains", "expect");
  e.matches = r.String(*table, "matches", "expect");
  // For this check, false and absent mean the same.
  e.noFault = r.Boolean(*table, "no_fault", "expect").value_or(false);
  e.maxMs = r.Integer(*table, "max_ms", "expect");
  if (const toml::node* node = table->get("json")) {
    const toml::table* checks = node->as_table();
    if (!checks) {
      r.Fail("`expect.json` must be a table of \"/json/pointer\" = value");
      return;
    }
    for (const auto& [key, value] : *checks) {
      // ExpectedJson knows nothing of the Reader, so its reason is collected here and passed on.
      std::string error;
      std::optional<std::string> text = ExpectedJson(value, error, key.str());
      if (!text) {
        r.Fail(error);
        return;
      }
      // The key is the JSON Pointer as written, and the value is kept as JSON text, not as a TOML
      // node that would depend on the document.
      e.json.emplace_back(std::string(key.str()), std::move(*text));
    }
  }
}

// The key is the variable and the value its source. The source is only checked to be a string
// here; whether it is a working pointer or expression is not looked at.
void ReadCaptures(Reader& r, const toml::table& doc, std::vector<Capture>& captures) {
  const toml::table* table = r.Table(doc, "capture");
  if (!table) return;
  for (const auto& [key, value] : *table) {
    const std::string name(key.str());
    if (!IsVariableName(name)) {
      r.Fail("`capture`: " + Quoted(name) + " is not a variable name");
      return;
    }
    // Asked after the general name check, so that a name with a bad form gets the more basic
    // message.
    if (IsBuiltinVariable(name)) {
      r.Fail("`capture`: " + name + " is a built-in variable");
      return;
    }
    const auto* source = value.as_string();
    if (!source) {
      r.Fail("`capture." + name + "` must be a string: \"/json/pointer\" or \"re:EXPRESSION\"");
      return;
    }
    captures.push_back({name, source->get()});
  }
}

// Warns without refusing, and changes nothing in the row: a value such as a&b=c may be meant that
// way.
void WarnAboutOwnValues(const SendTest& test, std::vector<std::string>& warnings) {
  for (size_t i = 0; i < test.params.size(); ++i) {
    const TestRow& row = test.params[i];
    if (row.value.find_first_of("&=") != std::string::npos)
      warnings.push_back(std::string("own row ") + std::to_string(i + 1) + " (" + row.name +
                         "): its value holds \"&\" or \"=\", which the server reads as more "
                         "parameters; it is sent as it is");
  }
}

// JSON as a TOML value: inline tables and arrays; nothing for JSON that holds null.
std::string TomlOf(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return Quoted(value.get<std::string>());
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    // Decimal digits read the same in TOML. Integers above the signed 64-bit range do not get
    // here, because ExpectedToml writes them as text.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return value.dump();
    case json::value_t::number_float: {
      std::string text = value.dump();
      // TOML tells floats from integers by the point or exponent; without one the value would come
      // back as an integer.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return text;
    }
    case json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + TomlOf(value[i]);
      return out + "]";
    }
    // The first item is preceded by a blank and later ones by a comma, and the closing brace gets
    // its blank only when there was an item, so an empty object is {}.
    case json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        out += (first ? " " : ", ") + Key(key) + " = " + TomlOf(item);
        first = false;
      }
      return out + (first ? "}" : " }");
    }
    // Null has no TOML form; ExpectedToml keeps values that contain it away from here.
    default:
      return {};
  }
}

std::string ExpectedToml(const std::string& jsonText) {
  json value = json::parse(jsonText, nullptr, false);
  // Three cases go out as text. Text that is not JSON is kept as it is, and the reader then
  // refuses it. Null and too large integers have no TOML value. An object like {"json":1} would be
  // taken for the text form when read back, and refused because 1 is no string. Only the outermost
  // object matters for that: {"a":{"json":1}} is written as a table.
  const bool raw = value.is_discarded() || HoldsNull(value) ||
                   (value.is_object() && value.size() == 1 && value.contains("json"));
  if (raw) return "{ json = " + Quoted(jsonText) + " }";
  return TomlOf(value);
}

}  // namespace

ParsedSendTest ParseSendTest(std::string_view text, std::string_view source) {
  ParsedSendTest out;
  std::optional<toml::table> doc = toml_text::Parse(text, source, &out.error);
  if (!doc) return out;
  // Looked for before the general key check, so the user learns where a credential belongs instead
  // of being told that the key is unknown.
  for (const char* credential : {"password", "mutualkey"}) {
    if (doc->get(credential)) {
      out.error = std::string("a test file holds no credential: `") + credential +
                  "` belongs in an environment (environments/NAME.toml, as secret:, env: or "
                  "file:)";
      return out;
    }
  }
  Reader r(out.error);
  r.OnlyKeys(*doc,
             {"url", "method", "mode", "api", "session", "fixed7", "date", "md5", "maxoror",
              "names", "param", "header", "expect", "capture"},
             {});
  SendTest test;
  test.url = r.String(*doc, "url", {}).value_or("");
  if (std::optional<std::string> method = r.String(*doc, "method", {})) {
    if (*method != "POST" && *method != "GET")
      r.Fail("unknown method \"" + *method + "\": POST or GET");
    // Stored even after a refusal, which does no harm because the test is then not handed over.
    test.method = *method;
  }
  if (std::optional<std::string> mode = r.String(*doc, "mode", {})) {
    std::optional<CipherMode> known = CipherModeFromName(*mode);
    if (!known)
      r.Fail("unknown mode \"" + *mode + "\": plain, base64, rc4 or des");
    else
      test.mode = *known;
  }
  test.api = r.String(*doc, "api", {}).value_or("");
  test.session = r.String(*doc, "session", {}).value_or("");
  test.fixed7 = r.String(*doc, "fixed7", {}).value_or("");
  // These three stay optional: absent means automatic, while an empty string in the file fixes the
  // value as empty.
  test.date = r.String(*doc, "date", {});
  test.md5 = r.String(*doc, "md5", {});
  test.maxoror = r.String(*doc, "maxoror", {});
  // Must come before the check of own rows below, which compares with the name the mutualkey row
  // has after renaming.
  ReadNames(r, *doc, test.names);
  ReadRows(r, *doc, "param", kOwnRows, test.params);
  ReadRows(r, *doc, "header", kHeaderRows, test.headers);
  ReadExpect(r, *doc, test.expect);
  ReadCaptures(r, *doc, test.captures);
  // With `mutualkey = "k"` under [names], an own row called k is refused. Rows without a name are
  // skipped, since they would match a mutualkey row that was renamed to nothing.
  for (const TestRow& row : test.params)
    if (!row.name.empty() && row.name == test.names.mutualkey)
      r.Fail("own row \"" + row.name +
             "\" holds the mutualkey, a credential: it comes from the environment");
  // The one gate for all the readers above: out.test stays unset if one of them refused something,
  // and no warnings are given.
  if (r.Failed()) return out;
  WarnAboutOwnValues(test, out.warnings);
  out.test = std::move(test);
  return out;
}

// The reason comes from the error number the reading function stores. The path also serves as the
// source name for parse messages.
ParsedSendTest LoadSendTest(const std::filesystem::path& path) {
  int error = 0;
  std::optional<std::string> text = TryReadRegularFile(path.string(), &error);
  if (!text) {
    ParsedSendTest out;
    out.error = "cannot read " + path.string() + ": " + std::strerror(error);
    return out;
  }
  return ParseSendTest(*text, path.string());
}

// Top-level keys must come first: in TOML, a key after a [table] header belongs to that table, so
// a url written below [names] would be read as names.url.
std::string SendTestToToml(const SendTest& test) {
  std::string out;
  auto line = [&out](std::string_view key, const std::string& value) {
    out += std::string(key) + " = " + Quoted(value) + "\n";
  };
  line("url", test.url);
  line("method", test.method);
  line("mode", CipherModeName(test.mode));
  line("api", test.api);
  // An empty session or fixed7 is left out, because the reader turns an absent one into an empty
  // string anyway.
  if (!test.session.empty()) line("session", test.session);
  if (!test.fixed7.empty()) line("fixed7", test.fixed7);
  // Tested for presence, not for content: an empty date is still a fixed one and must not turn
  // automatic when read back.
  if (test.date) line("date", *test.date);
  if (test.md5) line("md5", *test.md5);
  if (test.maxoror) line("maxoror", *test.maxoror);

  const FixedRowNames defaults;
  const std::pair<const char*, std::pair<const std::string*, const std::string*>> names[] = {
      {"api", {&test.names.api, &defaults.api}},
      {"date", {&test.names.date, &defaults.date}},
      {"md5", {&test.names.md5, &defaults.md5}},
      {"mutualkey", {&test.names.mutualkey, &defaults.mutualkey}},
      {"session", {&test.names.session, &defaults.session}},
      {"maxoror", {&test.names.maxoror, &defaults.maxoror}},
      {"fixed7", {&test.names.fixed7, &defaults.fixed7}}};
  bool namesOpen = false;
  for (const auto& [key, pair] : names) {
    // Only renamed rows are written, so a name emptied on purpose is written too, as it differs
    // from its default.
    if (*pair.first == *pair.second) continue;
    // The header waits for the first renamed row, so a test with default names gets no empty
    // [names] table.
    if (!namesOpen) out += "\n[names]\n";
    namesOpen = true;
    line(key, *pair.first);
  }
  auto rows = [&](const char* key, const std::vector<TestRow>& list) {
    for (const TestRow& row : list) {
      out += std::string("\n[[") + key + "]]\n";
      line("name", row.name);
      line("value", row.value);
    }
  };
  rows("param", test.params);
  rows("header", test.headers);

  const Expectation& e = test.expect;
  // Checks in json alone do not need this header: [expect.json] creates the expect table by
  // itself.
  if (e.status || e.decrypted || e.contains || e.matches || e.noFault || e.maxMs) {
    out += "\n[expect]\n";
    if (e.status) out += std::string("status = ") + std::to_string(*e.status) + "\n";
    if (e.decrypted) line("decrypted", *e.decrypted);
    if (e.contains) line("contains", *e.contains);
    if (e.matches) line("matches", *e.matches);
    if (e.noFault) out += "no_fault = true\n";
    if (e.maxMs) out += std::string("max_ms = ") + std::to_string(*e.maxMs) + "\n";
  }
  if (!e.json.empty()) {
    // Sorted on a copy, as the test is const. The same checks then give the same text whatever
    // order they were held in, which keeps differences between saved files small.
    auto checks = e.json;
    std::stable_sort(checks.begin(), checks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out += "\n[expect.json]\n";
    for (const auto& [pointer, value] : checks)
      out += Quoted(pointer) + " = " + ExpectedToml(value) + "\n";
  }
  if (!test.captures.empty()) {
    // Ordered by variable for the same reason as the checks above.
    auto captures = test.captures;
    std::stable_sort(captures.begin(), captures.end(),
                     [](const Capture& a, const Capture& b) { return a.variable < b.variable; });
    out += "\n[capture]\n";
    for (const Capture& c : captures) out += Key(c.variable) + " = " + Quoted(c.source) + "\n";
  }
  return out;
}

bool SaveSendTest(const std::filesystem::path& path, const SendTest& test, std::string* error) {
  // A text that is not UTF-8 or a check the layout cannot hold would leave a file that does not
  // read back: refused before the old file is touched.
  const std::string text = SendTestToToml(test);
  // Applies the reader's full set of rules to the new text, such as the row limits, known methods
  // and variable names, without a second copy of them here.
  const ParsedSendTest back = ParseSendTest(text);
  if (!back.Ok()) {
    // `error` may be null for callers that need no reason; the old file is still untouched at this
    // point.
    if (error) *error = "not saved: the test would not read back: " + back.error;
    return false;
  }
  if (WriteFileAtomically(path.string(), text, 0644)) return true;
  if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace drelk
