// drelk-cli send --as-curl, run as the built binary, with values curl cannot take as plain
// arguments: the printed command, run by bash against a capture server, sends what drelk-cli send
// sends; where no command can, nothing is printed and stderr says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::CliRun;

// A password whose "!" never appears in base64, an encoded parameter or a quoted command.
constexpr const char* kSecret = "s3cr!t";

class CliAsCurl : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  CliRun Cli(const std::vector<std::string>& args) { return test::RunCli(dir_, args); }

  test::TempDir temp_{"drelk-cli-as-curl"};
  fs::path dir_;
};

// A send test in plain mode whose own row holds `count` times "张三": 4 GBK bytes each, 12 once
// percent-encoded. The whole drelk-cli command line stays under the 128 KiB one argument may hold
// (the runner passes it to sh as one).
std::vector<std::string> Send(const std::string& url, const std::string& method, int count,
                              const std::string& header, const std::string& extra = "") {
  std::string value;
  for (int i = 0; i < count; ++i) value += "张三";
  std::vector<std::string> args = {
      "send",       "--url",         url,          "--mode",  "plain",
      "--method",   method,          "--password", kSecret,   "--api",
      "user.login", "--mutualkey",   "k",          "--fixed", "date=2024-3-7 9:5:8",
      "--param",    "昵称=" + value, "--header",   header};
  if (!extra.empty()) args.push_back(extra);
  return args;
}

TEST_F(CliAsCurl, LongBodyAndAnAtHeaderGiveACommandOfManyLinesThatSendsTheSameRequest) {
  test::CaptureServer server(test::HttpReply("ok"));
  // A body of about 120 KiB: past what one argument of curl's may be.
  const std::string url = server.base() + "/drelk/api.php";
  CliRun command = Cli(Send(url, "POST", 10000, "@x:y", "--as-curl"));
  EXPECT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(command.out.rfind("base64 -d <<'EOF' | curl -q ", 0), 0u) << command.out.substr(0, 300);
  ASSERT_GT(command.out.size(), 5u);
  EXPECT_EQ(command.out.substr(command.out.size() - 5), "\nEOF\n");
  EXPECT_NE(command.out.find(" -H @<(printf '%s\\n' '@x:y') "), std::string::npos)
      << command.out.substr(0, 1000);
  EXPECT_EQ(command.out.find(kSecret), std::string::npos);
  EXPECT_EQ(server.connections(), 0);

  CliRun sent = Cli(Send(url, "POST", 10000, "@x:y"));
  EXPECT_EQ(sent.status, 0) << sent.err;
  const std::string ours = server.WaitRequest();
  ASSERT_GT(ours.size(), 100u * 1024);
  // A function in front of the real curl adds its options: the command runs as printed.
  CliRun r =
      test::RunBash(dir_, "curl() { command curl \"$@\" -sS -o /dev/null; }\n" + command.out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.WaitRequest(), ours);
}

TEST_F(CliAsCurl, GetAddressOverTheArgumentLimitPrintsNothingAndSaysWhy) {
  CliRun r = Cli(Send("http://127.0.0.1:9/gate.php?", "GET", 10000, "X-A:b", "--as-curl"));
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("地址长 "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace drelk
