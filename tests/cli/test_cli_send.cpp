// drelk-cli send, encrypt and decrypt, run as the built binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/charset.h"
#include "codec/md5.h"
#include "model/secret_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using drelk::test::CliRun;

// Runs the built drelk-cli for send, encrypt and decrypt and compares stdout, stderr and the exit
// status, often byte for byte. A typical test starts its own mock or capture server, passes that
// server's address to Cli, and then looks both at what the CLI printed and at what the server saw.
// Files such as replies and settings folders go into dir_, which is new for each test. The
// statuses pinned here are 0 for success, including success with a warning, 1 for a refusal, 2 for
// a usage error, 3 for a failed exchange and 5 for a fault found by --stages. CliStages reuses the
// fixture for a table of --stages runs.
class CliSend : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // With an empty dir_, a path such as dir_ / "reply" would be relative and land in the current
    // directory.
    ASSERT_FALSE(dir_.empty());
  }

  // Runs drelk-cli with `args`, standard input from `input`, no password in the environment and
  // `env` ("NAME=VALUE ...") added to it.
  CliRun Cli(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& env = "") {
    return drelk::test::RunCli(dir_, args, input, env);
  }

  drelk::test::TempDir temp_{"drelk-cli-send"};
  fs::path dir_;
};

TEST_F(CliSend, DecryptedPaneAloneIsPrintedExactly) {
  std::ofstream(dir_ / "reply", std::ios::binary) << "欢迎，张三";
  // The mock gets its password through the environment and its reply as a file, so the reply's
  // bytes pass through no command line.
  drelk::test::MockServer mock({"--mode", "rc4", "--reply", (dir_ / "reply").string()},
                               {{"DRELK_PASSWORD", "s3cret"}});
  ASSERT_NE(mock.port(), 0);
  CliRun r = Cli({"send", "--url", mock.base() + "/api.php", "--mode", "rc4", "--password",
                  "s3cret", "--api", "user.login", "--mutualkey", "k", "--param", "昵称=小明",
                  "--pane", "decrypted"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An exact match: with a single pane there is no heading and no added line end. The HTTP status
  // goes to stderr, which keeps stdout fit for a pipe.
  EXPECT_EQ(r.out, "欢迎，张三");
  EXPECT_NE(r.err.find("200"), std::string::npos) << r.err;
  // The parameters travelled in rc4, so readable text in the mock's log shows that it could
  // decipher them.
  EXPECT_TRUE(mock.WaitOutput("小明")) << mock.Output();
}

TEST_F(CliSend, AllPanesUnderHeadingsWithThePasswordMasked) {
  drelk::test::MockServer mock({"--mode", "des"}, {{"DRELK_PASSWORD", "pw"}});
  ASSERT_NE(mock.port(), 0);
  // The two --fixed options take different paths: md5 is a row that exists already and gets a new
  // value, while extra is a new name.
  CliRun r = Cli({"send", "--url", mock.base() + "/api.php?", "--method", "get", "--mode", "des",
                  "--password", "pw", "--api", "a", "--mutualkey", "k", "--fixed", "md5=given",
                  "--fixed", "extra=7", "--header", "X-A:"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* heading :
       {"=== 编辑框_发送协议 ===\n", "=== 编辑框_接收 ===\n", "=== 编辑框_解密后数据 ===\n"})
    EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
  EXPECT_NE(r.out.find("发送协议:\r\nGET\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("注意密码:******\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find("注意密码:pw"), std::string::npos);
  // The given md5 keeps its usual place just before mutualkey.
  EXPECT_NE(r.out.find("&md5=given&mutualkey=k"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("&maxoror="), std::string::npos);
  // The line end right after the value shows that the unknown row was appended last.
  EXPECT_NE(r.out.find("&extra=7\r\n"), std::string::npos) << r.out;
}

TEST_F(CliSend, FixedRowsStartAsTheWindowStartsThem) {
  drelk::test::MockServer mock({"--mode", "plain"});
  ASSERT_NE(mock.port(), 0);
  CliRun r = Cli({"send", "--url", mock.base() + "/api.php", "--password", "p", "--api", "a",
                  "--mutualkey", "k", "--session", "s", "--pane", "send"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The md5 row defaults to the digest of the drelk-cli binary itself, so the expected value is
  // computed from that same file rather than written down.
  const std::string digest = drelk::Md5HexOfFile(drelk::test::BinDir() + "/drelk-cli");
  // A blank digest would turn the text searched for below into "&md5=&mutualkey=k", which says
  // nothing about the binary.
  ASSERT_EQ(digest.size(), 32u);
  // The date is the current time, so only its first two digits are pinned.
  const size_t date = r.out.find("&api=a&date=20");
  ASSERT_NE(date, std::string::npos) << r.out;
  // The search begins at the date row, which also fixes the order: api, date, md5, mutualkey,
  // session, maxoror.
  const size_t md5 = r.out.find("&md5=" + digest + "&mutualkey=k&DRelkSeSsL=s&maxoror=", date);
  EXPECT_NE(md5, std::string::npos) << r.out;
}

// data.ini written as the program writes it (GBK, CR LF), credentials in plain as an older
// version left them; HOME points at the test folder so no real credential store is touched.
TEST_F(CliSend, SettingsFolderSuppliesAddressModeAndCredentials) {
  drelk::test::MockServer mock({"--mode", "base64"});
  ASSERT_NE(mock.port(), 0);
  // The escaped bytes are GBK key names; typed as plain text they would be UTF-8 here, because the
  // sources are, and the program would not recognise them.
  const std::string ini = "[api]\r\nuley=key-from-ini\r\nurl=" + mock.base() +
                          "/api.php\r\nPOST=1\r\n\xbc\xd3\xc3\xdc\xc3\xdc\xc2\xeb=pw\r\n"
                          "\xd7\xe9\xba\xcf\xbf\xf2_\xb7\xa2\xcb\xcd\xbc\xd3\xc3\xdc=1\r\n";
  fs::create_directories(dir_ / "run");
  std::ofstream(dir_ / "run" / "data.ini", std::ios::binary) << ini;
  // Neither --mode, --method, --url nor --password is given, so what the transcript shows of them
  // comes from data.ini. The bus address points at no socket, which keeps a Secret Service of the
  // machine out of the test.
  CliRun r = Cli({"send", "--settings", (dir_ / "run").string(), "--api", "user.login", "--pane",
                  "send", "--show-password"},
                 "",
                 "HOME=" + dir_.string() + " XDG_DATA_HOME=" + dir_.string() +
                     " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 tests for a prefix. GET is the effect of POST=1 in data.ini; without
  // settings a send uses POST, as the header row test below shows.
  EXPECT_EQ(r.out.rfind("发送协议:\r\nGET\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("&mutualkey=key-from-ini"), std::string::npos) << r.out;
  // The mode also comes from the file, and --show-password prints the password where asterisks
  // would stand.
  EXPECT_NE(r.out.find("Drelk_base64方式加密-注意密码:pw\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(mock.WaitOutput("key-from-ini")) << mock.Output();
}

// Credentials are filed under the run directory's full name; a relative --settings names the
// same folder and finds them.
TEST_F(CliSend, RelativeSettingsFolderFindsTheCredentialsOfItsFullName) {
  drelk::test::MockServer mock({"--mode", "plain"});
  ASSERT_NE(mock.port(), 0);
  const fs::path run = dir_ / "run";
  fs::create_directories(run);
  std::ofstream(run / "data.ini", std::ios::binary)
      << "[api]\r\nurl=" + mock.base() + "/api.php\r\n";
  // XDG_DATA_HOME is dir_ for the CLI below, so its file store is the drelk-tester folder filled
  // here. With no bus to reach, that is the store it reads.
  auto store = drelk::MakeFileSecretStore((dir_ / "drelk-tester").string());
  // The entries must be filed under the resolved name, since that is the name the CLI has to
  // derive from the relative path.
  const std::string full = fs::canonical(run).string();
  // Entries an older version filed for the folder's full name, beside different per-user ones:
  // the relative folder must find its own.
  ASSERT_TRUE(store->StoreFiled(full, drelk::Gbk("uley"), "key-from-store"));
  ASSERT_TRUE(store->StoreFiled(full, drelk::Gbk("加密密码"), "pw-from-store"));
  ASSERT_TRUE(store->StoreFiled("", drelk::Gbk("uley"), "per-user-key"));
  ASSERT_TRUE(store->StoreFiled("", drelk::Gbk("加密密码"), "per-user-pw"));

  // fs::relative without a base counts from this process's current directory, so the path names
  // the folder only for a child started in the same directory.
  CliRun r = Cli({"send", "--settings", fs::relative(run).string(), "--api", "a", "--pane", "send",
                  "--show-password"},
                 "",
                 "HOME=" + dir_.string() + " XDG_DATA_HOME=" + dir_.string() +
                     " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
  EXPECT_EQ(r.status, 0) << r.err;
  // Four different values were stored, so a per-user one appearing here would show that the lookup
  // by folder had missed.
  EXPECT_NE(r.out.find("&mutualkey=key-from-store"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("方式加密-密码:pw-from-store\r\n"), std::string::npos) << r.out;
}

// --api with a catalogue fills the own rows as picking the API does, presets from the settings
// folder's pacr.ini included, and --param still applies after it.
TEST_F(CliSend, ApiFromTheCatalogueFillsTheOwnRowsWithPresets) {
  // One mock plays both parts: it serves the catalogue and answers the API call.
  drelk::test::MockServer mock(
      {"--mode", "plain", "--catalogue", drelk::test::DataDir() + "/catalogue/main"});
  ASSERT_NE(mock.port(), 0);
  fs::create_directories(dir_ / "run");
  std::ofstream(dir_ / "run" / "pacr.ini", std::ios::binary) << "[var]\r\nUSER=alice\r\n";
  const std::string env = "HOME=" + dir_.string() + " XDG_DATA_HOME=" + dir_.string() +
                          " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  CliRun r = Cli({"send", "--settings", (dir_ / "run").string(), "--catalogue", mock.base(),
                  "--url", mock.base() + "/api.php", "--password", "p", "--mutualkey", "k", "--api",
                  "gap", "--pane", "send"},
                 "", env);
  EXPECT_EQ(r.status, 0) << r.err;
  // The USER preset replaces the catalogue's value for user, which is 1 in the next test, where
  // pacr.ini is absent. pwd has no preset and keeps 2.
  EXPECT_NE(r.out.find("&user=alice&pwd=2\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(mock.WaitOutput("> GET /drelkapitools/apiinfo.php?api=gap")) << mock.Output();

  r = Cli({"send", "--settings", (dir_ / "run").string(), "--catalogue", mock.base(), "--url",
           mock.base() + "/api.php", "--password", "p", "--mutualkey", "k", "--api", "gap",
           "--param", "only=1", "--pane", "send"},
          "", env);
  EXPECT_EQ(r.status, 0) << r.err;
  // The option takes over the first row, name and value, and leaves the second: user=alice, pwd=2
  // becomes only=1, pwd=2. Had it been applied before the catalogue, the catalogue would have
  // overwritten it.
  EXPECT_NE(r.out.find("&only=1&pwd=2\r\n"), std::string::npos) << r.out;
}

// Without --catalogue the settings folder's [tester] catalogue is the catalogue.
TEST_F(CliSend, TheSettingsCatalogueIsUsedWhenNoneIsGiven) {
  drelk::test::MockServer mock(
      {"--mode", "plain", "--catalogue", drelk::test::DataDir() + "/catalogue/main"});
  ASSERT_NE(mock.port(), 0);
  fs::create_directories(dir_ / "run");
  std::ofstream(dir_ / "run" / "data.ini", std::ios::binary)
      << "[tester]\r\ncatalogue=" + mock.base() + "\r\n";
  CliRun r = Cli({"send", "--settings", (dir_ / "run").string(), "--url", mock.base() + "/api.php",
                  "--password", "p", "--mutualkey", "k", "--api", "gap", "--pane", "send"},
                 "",
                 "HOME=" + dir_.string() + " XDG_DATA_HOME=" + dir_.string() +
                     " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
  EXPECT_EQ(r.status, 0) << r.err;
  // Both values are the catalogue's own, as this settings folder holds no presets.
  EXPECT_NE(r.out.find("&user=1&pwd=2\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(mock.WaitOutput("> GET /drelkapitools/apiinfo.php?api=gap")) << mock.Output();
}

// An unreachable catalogue is said on stderr; the send test still runs.
TEST_F(CliSend, UnreachableCatalogueIsReportedAndTheSendGoesOn) {
  drelk::test::MockServer mock({"--mode", "plain"});
  ASSERT_NE(mock.port(), 0);
  CliRun r = Cli({"send", "--catalogue", "http://127.0.0.1:1", "--url", mock.base() + "/api.php",
                  "--password", "p", "--mutualkey", "k", "--api", "x", "--pane", "decrypted"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the catalogue could not be fetched"), std::string::npos) << r.err;
  // The body in the decrypted pane proves that the exchange with the mock took place after the
  // catalogue had failed.
  EXPECT_NE(r.out.find("\"code\""), std::string::npos) << r.out;
}

TEST_F(CliSend, RefusalPrintsItsMessageAndExitsOne) {
  // The password is the one required field left out. Status 1 and an empty stdout tell this
  // refusal from a failed exchange, which gives 3 and still prints its pane.
  CliRun r = Cli({"send", "--url", "http://127.0.0.1:9/", "--mutualkey", "k", "--api", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("别让通信加密密码孤独,给它点内容吧！"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CliSend, TransportFailureReportsAndExitsThree) {
  // The helper supplies a loopback port that refuses connections, so the failure is immediate and
  // needs no outside host.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(drelk::test::RefusingLoopbackPort()) + "/";
  CliRun r = Cli({"send", "--url", url, "--password", "p", "--mutualkey", "k", "--api", "a",
                  "--pane", "receive"});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.err.empty());
  // The receive pane is printed in spite of the failure, with nothing between its heading and the
  // blank lines.
  EXPECT_EQ(r.out.rfind("接收到封包内容：\r\n\r\n\r\n", 0), 0u) << r.out;
}

// An address with a scheme other than http or https is refused before any lookup: the
// transcript runs as for an empty reply, stderr says why, exit 3. The server named by the later
// "http://" in each address hears nothing.
TEST_F(CliSend, ForeignSchemeIsRefusedAndTheTranscriptRunsAsForAnEmptyReply) {
  drelk::test::CaptureServer server(drelk::test::HttpReply("never"));
  // Only the start of the address may decide the scheme: the second prefix lacks a slash and the
  // third a colon, yet each full address contains a well-formed http address further on.
  for (const std::string prefix : {"ftp://x", "http:/x", "https//x"}) {
    CliRun r = Cli({"send", "--url", prefix + "/?u=" + server.base() + "/api.php", "--password",
                    "p", "--mutualkey", "k", "--api", "a", "--pane", "receive"});
    EXPECT_EQ(r.status, 3) << prefix << ": " << r.err;
    EXPECT_EQ(r.err.rfind("drelk-cli: 地址的协议不是 http 或 https；", 0), 0u) << r.err;
    EXPECT_EQ(r.out.rfind("接收到封包内容：\r\n\r\n\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("再次对明文解码"), std::string::npos) << r.out;
  }
  // Checked after all three runs, so one connection from any of them fails the test.
  EXPECT_EQ(server.connections(), 0);
}

// A reply that breaks off after part of its body is a failed exchange: exit 3, and nothing of
// the part is decoded into the decrypted pane.
TEST_F(CliSend, ReplyThatBreaksOffPrintsNoPartialDecryptedOutput) {
  // The body opens with 18 bytes of percent-encoded text and goes on with 20000 letters, 20018
  // bytes in all, so the part that does arrive would decode to something visible.
  const std::string body = "%E4%BD%A0%E5%A5%BD" + std::string(20000, 'x');
  drelk::test::CaptureReply reply = drelk::test::HttpReply(body);
  // The size of the reply without its body is the length of the head; adding 10000 cuts the
  // connection about halfway through the 20018 body bytes.
  reply.closeAfterBytes = reply.bytes.size() - body.size() + 10000;
  drelk::test::CaptureServer server(reply);
  CliRun r = Cli({"send", "--url", server.base() + "/api.php", "--password", "p", "--mutualkey",
                  "k", "--api", "a", "--pane", "decrypted"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("接收中断"), std::string::npos) << r.err;

  // Without --pane the decrypted heading is still printed, and the blank line right after it shows
  // that the pane is empty.
  r = Cli({"send", "--url", server.base() + "/api.php", "--password", "p", "--mutualkey", "k",
           "--api", "a"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out.find("xxxx"), std::string::npos);
  EXPECT_NE(r.out.find("=== 编辑框_解密后数据 ===\n\n"), std::string::npos);
}

TEST_F(CliSend, BadRowOptionIsAUsageError) {
  EXPECT_EQ(Cli({"send", "--url", "http://127.0.0.1:9/", "--param", "novalue"}).status, 2);
  EXPECT_EQ(
      Cli({"send", "--header", "a:1", "--header", "b:2", "--header", "c:3", "--header", "d:4"})
          .status,
      2);
  // An emoji has no GBK form: refused rather than sent with the character dropped.
  CliRun r = Cli({"send", "--url", "http://127.0.0.1:9/", "--password", "p", "--mutualkey", "k",
                  "--api", "a", "--param", "nick=\xF0\x9F\x98\x80"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("GBK"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CliSend, HeaderRowWithALineBreakIsLeftOutAndNamedOnStderr) {
  drelk::test::MockServer mock({"--mode", "plain"});
  ASSERT_NE(mock.port(), 0);
  // A line break inside a header value would end the header and make the rest a header of its own.
  // The whole row is dropped, the message gives its number and name, and the send goes on with
  // status 0.
  CliRun r = Cli({"send", "--url", mock.base() + "/api.php", "--password", "p", "--mutualkey", "k",
                  "--api", "a", "--header", "X-A:v\r\nHost: evil.example", "--pane", "decrypted"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("协议头1“X-A”未发送：内容含回车或换行符"), std::string::npos) << r.err;
  EXPECT_TRUE(mock.WaitOutput("> POST /api.php")) << mock.Output();
}

TEST_F(CliSend, EncryptThenDecryptGivesStandardInputBack) {
  const std::string input = "&api=user.login&名字=张三";
  // A password is passed in the two modes without a key as well, which must accept it.
  for (const char* mode : {"plain", "base64", "rc4", "des"}) {
    CliRun e = Cli({"encrypt", "--mode", mode, "--password", "pw"}, input);
    ASSERT_EQ(e.status, 0) << mode << e.err;
    // The encrypted bytes go straight back in as standard input. Equality with the original,
    // non-ASCII text included, shows that neither direction adds a line end or changes the
    // charset.
    CliRun d = Cli({"decrypt", "--mode", mode, "--password", "pw"}, e.out);
    EXPECT_EQ(d.out, input) << mode;
  }
  EXPECT_EQ(Cli({"encrypt", "--mode", "base64"}, "foobar").out, "Zm9vYmFy");  // RFC 4648
}

// --pretty indents a JSON reply for reading and leaves every other byte as the server sent it.
TEST_F(CliSend, PrettyIndentsAJsonReplyAndLeavesOtherRepliesAsTheyAre) {
  // The number 2e3 is there to show that --pretty keeps a number's spelling; a reader that parsed
  // and reprinted it could give 2000.
  std::ofstream(dir_ / "json", std::ios::binary) << R"({"code":0,"msg":"登录成功","list":[1,2e3]})";
  drelk::test::MockServer mock({"--mode", "rc4", "--reply", (dir_ / "json").string()},
                               {{"DRELK_PASSWORD", "pw"}});
  ASSERT_NE(mock.port(), 0);
  // The pane name has to stay the last element, because onSend further down replaces back() to ask
  // for another pane.
  const std::vector<std::string> send = {"send",        "--url", mock.base() + "/api.php",
                                         "--mode",      "rc4",   "--password",
                                         "pw",          "--api", "a",
                                         "--mutualkey", "k",     "--pane",
                                         "decrypted"};
  std::vector<std::string> pretty = send;
  pretty.push_back("--pretty");
  CliRun r = Cli(pretty);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\r\n  \"code\": 0,\r\n  \"msg\": \"登录成功\",\r\n  \"list\": [\r\n    1,\r\n    "
            "2e3\r\n  ]\r\n}");
  // The same command without --pretty gives the reply back on one line, so the indentation comes
  // from the option alone.
  EXPECT_EQ(Cli(send).out, R"({"code":0,"msg":"登录成功","list":[1,2e3]})");

  std::ofstream(dir_ / "text", std::ios::binary) << "code=0&msg=ok";
  drelk::test::MockServer plain({"--mode", "plain", "--reply", (dir_ / "text").string()});
  ASSERT_NE(plain.port(), 0);
  // No --pane here: the reply stands under its heading unchanged, the note goes to stderr and the
  // status stays 0. The position in the note is that of the "c" in "code=0", the first byte.
  r = Cli({"send", "--url", plain.base() + "/api.php", "--password", "pw", "--api", "a",
           "--mutualkey", "k", "--pretty"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("=== 编辑框_解密后数据 ===\ncode=0&msg=ok\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("解密结果不是 JSON（第 1 字节：这里不能有这个字符），按原样输出"),
            std::string::npos)
      << r.err;

  std::vector<std::string> onSend = send;
  onSend.back() = "send";
  onSend.push_back("--pretty");
  // --pretty has nothing to work on in the send pane, so the combination is a usage error.
  EXPECT_EQ(Cli(onSend).status, 2);
}

// JSON nested too deep to indent is JSON all the same: the note says so, and the reply is printed
// as it came.
TEST_F(CliSend, PrettyNamesJsonNestedTooDeepAsSuch) {
  // 100000 brackets each way make 200000 bytes of valid JSON, deep enough that a parser recursing
  // once per level could run out of stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::ofstream(dir_ / "deep", std::ios::binary) << deep;
  drelk::test::MockServer mock({"--mode", "plain", "--reply", (dir_ / "deep").string()});
  ASSERT_NE(mock.port(), 0);
  const CliRun r = Cli({"send", "--url", mock.base() + "/api.php", "--password", "pw", "--api", "a",
                        "--mutualkey", "k", "--pane", "decrypted", "--pretty"});
  EXPECT_EQ(r.status, 0) << r.err;
  // EXPECT_EQ would print both 200000-byte strings on a failure.
  EXPECT_TRUE(r.out == deep);
  EXPECT_NE(r.err.find("解密结果嵌套过深，按原样输出"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("不是 JSON"), std::string::npos) << r.err;
}

TEST_F(CliSend, ADoubtfulDecryptionIsWarnedOnStderr) {
  drelk::test::MockServer mock({"--mode", "des"}, {{"DRELK_PASSWORD", "pw"}});
  ASSERT_NE(mock.port(), 0);
  // The mock enciphers with one password and the CLI deciphers with another, so the result is not
  // valid text. That is only a warning: the exchange itself worked and the status is 0.
  CliRun r = Cli({"send", "--url", mock.base() + "/api.php", "--mode", "des", "--password", "wrong",
                  "--api", "a", "--mutualkey", "k", "--pane", "decrypted"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("警告：解密结果不是有效文本：密码或加密方式可能不对"), std::string::npos)
      << r.err;
  // The right password must bring no warning, which rules out one that is printed for every des
  // reply.
  r = Cli({"send", "--url", mock.base() + "/api.php", "--mode", "des", "--password", "pw", "--api",
           "a", "--mutualkey", "k", "--pane", "decrypted"});
  EXPECT_EQ(r.err.find("警告"), std::string::npos) << r.err;
}

// encrypt and decrypt --stages: every stage under its title, each fault on a "!!" line.
struct StagesRun {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  // 5 means that a stage reported a fault although the stages were still printed; 1 means that the
  // input could not be read as hex at all.
  int status;
  std::string out;  // expected whole output; empty: see `contains`
  std::vector<std::string> contains;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of StagesRun.
// Failures then show the row's name.
void PrintTo(const StagesRun& s, std::ostream* os) {
  *os << s.name;
}

class CliStages : public CliSend, public testing::WithParamInterface<StagesRun> {};

TEST_P(CliStages, PrintEveryStageAndNameEachFault) {
  const StagesRun& c = GetParam();
  CliRun r = Cli(c.args, c.input);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (!c.out.empty()) {
    EXPECT_EQ(r.out, c.out);
  }
  for (const std::string& part : c.contains)
    EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
}

// "&a=1" is JmE9MQ== in base64, and URL encoding turns each "=" into %3D; the request row walks
// the same way back. In "YW*j" the first two characters already give the byte "a", so the fault at
// byte 3 comes with "a" as the partial result. In "61 62 00 63" the zero is byte 3, so "ab" is
// shown and the rest is not. "61 6" ends in half a byte and is refused; that row checks only the
// status.
INSTANTIATE_TEST_SUITE_P(
    Runs, CliStages,
    testing::Values(
        StagesRun{"EncryptToTheBody",
                  {"encrypt", "--mode", "base64", "--stages"},
                  "&a=1",
                  0,
                  "== 1.组装好API参数组\n&a=1\n\n== 2.参数包加密：Drelk_base64\nJmE9MQ==\n\n"
                  "== 3.数据包URL编码\nJmE9MQ%3D%3D\n\n== 4.传入入口点：&parameter=\n"
                  "&parameter=JmE9MQ%3D%3D\n\n",
                  {}},
        StagesRun{"ReplyWithBadBase64",
                  {"decrypt", "--mode", "base64", "--stages"},
                  "YW*j",
                  5,
                  "",
                  {"== 封包解密：Drelk_base64\n!! base64 解码：第 3 字节：字节 0x2A 不是 base64 "
                   "字符\na\n\n",
                   "== 再次对明文解码：UTF8到GBK\na\n\n"}},
        StagesRun{"RequestValueBackToItsParameters",
                  {"decrypt", "--mode", "base64", "--stages", "--request"},
                  "&parameter=JmE9MQ%3D%3D",
                  0,
                  "",
                  {"== 百分号解码\nJmE9MQ==\n\n", "== 参数（每行一个）\na=1\r\n\n\n"}},
        StagesRun{"HexReplyWithAZero",
                  {"decrypt", "--mode", "plain", "--stages", "--hex-input"},
                  "61 62 00 63",
                  5,
                  "",
                  {"== 接收到封包内容\n!! 接收：第 3 字节：含零字节，之后的内容未显示\nab\n\n"}},
        StagesRun{"HexThatIsNotHex",
                  {"decrypt", "--mode", "plain", "--stages", "--hex-input"},
                  "61 6",
                  1,
                  "",
                  {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
