// drelk-cli codec OP, run as the built binary: bytes in, bytes out, nothing added.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/des.h"
#include "codec/md5.h"
#include "codec/rc4.h"
#include "codec/url_codec.h"
#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using drelk::test::CliRun;

class CliCodec : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  // Runs drelk-cli with `args` and `input` on standard input; `env` ("NAME=VALUE ...") is added
  // to an environment without DRELK_PASSWORD.
  CliRun Cli(const std::vector<std::string>& args, const std::string& input,
             const std::string& env = "") {
    return drelk::test::RunCli(dir_, args, input, env);
  }

  drelk::test::TempDir temp_{"drelk-cli-codec"};
  fs::path dir_;
};

struct OpCase {
  const char* op;
  std::string input;
  std::string output;
};

TEST_F(CliCodec, EachOpWritesExactlyItsResult) {
  const OpCase cases[] = {
      {"base64-encode", std::string("a\0\xFF", 3), "YQD/"},
      {"base64-decode", "YWJj\r\nZA==", "abcd"},
      {"url-encode", "a b\xD6\xD0", "a%20b%D6%D0"},
      {"url-decode", "%E4%B8%AD+1", "\xD6\xD0+1"},
      {"utf8-to-gbk", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
      {"gbk-to-utf8", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli({"codec", c.op}, c.input);
    EXPECT_EQ(r.status, 0) << c.op << ": " << r.err;
    EXPECT_EQ(r.out, c.output) << c.op;
    EXPECT_EQ(r.err, "") << c.op;
  }
}

// A last group that stops at its first position after whole groups takes four bytes off: one of
// them belongs to the whole groups, which the stream has decoded by then.
TEST_F(CliCodec, Base64DecodeOfAStopAfterWholeGroupsTakesFourBytes) {
  const OpCase cases[] = {
      {"base64-decode", "YWJj=", "ab"},
      {"base64-decode", "YWJj\n", "ab"},
      {"base64-decode", "YWJj\r", "ab"},
      {"base64-decode", "YWJjYWJj=", "abcab"},
      {"base64-decode", "YWJj YWJj\r\n\xA1\xA1=", "abcab"},
      {"base64-decode", "=", ""},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli({"codec", c.op}, c.input);
    EXPECT_EQ(r.status, 0) << c.input << ": " << r.err;
    EXPECT_EQ(r.out, c.output) << c.input;
    EXPECT_EQ(r.out, drelk::DrelkBase64Decode(c.input)) << c.input;
  }
}

TEST_F(CliCodec, CiphersTakeThePasswordFromFileEnvironmentOrOption) {
  // RC4 with the key "Key" (the published example) in all three ways.
  std::ofstream(dir_ / "pw", std::ios::binary) << "Key\n";
  const std::string expected = "\xbb\xf3\x16\xe8\xd9\x40\xaf\x0a\xd3";
  EXPECT_EQ(Cli({"codec", "rc4", "--password-file", (dir_ / "pw").string()}, "Plaintext").out,
            expected);
  EXPECT_EQ(Cli({"codec", "rc4"}, "Plaintext", "DRELK_PASSWORD=Key").out, expected);
  EXPECT_EQ(Cli({"codec", "rc4", "--password", "Key"}, "Plaintext").out, expected);

  const CliRun sealed = Cli({"codec", "des-encrypt"}, "api=x&n=1", "DRELK_PASSWORD=pw");
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.out.size(), 24u);
  const CliRun opened = Cli({"codec", "des-decrypt"}, sealed.out, "DRELK_PASSWORD=pw");
  EXPECT_EQ(opened.out, "api=x&n=1");
  // A UTF-8 password on the command line is the GBK password of the window.
  const CliRun chinese = Cli({"codec", "rc4", "--password", "密码"}, "abc");
  const CliRun gbk = Cli({"codec", "rc4", "--password-file", (dir_ / "pw").string()}, "abc");
  EXPECT_NE(chinese.out, gbk.out);
  EXPECT_EQ(Cli({"codec", "rc4", "--password", "密码"}, chinese.out).out, "abc");
}

TEST_F(CliCodec, BadUsageGivesOneLineAndStatusTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"codec", "rot13"},
      {"codec"},
      {"codec", "rc4"},
  };
  for (const auto& args : bad) {
    const CliRun r = Cli(args, "data");
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    ASSERT_FALSE(r.err.empty()) << args.back();
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST_F(CliCodec, ConversionLossIsReportedOnStderr) {
  const CliRun r = Cli({"codec", "utf8-to-gbk"},
                       "a\xF0\x9F\x98\x80"
                       "b\xFF");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ab");
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
}

// Input of several megabytes goes through in blocks: the output must be the codec's result for
// the whole input, whether standard input is a file or a pipe, and at the sizes where a block
// boundary meets the end of the input.
struct LargeCase {
  const char* name;
  const char* op;
  size_t bytes;
  bool wrapLines = false;  // base64-decode: CR LF after every 76 characters
};

class CliCodecLarge : public CliCodec, public testing::WithParamInterface<LargeCase> {
 protected:
  static std::string Random(size_t n) {
    std::mt19937_64 rng(n);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }

  // The op's input and what the library gives for the whole of it.
  static std::pair<std::string, std::string> InputAndExpected(const LargeCase& c) {
    const std::string pw = "large-pw";
    std::string data = Random(c.bytes);
    const std::string op = c.op;
    if (op == "base64-encode") return {data, drelk::DrelkBase64Encode(data)};
    if (op == "rc4") return {data, drelk::DrelkRc4Encrypt(data, pw)};
    if (op == "des-encrypt") return {data, drelk::DrelkDesEncrypt(data, pw)};
    if (op == "md5") return {data, drelk::Md5Hex(data)};
    if (op == "url-encode") return {data, drelk::UrlEncodeText(data)};
    // base64-decode: clean groups for a few blocks, then the lenient rules: a line break, blanks
    // and padding.
    std::string encoded = drelk::DrelkBase64Encode(data);
    if (c.wrapLines) {
      std::string wrapped;
      for (size_t at = 0; at < encoded.size(); at += 76) wrapped += encoded.substr(at, 76) + "\r\n";
      encoded = std::move(wrapped);
    }
    encoded += "\r\nQU Jj\xA1\xA1RA=";
    return {encoded, drelk::DrelkBase64Decode(encoded)};
  }

  CliRun Run(const std::string& input, bool pipe) {
    std::ofstream(dir_ / "in", std::ios::binary) << input;
    std::string cmd = std::string(pipe ? "cat " : "< ") + (dir_ / "in").string() +
                      (pipe ? " | " : " ") + "env DRELK_PASSWORD=large-pw " +
                      drelk::test::BinDir() + "/drelk-cli codec " + GetParam().op + " >" +
                      (dir_ / "out").string() + " 2>" + (dir_ / "err").string();
    CliRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = drelk::test::ReadFileBytes(dir_ / "out");
    r.err = drelk::test::ReadFileBytes(dir_ / "err");
    return r;
  }
};

TEST_P(CliCodecLarge, OutputIsTheResultForTheWholeInput) {
  const auto [input, expected] = InputAndExpected(GetParam());
  for (bool pipe : {false, true}) {
    const CliRun r = Run(input, pipe);
    EXPECT_EQ(r.status, 0) << (pipe ? "pipe: " : "file: ") << r.err;
    EXPECT_EQ(r.out.size(), expected.size()) << (pipe ? "pipe" : "file");
    EXPECT_TRUE(r.out == expected) << (pipe ? "pipe" : "file");
  }
}

constexpr size_t kMiB = size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Blocks, CliCodecLarge,
    testing::Values(LargeCase{"Base64EncodeOddSize", "base64-encode", 7 * kMiB + 5},
                    LargeCase{"Base64DecodeCleanThenLenient", "base64-decode", 7 * kMiB + 4},
                    LargeCase{"Base64DecodeWrappedLines", "base64-decode", 7 * kMiB + 4, true},
                    LargeCase{"Rc4OddSize", "rc4", 5 * kMiB + 3},
                    LargeCase{"DesOddSize", "des-encrypt", 7 * kMiB + 5},
                    LargeCase{"DesEndingOnABlockBoundary", "des-encrypt", 6 * kMiB},
                    LargeCase{"Md5", "md5", 3 * kMiB + 1},
                    LargeCase{"UrlEncodeOddSize", "url-encode", 5 * kMiB + 7}),
    [](const auto& p) { return std::string(p.param.name); });

// The ops that stream hold a few blocks whatever the input's size: 64 MiB of input through each
// peaks no higher than 16 MiB does, give or take a block (GNU time measures the process alone;
// a sanitizer's own overhead falls on both sizes alike).
class CliCodecFlat : public CliCodec, public testing::WithParamInterface<const char*> {
 protected:
  // The peak resident size of the op over the first `mib` MiB of random bytes, in KiB.
  long PeakKiB(size_t mib) {
    const fs::path in = dir_ / ("in-" + std::to_string(mib));
    {
      std::mt19937_64 rng(64);
      std::string block(kMiB, '\0');
      std::ofstream out(in, std::ios::binary);
      for (size_t m = 0; m < mib; ++m) {
        for (size_t at = 0; at < block.size(); at += 8) {
          const uint64_t v = rng();
          std::memcpy(block.data() + at, &v, 8);
        }
        out << block;
      }
    }
    const std::string cmd = "env DRELK_PASSWORD=pw /usr/bin/time -f %M -o " +
                            (dir_ / "peak").string() + " " + drelk::test::BinDir() +
                            "/drelk-cli codec " + GetParam() + " <" + in.string() + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return std::stol("0" + drelk::test::ReadFileBytes(dir_ / "peak"));
  }
};

TEST_P(CliCodecFlat, PeakMemoryDoesNotGrowWithTheInput) {
  if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "GNU time is not installed";
  const long small = PeakKiB(16), large = PeakKiB(64);
  ASSERT_GT(small, 0);
  EXPECT_LT(large - small, 8 * 1024)
      << GetParam() << ": " << small << " KiB for 16 MiB, " << large << " KiB for 64 MiB";
}

INSTANTIATE_TEST_SUITE_P(Ops, CliCodecFlat,
                         testing::Values("base64-encode", "rc4", "des-encrypt", "md5",
                                         "url-encode"),
                         [](const auto& p) {
                           std::string name = p.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
