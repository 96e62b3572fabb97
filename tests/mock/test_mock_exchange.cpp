// drelk-mock's test API end to end: a request built the way the client builds it goes through the
// real HTTP routine, the mock prints what it decoded, and its answer decodes back on the client.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "codec/charset.h"
#include "net/http_exchange.h"
#include "pipeline/report.h"
#include "tests/mock/client_steps.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk::test {
namespace {

enum class Method { Post, GetInPath, GetAfterQuestionMark };

struct Case {
  const char* mode;
  Method method;
  const char* passwordUtf8;
  bool passwordInFile;  // else in DRELK_PASSWORD
};

// A file in the test's own folder.
std::string TempFile(const TempDir& dir, const std::string& name, const std::string& content) {
  std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

struct Exchange {
  Text reply;
  ExchangeReport report;
};

// Sends `parameterString` to the mock's test API as the client does, by `method`.
Exchange Send(const MockServer& mock, Method method, std::string_view mode,
              const Text& parameterString, const Text& password) {
  std::string envelope = Envelope(mode, parameterString, password);
  Text headers, raw;
  Exchange x;
  switch (method) {
    case Method::Post:
      x.reply = HttpExchangeText(mock.base() + "/api/test", "POST", "", headers, envelope, raw, {},
                                 &x.report);
      break;
    case Method::GetInPath:
      x.reply = HttpExchangeText(mock.base() + "/api/test" + envelope, "GET", "", headers, "", raw,
                                 {}, &x.report);
      break;
    case Method::GetAfterQuestionMark:
      x.reply = HttpExchangeText(mock.base() + "/api/test?" + envelope, "GET", "", headers, "", raw,
                                 {}, &x.report);
      break;
  }
  return x;
}

const char* MethodName(Method m) {
  static const char* const kNames[] = {"Post", "GetInPath", "GetAfterQuestionMark"};
  return kNames[static_cast<int>(m)];
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.mode << " " << MethodName(c.method);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.mode) + "_" + MethodName(info.param.method) + "_" +
         std::to_string(info.index);
}

class EveryModeAndMethod : public ::testing::TestWithParam<Case> {};

TEST_P(EveryModeAndMethod, MockDecodesTheRequestAndItsAnswerDecodesBackToTheEcho) {
  const Case& c = GetParam();
  std::vector<std::string> args = {"--mode", c.mode};
  std::map<std::string, std::string> env;
  TempDir dir("drelk-mock");
  ASSERT_FALSE(dir.path().empty());
  if (c.passwordInFile)
    args.insert(args.end(), {"--password-file", TempFile(dir, std::string("pw-") + c.mode,
                                                         c.passwordUtf8 + std::string("\n"))});
  else
    env["DRELK_PASSWORD"] = c.passwordUtf8;
  MockServer mock(args, env);
  ASSERT_GT(mock.port(), 0) << "drelk-mock did not start";

  // Chinese names and values, and the bytes that percent-encoding and form parsing trip over.
  Text parameters = Gbk("&api=用户登录&user=张三&memo=a b+c%41&expr=x=y&空值=");
  Text password = Gbk(c.passwordUtf8);
  Exchange x = Send(mock, c.method, c.mode, parameters, password);
  ASSERT_TRUE(x.report.Answered()) << ExchangeSummary(x.report);
  EXPECT_EQ(x.report.httpStatus, 200);

  ASSERT_TRUE(mock.WaitOutput("\n< 200")) << mock.Output();
  std::string out = mock.Output();
  EXPECT_NE(out.find(c.method == Method::Post ? "> POST /api/test\n" : "> GET /api/test"),
            std::string::npos)
      << out;
  for (const char* line :
       {"  api=用户登录\n", "  user=张三\n", "  memo=a b+c%41\n", "  expr=x=y\n", "  空值=\n"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing " << line << " in\n" << out;

  EXPECT_EQ(DecodeReply(c.mode, x.reply, password),
            Gbk(R"({"code":0,"msg":"成功","received":{"api":"用户登录","user":"张三",)"
                R"("memo":"a b+c%41","expr":"x=y","空值":""}})"));
}

INSTANTIATE_TEST_SUITE_P(Mock, EveryModeAndMethod,
                         ::testing::Values(Case{"plain", Method::Post, "", false},
                                           Case{"plain", Method::GetInPath, "", false},
                                           Case{"base64", Method::Post, "", false},
                                           Case{"base64", Method::GetAfterQuestionMark, "", false},
                                           Case{"rc4", Method::Post, "密码rc4", false},
                                           Case{"rc4", Method::GetInPath, "密码rc4", true},
                                           Case{"rc4", Method::GetAfterQuestionMark, "", false},
                                           Case{"des", Method::Post, "中文密码", true},
                                           Case{"des", Method::GetInPath, "secret", false},
                                           Case{"des", Method::GetAfterQuestionMark, "", true}),
                         CaseName);

TEST(MockTestApi, PostBodyLargerThanAFormLimitArrivesWhole) {
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "k"}});
  ASSERT_GT(mock.port(), 0);
  std::string big(40000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  Exchange x = Send(mock, Method::Post, "rc4", "&api=big&blob=" + big, "k");
  ASSERT_TRUE(x.report.Answered()) << ExchangeSummary(x.report);
  EXPECT_EQ(x.report.httpStatus, 200);
  EXPECT_EQ(DecodeReply("rc4", x.reply, "k"),
            Gbk(R"({"code":0,"msg":"成功","received":{"api":"big","blob":")" + big + "\"}}"));
}

TEST(MockTestApi, ReplyFileIsTheAnswerPlaintextWhateverItsBytes) {
  // Quotes, CR LF, a tab and blanks at both ends: percent-encoding keeps them from the trim.
  std::string reply = "  {\"code\":0,\"msg\":\"登录成功\"}\r\n\tend ";
  TempDir dir("drelk-mock");
  ASSERT_FALSE(dir.path().empty());
  std::string file = TempFile(dir, "reply.json", reply);
  for (const char* mode : {"plain", "base64", "rc4", "des"}) {
    MockServer mock({"--mode", mode, "--reply", file, "--password", "口令"});
    ASSERT_GT(mock.port(), 0);
    Exchange x = Send(mock, Method::Post, mode, "&api=x", Gbk("口令"));
    EXPECT_EQ(DecodeReply(mode, x.reply, Gbk("口令")), Gbk(reply)) << mode;
  }
}

TEST(MockTestApi, RequestWithoutTheFieldGets400AndADecodableMessage) {
  MockServer mock({"--mode", "des", "--password", "p"});
  ASSERT_GT(mock.port(), 0);
  Text headers, raw;
  ExchangeReport report;
  Text reply = HttpExchangeText(mock.base() + "/api/test?x=parameter=1", "POST", "", headers,
                                "&param=1", raw, {}, &report);
  EXPECT_EQ(report.httpStatus, 400);
  EXPECT_EQ(DecodeReply("des", reply, "p"), Gbk(R"({"code":1,"msg":"没有收到 parameter 字段"})"));
  EXPECT_TRUE(mock.WaitOutput("no parameter field")) << mock.Output();
}

TEST(MockTestApi, ControlAndNonGbkBytesArePrintedEscapedAndTheMockKeepsAnswering) {
  MockServer mock({"--mode", "plain"});
  ASSERT_GT(mock.port(), 0);
  // A line break inside a value, a lone lead byte at the end and a wrong-password style jumble.
  Exchange x = Send(mock, Method::Post, "plain", "&note=a\nb&bad=\x81", "");
  ASSERT_TRUE(x.report.Answered()) << ExchangeSummary(x.report);
  ASSERT_TRUE(mock.WaitOutput("< 200")) << mock.Output();
  std::string out = mock.Output();
  EXPECT_NE(out.find("  note=a\\x0Ab\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  bad=\\x81\n"), std::string::npos) << out;

  Exchange again = Send(mock, Method::GetInPath, "plain", "&api=ok", "");
  EXPECT_EQ(DecodeReply("plain", again.reply, ""),
            Gbk(R"({"code":0,"msg":"成功","received":{"api":"ok"}})"));
}

// Which values the test API counts as decoded: the mode's strict form, the right password and
// GBK text; anything else is answered all the same and named on stdout.
struct DecodeCase {
  const char* name;
  const char* mode;
  std::string body;
  const char* fault;  // words of the "not decoded" line ("": any); nullptr: no such line
};

std::vector<DecodeCase> DecodeCases() {
  const Text params = Gbk("&api=用户登录&user=张三");
  return {
      {"PlainGbk", "plain", Envelope("plain", params, "pw"), nullptr},
      {"PlainLoneLeadByte", "plain", Envelope("plain", "&a=\x81", "pw"), "not GBK text at byte 4"},
      {"Base64OfAZeroByte", "base64", Envelope("base64", std::string("&a=\0b", 5), "pw"),
       "zero byte at byte 4"},
      {"Base64", "base64", Envelope("base64", params, "pw"), nullptr},
      {"Base64OutsideTheAlphabet", "base64", "&parameter=Y*Jj", "base64 at byte 2"},
      {"Base64WithALineFeedAtTheEnd", "base64", Envelope("base64", params, "pw") + "%0A",
       "base64 at byte"},
      {"Rc4", "rc4", Envelope("rc4", params, "pw"), nullptr},
      {"Rc4WrongPassword", "rc4", Envelope("rc4", params, "other"), ""},
      {"Des", "des", Envelope("des", params, "pw"), nullptr},
      {"DesWrongPassword", "des", Envelope("des", params, "other"), "DES padding"},
      {"DesCutShort", "des", Envelope("des", params, "pw").substr(0, 20), "base64 at byte"},
  };
}

class TestApiDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TestApiDecoding, NamesAValueThatDoesNotDecodeAndAnswersAllTheSame) {
  const DecodeCase& c = GetParam();
  MockServer mock({"--mode", c.mode, "--password", "pw"});
  ASSERT_GT(mock.port(), 0);
  Text headers, raw;
  ExchangeReport report;
  HttpExchangeText(mock.base() + "/api/test", "POST", "", headers, c.body, raw, {}, &report);
  EXPECT_EQ(report.httpStatus, 200);
  ASSERT_TRUE(mock.WaitOutput("\n< 200")) << mock.Output();
  const std::string out = mock.Output();
  const size_t line = out.find("  not decoded: ");
  if (!c.fault) {
    EXPECT_EQ(line, std::string::npos) << out;
  } else {
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_NE(out.substr(line, out.find('\n', line) - line).find(c.fault), std::string::npos)
        << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Mock, TestApiDecoding, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& p) {
                           return p.param.name;
                         });

TEST(MockProcess, StopsCleanlyOnSigterm) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  int status = mock.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MockProcess, RefusesToStartOnUnusableOptions) {
  struct Bad {
    std::vector<std::string> args;
    const char* why;
  };
  for (const Bad& bad :
       {Bad{{"--reply", "/nonexistent/reply"}, "unreadable reply file"},
        Bad{{"--password-file", "/nonexistent/pw"}, "unreadable password file"},
        Bad{{"--password-file", testing::TempDir()}, "password file that is a folder"},
        Bad{{"--mode", "rot13"}, "unknown mode"},
        Bad{{"--password", "a", "--password-file", "b"}, "two passwords"},
        Bad{{"--password", "\xFF"}, "password that is not UTF-8"}}) {
    MockServer mock(bad.args);
    EXPECT_EQ(mock.port(), 0) << bad.why;
    int status = mock.Stop();
    ASSERT_TRUE(WIFEXITED(status)) << bad.why;
    EXPECT_NE(WEXITSTATUS(status), 0) << bad.why;
  }
}

}  // namespace
}  // namespace drelk::test
