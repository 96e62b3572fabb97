// Which shared libraries drelk-cli loads, seen through the dynamic loader's own trace
// (LD_DEBUG=files): the codecs start without libcurl, libsecret/GLib or SQLite; send, history
// and the credential store load theirs and work; a library that cannot be loaded is named and
// the command ends with its own status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "codec/md5.h"
#include "model/secret_store.h"
#include "tests/support/cli_runner.h"
#include "tests/support/keyring_session.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using drelk::test::CliRun;

const std::vector<std::string> kLazySonames = {
    "libcurl.so.4",        "libsecret-1.so.0", "libglib-2.0.so.0",
    "libgobject-2.0.so.0", "libgio-2.0.so.0",  "libsqlite3.so.0",
    "libz.so.1",           "libzstd.so.1",     "libssl.so.3"};

// Whether the loader's trace on stderr shows `soname` loaded (as a dependency or by dlopen).
bool Loaded(const CliRun& run, const std::string& soname) {
  return run.err.find("file=" + soname + " ") != std::string::npos;
}

class LazyLibraries : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  // The environment of every run: a throwaway home and data folder, no session bus unless the
  // test exports one.
  std::string Env(const std::string& more = "") const {
    return "HOME=" + dir_.string() + " XDG_DATA_HOME=" + (dir_ / "data").string() + " " + more;
  }
  CliRun Traced(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& more = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent") {
    return drelk::test::RunCli(dir_, args, input, Env("LD_DEBUG=files " + more));
  }
  void StartMock() {
    std::ofstream(dir_ / "reply", std::ios::binary) << "欢迎，张三";
    mock_ = std::make_unique<drelk::test::MockServer>(
        std::vector<std::string>{"--mode", "rc4", "--reply", (dir_ / "reply").string()},
        std::map<std::string, std::string>{{"DRELK_PASSWORD", "pw"}});
    ASSERT_NE(mock_->port(), 0);
  }
  std::vector<std::string> SendArgs() const {
    return {"send",       "--url",       mock_->base() + "/api.php",
            "--mode",     "rc4",         "--api",
            "user.login", "--mutualkey", "k",
            "--pane",     "decrypted"};
  }

  drelk::test::TempDir temp_{"drelk-cli-lazy"};
  fs::path dir_;
  std::unique_ptr<drelk::test::MockServer> mock_;
};

struct OfflineCase {
  const char* name;
  std::vector<std::string> args;
  std::string input, output;
  bool crypto;  // libcrypto is loaded: the command digests or ciphers
};

void PrintTo(const OfflineCase& c, std::ostream* os) {
  *os << c.name;
}

class LazyOffline : public LazyLibraries, public testing::WithParamInterface<OfflineCase> {};

TEST_P(LazyOffline, LoadsNoneOfTheNetworkStoreOrHistoryLibraries) {
  const OfflineCase& c = GetParam();
  const CliRun run = Traced(c.args, c.input);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, c.output);
  // The trace is there at all: the C library is loaded by every program.
  ASSERT_TRUE(Loaded(run, "libc.so.6")) << run.err.substr(0, 2000);
  for (const std::string& soname : kLazySonames) EXPECT_FALSE(Loaded(run, soname)) << soname;
  EXPECT_EQ(Loaded(run, "libcrypto.so.3"), c.crypto);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LazyOffline,
    testing::Values(
        OfflineCase{"version", {"--version"}, "", "drelk-cli " DRELK_VERSION "\n", false},
        OfflineCase{"md5", {"codec", "md5"}, "abc", "900150983cd24fb0d6963f7d28e17f72", true},
        OfflineCase{"urlEncode", {"codec", "url-encode"}, "a b", "a%20b", false},
        OfflineCase{
            "desEncrypt", {"codec", "des-encrypt", "--password", "pw"}, "", "O0jmeoso4GU=", true}),
    [](const testing::TestParamInfo<OfflineCase>& row) { return std::string(row.param.name); });

TEST_F(LazyLibraries, SendLoadsLibcurlAndDecodesTheReply) {
  StartMock();
  std::vector<std::string> args = SendArgs();
  args.insert(args.end(), {"--password", "pw"});
  const CliRun run = Traced(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "欢迎，张三");
  EXPECT_TRUE(Loaded(run, "libcurl.so.4"));
  EXPECT_FALSE(Loaded(run, "libsqlite3.so.0"));
}

TEST_F(LazyLibraries, HistoryLoadsSqliteAndReadsWhatSendRecorded) {
  StartMock();
  std::vector<std::string> args = SendArgs();
  args.insert(args.end(), {"--password", "pw", "--record"});
  const CliRun sent = Traced(args);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(Loaded(sent, "libsqlite3.so.0"));
  const CliRun list = Traced({"history", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Loaded(list, "libsqlite3.so.0"));
  EXPECT_FALSE(Loaded(list, "libcurl.so.4"));
  EXPECT_NE(list.out.find("user.login  " + mock_->base() + "/api.php\n"), std::string::npos)
      << list.out;
}

// The password of a settings folder comes from the Secret Service, through libsecret loaded
// by the send that reads it.
TEST_F(LazyLibraries, SendReadsThePasswordFromTheSecretService) {
  drelk::test::KeyringSession keyring;
  if (!keyring.Start()) GTEST_SKIP() << "no Secret Service: " << keyring.Problem();
  keyring.Export();
  const fs::path settings = dir_ / "settings";
  fs::create_directories(settings);
  ASSERT_TRUE(
      drelk::MakeSecretServiceStore()->Store(settings.string(), drelk::Gbk("加密密码"), "pw"));
  StartMock();
  std::vector<std::string> args = SendArgs();
  args.insert(args.end(), {"--settings", settings.string()});
  const CliRun run = Traced(args, "", "");  // the exported bus
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "欢迎，张三");
  EXPECT_TRUE(Loaded(run, "libsecret-1.so.0"));
  EXPECT_TRUE(Loaded(run, "libcurl.so.4"));
}

// The commands that open no TLS connection start OpenSSL without its configuration file: one
// that fails to load (a provider that is not there, diagnostics on) does not stop their digests
// and ciphers.
TEST_F(LazyLibraries, CodecsStartWithoutTheOpensslConfig) {
  std::ofstream(dir_ / "openssl.cnf") << "openssl_conf = openssl_init\n"
                                         "config_diagnostics = 1\n"
                                         "[openssl_init]\n"
                                         "providers = provider_sect\n"
                                         "[provider_sect]\n"
                                         "nosuch = nosuch_sect\n"
                                         "[nosuch_sect]\n"
                                         "activate = 1\n";
  const std::string conf = "OPENSSL_CONF=" + (dir_ / "openssl.cnf").string();
  const CliRun md5 = drelk::test::RunCli(dir_, {"codec", "md5"}, "abc", Env(conf));
  EXPECT_EQ(md5.status, 0) << md5.err;
  EXPECT_EQ(md5.out, "900150983cd24fb0d6963f7d28e17f72");
  const CliRun des =
      drelk::test::RunCli(dir_, {"encrypt", "--mode", "des", "--password", "pw"}, "", Env(conf));
  EXPECT_EQ(des.status, 0) << des.err;
  EXPECT_EQ(des.out, "O0jmeoso4GU=");
  // So does a send to an http:// address, which opens no TLS connection: the program's digest
  // is in its parameters.
  StartMock();
  std::vector<std::string> args = SendArgs();
  args.back() = "send";  // the pane
  args.insert(args.end(), {"--password", "pw"});
  const CliRun sent = drelk::test::RunCli(dir_, args, "", Env(conf));
  EXPECT_EQ(sent.status, 0) << sent.err;
  const std::string digest = drelk::Md5HexOfFile(drelk::test::BinDir() + "/drelk-cli");
  ASSERT_EQ(digest.size(), 32u);
  EXPECT_NE(sent.out.find("&md5=" + digest + "&"), std::string::npos) << sent.out;
}

struct BrokenCase {
  const char* name;
  std::string soname;
  std::vector<std::string> args;
  int status;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
  *os << c.name;
}

class LazyBroken : public LazyLibraries, public testing::WithParamInterface<BrokenCase> {};

// A file by the library's name first on the search path that is no library: the command says
// which library could not be loaded and ends with the status of its failure.
TEST_P(LazyBroken, NamesTheLibraryAndEndsWithTheCommandsStatus) {
  const BrokenCase& c = GetParam();
  const fs::path libs = dir_ / "libs";
  fs::create_directories(libs);
  std::ofstream(libs / c.soname) << "not a library\n";
  std::vector<std::string> args = c.args;
  for (std::string& a : args)
    if (a == "MOCK") {
      StartMock();
      a = mock_->base() + "/api.php";
    }
  if (c.soname == "libsqlite3.so.0") {
    // An existing history, so the command has to open it.
    StartMock();
    std::vector<std::string> send = SendArgs();
    send.insert(send.end(), {"--password", "pw", "--record"});
    ASSERT_EQ(drelk::test::RunCli(dir_, send, "", Env()).status, 0);
  }
  const CliRun run = drelk::test::RunCli(dir_, args, "", Env("LD_LIBRARY_PATH=" + libs.string()));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find("drelk-cli: " + c.soname + " could not be loaded ("), std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LazyBroken,
    testing::Values(BrokenCase{"curlForFetch", "libcurl.so.4", {"fetch", "MOCK"}, 3},
                    BrokenCase{"curlForSend",
                               "libcurl.so.4",
                               {"send", "--url", "MOCK", "--api", "a.b", "--mutualkey", "k",
                                "--password", "pw", "--mode", "rc4"},
                               3},
                    BrokenCase{"sqliteForHistory", "libsqlite3.so.0", {"history", "list"}, 6},
                    BrokenCase{"cryptoForMd5", "libcrypto.so.3", {"codec", "md5"}, 4}),
    [](const testing::TestParamInfo<BrokenCase>& row) { return std::string(row.param.name); });

}  // namespace
