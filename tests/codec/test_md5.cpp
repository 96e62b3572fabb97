#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "codec/md5.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

struct Md5Vector {
  std::string message;
  const char* digest;
};

// RFC 1321, appendix A.5.
const Md5Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Rfc1321Suite : public testing::TestWithParam<Md5Vector> {};

TEST_P(Rfc1321Suite, GivesThePublishedDigestInLowercaseHex) {
  EXPECT_EQ(Md5Hex(GetParam().message), GetParam().digest);
}

TEST_P(Rfc1321Suite, FileDigestEqualsTheDigestOfItsBytes) {
  test::TempDir dir("drelk-md5");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.File("message.bin");
  std::ofstream(path, std::ios::binary) << GetParam().message;
  EXPECT_EQ(Md5HexOfFile(path), GetParam().digest);
}
INSTANTIATE_TEST_SUITE_P(AppendixA5, Rfc1321Suite, testing::ValuesIn(kRfc1321));

TEST(Md5, FilesLargerThanOneReadAndWithZeroBytesAreDigestedWhole) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 256);
  test::TempDir dir("drelk-md5");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.File("big.bin");
  std::ofstream(path, std::ios::binary) << data;
  EXPECT_EQ(Md5HexOfFile(path), Md5Hex(data));
  EXPECT_NE(Md5Hex(data), Md5Hex(data.substr(0, data.size() - 1)));
}

TEST(Md5, AnUnreadableFileGivesTheDigestOfNoBytes) {
  EXPECT_EQ(Md5HexOfFile("/nonexistent/drelk/file"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5HexOfFile(std::filesystem::temp_directory_path().string()),
            "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace drelk
