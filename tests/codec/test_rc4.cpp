#include <gtest/gtest.h>

#include <random>

#include "codec/rc4.h"
#include "tests/codec/openssl_oracle.h"

namespace drelk {
namespace {

using test::Hex;
using test::Unhex;

struct KeystreamVector {
  const char* keyHex;
  size_t offset;
  const char* keystreamHex;  // 16 bytes at `offset`
};

// RFC 6229, section 2.
const KeystreamVector kRfc6229[] = {
    {"0102030405", 0, "b2 39 63 05 f0 3d c0 27 cc c3 52 4a 0a 11 18 a8"},
    {"0102030405", 16, "69 82 94 4f 18 fc 82 d5 89 c4 03 a4 7a 0d 09 19"},
    {"0102030405", 240, "28 cb 11 32 c9 6c e2 86 42 1d ca ad b8 b6 9e ae"},
    {"0102030405", 256, "1c fc f6 2b 03 ed db 64 1d 77 df cf 7f 8d 8c 93"},
    {"0102030405", 496, "42 b7 d0 cd d9 18 a8 a3 3d d5 17 81 c8 1f 40 41"},
    {"0102030405", 512, "64 59 84 44 32 a7 da 92 3c fb 3e b4 98 06 61 f6"},
    {"0102030405", 752, "ec 10 32 7b de 2b ee fd 18 f9 27 76 80 45 7e 22"},
    {"0102030405", 768, "eb 62 63 8d 4f 0b a1 fe 9f ca 20 e0 5b f8 ff 2b"},
    {"0102030405", 1008, "45 12 90 48 e6 a0 ed 0b 56 b4 90 33 8f 07 8d a5"},
    {"0102030405", 4096, "ff 25 b5 89 95 99 67 07 e5 1f bd f0 8b 34 d8 75"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9a c7 cc 9a 60 9d 1e f7 b2 93 28 99 cd e4 1b 97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "52 48 c4 95 90 14 12 6a 6e 8a 84 f1 1d 1a 9e 1c"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "06 59 02 e4 b6 20 f6 cc 36 c8 58 9f 66 43 2f 2b"},
    {"ebb46227c6cc8b37641910833222772a", 0, "72 0c 94 b6 3e df 44 e1 31 d9 50 ca 21 1a 5a 30"},
};

class Rfc6229Keystream : public testing::TestWithParam<KeystreamVector> {};

TEST_P(Rfc6229Keystream, EncryptingZerosGivesThePublishedKeystream) {
  const auto& v = GetParam();
  const Bytes zeros(v.offset + 16, '\0');
  const Bytes stream = DrelkRc4Encrypt(zeros, Unhex(v.keyHex));
  ASSERT_EQ(stream.size(), zeros.size());
  EXPECT_EQ(Hex(stream.substr(v.offset)), Hex(Unhex(v.keystreamHex)));
}
INSTANTIATE_TEST_SUITE_P(Rfc6229Section2, Rfc6229Keystream, testing::ValuesIn(kRfc6229));

// The three examples of the RC4 article of the English Wikipedia (text keys and plaintexts).
TEST(Rc4, TextKeyExamplesGiveTheirPublishedCiphertexts) {
  EXPECT_EQ(Hex(DrelkRc4Encrypt("Plaintext", "Key")), "bbf316e8d940af0ad3");
  EXPECT_EQ(Hex(DrelkRc4Encrypt("pedia", "Wiki")), "1021bf0420");
  EXPECT_EQ(Hex(DrelkRc4Encrypt("Attack at dawn", "Secret")), "45a01f645fc35b383552544b9bf5");
}

TEST(Rc4, MatchesOpenSslOnRandomKeysAndMessages) {
  std::mt19937 rng(6229);
  for (int round = 0; round < 300; ++round) {
    const std::string key = test::RandomBytes(rng, 1 + rng() % 64);
    const std::string data = test::RandomBytes(rng, rng() % 600);
    ASSERT_EQ(Hex(DrelkRc4Encrypt(data, key)),
              Hex(test::OpenSslCrypt("RC4", key, data, true, false)))
        << "key " << Hex(key);
  }
}

TEST(Rc4, EmptyPasswordIsTheOneByteKeyZero) {
  const Bytes data(64, '\0');
  EXPECT_EQ(DrelkRc4Encrypt(data, ""),
            test::OpenSslCrypt("RC4", std::string(1, '\0'), data, true, false));
  EXPECT_EQ(DrelkRc4Encrypt(data, ""), DrelkRc4Encrypt(data, std::string(1, '\0')));
}

TEST(Rc4, OnlyTheFirst256PasswordBytesCount) {
  std::mt19937 rng(256);
  const std::string common = test::RandomBytes(rng, 256, true);
  const Bytes data = test::RandomBytes(rng, 500);
  EXPECT_EQ(DrelkRc4Encrypt(data, common + "abc"), DrelkRc4Encrypt(data, common + "xyz!"));
  EXPECT_EQ(DrelkRc4Encrypt(data, common + "abc"), DrelkRc4Encrypt(data, common));
  EXPECT_NE(DrelkRc4Encrypt(data, common.substr(0, 255) + "a"),
            DrelkRc4Encrypt(data, common.substr(0, 255) + "b"));
}

TEST(Rc4, DecryptUndoesEncryptForAnyBytesAndPassword) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    const std::string password = test::RandomBytes(rng, rng() % 40, true);  // empty included
    const Bytes data = test::RandomBytes(rng, rng() % 300);                 // zeros included
    const Bytes sealed = DrelkRc4Encrypt(data, password);
    ASSERT_EQ(sealed.size(), data.size());
    ASSERT_EQ(DrelkRc4Decrypt(sealed, password), data);
  }
  EXPECT_EQ(DrelkRc4Encrypt("", "password"), "");
  EXPECT_EQ(DrelkRc4Decrypt("", ""), "");
}

}  // namespace
}  // namespace drelk
