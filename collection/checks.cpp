#include "collection/checks.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>

#include "codec/charset.h"
#include "pipeline/decode_stages.h"
#include "pipeline/report.h"

namespace drelk {

namespace {

using nlohmann::json;

constexpr std::string_view kRegexPrefix = "re:";

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Regex = std::unique_ptr<pcre2_code, CodeFree>;

// The expression compiled in UTF mode, or nothing with PCRE2's message and the offset.
Regex Compile(std::string_view pattern, std::string* error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  Regex regex(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
                            &code, &offset, nullptr));
  if (!regex && error) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(code, message, sizeof message) < 0) message[0] = 0;
    *error = std::string("bad expression \"") + std::string(pattern) +
             "\": " + reinterpret_cast<const char*>(message) + " at offset " +
             std::to_string(offset);
  }
  return regex;
}

// The expression compiled, from this thread's last few: a load run checks every reply against
// the same ones, and compiling is the costly part. Null when it does not compile.
const pcre2_code* CachedRegex(const std::string& pattern) {
  struct Entry {
    std::string pattern;
    Regex regex;
  };
  thread_local std::deque<Entry> cache;
  for (const Entry& e : cache)
    if (e.pattern == pattern) return e.regex.get();
  if (cache.size() >= 8) cache.pop_front();
  cache.push_back(Entry{pattern, Compile(pattern, nullptr)});
  return cache.back().regex.get();
}

// The first match in `subject`: its first group (the whole match without groups); nothing when
// there is none.
std::optional<std::string> FirstMatch(const pcre2_code* regex, std::string_view subject,
                                      bool group) {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(regex, nullptr));
  if (!data) return std::nullopt;
  const int rc = pcre2_match(regex, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             0, data.get(), nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const int pair = group && rc > 1 ? 1 : 0;
  if (ovector[2 * pair] == PCRE2_UNSET) return std::string();
  return std::string(subject.substr(ovector[2 * pair], ovector[2 * pair + 1] - ovector[2 * pair]));
}

std::optional<json::json_pointer> Pointer(const std::string& text, std::string* error) {
  try {
    return json::json_pointer(text);
  } catch (const json::exception& e) {
    if (error) *error = "\"" + text + "\" is not a JSON Pointer: " + e.what();
    return std::nullopt;
  }
}

const json* At(const json& doc, const std::string& pointer) {
  std::optional<json::json_pointer> ptr = Pointer(pointer, nullptr);
  if (!ptr) return nullptr;
  try {
    return doc.contains(*ptr) ? &doc.at(*ptr) : nullptr;
  } catch (const json::exception&) {
    return nullptr;
  }
}

std::string Shown(const std::string& text, size_t most = 200) {
  if (text.size() <= most) return text;
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + std::string("…(") + std::to_string(text.size()) + " bytes)";
}

std::string Quote(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The first fault a decoding stage of the reply names, in words; empty when there is none.
std::string FirstFault(const SendRequest& request, const SendTranscript& transcript) {
  if (!transcript.report.Answered())
    return "nothing answered: " + ExchangeSummary(transcript.report);
  const std::vector<Stage> stages = DecodeStages(StageDirection::Reply, transcript.Reply(),
                                                 request.Mode(), request.password.Reveal());
  for (const Stage& stage : stages)
    for (const StageProblem& problem : stage.problems)
      return stage.title + "：" + problem.step + std::string("：第 ") + std::to_string(problem.at) +
             " 字节：" + problem.what;
  const std::vector<std::string> warnings = ReplyWarnings(transcript.facts);
  return warnings.empty() ? std::string() : warnings.front();
}

}  // namespace

std::string CheckProblems(const SendTest& test) {
  std::string error;
  if (test.expect.matches && !Compile(*test.expect.matches, &error)) return "matches: " + error;
  for (const auto& [pointer, value] : test.expect.json) {
    if (!Pointer(pointer, &error)) return "json: " + error;
    if (json::parse(value, nullptr, false).is_discarded())
      return "json " + pointer + ": the expected value is not JSON: " + value;
  }
  for (const Capture& capture : test.captures) {
    std::string_view source = capture.source;
    if (source.starts_with(kRegexPrefix)) {
      if (!Compile(source.substr(kRegexPrefix.size()), &error))
        return "capture " + capture.variable + ": " + error;
    } else if (!Pointer(capture.source, &error)) {
      return "capture " + capture.variable + ": " + error +
             " (write \"re:EXPRESSION\" for an expression)";
    }
  }
  return {};
}

CheckResult CheckTranscript(const SendTest& test, const SendRequest& request,
                            const SendTranscript& transcript) {
  CheckResult out;
  const Expectation& e = test.expect;
  auto fail = [&out](std::string check, std::string expected, std::string actual) {
    out.failures.push_back({std::move(check), std::move(expected), std::move(actual)});
  };
  if (transcript.decrypted)
    out.replyUtf8 = ConvertCharset(TextOf(*transcript.decrypted), "gbk", "utf-8");
  const std::string& reply = out.replyUtf8;

  if (e.status && transcript.report.httpStatus != *e.status)
    fail("status", std::to_string(*e.status),
         transcript.report.Answered() ? std::to_string(transcript.report.httpStatus)
                                      : "nothing answered: " + ExchangeSummary(transcript.report));
  if (e.noFault) {
    std::string fault = FirstFault(request, transcript);
    if (!fault.empty()) fail("no_fault", "no decoding fault", std::move(fault));
  }
  const double ms = transcript.runSeconds * 1000;
  if (e.maxMs && ms > static_cast<double>(*e.maxMs))
    fail("max_ms", std::string("at most ") + std::to_string(*e.maxMs) + " ms",
         std::to_string(static_cast<long>(ms + 0.5)) + " ms");
  if (e.decrypted && reply != *e.decrypted)
    fail("decrypted", Quote(Shown(*e.decrypted)), Quote(Shown(reply)));
  if (e.contains && reply.find(*e.contains) == std::string::npos)
    fail("contains", Quote(Shown(*e.contains)), Quote(Shown(reply)));
  if (e.matches) {
    const pcre2_code* regex = CachedRegex(*e.matches);
    std::string error;
    if (!regex && !Compile(*e.matches, &error))
      fail("matches", *e.matches, error);
    else if (regex && !FirstMatch(regex, reply, false))
      fail("matches", "a match of " + Quote(*e.matches), Quote(Shown(reply)));
  }
  std::optional<json> doc;
  auto parsed = [&]() -> const json* {
    if (!doc) doc = json::parse(reply, nullptr, false);
    return doc->is_discarded() ? nullptr : &*doc;
  };
  for (const auto& [pointer, expectedText] : e.json) {
    const json expected = json::parse(expectedText, nullptr, false);
    const json* root = parsed();
    const json* found = root ? At(*root, pointer) : nullptr;
    if (!root)
      fail("json " + pointer, expectedText, "the reply is not JSON: " + Quote(Shown(reply)));
    else if (!found)
      fail("json " + pointer, expectedText, "nothing there");
    else if (*found != expected)
      fail("json " + pointer, expectedText,
           Shown(found->dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  if (!out.failures.empty()) return out;

  for (const Capture& capture : test.captures) {
    std::optional<std::string> value;
    std::string_view source = capture.source;
    if (source.starts_with(kRegexPrefix)) {
      if (const pcre2_code* regex = CachedRegex(std::string(source.substr(kRegexPrefix.size()))))
        value = FirstMatch(regex, reply, true);
    } else if (const json* root = parsed()) {
      if (const json* found = At(*root, capture.source))
        value = found->is_string() ? found->get<std::string>()
                                   : found->dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (!value)
      fail("capture " + capture.variable, "a value at " + capture.source, "nothing found");
    else
      out.captured[capture.variable] = std::move(*value);
  }
  if (!out.failures.empty()) out.captured.clear();
  return out;
}

}  // namespace drelk
