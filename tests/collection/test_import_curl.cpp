// Curl lines into send tests: the shapes browsers copy, our own copy as curl in every form it
// takes (made by the real pipeline code), and the lines that give no test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "collection/import_curl.h"
#include "pipeline/curl_command.h"

namespace drelk {
namespace {

// The wire form of a parameter string: the mode's transform, then percent-encoding.
std::string Wire(std::string_view parameters, CipherMode mode, std::string_view password = "pw") {
  return UrlEncodeText(EncryptForSend(mode, Gbk(parameters), password));
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool HasNote(const ImportResult& r, std::string_view part) {
  for (const std::string& n : r.notes)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

std::string Notes(const ImportResult& r) {
  std::string out;
  for (const std::string& n : r.notes) out += n + "\n";
  return out;
}

constexpr const char* kParameters =
    "&api=user.login&date=20240501102233&md5=0123abcd&mutualkey=K3y&DRelkSeSsL=sess1"
    "&maxoror=MC01&user=张三&pwd=p w";

// ---- Curl lines as browsers and people write them ----

struct LineCase {
  const char* name;
  const char* line;  // PARAM stands for the parameter's wire form in `mode`
  CipherMode mode;
  const char* url;
  const char* method;
  std::vector<TestRow> headers;
  const char* note;  // a part of one note; "" for none expected
};

class CurlLines : public testing::TestWithParam<LineCase> {};

TEST_P(CurlLines, GiveTheRequestsAddressMethodRowsAndHeaders) {
  const LineCase& c = GetParam();
  std::string line = c.line;
  ReplaceAll(line, "PARAM", Wire(kParameters, c.mode));
  ImportOptions options;
  options.password = "pw";
  const ImportResult r = ImportCurlCommand(line, options);
  ASSERT_TRUE(r.Ok()) << r.refusal << "\n" << line;
  EXPECT_EQ(r.test.url, c.url);
  EXPECT_EQ(r.test.method, c.method);
  EXPECT_EQ(r.test.mode, c.mode);
  EXPECT_EQ(r.test.headers, c.headers) << Notes(r);
  EXPECT_EQ(r.test.api, "user.login");
  EXPECT_EQ(r.test.session, "sess1");
  EXPECT_EQ(r.test.params, (std::vector<TestRow>{{"user", "张三"}, {"pwd", "p w"}}));
  // The mutualkey comes back apart; the automatic rows stay automatic.
  EXPECT_EQ(r.mutualkey, "K3y");
  EXPECT_FALSE(r.test.date || r.test.md5 || r.test.maxoror);
  EXPECT_TRUE(HasNote(r, "date、md5、maxoror")) << Notes(r);
  if (*c.note) {
    EXPECT_TRUE(HasNote(r, c.note)) << Notes(r);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CurlLines,
    testing::Values(
        // Chrome, "Copy as cURL (bash)": one option a line, lower-case names, --data-raw.
        LineCase{"chrome_bash",
                 "curl 'http://svc.example.com/drelk/api.php' \\\n"
                 "  -H 'accept: */*' \\\n"
                 "  -H 'accept-language: zh-CN,zh;q=0.9' \\\n"
                 "  -H 'content-type: application/x-www-form-urlencoded; charset=UTF-8' \\\n"
                 "  -b 'PHPSESSID=abc; theme=dark' \\\n"
                 "  -H 'origin: http://svc.example.com' \\\n"
                 "  -H 'priority: u=1, i' \\\n"
                 "  -H 'referer: http://svc.example.com/app' \\\n"
                 "  -H 'sec-fetch-mode: cors' \\\n"
                 "  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/124.0' \\\n"
                 "  -H 'x-requested-with: XMLHttpRequest' \\\n"
                 "  -H 'x-trace: 7' \\\n"
                 "  --data-raw '&parameter=PARAM'",
                 CipherMode::Rc4,
                 "http://svc.example.com/drelk/api.php",
                 "POST",
                 {{"Cookie", "PHPSESSID=abc; theme=dark"},
                  {"x-requested-with", "XMLHttpRequest"},
                  {"x-trace", "7"}},
                 "协议头最多 3 行，未导入：origin、priority、sec-fetch-mode"},
        // Chrome writes $'…' where a value holds a quote or a byte outside ASCII.
        LineCase{"chrome_ansi_quotes",
                 "curl $'http://svc.example.com/drelk/api.php' -H $'X-Note: it\\'s \\u4e2d' "
                 "--data-raw $'&parameter=PARAM' --compressed",
                 CipherMode::Base64,
                 "http://svc.example.com/drelk/api.php",
                 "POST",
                 {{"X-Note", "it's 中"}},
                 "--compressed"},
        // Firefox, "Copy as cURL (POSIX)": one line, -X POST, its own header set.
        LineCase{"firefox_posix",
                 "curl 'http://svc.example.com/drelk/api.php' -X POST -H 'User-Agent: "
                 "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0' -H "
                 "'Accept: */*' -H 'Accept-Language: en-US,en;q=0.5' -H 'Accept-Encoding: gzip, "
                 "deflate' -H 'Content-Type: application/x-www-form-urlencoded' -H 'Origin: "
                 "http://svc.example.com' -H 'Connection: keep-alive' -H 'Referer: "
                 "http://svc.example.com/app' -H 'Cookie: sid=9' -H 'Authorization: Bearer t0k' "
                 "--data-raw '&parameter=PARAM'",
                 CipherMode::Des,
                 "http://svc.example.com/drelk/api.php",
                 "POST",
                 {{"Accept-Encoding", "gzip, deflate"},
                  {"Cookie", "sid=9"},
                  {"Authorization", "Bearer t0k"}},
                 "User-Agent、Accept、Accept-Language"},
        // A GET as a browser sends it: the field in the query, the rest of the query kept.
        LineCase{"get_query",
                 "curl 'http://svc.example.com/drelk/api.php?v=2&parameter=PARAM' -H "
                 "'X-Client: web'",
                 CipherMode::Plain,
                 "http://svc.example.com/drelk/api.php?v=2",
                 "GET",
                 {{"X-Client", "web"}},
                 ""},
        // Our own GET form: the field right after the path, no "?".
        LineCase{"get_without_question_mark",
                 "curl \"http://svc.example.com/drelk/api.php&parameter=PARAM\"",
                 CipherMode::Rc4,
                 "http://svc.example.com/drelk/api.php",
                 "GET",
                 {},
                 ""},
        // Written by hand: -G with --data-urlencode, double quotes with escapes, -e.
        LineCase{"hand_written_get",
                 "curl -G --url \"http://svc.example.com/api\" -e \"http://x/\" -H \"X-Q: "
                 "\\\"q\\\"\" --data-urlencode \"parameter=$(printf x)\" -d 'parameter=PARAM'",
                 CipherMode::Base64,
                 "http://svc.example.com/api?parameter=%24%28printf%20x%29",
                 "GET",
                 {{"X-Q", "\"q\""}},
                 "-e（Referer 由程序自己写）"},
        // A config file fed on standard input, as -K - reads it.
        LineCase{"config_from_stdin",
                 "curl -K - <<'EOF'\nurl = \"http://svc.example.com/drelk/api.php\"\n# a comment\n"
                 "header = \"X-From: config\"\ndata-binary = \"&parameter=PARAM\"\nEOF",
                 CipherMode::Plain,
                 "http://svc.example.com/drelk/api.php",
                 "POST",
                 {{"X-From", "config"}},
                 ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CurlLines, AFieldOfTheSameNameInTheQueryStaysWhenTheBodyCarriesIt) {
  std::string line =
      "curl 'http://h/a?parameter=old' -d 'x=1&parameter=" + Wire(kParameters, CipherMode::Plain) +
      "'";
  const ImportResult r = ImportCurlCommand(line, {});
  ASSERT_TRUE(r.Ok()) << r.refusal;
  EXPECT_EQ(r.test.url, "http://h/a?parameter=old");
  EXPECT_TRUE(HasNote(r, "请求体里 parameter 以外的字段未导入")) << Notes(r);
}

TEST(CurlLines, RowsGoByTheFormsNamesAndAtMostTwelveOwnRows) {
  std::string parameters = "&api=a&ver=3&mutualkey=k&tpl={{x}}&mutualkey=k2";
  for (int i = 1; i <= 13; ++i) parameters += "&p" + std::to_string(i) + "=" + std::to_string(i);
  ImportOptions options;
  options.names.fixed7 = "ver";
  const ImportResult r = ImportCurlCommand(
      "curl http://h/a --data-binary '&parameter=" + Wire(parameters, CipherMode::Plain) + "'",
      options);
  ASSERT_TRUE(r.Ok()) << r.refusal;
  EXPECT_EQ(r.test.fixed7, "3");
  EXPECT_EQ(r.test.names.fixed7, "ver");
  ASSERT_EQ(r.test.params.size(), 12u);
  // A captured "{{" is no variable of the file.
  EXPECT_EQ(r.test.params.front(), (TestRow{"tpl", "{{{{x}}"}));
  EXPECT_EQ(r.test.params.back(), (TestRow{"p11", "11"}));
  EXPECT_TRUE(HasNote(r, "自有参数最多 12 行，未导入：p12、p13")) << Notes(r);
  // A second mutualkey pair stays out of the test as the first does.
  EXPECT_EQ(r.mutualkey, "k");
  EXPECT_TRUE(HasNote(r, "又一个 mutualkey 未导入")) << Notes(r);
  EXPECT_FALSE(HasNote(r, "date")) << Notes(r);
}

// ---- Our own copy as curl, back into the request that made it ----

struct OwnCase {
  const char* name;
  const char* method;
  CipherMode mode;
  const char* path;      // UTF-8, after the origin
  const char* ownValue;  // UTF-8; "LONG" for one over 100 KiB (a here-document)
  const char* header2Name;
  const char* header2;  // header row 2's value (UTF-8)
  bool decryptTail;
  const char* form;  // what the command holds for this form
};

class OwnOutput : public testing::TestWithParam<OwnCase> {};

TEST_P(OwnOutput, ImportsBackToTheRequestThatMadeIt) {
  const OwnCase& c = GetParam();
  SendRequest request;
  request.address = Gbk(std::string("http://127.0.0.1:17380") + c.path);
  request.method = c.method;
  request.sendMode = CipherModeIndex(c.mode);
  request.password = Secret(Gbk("密码 pw"));
  const char* fixedNames[7] = {"api", "date", "md5", "mutualkey", "DRelkSeSsL", "maxoror", ""};
  const char* fixedValues[7] = {"user.login", "20240501102233", "0123abcd", "k3y!",
                                "s$ss",       "MC01",           ""};
  for (size_t k = 0; k < 7; ++k) request.fixed[k] = {fixedNames[k], Gbk(fixedValues[k])};
  const std::string own =
      std::string(c.ownValue) == "LONG" ? std::string(120 * 1024, 'v') : std::string(c.ownValue);
  request.own[0] = {"note", Gbk(own)};
  request.own[2] = {Gbk("名"), Gbk("it's \"q\" \\ `x`")};
  request.headers[0] = {"X-Token", "abc"};
  request.headers[1] = {c.header2Name, Gbk(c.header2)};
  const CurlCommandOutcome outcome = CurlCommandForSend(request, [](const Text&) {});
  ASSERT_FALSE(outcome.refused);
  ASSERT_FALSE(outcome.command.empty()) << outcome.reason;
  const std::string command =
      c.decryptTail ? PipeIntoDecrypt(outcome.command, c.mode) : outcome.command;

  ASSERT_NE(command.find(c.form), std::string::npos) << command.substr(0, 2000);

  ImportOptions options;
  options.password = Text(request.password.Reveal());
  const ImportResult r = ImportCurlCommand(command, options);
  ASSERT_TRUE(r.Ok()) << r.refusal << "\n" << command.substr(0, 2000);
  EXPECT_EQ(r.test.url, Utf8(request.address));
  EXPECT_EQ(r.test.method, request.Post() ? "POST" : "GET");
  EXPECT_EQ(r.test.mode, c.mode);
  EXPECT_EQ(r.test.api, "user.login");
  EXPECT_EQ(r.test.session, "s$ss");
  EXPECT_EQ(r.mutualkey, "k3y!");
  EXPECT_EQ(r.test.params, (std::vector<TestRow>{{"note", own}, {"名", "it's \"q\" \\ `x`"}}));
  EXPECT_EQ(r.test.headers, (std::vector<TestRow>{{"X-Token", "abc"}, {c.header2Name, c.header2}}));
  // Nothing of our own command is lost but the automatic values.
  ASSERT_EQ(r.notes.size(), 1u) << Notes(r);
  EXPECT_TRUE(HasNote(r, "date、md5、maxoror"));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OwnOutput,
    testing::Values(OwnCase{"post_plain", "POST", CipherMode::Plain, "/drelk/api.php", "a b=c",
                            "X-Two", "two", false, "--data-binary '&parameter="},
                    OwnCase{"get_rc4", "GET", CipherMode::Rc4, "/drelk/api.php?v=1", "张三",
                            "X-Two", "two", false, "&parameter="},
                    OwnCase{"post_des_decrypt_tail", "POST", CipherMode::Des, "/drelk/api.php",
                            "张三", "X-Two", "中文值", true, "| drelk-cli decrypt --mode des"},
                    // A path curl would change goes as --request-target.
                    OwnCase{"request_target", "POST", CipherMode::Base64, "/a/../中文/api.php", "x",
                            "X-Two", "two", false, "--request-target"},
                    // A header line that starts with "@" goes through a header file, <(printf …).
                    OwnCase{"header_file", "POST", CipherMode::Rc4, "/drelk/api.php", "x", "@Two",
                            "two", false, "-H @<(printf"},
                    // A body over 100 KiB comes from a here-document through base64 -d.
                    OwnCase{"here_document", "POST", CipherMode::Plain, "/drelk/api.php", "LONG",
                            "X-Two", "two", false, "base64 -d <<'EOF' | curl"},
                    OwnCase{"here_document_decrypt_tail", "POST", CipherMode::Rc4, "/drelk/api.php",
                            "LONG", "X-Two", "two", true, "--data-binary @- | drelk-cli decrypt"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Lines that give no test ----

struct RefusalCase {
  const char* name;
  const char* line;
  ImportOptions options;
  const char* reason;  // a part of the refusal
};

class CurlRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(CurlRefusals, SayWhyAndKeepWhatTheLineHad) {
  const RefusalCase& c = GetParam();
  std::string line = c.line;
  ReplaceAll(line, "PARAM", Wire(kParameters, CipherMode::Rc4));
  const ImportResult r = ImportCurlCommand(line, c.options);
  EXPECT_FALSE(r.Ok());
  EXPECT_NE(r.refusal.find(c.reason), std::string::npos) << r.refusal;
  EXPECT_TRUE(r.test.params.empty());
  EXPECT_TRUE(r.mutualkey.empty());
}

ImportOptions Rc4With(const char* password) {
  ImportOptions options;
  options.mode = CipherMode::Rc4;
  options.password = password;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CurlRefusals,
    testing::Values(
        RefusalCase{"no_parameter", "curl 'http://h/a' -H 'X: y' -d 'a=1'", {}, "没有 parameter"},
        RefusalCase{"wrong_password", "curl http://h/a -d '&parameter=PARAM'", Rc4With("nope"),
                    "密码是否正确"},
        RefusalCase{"undecodable", "curl http://h/a -d '&parameter=%%%zz'", {}, "四种方式"},
        RefusalCase{"not_curl", "wget http://h/a", {}, "不是 curl 命令"},
        RefusalCase{"open_quote", "curl 'http://h/a -d x", {}, "单引号没有闭合"},
        RefusalCase{"no_address", "curl -d '&parameter=PARAM'", {}, "没有地址"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CurlRefusals, ARefusedParameterStillGivesTheAddressAndHeaders) {
  const ImportResult r = ImportCurlCommand("curl -X POST 'http://h/a' -H 'X-A: 1'", {});
  EXPECT_TRUE(r.noParameter);
  EXPECT_EQ(r.test.url, "http://h/a");
  EXPECT_EQ(r.test.method, "POST");
  EXPECT_EQ(r.test.headers, (std::vector<TestRow>{{"X-A", "1"}}));
}

}  // namespace
}  // namespace drelk
