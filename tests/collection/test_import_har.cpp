// HAR files into send tests, and history entries out as HAR: a browser's record keeps only the
// entries that carry the parameter field; real sends exported come back as the same requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "collection/export_har.h"
#include "collection/import_har.h"
#include "pipeline/history_entry.h"
#include "pipeline/send_run.h"
#include "tests/support/capture_server.h"

namespace drelk {
namespace {

using nlohmann::json;

std::string Wire(std::string_view parameters, CipherMode mode, std::string_view password = "pw") {
  return UrlEncodeText(EncryptForSend(mode, Gbk(parameters), password));
}

json Entry(const std::string& method, const std::string& url, json headers,
           std::optional<std::string> body = std::nullopt) {
  json request{{"method", method},
               {"url", url},
               {"httpVersion", "HTTP/2"},
               {"headers", std::move(headers)},
               {"queryString", json::array()}};
  if (body)
    request["postData"] = {{"mimeType", "application/x-www-form-urlencoded"}, {"text", *body}};
  return json{{"request", std::move(request)}, {"response", {{"status", 200}}}};
}

json Header(const char* name, const char* value) {
  return {{"name", name}, {"value", value}};
}

std::string Notes(const HarImport& r) {
  std::string out;
  for (const std::string& n : r.notes) out += n + "\n";
  return out;
}

TEST(HarImport, KeepsTheEntriesThatCarryTheParameterAndTurnsCredentialsIntoVariables) {
  const std::string rc4 = Wire("&api=user.login&mutualkey=K1&user=a", CipherMode::Rc4);
  json entries = json::array();
  // A browser's page load around the calls: a page and a script without the field.
  entries.push_back(Entry("GET", "http://svc.example.com/app", json::array()));
  entries.push_back(Entry("GET", "http://svc.example.com/app.js", json::array()));
  entries.push_back(Entry("POST", "http://svc.example.com/drelk/api.php",
                          {Header(":authority", "svc.example.com"), Header("accept", "*/*"),
                           Header("authorization", "Bearer t0k"), Header("cookie", "PHPSESSID=abc"),
                           Header("x-client", "web")},
                          "&parameter=" + rc4));
  entries.push_back(Entry("GET",
                          "http://svc.example.com/drelk/api.php?v=2&parameter=" +
                              Wire("&api=user.info&DRelkSeSsL=s1", CipherMode::Plain),
                          json::array()));
  // One that carries the field but does not decode.
  entries.push_back(
      Entry("POST", "http://svc.example.com/drelk/api.php", json::array(), "&parameter=%%%"));
  const json har{{"log", {{"version", "1.2"}, {"entries", entries}}}};

  ImportOptions options;
  options.password = "pw";
  const HarImport r = ImportHar(har.dump(), options);
  ASSERT_TRUE(r.refusal.empty()) << r.refusal;
  ASSERT_EQ(r.tests.size(), 2u) << Notes(r);

  const ImportResult& post = r.tests[0];
  EXPECT_EQ(post.test.url, "http://svc.example.com/drelk/api.php");
  EXPECT_EQ(post.test.method, "POST");
  EXPECT_EQ(post.test.mode, CipherMode::Rc4);
  EXPECT_EQ(post.test.api, "user.login");
  EXPECT_EQ(post.mutualkey, "K1");
  EXPECT_EQ(post.test.params, (std::vector<TestRow>{{"user", "a"}}));
  EXPECT_EQ(post.test.headers, (std::vector<TestRow>{{"authorization", "{{authorization}}"},
                                                     {"cookie", "{{cookie}}"},
                                                     {"x-client", "web"}}));
  EXPECT_EQ(post.variables,
            (std::vector<TestRow>{{"authorization", "Bearer t0k"}, {"cookie", "PHPSESSID=abc"}}));

  const ImportResult& get = r.tests[1];
  EXPECT_EQ(get.test.url, "http://svc.example.com/drelk/api.php?v=2");
  EXPECT_EQ(get.test.method, "GET");
  EXPECT_EQ(get.test.session, "s1");

  ASSERT_EQ(r.notes.size(), 2u) << Notes(r);
  EXPECT_NE(r.notes[0].find("第 5 个条目未导入"), std::string::npos) << Notes(r);
  EXPECT_NE(r.notes[1].find("2 个条目没有 &parameter="), std::string::npos) << Notes(r);
}

TEST(HarImport, RefusesTextThatIsNoHarFile) {
  for (const char* text :
       {"", "not json {", "[]", "{\"log\": {}}", "{\"log\": {\"entries\": 3}}"}) {
    const HarImport r = ImportHar(text, {});
    EXPECT_FALSE(r.refusal.empty()) << text;
    EXPECT_TRUE(r.tests.empty());
  }
  // Entries of the wrong shape are counted, never a crash.
  const HarImport odd = ImportHar(
      R"({"log":{"entries":[1, {"request": 2}, {"request": {"url": 5, "headers": "x"}}]}})", {});
  EXPECT_TRUE(odd.refusal.empty());
  EXPECT_TRUE(odd.tests.empty());
  ASSERT_EQ(odd.notes.size(), 1u);
  EXPECT_NE(odd.notes[0].find("3 个条目"), std::string::npos) << odd.notes[0];
}

// ---- History entries out as HAR and back ----

struct SentCase {
  const char* name;
  const char* method;
  int mode;
};

class HarExport : public testing::TestWithParam<SentCase> {};

TEST_P(HarExport, ImportsBackToTheRequestsThatWereSent) {
  const SentCase& c = GetParam();
  test::CaptureServer server(test::HttpReply("ok"));
  std::vector<HistoryEntry> entries;
  std::vector<SendRequest> requests;
  for (const char* user : {"张三", "li si"}) {
    FieldModel m;
    m.SetText("组合框_内容", server.base() + "/drelk/api.php");
    m.SetIndex("组合框_POST", std::string(c.method) == "GET" ? 1 : 0);
    m.SetText("编辑框_加密密码", "pw");
    m.SetIndex("组合框_发送加密", c.mode);
    m.SetText(FixedValue(1), "user.login");
    m.SetText(FixedValue(4), "k3y");
    m.SetText(FixedValue(5), "sess");
    m.SetText(OwnName(1), "user");
    m.SetText(OwnValue(1), Gbk(user));
    m.SetText(HeaderName(1), "X-Token");
    m.SetText(HeaderValue(1), "abc");
    m.SetText(HeaderName(2), "X-Empty");
    SendRequest request = SendRequestFromFields(m);
    SendEnv env;
    env.exchange.connectTimeoutMs = 3000;
    env.exchange.idleTimeoutMs = 5000;
    request.limits = LimitsOf(env.exchange);
    SendRun run;
    const SendTranscript transcript = run.Run(request, m, env);
    ASSERT_EQ(transcript.outcome, SendTranscript::Outcome::Completed);
    std::optional<HistoryEntry> entry = EntryFromSend(request, transcript, 1 << 20);
    ASSERT_TRUE(entry);
    entry->id = static_cast<int64_t>(entries.size() + 1);
    entries.push_back(std::move(*entry));
    requests.push_back(request);
  }

  std::string why;
  const std::optional<std::string> har = HistoryEntriesToHar(entries, &why);
  ASSERT_TRUE(har) << why;
  const json doc = json::parse(*har);
  EXPECT_EQ(doc["log"]["version"], "1.2");
  ASSERT_EQ(doc["log"]["entries"].size(), 2u);
  // The header lines as they went out, the routine's own among them.
  const json& headers = doc["log"]["entries"][0]["request"]["headers"];
  EXPECT_TRUE(std::any_of(headers.begin(), headers.end(), [](const json& h) {
    return h["name"] == "MAXOROR";
  })) << headers.dump();

  ImportOptions options;
  options.password = "pw";
  const HarImport back = ImportHar(*har, options);
  ASSERT_TRUE(back.refusal.empty()) << back.refusal;
  ASSERT_EQ(back.tests.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const SendRequest& sent = requests[i];
    const ImportResult& r = back.tests[i];
    ASSERT_TRUE(r.Ok()) << r.refusal;
    EXPECT_EQ(r.test.url, Utf8(sent.address));
    EXPECT_EQ(r.test.method, c.method);
    EXPECT_EQ(r.test.mode, CipherModeAt(c.mode));
    EXPECT_EQ(r.test.api, "user.login");
    EXPECT_EQ(r.test.session, "sess");
    EXPECT_EQ(r.mutualkey, "k3y");
    EXPECT_EQ(r.test.params, (std::vector<TestRow>{{"user", Utf8(sent.own[0].value)}}));
    EXPECT_EQ(r.test.headers, (std::vector<TestRow>{{"X-Token", "abc"}, {"X-Empty", ""}}));
    // Only the automatic values are not taken over.
    ASSERT_EQ(r.notes.size(), 1u) << r.notes[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Sends, HarExport,
                         testing::Values(SentCase{"post_rc4", "POST", 2},
                                         SentCase{"get_plain", "GET", 0},
                                         SentCase{"post_des", "POST", 3}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HarExportRefusal, AnEntryWhoseWireRecordWasCutIsNamed) {
  HistoryEntry entry;
  entry.id = 7;
  entry.address = "http://127.0.0.1:1/a";
  entry.method = "POST";
  entry.Pane(HistoryPane::Wire) = {"x", 100};
  std::string why;
  EXPECT_FALSE(HistoryEntriesToHar({entry}, &why));
  EXPECT_NE(why.find("#7"), std::string::npos) << why;
  EXPECT_NE(why.find("history_max_reply"), std::string::npos) << why;
  entry.Pane(HistoryPane::Wire) = {"", 0};
  EXPECT_FALSE(HistoryEntriesToHar({entry}, &why));
  EXPECT_NE(why.find("#7"), std::string::npos) << why;
}

}  // namespace
}  // namespace drelk
