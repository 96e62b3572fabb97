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

// Both bad values start with plain "s3cr", so one search of stderr for that prefix catches an echo
// even if the program stops or escapes at the first odd byte. The byte FF can never occur in
// UTF-8.
constexpr const char* kInvalid = "s3cr\xFFt";            // not UTF-8
// The four bytes are well-formed UTF-8, so this value passes the first check and can only be
// turned down by the GBK one.
constexpr const char* kNoGbk = "s3cr\xF0\x9F\x98\x80t";  // U+1F600, which GBK lacks

// One refusal to provoke. Rows fill the members by position, so a new member belongs at the end
// with a default, or every row must change.
struct ArgumentCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters and digits.
  const char* name;
  std::vector<std::string> args;  // "{BASE}" is the server's base address, "{FILE}" the file
  // Goes to the runner quoted as a single word; when empty, an empty string is passed instead of a
  // quoted empty word.
  std::string env = "";           // NAME=VALUE added to the environment
  // With nullopt no file is written at all, whereas an empty string would create an empty file.
  std::optional<std::string> passwordFile = std::nullopt;  // the bytes of {FILE}
  // An empty value is found in any text, so a row that leaves it out would check nothing about the
  // message's wording.
  std::string errHas = "";                                 // stderr holds this ("{FILE}" filled)
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ArgumentCase.
// Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.name;
}

// gtest builds a new fixture for each row, so no row sees a password file left by another.
class Arguments : public testing::TestWithParam<ArgumentCase> {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // A fatal failure in SetUp makes gtest skip the test body, so no row runs without a folder.
    ASSERT_FALSE(dir_.empty());
  }
  drelk::test::TempDir temp_{"drelk-cli-args"};
  fs::path dir_;
};

// Puts the run's real address and path in place of the marks. The arguments and the expected
// message both go through here, so a path quoted in stderr compares equal: with the file /t/pw,
// "--password-file {FILE}: x" becomes "--password-file /t/pw: x".
std::string Fill(std::string text, const std::string& base, const std::string& file) {
  for (auto [mark, with] :
       {std::pair<std::string, std::string>{"{BASE}", base}, {"{FILE}", file}}) {
    // Each search starts again from the front until no mark is left, so a replacement must not
    // contain its own mark or the loop would never end.
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), with);
  }
  return text;
}

// Runs one row and checks the whole refusal: status, silent stdout, a one-line message naming the
// option, no echo of the value and no connection.
TEST_P(Arguments, AreRefusedNamingTheOptionAndNothingIsSent) {
  const ArgumentCase& c = GetParam();
  // A live server is needed for the last check: with nothing listening, a program that did try to
  // send would go unnoticed.
  CaptureServer server(test::HttpReply("never"));
  const std::string file = (dir_ / "pw").string();
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the program starts. Writing a std::string by its length keeps the zero byte of
  // DecryptPasswordFileWithAZero.
  if (c.passwordFile) std::ofstream(file, std::ios::binary) << *c.passwordFile;
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Fill(a, server.base(), file));
  CliRun r = test::RunCli(dir_, args, "data", c.env.empty() ? "" : test::ShellQuote(c.env));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(Fill(c.errHas, server.base(), file)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cr"), std::string::npos) << r.err;
  // The first newline must also be the last character, which means exactly one line. On an empty
  // stderr both sides are the largest size_t and agree, so it is the errHas check that demands a
  // message.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(server.connections(), 0);
}

// Send relies on this layout: the subcommand at index 0, then option and value pairs, with the
// options at indexes 1, 3, 5 and 7.
const std::vector<std::string> kSend = {"send",        "--url", "{BASE}/api.php", "--password", "p",
                                        "--mutualkey", "k",     "--api",          "a"};

// The send arguments with `more` after them; an option `more` gives replaces the one above.
std::vector<std::string> Send(std::vector<std::string> more) {
  std::vector<std::string> args = kSend;
  // Visits only the option names. Send({"--url", X}) matches at i = 1, stores X in args[2] and
  // leaves `more` empty, so the result keeps its nine elements.
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    // Steps by one, so values in `more` are compared too: none of them may equal an option name of
    // kSend. Writing k + 1 on the left keeps an empty `more` from wrapping below zero.
    for (size_t k = 0; k + 1 < more.size(); ++k) {
      if (more[k] != args[i]) continue;
      args[i + 1] = more[k + 1];
      // The pair is taken out so that it is not appended a second time below.
      more.erase(more.begin() + static_cast<ptrdiff_t>(k),
                 more.begin() + static_cast<ptrdiff_t>(k) + 2);
      // The erase has shifted the elements, so the scan stops here. Only the first use of an
      // option replaces the default; a repeat stays in `more` and is appended.
      break;
    }
  }
  // Options without a default land here in their given order, which the "(2 of 2)" message for two
  // --param options depends on. --password-file replaces nothing either, so "--password p" stays
  // in front of it.
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Both bad values are tried across the options, so each of the two messages is covered. The row
// with a zero byte gives the length 6 explicitly, because a std::string built from the bare
// literal would stop after "s3cr". The password files written with a trailing newline must still
// be refused for the bad character before it.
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

// One table of exit statuses for every command: each row provokes one status of one command
// shape. In a script: {CLI} the program, {BASE} a server that answers, {DEAD} an address where
// nothing listens, {DIR} a folder holding "pw" (a password file) and "blocked" (a plain file
// where the history wants a folder).
struct StatusCase {
  const char* name;
  // Run by bash, which gives a pipeline the status of its last command; that is why {CLI} comes
  // last in the rows that pipe input in.
  std::string script;
  int status;
};

// Keeps failure output to the row's name, as for ArgumentCase.
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

// A fresh folder per row also means a fresh history, so rows neither see nor disturb each other's
// entries.
class ExitStatuses : public testing::TestWithParam<StatusCase> {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  drelk::test::TempDir temp_{"drelk-cli-status"};
  fs::path dir_;
};

// Prepares the same surroundings for every row, fills in the script and compares its exit status.
TEST_P(ExitStatuses, MeanTheSameForEveryCommand) {
  // The body doubles as a catalogue of two names, so a single reply serves the send, fetch and
  // catalogue rows.
  CaptureServer server(test::HttpReply("api_a\r\napi_b"));
  ASSERT_NE(server.port(), 0);
  // Gives the exit 3 rows a port that refuses at once, so they need no timeout.
  const int dead = test::RefusingLoopbackPort();
  ASSERT_NE(dead, 0);
  std::ofstream(dir_ / "pw") << "pw\n";
  // Opening the stream is what creates the file. A plain file at this path cannot hold the
  // history's folder, which makes reading fail with 6 and clearing with 4.
  std::ofstream(dir_ / "blocked") << "";
  // Without the unset, a password in the caller's environment could satisfy
  // CodecCipherWithoutPassword. The export keeps the tests away from the user's own history; rows
  // that set XDG_DATA_HOME before {CLI} override it for that one command.
  std::string script =
      "unset DRELK_PASSWORD; export XDG_DATA_HOME={DIR}/data; " + GetParam().script;
  // The values are pasted in unquoted, so the build and temporary paths must be free of spaces and
  // shell characters. None may contain a mark that is still to be filled.
  for (auto [mark, with] :
       {std::pair<std::string, std::string>{"{CLI}", drelk::test::BinDir() + "/drelk-cli"},
        {"{BASE}", server.base()},
        {"{DEAD}", "http://127.0.0.1:" + std::to_string(dead)},
        {"{DIR}", dir_.string()}}) {
    for (size_t at; (at = script.find(mark)) != std::string::npos;)
      script.replace(at, mark.size(), with);
  }
  const CliRun r = test::RunBash(dir_, script);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  // A failure says why on stderr; a stage names its fault in the stages themselves.
  if (GetParam().status != 0 && GetParam().status != 5) {
    EXPECT_FALSE(r.err.empty());
  }
}

// Starts with a space so it can follow an address or option directly. The rows that expect 1 from
// the send checks spell out their own options without --mutualkey.
const std::string kSendRows = " --password p --mutualkey k --api a";

// Failures come from the system where possible: writing to /dev/full fails with "no space left",
// and a folder opens as stdin but fails on the first read. The folder {DIR}/none is never created,
// so the vectors file cannot be written. "zz" is not hex, and the "!" in "YW!j" is outside the
// base64 alphabet. The rows with a missing CA file expect 6, not 3, so that file has to be read
// before any connection is tried.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatuses,
    testing::Values(
        // 0: done.
        StatusCase{"CodecDone", "printf abc | {CLI} codec base64-encode", 0},
        StatusCase{"EncryptDone", "printf a=1 | {CLI} encrypt --mode rc4 --password-file {DIR}/pw",
                   0},
        StatusCase{"SendDone", "{CLI} send --url {BASE}/api.php" + kSendRows, 0},
        StatusCase{"FetchDone", "{CLI} fetch {BASE}/", 0},
        StatusCase{"CatalogueDone", "{CLI} catalogue --base {BASE}", 0},
        StatusCase{"HistoryDone", "{CLI} history list", 0},
        StatusCase{"PathsDone", "{CLI} paths", 0},
        // 1: the input refused, or the checks failed.
        StatusCase{"SendChecksRefuse", "{CLI} send --url {BASE}/api.php --password p --api a", 1},
        StatusCase{"SendAsCurlChecksRefuse",
                   "{CLI} send --as-curl --url {BASE}/api.php --password p --api a", 1},
        StatusCase{"DecryptHexInputRefused",
                   "printf zz | {CLI} decrypt --mode plain --hex-input --password p", 1},
        StatusCase{"HistoryNoSuchEntry", "{CLI} history show 99", 1},
        // 2: usage.
        StatusCase{"NoCommand", "{CLI}", 2},
        StatusCase{"CodecUnknownOp", "{CLI} codec rot13 </dev/null", 2},
        StatusCase{"CodecCipherWithoutPassword", "{CLI} codec rc4 </dev/null", 2},
        StatusCase{"EncryptWithoutMode", "{CLI} encrypt </dev/null", 2},
        StatusCase{"SendUnknownOption", "{CLI} send --frobnicate", 2},
        StatusCase{"FetchWithoutUrl", "{CLI} fetch", 2},
        StatusCase{"CatalogueUnknownOption", "{CLI} catalogue --frobnicate", 2},
        StatusCase{"HistoryWithoutSubcommand", "{CLI} history", 2},
        StatusCase{"PathsUnknownOption", "{CLI} paths --frobnicate", 2},
        // 3: the exchange failed.
        StatusCase{"SendNothingAnswers", "{CLI} send --url {DEAD}/api.php" + kSendRows, 3},
        StatusCase{"FetchNothingAnswers", "{CLI} fetch {DEAD}/", 3},
        StatusCase{"CatalogueNothingAnswers", "{CLI} catalogue --base {DEAD}", 3},
        // 4: an output or a file write failed.
        StatusCase{"CodecStreamedOutputFull", "printf abc | {CLI} codec base64-encode >/dev/full",
                   4},
        StatusCase{"CodecWholeOutputFull", "printf abc | {CLI} codec url-encode >/dev/full", 4},
        StatusCase{"CodecHexDumpFull", "printf abc | {CLI} codec base64-encode --hex >/dev/full",
                   4},
        StatusCase{"DecryptOutputFull",
                   "printf abc | {CLI} decrypt --mode plain --password p >/dev/full", 4},
        StatusCase{"DecryptStagesOutputFull",
                   "printf abc | {CLI} decrypt --mode plain --password p --stages >/dev/full", 4},
        StatusCase{"SendOutputFull", "{CLI} send --url {BASE}/api.php" + kSendRows + " >/dev/full",
                   4},
        StatusCase{"SendHexOutputFull",
                   "{CLI} send --url {BASE}/api.php --hex" + kSendRows + " >/dev/full", 4},
        StatusCase{"SendVectorsNotWritten",
                   "{CLI} send --url {BASE}/api.php --vectors {DIR}/none/v.json" + kSendRows, 4},
        StatusCase{"SendAsCurlOutputFull",
                   "{CLI} send --as-curl --url {BASE}/api.php" + kSendRows + " >/dev/full", 4},
        StatusCase{"FetchOutputFull", "{CLI} fetch {BASE}/ >/dev/full", 4},
        StatusCase{"CatalogueOutputFull", "{CLI} catalogue --base {BASE} >/dev/full", 4},
        StatusCase{"HistoryListOutputFull", "{CLI} history list >/dev/full", 4},
        StatusCase{"HistoryNotWritable", "XDG_DATA_HOME={DIR}/blocked {CLI} history clear", 4},
        StatusCase{"PathsOutputFull", "{CLI} paths >/dev/full", 4},
        // 5: a decoding stage named a fault.
        StatusCase{"DecryptStageFault",
                   "printf 'YW!j' | {CLI} decrypt --mode base64 --password p --stages", 5},
        // 6: an input could not be read.
        StatusCase{"CodecPasswordFileUnreadable",
                   "{CLI} codec rc4 --password-file {DIR}/missing </dev/null", 6},
        StatusCase{"CodecPasswordFileIsAFolder", "{CLI} codec rc4 --password-file {DIR} </dev/null",
                   6},
        StatusCase{"CodecStreamedInputUnreadable", "{CLI} codec base64-decode <{DIR}", 6},
        StatusCase{"CodecWholeInputUnreadable", "{CLI} codec url-encode <{DIR}", 6},
        StatusCase{"EncryptPasswordFileUnreadable",
                   "{CLI} encrypt --mode rc4 --password-file {DIR}/missing </dev/null", 6},
        StatusCase{"DecryptInputUnreadable", "{CLI} decrypt --mode plain --password p <{DIR}", 6},
        StatusCase{"SendPasswordFileUnreadable",
                   "{CLI} send --url {BASE}/api.php --mutualkey k --api a "
                   "--password-file {DIR}/missing",
                   6},
        StatusCase{
            "SendCaFileUnreadable",
            "{CLI} send --url https://127.0.0.1:1/api.php --cacert {DIR}/missing" + kSendRows, 6},
        StatusCase{"SendAsCurlCaFileUnreadable",
                   "{CLI} send --as-curl --url https://127.0.0.1:1/api.php --cacert {DIR}/missing" +
                       kSendRows,
                   6},
        StatusCase{"FetchBodyFileUnreadable", "{CLI} fetch {BASE}/ --body-file {DIR}/missing", 6},
        StatusCase{"FetchBodyInputUnreadable", "{CLI} fetch {BASE}/ --body-file - <{DIR}", 6},
        StatusCase{"FetchCaFileUnreadable",
                   "{CLI} fetch https://127.0.0.1:1/ --cacert {DIR}/missing", 6},
        StatusCase{"CatalogueCaFileUnreadable",
                   "{CLI} catalogue --base https://127.0.0.1:1 --cacert {DIR}/missing", 6},
        StatusCase{"HistoryNotReadable", "XDG_DATA_HOME={DIR}/blocked {CLI} history list", 6}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace drelk
