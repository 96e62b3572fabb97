// drelk-cli and the wire, run as the built binary: https with its trust options, the wire pane,
// fetch --include, --hex, send --as-curl and send --vectors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "codec/hex_dump.h"
#include "codec/url_codec.h"
#include "pipeline/cipher_mode.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_certs.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::CliRun;

// A password whose "!" never appears in an encoded parameter or in a quoted command.
constexpr const char* kSecret = "s3cr!t";
// Quotes, "&", "=", a space and full-width characters are in the reply on purpose: each could be
// lost or changed by a slip in URL encoding, form splitting or charset conversion.
constexpr const char* kPlaintext = "{\"code\":0,\"msg\":\"登录成功\",\"data\":\"a&b=c 你好！\"}";

// Fixture for the tests that look at the connection itself. The certificates are made once and
// shared through certs_, while the temporary folder and the reply file in it are new for each
// test. The parameterised suites below derive from it and so inherit Cli, HttpsMock and the reply.
class CliWire : public testing::Test {
 protected:
  // gtest calls this once per suite, so every derived suite makes its own certificates and deletes
  // them in TearDownTestSuite, which resets the pointer for the next one.
  static void SetUpTestSuite() {
    certs_ = new test::TestCertificates;
    certs_->Make();
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ / "reply", std::ios::binary) << kPlaintext;
  }

  CliRun Cli(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& env = "") {
    return test::RunCli(dir_, args, input, env);
  }

  // drelk-mock over https in `mode` with the password "pw", answering kPlaintext.
  std::unique_ptr<test::MockServer> HttpsMock(const std::string& mode = "plain") {
    std::vector<std::string> args = certs_->MockArgs();
    args.insert(args.end(), {"--mode", mode, "--reply", (dir_ / "reply").string()});
    return std::make_unique<test::MockServer>(
        args, std::map<std::string, std::string>{{"DRELK_PASSWORD", "pw"}});
  }

  // Tests over https ask this first and skip with the Problem text, so a machine that cannot make
  // the certificates shows skips instead of failures.
  static bool HaveCerts() { return certs_->Problem().empty(); }

  static test::TestCertificates* certs_;
  drelk::test::TempDir temp_{"drelk-cli-wire"};
  fs::path dir_;
};

test::TestCertificates* CliWire::certs_ = nullptr;

// Takes the list by value, so a caller can extend the same base arguments several times without
// changing them.
std::vector<std::string> With(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The arguments of a send test to `url`: the required fields, the date pinned so that two runs
// send alike.
std::vector<std::string> Send(const std::string& url, const std::string& mode = "plain",
                              const std::string& method = "POST",
                              const std::string& password = "pw") {
  // Positions matter: elements 7 and 8 are --password and its value, and the --as-curl --decrypt
  // test erases them by index. New options belong after them.
  return {"send",       "--url",       url,          "--mode",  mode,
          "--method",   method,        "--password", password,  "--api",
          "user.login", "--mutualkey", "k",          "--fixed", "date=2024-3-7 9:5:8",
          "--param",    "昵称=小明"};
}

// ---- https ----

struct ModeCase {
  // Shared by the https send tests and the vectors tests; both values go to the command line as
  // they stand.
  const char* mode;
  const char* method;
};

class CliHttpsSend : public CliWire, public testing::WithParamInterface<ModeCase> {};

TEST_P(CliHttpsSend, WholeSendTestTrustedThroughTheCaFile) {
  if (!HaveCerts()) GTEST_SKIP() << certs_->Problem();
  auto mock = HttpsMock(GetParam().mode);
  ASSERT_NE(mock->port(), 0);
  // For GET the field is appended directly to the address, which therefore brings its own "?": the
  // request becomes /drelk/api.php?&parameter=...
  const std::string path =
      std::string(GetParam().method) == "GET" ? "/drelk/api.php?" : "/drelk/api.php";
  CliRun r = Cli(With(Send(mock->httpsBase() + path, GetParam().mode, GetParam().method),
                      {"--cacert", certs_->CaFile(), "--pane", "decrypted"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPlaintext);
  EXPECT_NE(r.err.find("HTTP 200"), std::string::npos) << r.err;
  // The absence of a warning shows that the certificate was verified through the CA file, not
  // merely let through.
  EXPECT_EQ(r.err.find("警告"), std::string::npos) << r.err;
  EXPECT_TRUE(mock->WaitOutput("小明")) << mock->Output();
}

INSTANTIATE_TEST_SUITE_P(ModesAndMethods, CliHttpsSend,
                         testing::Values(ModeCase{"plain", "POST"}, ModeCase{"plain", "GET"},
                                         ModeCase{"base64", "POST"}, ModeCase{"base64", "GET"},
                                         ModeCase{"rc4", "POST"}, ModeCase{"rc4", "GET"},
                                         ModeCase{"des", "POST"}, ModeCase{"des", "GET"}),
                         [](const auto& p) {
                           // gtest allows only letters, digits and underscores in these names,
                           // hence "rc4_GET". Making the first operand a std::string lets + join
                           // the parts.
                           return std::string(p.param.mode) + "_" + p.param.method;
                         });

// Host and CA are separate switches because verification has two halves: the issuer must be
// trusted and the name must match. A row can break one and leave the other intact.
struct TrustCase {
  const char* name;
  bool fetch;        // fetch, else send
  std::string host;  // the certificate is for "localhost"
  bool trustTheCa;   // --cacert
  bool insecure;     // --insecure
  int status;
  std::string says;  // on stderr
};

void PrintTo(const TrustCase& c, std::ostream* os) {
  *os << c.name;
}

class CliHttpsTrust : public CliWire, public testing::WithParamInterface<TrustCase> {};

TEST_P(CliHttpsTrust, AcceptsOrRefusesWithTheReason) {
  if (!HaveCerts()) GTEST_SKIP() << certs_->Problem();
  const TrustCase& c = GetParam();
  auto mock = HttpsMock();
  ASSERT_NE(mock->port(), 0);
  // The fetch form carries its query in the address and the send form uses the full argument list;
  // the options added afterwards are the same for both, so the two commands must judge a
  // certificate alike.
  std::vector<std::string> args =
      c.fetch ? std::vector<std::string>{"fetch",
                                         mock->httpsBase(c.host) + "/drelk/api.php?parameter=x"}
              : With(Send(mock->httpsBase(c.host) + "/drelk/api.php"), {"--pane", "decrypted"});
  if (c.trustTheCa) args = With(args, {"--cacert", certs_->CaFile()});
  if (c.insecure) args.push_back("--insecure");
  CliRun r = Cli(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  // Never mistaken for a name that does not resolve or a connection that failed.
  EXPECT_EQ(r.err.find("连接失败"), std::string::npos) << r.err;
  // After a refusal the reply must not show up on stdout, not even in part.
  if (c.status != 0) {
    EXPECT_EQ(r.out.find(kPlaintext), std::string::npos);
  }
}

// The wrong-host rows pass the CA file, so the issuer is accepted and only the name can fail. The
// insecure rows have neither the CA nor the right name, so their status 0 shows that the option
// lifts both checks at the price of the warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliHttpsTrust,
    testing::Values(TrustCase{"SendUntrustedWithoutTheCa", false, "localhost", false, false, 3,
                              "证书不受信任：本机信任的 CA 中找不到签发者"},
                    TrustCase{"FetchUntrustedWithoutTheCa", true, "localhost", false, false, 3,
                              "证书不受信任："},
                    TrustCase{"SendWrongHostName", false, "127.0.0.1", true, false, 3,
                              "证书与主机名不符：证书不属于“127.0.0.1”"},
                    TrustCase{"FetchWrongHostName", true, "127.0.0.1", true, false, 3,
                              "证书与主机名不符："},
                    TrustCase{"SendInsecureAcceptedWithTheWarning", false, "127.0.0.1", false, true,
                              0, "drelk-cli: 警告：未验证服务器的证书"},
                    TrustCase{"FetchInsecureAcceptedWithTheWarning", true, "127.0.0.1", false, true,
                              0, "警告：未验证服务器的证书"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CliWire, TrustSettingsComeFromTheTesterSectionOfDataIni) {
  if (!HaveCerts()) GTEST_SKIP() << certs_->Problem();
  auto mock = HttpsMock();
  ASSERT_NE(mock->port(), 0);
  const fs::path run = dir_ / "run";
  fs::create_directories(run);
  // A copy inside the settings folder lets the rows name it without a path, which must resolve
  // against that folder.
  fs::copy_file(certs_->CaFile(), run / "test-ca.pem");
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The CLI has
  // to look at the file type before opening, or the test would hang.
  ASSERT_EQ(mkfifo((run / "ca-fifo").c_str(), 0600), 0);
  const std::string env = "HOME=" + dir_.string() + " XDG_DATA_HOME=" + dir_.string() +
                          " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  struct Row {
    std::string tester;  // the [tester] lines
    std::string host;
    int status;
    std::string says;
  };
  // Covered in turn: a relative CA file, a quoted absolute one with insecure=0, no setting at all,
  // insecure=1, a trusted CA with the wrong host, a FIFO and a folder. Status 3 is a certificate
  // that was refused; 6 is a CA file that could not be used, which is a local problem.
  for (const Row& row : {Row{"cacert=test-ca.pem\r\n", "localhost", 0, "HTTP 200"},
                         Row{"cacert=\"" + (run / "test-ca.pem").string() + "\"\r\ninsecure=0\r\n",
                             "localhost", 0, "HTTP 200"},
                         Row{"", "localhost", 3, "证书不受信任"},
                         Row{"insecure=1\r\n", "127.0.0.1", 0, "警告：未验证服务器的证书"},
                         Row{"cacert=test-ca.pem\r\n", "127.0.0.1", 3, "证书与主机名不符"},
                         // Refused at once, never waited on: a file that cannot be read.
                         Row{"cacert=ca-fifo\r\n", "localhost", 6,
                             "CA 文件无法使用：“" + (run / "ca-fifo").string() +
                                 "”（不是普通文件，而是管道、设备等）"},
                         Row{"cacert=.\r\n", "localhost", 6, "（是文件夹，不是文件）"}}) {
    // Opening the stream truncates data.ini, so nothing from the previous row remains. The
    // temporary closes at the end of the statement, before the CLI reads the file.
    std::ofstream(run / "data.ini", std::ios::binary)
        << "[api]\r\nurl=" + mock->httpsBase(row.host) + "/drelk/api.php\r\n[tester]\r\n" +
               row.tester;
    CliRun r = Cli({"send", "--settings", run.string(), "--password", "pw", "--mutualkey", "k",
                    "--api", "a", "--pane", "decrypted"},
                   "", env);
    EXPECT_EQ(r.status, row.status) << row.tester << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos) << row.tester << r.err;
  }
  // --cacert naming a FIFO: the same refusal.
  CliRun r = Cli(With(Send(mock->httpsBase() + "/drelk/api.php"),
                      {"--cacert", (run / "ca-fifo").string(), "--pane", "decrypted"}));
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.err.find("不是普通文件"), std::string::npos) << r.err;
}

TEST_F(CliWire, CatalogueOverHttpsWithTheCaFile) {
  if (!HaveCerts()) GTEST_SKIP() << certs_->Problem();
  auto mock = HttpsMock();
  ASSERT_NE(mock->port(), 0);
  // The same command is run with and without the CA file, so the trust option is the only
  // difference between success and status 3.
  CliRun trusted = Cli({"catalogue", "--base", mock->httpsBase(), "--cacert", certs_->CaFile()});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_NE(trusted.out.find("用户登录\n"), std::string::npos) << trusted.out;
  CliRun untrusted = Cli({"catalogue", "--base", mock->httpsBase()});
  EXPECT_EQ(untrusted.status, 3);
  EXPECT_NE(untrusted.err.find("证书不受信任"), std::string::npos) << untrusted.err;
}

// ---- The wire pane ----

TEST_F(CliWire, WirePaneOverHttpsShowsThePlainRequestAndTheResponseHead) {
  if (!HaveCerts()) GTEST_SKIP() << certs_->Problem();
  auto mock = HttpsMock("rc4");
  ASSERT_NE(mock->port(), 0);
  CliRun r = Cli(With(Send(mock->httpsBase() + "/drelk/api.php", "rc4"),
                      {"--cacert", certs_->CaFile(), "--pane", "wire"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // The pane opens with the TLS line, which is how it tells an https exchange apart.
  EXPECT_EQ(r.out.rfind("连接：TLS", 0), 0u) << r.out;
  // The port belongs in the Host header because it is not the default one for https.
  EXPECT_NE(r.out.find("\r\nPOST /drelk/api.php HTTP/1.1\r\nHost: localhost:" +
                       std::to_string(mock->port()) + "\r\n"),
            std::string::npos)
      << r.out;
  // The request is shown as it was before TLS: the blank line that ends the head, then the body.
  // Its parameter is still in rc4.
  EXPECT_NE(r.out.find("\r\n\r\n&parameter="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("回复：\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("结果：HTTP 200"), std::string::npos) << r.out;
}

TEST_F(CliWire, WithoutPaneTheThreePanesStayAsTheyWere) {
  test::CaptureServer server(test::HttpReply("ok"));
  CliRun r = Cli(Send(server.base() + "/api.php"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("=== 编辑框_解密后数据 ===\nok\n"), std::string::npos) << r.out;
  // The wire pane appears only when it is asked for; the default output must not gain a heading.
  EXPECT_EQ(r.out.find("原始报文"), std::string::npos) << r.out;
}

// ---- fetch --include, --hex ----

TEST_F(CliWire, FetchIncludePrintsEveryResponseHeadThenTheBody) {
  test::CaptureReply reply;
  // An interim 100 response precedes the final one, so both heads must be printed. The header
  // value holds two GBK bytes that are not valid UTF-8 and must come through unconverted. The
  // explicit length 5 keeps the zero byte in the body; as a plain C string it would end after
  // "ab".
  reply.bytes =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nX-A: "
      "\xd6\xd0\r\n\r\n" +
      std::string("ab\0cd", 5);
  test::CaptureServer server(reply);
  const std::string expected = reply.bytes;
  CliRun r = Cli({"fetch", server.base() + "/x", "--include"});
  // A 404 is a completed exchange, so fetch reports success.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);

  // The short form -i must act as --include. The expected dump is made from the same bytes by the
  // library function, which hands it out in pieces.
  CliRun hex = Cli({"fetch", server.base() + "/x", "-i", "--hex"});
  std::string dump;
  WriteHexDump(expected, [&](std::string_view piece) { dump += piece; });
  EXPECT_EQ(hex.out, dump);
}

TEST_F(CliWire, HexPrintsTheDumpOfTheBytesOtherwisePrinted) {
  // GBK bytes, a zero and a control byte make sure that the input is taken as bytes and not as a C
  // string.
  const std::string input = "&api=" + Gbk("接口") + std::string("\0\x01", 2);
  CliRun raw = Cli({"codec", "base64-encode"}, input);
  CliRun hex = Cli({"codec", "base64-encode", "--hex"}, input);
  ASSERT_EQ(raw.status, 0) << raw.err;
  std::string dump;
  WriteHexDump(raw.out, [&](std::string_view piece) { dump += piece; });
  EXPECT_EQ(hex.out, dump);

  // A pane's bytes are its GBK bytes: the dump of --raw's output.
  test::CaptureServer server(test::HttpReply("%E4%BD%A0%E5%A5%BD"));
  CliRun pane = Cli(With(Send(server.base() + "/api.php"), {"--pane", "decrypted", "--raw"}));
  CliRun paneHex = Cli(With(Send(server.base() + "/api.php"), {"--pane", "decrypted", "--hex"}));
  EXPECT_EQ(pane.out, Gbk("你好"));
  // The reply was percent-encoded UTF-8, six bytes once decoded; the pane holds the same two
  // characters in GBK, hence four bytes, c4 e3 ba c3. None is printable ASCII, so the right column
  // shows dots.
  EXPECT_EQ(paneHex.out, "00000000  c4 e3 ba c3                                       |....|\n");
}

// ---- send --as-curl ----

TEST_F(CliWire, AsCurlPrintsOneLineSendsNothingAndCurlSendsTheSameRequest) {
  test::CaptureServer server(test::HttpReply("ok"));
  // The header carries an apostrophe, a dollar sign, a backslash and a non-ASCII character: all
  // but the last would be altered by the shell if the line were quoted wrongly.
  const std::vector<std::string> args =
      With(Send(server.base() + "/drelk/api.php", "rc4", "POST", kSecret),
           {"--header", "X-Q:it's $HOME \\ 中"});
  CliRun command = Cli(With(args, {"--as-curl"}));
  EXPECT_EQ(command.status, 0) << command.err;
  ASSERT_FALSE(command.out.empty());
  // The first line break is also the last character, so the command is a single line.
  EXPECT_EQ(command.out.find('\n'), command.out.size() - 1);
  // The parameter in the command is already enciphered, so the password itself has no reason to
  // appear.
  EXPECT_EQ(command.out.find(kSecret), std::string::npos) << command.out;
  // Taken before the real send below, so any connection would have come from --as-curl.
  EXPECT_EQ(server.connections(), 0);

  CliRun sent = Cli(args);
  EXPECT_EQ(sent.status, 0) << sent.err;
  const std::string ours = server.WaitRequest();
  // The line end is cut off first; otherwise the extra curl options would start a new command.
  test::CliRun r =
      test::RunBash(dir_, command.out.substr(0, command.out.size() - 1) + " -sS -o /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  // Compares whole requests, headers included. That can only hold because Send pins the date,
  // which would otherwise differ between the runs.
  EXPECT_EQ(server.WaitRequest(), ours);
}

// --as-curl --decrypt: the line, run by bash with drelk-cli on the PATH and the password in
// DRELK_PASSWORD only, prints the reply deciphered in the mode (a GET against an address without
// "?" included: the field goes on the path).
struct DecryptCase {
  const char* mode;
  const char* method;
};

class CliAsCurlDecrypt : public CliWire, public testing::WithParamInterface<DecryptCase> {};

TEST_P(CliAsCurlDecrypt, LineRunByBashPrintsTheDecryptedReply) {
  const DecryptCase& c = GetParam();
  // Mock and CLI share the password through their environments, since the command line must not
  // contain it.
  test::MockServer mock({"--mode", c.mode, "--reply", (dir_ / "reply").string()},
                        {{"DRELK_PASSWORD", kSecret}});
  ASSERT_GT(mock.port(), 0);
  std::vector<std::string> args = Send(mock.base() + "/drelk/api.php", c.mode, c.method, kSecret);
  args.erase(args.begin() + 7, args.begin() + 9);  // no --password: from DRELK_PASSWORD
  CliRun line =
      Cli(With(args, {"--as-curl", "--decrypt"}), "", std::string("DRELK_PASSWORD=") + kSecret);
  ASSERT_EQ(line.status, 0) << line.err;
  EXPECT_EQ(line.out.find(kSecret), std::string::npos) << line.out;
  // The line pipes curl into a second drelk-cli, which gets the mode as an argument and the
  // password from its environment.
  EXPECT_NE(line.out.find(std::string("| drelk-cli decrypt --mode ") + c.mode + "\n"),
            std::string::npos)
      << line.out;

  // Both variables are exported so that the drelk-cli inside the pipe inherits them. ShellQuote
  // keeps the special character in the password literal.
  const std::string script = "export PATH=" + test::ShellQuote(test::BinDir()) +
                             ":\"$PATH\" DRELK_PASSWORD=" + test::ShellQuote(kSecret) + "\n" +
                             line.out;
  test::CliRun r = test::RunBash(dir_, script);
  EXPECT_EQ(r.status, 0) << r.err;
  // What the mock deciphers to is the percent-encoded UTF-8 of its reply file.
  EXPECT_EQ(UrlDecodeUtf8(r.out), Gbk(kPlaintext)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, CliAsCurlDecrypt,
                         testing::Values(DecryptCase{"rc4", "POST"}, DecryptCase{"des", "POST"},
                                         DecryptCase{"base64", "GET"}),
                         [](const auto& p) {
                           return std::string(p.param.mode) + "_" + p.param.method;
                         });

TEST_F(CliWire, AsCurlRefusesAsASendTestDoes) {
  // The password is missing, as in the plain send test: same message, same status 1, and no
  // half-finished command on stdout.
  CliRun r =
      Cli({"send", "--url", "http://127.0.0.1:9/", "--mutualkey", "k", "--api", "a", "--as-curl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("别让通信加密密码孤独"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// ---- send --vectors ----

std::string Unhex(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so "c4e3" gives the bytes C4 and E3. A single digit left at the
  // end is ignored, and a pair that does not start with a hex digit makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Each stage by name, as bytes; the "text" of each, where present, is those bytes read as GBK.
std::map<std::string, std::string> Stages(const nlohmann::json& list) {
  std::map<std::string, std::string> stages;
  for (const auto& stage : list) {
    const std::string bytes = Unhex(stage.at("hex").get<std::string>());
    if (stage.contains("text")) {
      EXPECT_EQ(stage.at("text").get<std::string>(), Utf8(bytes));
    }
    // A repeated stage name would overwrite the earlier entry, which the callers notice because
    // they require exactly four stages.
    stages[stage.at("stage").get<std::string>()] = bytes;
  }
  return stages;
}

class CliVectors : public CliWire, public testing::WithParamInterface<ModeCase> {};

// Recomputes each stage from the recorded bytes of the one before it, using the project's own
// codecs, so a failure points at a single step. On the sending side the chain is parameters,
// encrypted, url-encoded, then body or url; on the receiving side it is reply, gbk, decrypted,
// plaintext.
TEST_P(CliVectors, FileWithThePasswordReproducesEveryStageThroughOurCodecs) {
  const std::string mode = GetParam().mode;
  const bool post = std::string(GetParam().method) == "POST";
  // Non-ASCII characters and a space make the charset visible: passwordHex must hold the GBK
  // bytes, while password holds the readable form.
  std::map<std::string, std::string> env = {{"DRELK_PASSWORD", "密码 pw"}};
  test::MockServer mock({"--mode", mode, "--reply", (dir_ / "reply").string()}, env);
  ASSERT_NE(mock.port(), 0);
  const std::string address = mock.base() + (post ? "/drelk/api.php" : "/drelk/api.php?");
  std::vector<std::string> args = Send(address, mode, GetParam().method, "密码 pw");
  const fs::path file = dir_ / "vectors.json";
  CliRun r =
      Cli(With(args, {"--vectors", file.string(), "--show-password", "--pane", "decrypted"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPlaintext);

  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The file contains the password here, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const nlohmann::json doc = nlohmann::json::parse(test::ReadFileBytes(file));
  EXPECT_EQ(doc.at("format"), "drelk-test-vectors");
  EXPECT_EQ(doc.at("version"), 1);
  EXPECT_EQ(doc.at("mode"), mode);
  EXPECT_EQ(doc.at("method"), GetParam().method);
  const Text password = Unhex(doc.at("passwordHex").get<std::string>());
  EXPECT_EQ(password, Gbk("密码 pw"));
  EXPECT_EQ(doc.at("password"), "密码 pw");
  // Dereferenced without a check, so each mode in the table below has to be a name this function
  // knows.
  const CipherMode cipher = *CipherModeFromName(mode);

  std::map<std::string, std::string> send = Stages(doc.at("send"));
  ASSERT_EQ(send.size(), 4u);
  EXPECT_NE(send.at("parameters").find("&date=2024-3-7 9:5:8"), std::string::npos);
  EXPECT_NE(send.at("parameters").find(Gbk("&昵称=小明")), std::string::npos);
  EXPECT_EQ(send.at("encrypted"), EncryptForSend(cipher, send.at("parameters"), password));
  EXPECT_EQ(send.at("url-encoded"), UrlEncodeText(send.at("encrypted")));
  // POST puts the field in the body, while GET appends it to the address, which is why only one of
  // the two stages exists and the count is four either way.
  if (post) {
    EXPECT_EQ(send.at("body"), "&parameter=" + send.at("url-encoded"));
  } else {
    EXPECT_EQ(send.at("url"), address + "&parameter=" + send.at("url-encoded"));
  }
  const std::string request = mock.Output();
  // For GET, removing the base leaves the path and query as they stand in the request line. The
  // first 40 characters are enough to find it in the mock's log.
  const std::string onWire = post ? send.at("body") : send.at("url").substr(mock.base().size());
  EXPECT_TRUE(mock.WaitOutput(post ? "> POST /drelk/api.php" : "> GET " + onWire.substr(0, 40)))
      << mock.Output();

  std::map<std::string, std::string> receive = Stages(doc.at("receive"));
  ASSERT_EQ(receive.size(), 4u);
  EXPECT_EQ(receive.at("gbk"), ConvertCharset(receive.at("reply"), "utf-8", "gbk"));
  EXPECT_EQ(receive.at("decrypted"), DecryptReply(cipher, receive.at("gbk"), password));
  // Blanks around the deciphered text are trimmed before percent-decoding, and the result is GBK,
  // so it is converted to UTF-8 for the last comparison.
  EXPECT_EQ(receive.at("plaintext"), UrlDecodeUtf8(TrimBlanks(receive.at("decrypted"))));
  EXPECT_EQ(Utf8(receive.at("plaintext")), kPlaintext);
}

INSTANTIATE_TEST_SUITE_P(ModesAndMethods, CliVectors,
                         testing::Values(ModeCase{"plain", "POST"}, ModeCase{"plain", "GET"},
                                         ModeCase{"base64", "POST"}, ModeCase{"base64", "GET"},
                                         ModeCase{"rc4", "POST"}, ModeCase{"rc4", "GET"},
                                         ModeCase{"des", "POST"}, ModeCase{"des", "GET"}),
                         [](const auto& p) {
                           return std::string(p.param.mode) + "_" + p.param.method;
                         });

TEST_F(CliWire, VectorsWithoutThePasswordSaySoAndAnOpenFileIsNarrowedForIt) {
  test::CaptureServer server(test::HttpReply("ok"));
  const fs::path file = dir_ / "v.json";
  std::ofstream(file) << "old";
  // The file exists beforehand and is readable by everyone, so creating it with narrow permissions
  // would not be enough: an existing file keeps its mode when it is rewritten.
  chmod(file.c_str(), 0644);
  CliRun r = Cli(
      With(Send(server.base() + "/api.php", "rc4", "POST", kSecret), {"--vectors", file.string()}));
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(test::ReadFileBytes(file));
  EXPECT_FALSE(doc.contains("password"));
  EXPECT_FALSE(doc.contains("passwordHex"));
  // The file says outright that the password was left out, so a reader does not take the missing
  // fields for an empty password.
  EXPECT_EQ(doc.at("passwordOmitted"), true);
  // Searches the raw bytes, which also covers fields the test does not know by name.
  EXPECT_EQ(test::ReadFileBytes(file).find(kSecret), std::string::npos);

  r = Cli(With(Send(server.base() + "/api.php", "rc4", "POST", kSecret),
               {"--vectors", file.string(), "--show-password"}));
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // 0644 has become 0600 by the time the password is in the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  doc = nlohmann::json::parse(test::ReadFileBytes(file));
  EXPECT_EQ(doc.at("password"), kSecret);
}

TEST_F(CliWire, VectorsFileThatCannotBeWrittenIsAnError) {
  test::CaptureServer server(test::HttpReply("ok"));
  // The parent folder does not exist and is not created for the user. Status 4 sets a file that
  // cannot be written apart from a failed exchange, 3.
  CliRun r = Cli(With(Send(server.base() + "/api.php"),
                      {"--vectors", (dir_ / "no-such-dir" / "v.json").string()}));
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace drelk
