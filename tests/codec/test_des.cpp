/*
 * Checks a DES cipher in two layers: raw blocks, and a text mode that turns a password into a key
 * and wraps the result in Base64. The block layer is held against published vectors and OpenSSL,
 * with keys scheduled before any block is processed. The text mode takes the first eight hex
 * digits of the password's MD5 as its key, pads, encrypts block by block and encodes; decryption
 * runs back through Base64, blocks, unpadding and a cut at the first zero byte. Hand-made blocks,
 * encrypted without padding, reach the decryption rules that ordinary encryption would not
 * produce.
 */
#include <gtest/gtest.h>

#include <random>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/des.h"
#include "codec/md5.h"
#include "tests/codec/openssl_oracle.h"

namespace drelk {
namespace {

using test::Hex;
using test::Unhex;

// The hex must spell at most eight bytes, because the copy is bounded by the input and not by the
// array. A shorter key keeps zeros at its end.
std::array<uint8_t, 8> Key(const char* hex) {
  const std::string bytes = Unhex(hex);
  std::array<uint8_t, 8> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

struct BlockVector {
  // Doubles as the test's name suffix, so it must be unique and hold only letters, digits or
  // underscores, as gtest requires.
  const char* source;
  const char* keyHex;
  const char* plainHex;
  const char* cipherHex;
};

const BlockVector kVectors[] = {
    // FIPS 81, appendix B, table B1 (ECB): "Now is the time for all ".
    {"Fips81EcbNowIsTheTime", "0123456789abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    // NIST SP 800-17, table 1 (variable plaintext known answer test).
    {"Sp80017VariablePlaintext1", "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"Sp80017VariablePlaintext2", "0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"Sp80017VariablePlaintext3", "0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    // The worked example of J. Orlin Grabbe, "The DES Algorithm Illustrated".
    {"GrabbeIllustrated", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
};

class PublishedBlocks : public testing::TestWithParam<BlockVector> {};

// One key schedule serves both directions; the flag picks decryption. The FIPS 81 text is 24
// bytes, so it also shows three blocks handled independently, with no padding added.
TEST_P(PublishedBlocks, ScheduledKeysAndProcessBlocksGiveThePublishedCiphertext) {
  const auto& v = GetParam();
  DesCipher cipher;
  cipher.ScheduleKeys(Key(v.keyHex));
  EXPECT_EQ(Hex(cipher.ProcessBlocks(Unhex(v.plainHex), false)), v.cipherHex);
  EXPECT_EQ(Hex(cipher.ProcessBlocks(Unhex(v.cipherHex), true)), v.plainHex);
}
INSTANTIATE_TEST_SUITE_P(Vectors, PublishedBlocks, testing::ValuesIn(kVectors),
                         [](const auto& p) { return std::string(p.param.source); });

// Rounds count from 1 while the array counts from 0: round 16 starts at element 15 * 48 = 720.
std::string RoundKeyBits(const DesCipher& cipher, int round) {
  std::string bits;
  for (int l = 0; l < 48; ++l)
    bits += static_cast<char>('0' + cipher.roundKeys[(round - 1) * 48 + l]);
  return bits;
}

// Round keys 1 and 16 of the same worked example, one bit per element, round 1 first.
TEST(DesCipher, RoundKeysHoldOneBitPerElement) {
  DesCipher cipher;
  cipher.ScheduleKeys(Key("133457799bbcdff1"));
  EXPECT_EQ(RoundKeyBits(cipher, 1), "000110110000001011101111111111000111000001110010");
  EXPECT_EQ(RoundKeyBits(cipher, 16), "110010110011110110001011000011100001011111110101");
}

TEST(DesCipher, HoldsItsOwnCopiesOfTheStandardTables) {
  DesCipher a;
  EXPECT_EQ(a.pc1Table[0], 57);
  EXPECT_EQ(a.pc1Table[55], 4);
  EXPECT_EQ(a.ipTable[0], 58);
  EXPECT_EQ(a.ipInverseTable[0], 40);
  EXPECT_EQ(a.expansionTable[0], 32);
  EXPECT_EQ(a.pTable[0], 16);
  EXPECT_EQ(a.sBoxTable[7 * 64 + 3 * 16 + 15], 11);  // S8, row 3, column 15
  // The shifts must add up to 28, the width of each key half, so that both halves are back in
  // their starting position after round 16.
  int shifts = 0;
  for (int s : a.shiftTable) shifts += s;
  EXPECT_EQ(shifts, 28);
  // Table entries are bit positions counted from 1, hence the -1 when one is used as an index. For
  // i = 0, ipTable gives 58, and ipInverseTable[57] must lead back to 1.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a.ipInverseTable[a.ipTable[i] - 1], i + 1);
  for (int box = 0; box < 32; ++box) {  // each of the 32 rows is a permutation of 0..15
    int seen = 0;
    // Sixteen entries can fill all sixteen bits only if each value from 0 to 15 occurs once; a
    // repeat would leave a gap in the mask.
    for (int c = 0; c < 16; ++c) seen |= 1 << a.sBoxTable[box * 16 + c];
    EXPECT_EQ(seen, 0xFFFF) << "row " << box;
  }
  // Changing one object's table must not reach an object made later, which would happen if the
  // tables were shared.
  a.sBoxTable[0] = 99;
  EXPECT_EQ(DesCipher().sBoxTable[0], 14);
  for (int bit : DesCipher().roundKeys) EXPECT_EQ(bit, 0);
}

TEST(DesCipher, MatchesOpenSslDesEcbOnRandomKeysAndBlocks) {
  // The fixed seed makes a failing round repeatable. Data is 1 to 20 whole blocks, and OpenSSL's
  // padding is off so that both outputs have the input's length.
  std::mt19937 rng(46);
  for (int round = 0; round < 300; ++round) {
    const std::string key = test::RandomBytes(rng, 8);
    const std::string data = test::RandomBytes(rng, 8 * (1 + rng() % 20));
    DesCipher cipher;
    cipher.ScheduleKeys(Key(Hex(key).c_str()));
    const Bytes ours = cipher.ProcessBlocks(data, false);
    ASSERT_EQ(Hex(ours), Hex(test::OpenSslCrypt("DES-ECB", key, data, true, false))) << Hex(key);
    ASSERT_EQ(cipher.ProcessBlocks(ours, true), data);
  }
}

TEST(DesCipher, ProcessBlocksIgnoresTrailingBytesOfAPartialBlock) {
  DesCipher cipher;
  cipher.ScheduleKeys(Key("0123456789abcdef"));
  const std::string plain = "Now is the time for all ";
  EXPECT_EQ(cipher.ProcessBlocks(plain + "xyz", false), cipher.ProcessBlocks(plain, false));
  EXPECT_EQ(cipher.ProcessBlocks("1234567", false), "");
}

// The count is 8 - length % 8, so nine bytes get seven more. A length already divisible by eight
// gets a whole extra block, which leaves a count for unpadding to read.
TEST(DesCipher, PadAppendsOneToEightBytesOfTheirCount) {
  EXPECT_EQ(Hex(DesCipher::Pad("")), "0808080808080808");
  EXPECT_EQ(Hex(DesCipher::Pad("1234567")), Hex("1234567") + "01");
  EXPECT_EQ(Hex(DesCipher::Pad("12345678")), Hex("12345678") + "0808080808080808");
  EXPECT_EQ(Hex(DesCipher::Pad("123456789")), Hex("123456789") + "07070707070707");
}

TEST(DesCipher, MakeKeyTakesEightBytesZeroFilled) {
  const auto shortKey = DesCipher::MakeKey("abc");
  EXPECT_EQ(Hex(std::string(shortKey.begin(), shortKey.end())), "6162630000000000");
  const auto longKey = DesCipher::MakeKey("0123456789");
  EXPECT_EQ(std::string(longKey.begin(), longKey.end()), "01234567");
}

struct UnpadCase {
  const char* name;
  std::string dataHex;
  std::string resultHex;
};

// The count is the last byte read as signed: 80 is -128 and removes nothing, while 7f is the
// largest count, taking 127 of 128 bytes and leaving one. A count above the length gives empty,
// not an error.
const UnpadCase kUnpad[] = {
    {"Empty", "", ""},
    {"LastByteZeroRemovesNothing", "616200", "616200"},
    {"LastByte80IsNegative", "616280", "616280"},
    {"LastByteFFIsNegative", "6162ff", "6162ff"},
    {"RemovesItsCountWithoutCheckingTheOthers", "6162636465666705", "616263"},
    {"CountEqualToLengthLeavesNothing", "03 0303", ""},
    {"CountBeyondLengthLeavesNothing", "616209", ""},
    {"CountAboveEightIsTrusted", "000102030405060708090a0b0c0d0e0a", "000102030405"},
    {"SevenBitMaximum", std::string(254, 'a') + "7f", "aa"},
};

class UnpadRules : public testing::TestWithParam<UnpadCase> {};

TEST_P(UnpadRules, TrustTheSignedLastByte) {
  // The expected hex goes through Unhex and Hex as well, so both sides are compared in the same
  // spelling.
  EXPECT_EQ(Hex(DesCipher::Unpad(Unhex(GetParam().dataHex))), Hex(Unhex(GetParam().resultHex)));
}
INSTANTIATE_TEST_SUITE_P(Cases, UnpadRules, testing::ValuesIn(kUnpad),
                         [](const auto& p) { return std::string(p.param.name); });

// The reference form of the whole mode, built from OpenSSL alone.
Text ReferenceDesEncrypt(std::string_view plaintext, std::string_view password) {
  // The key is the eight hex characters themselves as text, not the four bytes they spell.
  const Text keyText = Md5Hex(password).substr(0, 8);
  return test::OpenSslBase64(test::OpenSslCrypt("DES-ECB", keyText, plaintext, true, true));
}

TEST(DrelkDes, EncryptIsBase64OfPaddedDesEcbUnderTheMd5KeyText) {
  std::mt19937 rng(81);
  for (int round = 0; round < 200; ++round) {
    const Text plaintext = test::RandomBytes(rng, rng() % 100, true);
    const Text password = test::RandomBytes(rng, rng() % 20, true);
    ASSERT_EQ(DrelkDesEncrypt(plaintext, password), ReferenceDesEncrypt(plaintext, password));
  }
  EXPECT_EQ(DesKeyText("abc"), "90015098");  // RFC 1321: MD5("abc") = 900150983cd2...
  EXPECT_EQ(DesKeyText(""), "d41d8cd9");
}

TEST(DrelkDes, CiphertextLengthFollowsThePadding) {
  const Text empty = DrelkDesEncrypt("", "pw");
  EXPECT_EQ(empty.size(), 12u);
  EXPECT_EQ(empty.back(), '=');
  EXPECT_EQ(DrelkBase64Decode(empty).size(), 8u);
  const Text eight = DrelkDesEncrypt("12345678", "pw");
  EXPECT_EQ(eight.size(), 24u);
  EXPECT_EQ(eight.substr(22), "==");
  for (size_t n = 0; n < 40; ++n) {
    // Padding always adds at least one byte, so n = 7 gives 8 cipher bytes and 12 characters,
    // while n = 8 gives 16 bytes and 24 characters.
    const size_t cipherBytes = 8 * (n / 8 + 1);
    EXPECT_EQ(DrelkDesEncrypt(Text(n, 'x'), "pw").size(), 4 * ((cipherBytes + 2) / 3)) << n;
  }
}

TEST(DrelkDes, DecryptUndoesEncryptForAnyTextAndPassword) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    // The round trip can hold only for plaintext without a zero byte, since decryption ends the
    // text there.
    const Text plaintext = test::RandomBytes(rng, rng() % 120, true);  // empty included
    const Text password = test::RandomBytes(rng, rng() % 30, true);    // empty included
    ASSERT_EQ(DrelkDesDecrypt(DrelkDesEncrypt(plaintext, password), password), plaintext);
  }
}

TEST(DrelkDes, PasswordsWithTheSameEightHexDigitsActAsOneKey) {
  // MD5("pw29244") and MD5("pw63121") both begin with 5dcecd23.
  ASSERT_EQ(DesKeyText("pw29244"), DesKeyText("pw63121"));
  // The remaining 24 digits of the digest play no part in the key, so either password opens what
  // the other sealed.
  const Text sealed = DrelkDesEncrypt("api=x&date=1", "pw29244");
  EXPECT_EQ(sealed, DrelkDesEncrypt("api=x&date=1", "pw63121"));
  EXPECT_EQ(DrelkDesDecrypt(sealed, "pw63121"), "api=x&date=1");
}

TEST(DrelkDes, AChinesePasswordIsDigestedAsItsGbkBytes) {
  const Text password = Gbk("密码");
  ASSERT_EQ(Hex(password), "c3dcc2eb");
  EXPECT_EQ(DrelkDesEncrypt("data", password), ReferenceDesEncrypt("data", password));
  EXPECT_NE(DrelkDesEncrypt("data", password), DrelkDesEncrypt("data", "密码"));
}

// Decryption of chosen blocks: the last byte is trusted and the text ends at a zero byte.
TEST(DrelkDes, DecryptTrustsTheLastByteAndCutsAtAZero) {
  const Text password = "secret";
  const Text keyText = DesKeyText(password);
  // Encrypts the blocks as given, without padding, so each case chooses the last byte that
  // decryption will see. The input must be a multiple of eight bytes.
  auto seal = [&](const std::string& blocks) {
    return DrelkBase64Encode(test::OpenSslCrypt("DES-ECB", keyText, blocks, true, false));
  };
  // Unpadding comes first, then the cut at a zero. Cases holding a zero byte pass their length,
  // because a string built from the bare literal would stop at it. With 0a, ten of sixteen bytes
  // go and six stay.
  const std::pair<std::string, Text> cases[] = {
      {std::string("abcdefg\x05"), "abc"},
      {std::string("abcdefg\0", 8), "abcdefg"},
      {std::string("abcdefg\x80"), "abcdefg\x80"},
      {std::string("abcdefg\xfe"), "abcdefg\xfe"},
      {std::string("abcdefg\x09"), ""},
      {std::string("abcdefghijklmno\x0a"), "abcdef"},
      {std::string("ab\0defg\x01", 8), "ab"},
  };
  for (const auto& [blocks, text] : cases)
    EXPECT_EQ(DrelkDesDecrypt(seal(blocks), password), text) << Hex(blocks);

  const Text sealed = DrelkDesEncrypt("hello", password);
  // Three stray bytes after the cipher block form no whole block and are ignored; seven bytes
  // alone hold no block and give empty text.
  EXPECT_EQ(DrelkDesDecrypt(DrelkBase64Encode(DrelkBase64Decode(sealed) + "xyz"), password),
            "hello");
  EXPECT_EQ(DrelkDesDecrypt(DrelkBase64Encode("1234567"), password), "");
  EXPECT_EQ(DrelkDesDecrypt("", password), "");
  EXPECT_EQ(DrelkDesDecrypt(" " + sealed.substr(0, 5) + "\r\n" + sealed.substr(5), password),
            "hello");
}

TEST(DrelkDes, WrongPasswordGivesSomeShorterOrEqualTextAndNoFailure) {
  std::mt19937 rng(9);
  for (int round = 0; round < 100; ++round) {
    const Text plaintext = test::RandomBytes(rng, rng() % 60, true);
    const Text sealed = DrelkDesEncrypt(plaintext, "right");
    // Unpadding and the zero cut can only shorten the decrypted blocks, so the decoded size is an
    // upper bound whatever garbage the wrong key yields.
    EXPECT_LE(DrelkDesDecrypt(sealed, "wrong").size(), DrelkBase64Decode(sealed).size());
  }
}

// What a decryption tells its caller about the reply it met.
TEST(DrelkDes, TheReportNamesLengthPaddingAndTheZeroThatCut) {
  const Text password = "secret";
  auto seal = [&](const std::string& blocks) {
    return DrelkBase64Encode(
        test::OpenSslCrypt("DES-ECB", DesKeyText(password), blocks, true, false));
  };
  struct Case {
    std::string sealed;
    Text text;
    // Counts what Base64 yielded, partial block included: 8 + 3 = 11 in the last case.
    size_t decoded;
    // True when the last byte is a count from 1 to 8 and that many final bytes all equal it. It
    // does not affect the text: the 05 case is reported invalid yet still loses five bytes.
    bool paddingValid;
    unsigned char last;
    // Position of the cutting zero counted from 1, so that 0 can mean no cut: the zero at index 2
    // after "ab" is reported as 3.
    size_t zeroAt;
  };
  const Case cases[] = {
      {DrelkDesEncrypt("hello", password), "hello", 8, true, 3, 0},
      {DrelkDesEncrypt("12345678", password), "12345678", 16, true, 8, 0},
      {seal("abcdefg\x05"), "abc", 8, false, 5, 0},  // the bytes before the 05 are no padding
      {seal("abcdefg\x09"), "", 8, false, 9, 0},
      {seal(std::string("ab\0defg\x01", 8)), "ab", 8, true, 1, 3},
      {DrelkBase64Encode("1234567"), "", 7, false, 0, 0},
      {DrelkBase64Encode(DrelkBase64Decode(DrelkDesEncrypt("hi", password)) + "xyz"), "hi", 11,
       true, 6, 0},
  };
  for (const Case& c : cases) {
    DesDecryptReport report;
    EXPECT_EQ(DrelkDesDecrypt(c.sealed, password, nullptr, &report), c.text) << c.sealed;
    // Asking for a report must not change the text, so the same input is decrypted again without
    // one.
    EXPECT_EQ(DrelkDesDecrypt(c.sealed, password), c.text) << c.sealed;
    EXPECT_EQ(report.decodedBytes, c.decoded) << c.sealed;
    EXPECT_EQ(report.paddingValid, c.paddingValid) << c.sealed;
    EXPECT_EQ(report.lastByte, c.last) << c.sealed;
    EXPECT_EQ(report.zeroAt, c.zeroAt) << c.sealed;
  }
}

}  // namespace
}  // namespace drelk
