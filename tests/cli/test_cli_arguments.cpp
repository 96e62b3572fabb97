// Every drelk-cli subcommand takes its text arguments, its password file and DRELK_PASSWORD the
// same way: UTF-8 that GBK can hold, or a refusal (exit 2) that names the option, sends nothing
// and never repeats a password or mutualkey value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::CaptureServer;
using test::CliRun;

constexpr const char* kInvalid = "s3cr\xFFt";            // not UTF-8
constexpr const char* kNoGbk = "s3cr\xF0\x9F\x98\x80t";  // U+1F600, which GBK lacks

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;  // "{BASE}" is the server's base address, "{FILE}" the file
  std::string env = "";           // NAME=VALUE added to the environment
  std::optional<std::string> passwordFile = std::nullopt;  // the bytes of {FILE}
  std::string errHas = "";                                 // stderr holds this ("{FILE}" filled)
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.name;
}

class Arguments : public testing::TestWithParam<ArgumentCase> {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  drelk::test::TempDir temp_{"drelk-cli-args"};
  fs::path dir_;
};

std::string Fill(std::string text, const std::string& base, const std::string& file) {
  for (auto [mark, with] :
       {std::pair<std::string, std::string>{"{BASE}", base}, {"{FILE}", file}}) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), with);
  }
  return text;
}

TEST_P(Arguments, AreRefusedNamingTheOptionAndNothingIsSent) {
  const ArgumentCase& c = GetParam();
  CaptureServer server(test::HttpReply("never"));
  const std::string file = (dir_ / "pw").string();
  if (c.passwordFile) std::ofstream(file, std::ios::binary) << *c.passwordFile;
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Fill(a, server.base(), file));
  CliRun r = test::RunCli(dir_, args, "data", c.env.empty() ? "" : test::ShellQuote(c.env));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(Fill(c.errHas, server.base(), file)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cr"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(server.connections(), 0);
}

const std::vector<std::string> kSend = {"send",        "--url", "{BASE}/api.php", "--password", "p",
                                        "--mutualkey", "k",     "--api",          "a"};

// The send arguments with `more` after them; an option `more` gives replaces the one above.
std::vector<std::string> Send(std::vector<std::string> more) {
  std::vector<std::string> args = kSend;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    for (size_t k = 0; k + 1 < more.size(); ++k) {
      if (more[k] != args[i]) continue;
      args[i + 1] = more[k + 1];
      more.erase(more.begin() + static_cast<ptrdiff_t>(k),
                 more.begin() + static_cast<ptrdiff_t>(k) + 2);
      break;
    }
  }
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    testing::Values(
        ArgumentCase{"FetchUrl",
                     {"fetch", std::string("{BASE}/") + kInvalid},
                     "",
                     std::nullopt,
                     "url: not valid UTF-8"},
        ArgumentCase{"FetchMethod",
                     {"fetch", "{BASE}/", "--method", kNoGbk},
                     "",
                     std::nullopt,
                     "--method: has a character GBK cannot hold"},
        ArgumentCase{"FetchProxy",
                     {"fetch", "{BASE}/", "--proxy", kInvalid},
                     "",
                     std::nullopt,
                     "--proxy: not valid UTF-8"},
        ArgumentCase{
            "FetchSecondHeader",
            {"fetch", "{BASE}/", "--header", "X-A: 1", "--header", std::string("X-B: ") + kNoGbk},
            "",
            std::nullopt,
            "--header (2 of 2): has a character GBK cannot hold"},
        ArgumentCase{"SendUrl", Send({"--url", std::string("{BASE}/") + kNoGbk}), "", std::nullopt,
                     "--url: has a character GBK cannot hold"},
        ArgumentCase{"SendMutualkeyIsNotEchoed", Send({"--mutualkey", kInvalid}), "", std::nullopt,
                     "--mutualkey: not valid UTF-8"},
        ArgumentCase{"SendSession", Send({"--session", kNoGbk}), "", std::nullopt,
                     "--session: has a character GBK cannot hold"},
        ArgumentCase{"SendApi", Send({"--api", kInvalid}), "", std::nullopt,
                     "--api: not valid UTF-8"},
        ArgumentCase{"SendParam", Send({"--param", "a=1", "--param", std::string("b=") + kNoGbk}),
                     "", std::nullopt, "--param (2 of 2): has a character GBK cannot hold"},
        ArgumentCase{"SendFixed", Send({"--fixed", std::string("x=") + kInvalid}), "", std::nullopt,
                     "--fixed: not valid UTF-8"},
        ArgumentCase{"SendHeader", Send({"--header", std::string("X:") + kNoGbk}), "", std::nullopt,
                     "--header: has a character GBK cannot hold"},
        ArgumentCase{"SendCatalogue", Send({"--catalogue", std::string("{BASE}/") + kInvalid}), "",
                     std::nullopt, "--catalogue: not valid UTF-8"},
        ArgumentCase{"SendPasswordOption", Send({"--password", kInvalid}), "", std::nullopt,
                     "--password: the password is not valid UTF-8"},
        ArgumentCase{"SendPasswordFile", Send({"--password-file", "{FILE}"}), "",
                     std::string(kNoGbk) + "\n",
                     "--password-file {FILE}: the password has a character GBK cannot hold"},
        ArgumentCase{"EncryptPasswordEnvironment",
                     {"encrypt", "--mode", "rc4"},
                     std::string("DRELK_PASSWORD=") + kInvalid,
                     std::nullopt,
                     "DRELK_PASSWORD: the password is not valid UTF-8"},
        ArgumentCase{"DecryptPasswordFileWithAZero",
                     {"decrypt", "--mode", "des", "--password-file", "{FILE}"},
                     "",
                     std::string("s3cr\0t", 6),
                     "--password-file {FILE}: the password holds a zero byte"},
        // Until now codec dropped these bytes and encrypted under another password.
        ArgumentCase{"CodecPasswordFile",
                     {"codec", "rc4", "--password-file", "{FILE}"},
                     "",
                     std::string(kInvalid) + "\n",
                     "--password-file {FILE}: the password is not valid UTF-8"},
        ArgumentCase{"CodecPasswordEnvironment",
                     {"codec", "des-encrypt"},
                     std::string("DRELK_PASSWORD=") + kNoGbk,
                     std::nullopt,
                     "DRELK_PASSWORD: the password has a character GBK cannot hold"},
        ArgumentCase{"CatalogueName",
                     {"catalogue", kInvalid, "--base", "{BASE}"},
                     "",
                     std::nullopt,
                     "NAME (the API name): not valid UTF-8"},
        ArgumentCase{"CatalogueBase",
                     {"catalogue", "--base", std::string("{BASE}") + kNoGbk},
                     "",
                     std::nullopt,
                     "--base: has a character GBK cannot hold"},
        ArgumentCase{"HistoryFilter",
                     {"history", "list", "--filter", kInvalid},
                     "",
                     std::nullopt,
                     "--filter: not valid UTF-8"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace drelk
