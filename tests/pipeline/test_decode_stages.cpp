// The stages of captured data: the same texts as the transcript, every fault named where it is.
#include <gtest/gtest.h>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "pipeline/decode_stages.h"
#include "pipeline/detect_mode.h"
#include "pipeline/send_run.h"
#include "tests/support/capture_server.h"

namespace drelk {
namespace {

constexpr const char* kSep = "-----------------------------------------\r\n";

// What a service sends for a UTF-8 plaintext in `mode`: percent-encoded, then enciphered.
Text ServerReply(CipherMode mode, std::string_view utf8, std::string_view password) {
  return EncryptForSend(mode, UrlEncodeText(utf8), password);
}

// The four stage texts of a receive pane: each stage is its title line, the text, a blank line
// and the separator.
std::vector<Text> PaneStages(const Text& pane) {
  std::vector<Text> out;
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    const size_t sep = pane.find(kSep, at);
    if (sep == Text::npos) break;
    const size_t body = pane.find("\r\n", at) + 2;
    out.push_back(pane.substr(body, sep - 4 - body));
    at = sep + std::string_view(kSep).size();
  }
  return out;
}

struct Captured {
  const char* name;
  CipherMode mode;
  Bytes body;
  const char* password;  // the one the stages and the send test use
};

const Captured kCaptured[] = {
    {"PlainJson", CipherMode::Plain, UrlEncodeText("{\"msg\":\"你好\"}"), "pw"},
    {"Base64", CipherMode::Base64, ServerReply(CipherMode::Base64, "a=1&b=你好", ""), "pw"},
    {"Rc4", CipherMode::Rc4, ServerReply(CipherMode::Rc4, "{\"code\":0}", "pw"), "pw"},
    {"Rc4WrongPassword", CipherMode::Rc4, ServerReply(CipherMode::Rc4, "{\"code\":0}", "pw"),
     "other"},
    {"Des", CipherMode::Des, ServerReply(CipherMode::Des, "登录成功 ok", "密码"), "密码"},
    {"DesWrongPassword", CipherMode::Des, ServerReply(CipherMode::Des, "登录成功 ok", "密码"),
     "pw"},
    {"DesCutShort", CipherMode::Des,
     ServerReply(CipherMode::Des, "0123456789abcdef", "pw").substr(0, 18), "pw"},
    {"BlanksAndPercent", CipherMode::Plain, "  100% %G1 +  ", "pw"},
    {"Utf8Reply", CipherMode::Plain, "\xE4\xBD\xA0\xE5\xA5\xBD %E4%BD%A0", "pw"},
    {"NotUtf8", CipherMode::Plain, "\xC4\xE3\xBA\xC3", "pw"},
};

class StagesOfAReply : public testing::TestWithParam<Captured> {};

TEST_P(StagesOfAReply, AreTheTextsTheReceivePaneShows) {
  const Captured& c = GetParam();
  test::CaptureServer server(test::HttpReply(c.body));
  ASSERT_GT(server.port(), 0);
  FieldModel m;
  m.SetText(ctl::kAddress, server.base() + "/api");
  m.SetText(ctl::kPassword, Gbk(c.password));
  m.SetText(FixedValue(1), "user.info");
  m.SetText(FixedValue(4), "key");
  m.SetIndex(ctl::kSendMode, CipherModeIndex(c.mode));
  SendRun run;
  SendEnv env;
  env.exchange.idleTimeoutMs = 5000;
  SendResult r = run.Run(m, env);
  ASSERT_EQ(r.outcome, SendResult::Outcome::Completed);
  ASSERT_TRUE(r.report.Answered());

  std::vector<Stage> stages = DecodeStages(StageDirection::Reply, c.body, c.mode, Gbk(c.password));
  ASSERT_EQ(stages.size(), 4u);
  std::vector<Text> pane = PaneStages(m.GetText(ctl::kReceivePane));
  ASSERT_EQ(pane.size(), 4u) << Utf8(m.GetText(ctl::kReceivePane));
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(stages[k].text, pane[k]) << stages[k].title;
  EXPECT_EQ(stages[3].text, m.GetText(ctl::kDecryptedPane));

  // The stages name a doubtful decryption exactly when the send test reports one.
  bool named = false;
  for (const Stage& s : stages)
    for (const StageProblem& p : s.problems)
      named |= p.step == "去除填充" || (&s == &stages[3] && p.step == "UTF-8 转 GBK");
  EXPECT_EQ(named, r.facts.DecryptedDoubtful());
}

INSTANTIATE_TEST_SUITE_P(Replies, StagesOfAReply, testing::ValuesIn(kCaptured),
                         [](const auto& p) { return std::string(p.param.name); });

struct Fault {
  const char* name;
  StageDirection direction;
  CipherMode mode;
  Bytes input;
  size_t stage;      // 0-based
  const char* step;  // the step named
  size_t at;         // its 1-based place in that step's input
};

const Fault kFaults[] = {
    {"ZeroInTheReply", StageDirection::Reply, CipherMode::Plain, Bytes("ab\0c", 4), 0, "接收", 3},
    {"ReplyNotUtf8", StageDirection::Reply, CipherMode::Plain, "ok\xFFok", 1, "UTF-8 转 GBK", 3},
    {"ByteOutsideBase64", StageDirection::Reply, CipherMode::Base64, "YW*j", 2, "base64 解码", 3},
    // A lone line feed is not cleaned away; CR LF and blanks are.
    {"LoneLineFeed", StageDirection::Reply, CipherMode::Base64, "YW Jj\r\nZA\n==", 2, "base64 解码",
     10},
    {"DataAfterPadding", StageDirection::Reply, CipherMode::Rc4, "YW=j", 2, "base64 解码", 4},
    {"Base64LengthNotAMultipleOfFour", StageDirection::Reply, CipherMode::Base64, "YWJjZ", 2,
     "base64 解码", 5},
    // 12 bytes decoded: one block decrypted, the last four left out.
    {"DesLengthNotAMultipleOfEight", StageDirection::Reply, CipherMode::Des, "AAAAAAAAAAAAAAAA", 2,
     "DES 解密", 9},
    {"DesPadding", StageDirection::Reply, CipherMode::Des,
     EncryptForSend(CipherMode::Rc4, "12345678", "x"), 2, "去除填充", 8},
    {"ZeroAfterDecoding", StageDirection::Reply, CipherMode::Base64, "YQBi", 2, "取文本", 2},
    {"MalformedEscape", StageDirection::Reply, CipherMode::Plain, "ab%G1", 3, "百分号解码", 3},
    {"DecryptedNotUtf8", StageDirection::Reply, CipherMode::Plain, "ab%FF", 3, "UTF-8 转 GBK", 3},
    {"RequestEscapeCutShort", StageDirection::Request, CipherMode::Plain, "&parameter=%26a%3", 1,
     "百分号解码", 5},
    {"RequestNotGbk", StageDirection::Request, CipherMode::Plain, "%26a%3D%FF", 3, "GBK 文本", 4},
};

class StageFault : public testing::TestWithParam<Fault> {};

TEST_P(StageFault, IsNamedInItsStageWithItsPlace) {
  const Fault& f = GetParam();
  std::vector<Stage> stages = DecodeStages(f.direction, f.input, f.mode, "pw");
  ASSERT_LT(f.stage, stages.size());
  bool found = false;
  std::string named;
  for (const StageProblem& p : stages[f.stage].problems) {
    named += p.step + " @" + std::to_string(p.at) + ": " + p.what + "\n";
    if (p.step == f.step && p.at == f.at) found = !p.what.empty();
  }
  EXPECT_TRUE(found) << stages[f.stage].title << "\n" << named;
  // No other stage is blamed for it.
  for (size_t k = 0; k < f.stage; ++k) EXPECT_TRUE(stages[k].problems.empty()) << k;
}

INSTANTIATE_TEST_SUITE_P(Faults, StageFault, testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StagesOfGoodData, NameNoProblem) {
  for (CipherMode mode :
       {CipherMode::Plain, CipherMode::Base64, CipherMode::Rc4, CipherMode::Des}) {
    for (const Stage& s : DecodeStages(StageDirection::Reply,
                                       ServerReply(mode, "{\"a\":\"你好\"}", "pw"), mode, "pw"))
      EXPECT_TRUE(s.problems.empty()) << CipherModeName(mode) << " " << s.title;
  }
}

// A parameter string to the wire and back: the service's view gives the pairs that went in.
class RequestRoundTrip : public testing::TestWithParam<CipherMode> {};

TEST_P(RequestRoundTrip, EncodeStagesDecodeBackToTheParameters) {
  const Text params = Gbk("&api=user.info&name=张三&note=a b");
  std::vector<Stage> encoded = EncodeStages(params, GetParam(), Gbk("密码"));
  ASSERT_EQ(encoded.size(), 4u);
  EXPECT_EQ(encoded[0].text, params);
  EXPECT_EQ(encoded[1].text, EncryptForSend(GetParam(), params, Gbk("密码")));
  EXPECT_EQ(encoded[2].text, UrlEncodeText(encoded[1].text));
  EXPECT_EQ(encoded[3].text, "&parameter=" + encoded[2].text);

  std::vector<Stage> decoded =
      DecodeStages(StageDirection::Request, encoded[3].text, GetParam(), Gbk("密码"));
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[0].text, encoded[2].text);  // the field's name dropped
  EXPECT_EQ(decoded[1].text, encoded[1].text);
  EXPECT_EQ(decoded[2].text, params);
  EXPECT_EQ(decoded[3].text, Gbk("api=user.info\r\nname=张三\r\nnote=a b\r\n"));
  for (const Stage& s : decoded) EXPECT_TRUE(s.problems.empty()) << s.title;
}

INSTANTIATE_TEST_SUITE_P(Modes, RequestRoundTrip,
                         testing::Values(CipherMode::Plain, CipherMode::Base64, CipherMode::Rc4,
                                         CipherMode::Des),
                         [](const auto& p) { return std::string(CipherModeName(p.param)); });

struct HexCase {
  const char* name;
  const char* in;
  std::optional<Bytes> out;
  size_t badAt;
};

const HexCase kHex[] = {
    {"Plain", "48656c6C6f", Bytes("Hello"), 0},
    {"Separated", "de:ad-be ef\r\n00", Bytes("\xDE\xAD\xBE\xEF\0", 5), 0},
    {"Prefixed", "0x41 0X42", Bytes("AB"), 0},
    {"Empty", "", Bytes(), 0},
    {"OddDigit", "414", std::nullopt, 3},
    {"NotHex", "41 4g", std::nullopt, 5},
};

class HexInput : public testing::TestWithParam<HexCase> {};

TEST_P(HexInput, ReadsBytesOrNamesTheFirstBadPlace) {
  size_t badAt = 0;
  EXPECT_EQ(ParseHex(GetParam().in, &badAt), GetParam().out);
  EXPECT_EQ(badAt, GetParam().badAt);
}

INSTANTIATE_TEST_SUITE_P(Cases, HexInput, testing::ValuesIn(kHex),
                         [](const auto& p) { return std::string(p.param.name); });

// A captured parameter value is told apart by the mode whose decoding gives a parameter string;
// rc4 and des need the password, and a wrong one leaves the value unrecognised.
TEST(ModeOfACapturedParameter, IsTheOneWhoseDecodingLooksLikeParameters) {
  const Text parameters = "&api=user.get&DRelkSeSsL=abc&ver=1";
  for (CipherMode mode :
       {CipherMode::Plain, CipherMode::Base64, CipherMode::Rc4, CipherMode::Des}) {
    const Text value = UrlEncodeText(EncryptForSend(mode, parameters, "pw12"));
    std::optional<DetectedMode> found = DetectMode("&parameter=" + value, "pw12");
    ASSERT_TRUE(found) << CipherModeName(mode);
    EXPECT_EQ(found->mode, mode);
    EXPECT_EQ(found->parameters, parameters);
    if (mode == CipherMode::Rc4 || mode == CipherMode::Des) {
      EXPECT_FALSE(DetectMode(value, "wrong")) << CipherModeName(mode);
    }
  }
  EXPECT_FALSE(DetectMode("not%20a%20parameter%20string", "pw12"));
  EXPECT_FALSE(LooksLikeParameterString("&user=1&DRelkSeSsL=2"));
}

}  // namespace
}  // namespace drelk
