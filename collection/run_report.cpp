#include "collection/run_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "codec/utf8.h"

namespace drelk {

namespace {

struct Totals {
  size_t tests = 0, passed = 0, failed = 0, refused = 0, notRun = 0;
  double seconds = 0;

  void Add(const TestResult& t) {
    ++tests;
    passed += t.outcome == TestOutcome::Passed;
    failed += t.outcome == TestOutcome::Failed;
    refused += t.outcome == TestOutcome::Refused;
    notRun += t.outcome == TestOutcome::NotRun;
    seconds += t.seconds;
  }
};

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

const char* OutcomeName(TestOutcome outcome) {
  switch (outcome) {
    case TestOutcome::Passed:
      return "passed";
    case TestOutcome::Failed:
      return "failed";
    case TestOutcome::Refused:
      return "refused";
    case TestOutcome::NotRun:
      return "not_run";
  }
  return "not_run";
}

bool XmlAllows(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// `text` with every byte that does not start a valid UTF-8 character and every character XML
// cannot hold replaced by U+FFFD.
std::string Sanitized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char32_t cp = NextCodePoint(text, at);
    AppendUtf8(out, XmlAllows(cp) ? cp : 0xFFFD);
  }
  return out;
}

// The reply as a report holds it: sanitized, then cut.
std::string ReportReply(std::string_view reply) {
  return std::string(CutUtf8(Sanitized(reply), kReportReplyBytes));
}

std::string Attr(std::string_view name, std::string_view value) {
  return std::string(" ") + std::string(name) + "=\"" + XmlText(value) + "\"";
}

std::string SuiteName(const CollectionResult& run, const FolderResult& folder) {
  const std::string base = run.root.filename().string();
  return folder.folder.empty() ? base : base + "/" + folder.folder;
}

std::string FailureText(const TestResult& t) {
  std::string text;
  for (const CheckFailure& f : t.failures)
    text += f.check + ": expected " + f.expected + ", got " + f.actual + "\n";
  return text;
}

}  // namespace

std::string_view CutUtf8(std::string_view utf8, size_t bytes) {
  if (utf8.size() <= bytes) return utf8;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return utf8.substr(0, cut);
}

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t cp = NextCodePoint(text, at);
    if (!XmlAllows(cp)) cp = 0xFFFD;
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        AppendUtf8(out, cp);
    }
  }
  return out;
}

std::string JunitReport(const std::vector<CollectionResult>& runs) {
  Totals all;
  std::string suites;
  for (const CollectionResult& run : runs) {
    if (!run.error.empty()) {
      ++all.tests, ++all.refused;
      suites += "  <testsuite" + Attr("name", run.root.string()) +
                " tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\" time=\"0.000\">\n" +
                "    <testcase" + Attr("classname", run.root.string()) +
                Attr("name", "collection") + " time=\"0.000\">\n      <error" +
                Attr("message", run.error) + " type=\"unreadable\"/>\n    </testcase>\n" +
                "  </testsuite>\n";
      continue;
    }
    for (const FolderResult& folder : run.folders) {
      Totals t;
      std::string cases;
      const std::string suite = SuiteName(run, folder);
      for (const TestResult& test : folder.tests) {
        t.Add(test);
        cases += "    <testcase" + Attr("classname", suite) + Attr("name", test.name) +
                 Attr("file", test.path) + " time=\"" + Seconds(test.seconds) + "\">\n";
        if (test.outcome == TestOutcome::Failed)
          cases += "      <failure" + Attr("message", test.reason) +
                   Attr("type", test.failures.empty() ? "check" : test.failures[0].check) + ">" +
                   XmlText(FailureText(test)) + "</failure>\n";
        else if (test.outcome == TestOutcome::Refused)
          cases += "      <error" + Attr("message", test.reason) + " type=\"refused\">" +
                   XmlText(test.reason) + "</error>\n";
        else if (test.outcome == TestOutcome::NotRun)
          cases += "      <skipped" + Attr("message", test.reason) + "/>\n";
        if (!test.replyUtf8.empty())
          cases += "      <system-out>" + XmlText(ReportReply(test.replyUtf8)) + "</system-out>\n";
        if (!test.warnings.empty()) {
          std::string warnings;
          for (const std::string& w : test.warnings) warnings += w + "\n";
          cases += "      <system-err>" + XmlText(warnings) + "</system-err>\n";
        }
        cases += "    </testcase>\n";
      }
      all.tests += t.tests, all.failed += t.failed, all.refused += t.refused;
      all.notRun += t.notRun, all.seconds += folder.seconds;
      suites += "  <testsuite" + Attr("name", suite) + std::string(" tests=\"") +
                std::to_string(t.tests) + std::string("\" failures=\"") + std::to_string(t.failed) +
                "\" errors=\"" + std::to_string(t.refused) + std::string("\" skipped=\"") +
                std::to_string(t.notRun) + "\" time=\"" + Seconds(folder.seconds) + "\">\n" +
                cases + "  </testsuite>\n";
    }
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"drelk-run\" tests=\"" +
         std::to_string(all.tests) + std::string("\" failures=\"") + std::to_string(all.failed) +
         std::string("\" errors=\"") + std::to_string(all.refused) + "\" skipped=\"" +
         std::to_string(all.notRun) + "\" time=\"" + Seconds(all.seconds) + "\">\n" + suites +
         "</testsuites>\n";
}

std::string JsonReport(const std::vector<CollectionResult>& runs) {
  using nlohmann::json;
  Totals all;
  json collections = json::array();
  double seconds = 0;
  for (const CollectionResult& run : runs) {
    seconds += run.seconds;
    json folders = json::array();
    for (const FolderResult& folder : run.folders) {
      json tests = json::array();
      for (const TestResult& t : folder.tests) {
        all.Add(t);
        json failures = json::array();
        for (const CheckFailure& f : t.failures)
          failures.push_back({{"check", f.check}, {"expected", f.expected}, {"actual", f.actual}});
        tests.push_back({{"path", t.path},
                         {"name", t.name},
                         {"outcome", OutcomeName(t.outcome)},
                         {"seconds", t.seconds},
                         {"status", t.httpStatus},
                         {"reason", t.reason},
                         {"failures", std::move(failures)},
                         {"warnings", t.warnings},
                         {"reply", ReportReply(t.replyUtf8)}});
      }
      folders.push_back(
          {{"folder", folder.folder}, {"seconds", folder.seconds}, {"tests", std::move(tests)}});
    }
    collections.push_back({{"root", run.root.string()},
                           {"error", run.error},
                           {"seconds", run.seconds},
                           {"folders", std::move(folders)}});
  }
  json out = {{"format", "drelk-run"},  {"version", 1},
              {"passed", all.passed},   {"failed", all.failed},
              {"refused", all.refused}, {"not_run", all.notRun},
              {"seconds", seconds},     {"collections", std::move(collections)}};
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace drelk
