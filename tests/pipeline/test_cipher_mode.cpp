// The cipher modes: their names and selector places, and the transforms picked by mode.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "codec/charset.h"
#include "model/field_model.h"
#include "pipeline/cipher_mode.h"

namespace drelk {
namespace {

struct NamedMode {
  CipherMode mode;
  int index;             // in the window's mode selector
  const char* name;      // of drelk-cli and drelk-mock
  const char* itemUtf8;  // the selector's item
};

void PrintTo(const NamedMode& m, std::ostream* os) {
  *os << m.name;
}

class CipherModeNaming : public testing::TestWithParam<NamedMode> {};

TEST_P(CipherModeNaming, IndexNameAndItemTextAllLeadToTheSameMode) {
  const NamedMode& c = GetParam();
  EXPECT_EQ(CipherModeAt(c.index), c.mode);
  EXPECT_EQ(CipherModeIndex(c.mode), c.index);
  EXPECT_STREQ(CipherModeName(c.mode), c.name);
  EXPECT_EQ(CipherModeFromName(c.name), c.mode);
  EXPECT_EQ(CipherModeNames().at(c.index), c.name);
  EXPECT_EQ(CipherModeItemText(c.mode), Gbk(c.itemUtf8));
  // The form's two mode selectors list the same items in the same places.
  FieldModel model;
  for (const char* selector : {"组合框_发送加密", "组合框_接收解密"}) {
    ASSERT_EQ(model.Items(selector).size(), CipherModeNames().size()) << selector;
    EXPECT_EQ(model.Items(selector)[c.index], CipherModeItemText(c.mode)) << selector;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CipherModeNaming,
                         testing::Values(NamedMode{CipherMode::Plain, 0, "plain", "明文发送"},
                                         NamedMode{CipherMode::Base64, 1, "base64", "Drelk_base64"},
                                         NamedMode{CipherMode::Rc4, 2, "rc4", "Drelk_rc4"},
                                         NamedMode{CipherMode::Des, 3, "des", "Drelk_Des"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CipherModeNames, OtherNamesAreNoMode) {
  for (const char* name : {"", "Plain", "RC4", "des ", " base64", "rc", "明文发送", "Drelk_rc4",
                           "Drelk_Des", "0", "3"})
    EXPECT_EQ(CipherModeFromName(name), std::nullopt) << name;
}

class OtherModeIndex : public testing::TestWithParam<int> {};

TEST_P(OtherModeIndex, CountsAsPlain) {
  const CipherMode mode = CipherModeAt(GetParam());
  EXPECT_EQ(mode, CipherMode::Plain);
  EXPECT_EQ(EncryptForSend(mode, "&a=b", "pw"), "&a=b");
  EXPECT_EQ(DecryptReply(mode, "Zm9v", "pw"), "Zm9v");
}

INSTANTIATE_TEST_SUITE_P(Indices, OtherModeIndex,
                         testing::Values(-1, 4, 5, 99, -100, INT_MIN, INT_MAX));

// Published vectors: RFC 4648 section 10 for base64; the RC4 vector "Key"/"Plaintext" ->
// BB F3 16 E8 D9 40 AF 0A D3 from Wikipedia's RC4 article (base64 of those bytes below).
TEST(ModeTable, KnownVectorsOfTheTransformingModes) {
  EXPECT_EQ(EncryptForSend(CipherMode::Base64, "foobar", "ignored"), "Zm9vYmFy");
  EXPECT_EQ(DecryptReply(CipherMode::Base64, "Zm9vYmE=", "ignored"), "fooba");
  EXPECT_EQ(EncryptForSend(CipherMode::Rc4, "Plaintext", "Key"), "u/MW6NlArwrT");
  EXPECT_EQ(DecryptReply(CipherMode::Rc4, "u/MW6NlArwrT", "Key"), "Plaintext");
}

class ModeRoundTrip : public testing::TestWithParam<CipherMode> {};

TEST_P(ModeRoundTrip, ReplyTransformUndoesTheSendTransform) {
  const Text plain = "&api=a&name=" + Gbk("张三 李四") + "&x=%20+";
  const Text sent = EncryptForSend(GetParam(), plain, Gbk("密码pw"));
  EXPECT_EQ(DecryptReply(GetParam(), sent, Gbk("密码pw")), plain);
  EXPECT_EQ(Decrypt(GetParam(), sent, Gbk("密码pw")), plain);
  if (GetParam() != CipherMode::Plain) {
    EXPECT_NE(sent, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeRoundTrip,
                         testing::Values(CipherMode::Plain, CipherMode::Base64, CipherMode::Rc4,
                                         CipherMode::Des));

TEST(ModeTable, DecodedZeroByteEndsTheReplyTextButNotTheBytes) {
  const std::string bytes("a\0b", 3);
  EXPECT_EQ(DecryptReply(CipherMode::Base64, "YQBi", ""), "a");  // base64 of 61 00 62
  EXPECT_EQ(Decrypt(CipherMode::Base64, "YQBi", ""), bytes);
  const Text sealed = EncryptForSend(CipherMode::Rc4, bytes, "k");
  EXPECT_EQ(DecryptReply(CipherMode::Rc4, sealed, "k"), "a");
  EXPECT_EQ(Decrypt(CipherMode::Rc4, sealed, "k"), bytes);
  // Plain passes the reply through as it came.
  EXPECT_EQ(DecryptReply(CipherMode::Plain, bytes, ""), bytes);
}

}  // namespace
}  // namespace drelk
