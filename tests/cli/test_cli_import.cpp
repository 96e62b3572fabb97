// drelk-cli import curl|har and export har, run as the built binaries: our own --as-curl output
// back into a test file, recorded sends out as HAR and back, and the inputs that give no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collection/test_file.h"
#include "tests/support/cli_runner.h"
#include "tests/support/keyring_suite.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::CliRun;

class CliImport : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  std::string Env() const {
    // HOME and the data folder lie in the test's own folder, so history recorded by one run is
    // there for the next run of the same test and for no other test. The bus address leads
    // nowhere, which keeps these runs away from a real Secret Service.
    return "HOME=" + dir_.string() + " XDG_DATA_HOME=" + (dir_ / "data").string() +
           " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  }
  CliRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return test::RunCli(dir_, args, input, Env());
  }
  void Write(const std::string& name, const std::string& text) {
    // Replaces a file of that name. The name may contain a folder, as in
    // "dest/user.login.drelk.toml", but that folder must exist already: ofstream creates none and
    // the failure would go unnoticed here.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::vector<std::string> SendArgs(const std::string& url, const std::string& user) {
    // The mutualkey is a value that occurs nowhere else in the arguments, so the tests can search
    // whole files and stderr for it. The session, parameter and header are there to be found again
    // in the imported file.
    return {"send",       "--url",      url,     "--mode",     "rc4",
            "--password", "pw",         "--api", "user.login", "--mutualkey",
            "k3y-secret", "--session",  "s1",    "--param",    "user=" + user,
            "--header",   "X-Token:abc"};
  }
  SendTest Load(const fs::path& path) {
    ParsedSendTest parsed = LoadSendTest(path);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function returning void.
    // A file that does not parse gives an empty SendTest, so the caller's comparisons fail instead
    // of reading a missing value.
    EXPECT_TRUE(parsed.Ok()) << parsed.error;
    return parsed.test.value_or(SendTest{});
  }

  test::TempDir temp_{"drelk-cli-import"};
  fs::path dir_;
};

TEST_F(CliImport, OurOwnAsCurlLineBecomesATestFileWithoutTheMutualkey) {
  std::vector<std::string> send = SendArgs("http://127.0.0.1:17380/drelk/api.php", "张三");
  // With --as-curl the line is taken from stdout and no server is started in this test, so the
  // address in it need not answer.
  send.insert(send.end(), {"--as-curl", "--decrypt"});
  const CliRun curl = Cli(send);
  ASSERT_EQ(curl.status, 0) << curl.err;
  Write("line.sh", curl.out);

  // From a file and from standard input alike.
  const CliRun fromFile = Cli({"import", "curl", (dir_ / "line.sh").string(), "-o",
                               (dir_ / "tests").string(), "--mode", "rc4", "--password", "pw"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  // Leaves out --mode, unlike the run before it, yet the loop below expects Rc4 from both: the
  // import has to find the mode by itself. Both write to the same folder under the same api name,
  // so the second file gets "-2".
  const CliRun fromStdin =
      Cli({"import", "curl", "-", "-o", (dir_ / "tests").string(), "--password", "pw"}, curl.out);
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromFile.out, (dir_ / "tests/user.login.drelk.toml").string() + "\n");
  EXPECT_EQ(fromStdin.out, (dir_ / "tests/user.login-2.drelk.toml").string() + "\n");

  for (const char* name : {"user.login.drelk.toml", "user.login-2.drelk.toml"}) {
    const SendTest t = Load(dir_ / "tests" / name);
    EXPECT_EQ(t.url, "http://127.0.0.1:17380/drelk/api.php");
    EXPECT_EQ(t.method, "POST");
    EXPECT_EQ(t.mode, CipherMode::Rc4);
    EXPECT_EQ(t.api, "user.login");
    EXPECT_EQ(t.session, "s1");
    EXPECT_EQ(t.params, (std::vector<TestRow>{{"user", "张三"}}));
    EXPECT_EQ(t.headers, (std::vector<TestRow>{{"X-Token", "abc"}}));
    EXPECT_FALSE(t.date || t.md5 || t.maxoror);
    // Searches the raw bytes, since a key written into a comment or an unexpected field would not
    // show in the parsed test.
    EXPECT_EQ(test::ReadFileBytes(dir_ / "tests" / name).find("k3y-secret"), std::string::npos);
  }
  // The user is told that the key was left out, and the next check makes sure that this message
  // does not print the key itself.
  EXPECT_NE(fromFile.err.find("mutualkey 未写入测试文件"), std::string::npos) << fromFile.err;
  EXPECT_EQ(fromFile.err.find("k3y-secret"), std::string::npos) << fromFile.err;
}

TEST_F(CliImport, ExportedHistoryImportsBackToTheSameRequests) {
  test::MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw"}});
  ASSERT_NE(mock.port(), 0);
  // Two recorded sends in a fresh data folder get the ids 1 and 2, which the export below names.
  // They differ in the user parameter alone, so that value tells afterwards which request is
  // which.
  for (const char* user : {"张三", "li"}) {
    std::vector<std::string> send = SendArgs(mock.base() + "/drelk/api.php", user);
    send.push_back("--record");
    const CliRun r = Cli(send);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const CliRun exported = Cli({"export", "har", "1", "2", "-o", (dir_ / "h.har").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // No --mode here either, and rc4 is still expected. The password has to be given again because
  // the import must decrypt the parameters to fill in the test files.
  const CliRun imported = Cli({"import", "har", (dir_ / "h.har").string(), "-o",
                               (dir_ / "back").string(), "--password", "pw"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Both requests have the same api, so the names show the order: the first one exported gets the
  // plain name, the second the "-2". A changed order would swap the two users below.
  const SendTest first = Load(dir_ / "back/user.login.drelk.toml");
  const SendTest second = Load(dir_ / "back/user.login-2.drelk.toml");
  EXPECT_EQ(first.url, mock.base() + "/drelk/api.php");
  EXPECT_EQ(first.mode, CipherMode::Rc4);
  EXPECT_EQ(first.params, (std::vector<TestRow>{{"user", "张三"}}));
  EXPECT_EQ(second.params, (std::vector<TestRow>{{"user", "li"}}));
  EXPECT_EQ(second.headers, (std::vector<TestRow>{{"X-Token", "abc"}}));

  // An id the history does not hold writes nothing.
  const CliRun missing = Cli({"export", "har", "1", "9", "-o", (dir_ / "m.har").string()});
  // Id 1 exists and 9 does not, so this also shows that the export is all or nothing: the one
  // request that was found is not written alone.
  EXPECT_EQ(missing.status, 1) << missing.err;
  EXPECT_FALSE(fs::exists(dir_ / "m.har"));
}

// One refused import: the command line, the contents of its input file, and the exit status and
// piece of stderr it must give.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // FILE is the written `input`; DIR the output folder
  const char* input;
  int status;
  const char* message;
};

// CliImport is already a testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class CliImportRefusals : public CliImport, public testing::WithParamInterface<RefusalCase> {};

TEST_P(CliImportRefusals, GiveTheirStatusAndLeaveTheFolderAlone) {
  const RefusalCase& c = GetParam();
  // Written for every row, including those whose arguments do not mention FILE.
  Write("input", c.input);
  fs::create_directories(dir_ / "dest");
  // Occupies the name that an import of user.login would choose first, with contents that are no
  // test file, so overwriting it would show.
  Write("dest/user.login.drelk.toml", "kept");
  std::vector<std::string> args;
  for (const std::string& a : c.args)
    args.push_back(a == "FILE"  ? (dir_ / "input").string()
                   : a == "DIR" ? (dir_ / "dest").string()
                                : a);
  const CliRun r = Cli(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFileBytes(dir_ / "dest/user.login.drelk.toml"), "kept");
  // Counting the entries catches what the comparison above cannot: a file added beside the kept
  // one, such as a "-2".
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "dest"), fs::directory_iterator()), 1);
}

// The statuses fall into three groups: 1 when the input was read but gives no request, 6 when the
// input file cannot be read, and 2 when the command line itself is wrong, by an unknown kind or
// mode or a missing output.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CliImportRefusals,
    testing::Values(
        RefusalCase{"no_parameter",
                    {"import", "curl", "FILE", "-o", "DIR"},
                    "curl http://h/a -d 'x=1'",
                    1,
                    "没有 parameter"},
        RefusalCase{"undecodable",
                    {"import", "curl", "FILE", "-o", "DIR", "--mode", "rc4", "--password", "no"},
                    "curl http://h/a -d '&parameter=YWJj'",
                    1,
                    "解不出参数串"},
        RefusalCase{"har_without_calls",
                    {"import", "har", "FILE", "-o", "DIR"},
                    R"({"log":{"entries":[{"request":{"method":"GET","url":"http://h/"}}]}})",
                    1,
                    "no entry carries"},
        RefusalCase{"not_har", {"import", "har", "FILE", "-o", "DIR"}, "curl x", 1, "不是 JSON"},
        RefusalCase{"file_not_there",
                    {"import", "curl", "/nonexistent/x", "-o", "DIR"},
                    "",
                    6,
                    "cannot read /nonexistent/x"},
        RefusalCase{"unknown_kind", {"import", "wget", "FILE", "-o", "DIR"}, "", 2, "wget"},
        RefusalCase{"no_output", {"import", "curl", "FILE"}, "", 2, "--output"},
        RefusalCase{"unknown_mode",
                    {"import", "curl", "FILE", "-o", "DIR", "--mode", "aes"},
                    "",
                    2,
                    "aes"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CliImport, AnExistingFileIsNeverReplacedAndAnUnwritableFolderSaysSo) {
  // The parameter is plain percent-encoded text, "&api=user.login", so neither a mode nor a
  // password is needed to import it.
  Write("line", "curl http://h/a -d '&parameter=%26api%3Duser.login'");
  fs::create_directories(dir_ / "dest");
  Write("dest/user.login.drelk.toml", "kept");
  const CliRun r =
      Cli({"import", "curl", (dir_ / "line").string(), "-o", (dir_ / "dest").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadFileBytes(dir_ / "dest/user.login.drelk.toml"), "kept");
  // The name is taken, so the import still succeeds but goes to the next free one, "-2".
  EXPECT_EQ(Load(dir_ / "dest/user.login-2.drelk.toml").api, "user.login");

  // A folder that is a file.
  const CliRun blocked =
      Cli({"import", "curl", (dir_ / "line").string(), "-o", (dir_ / "line").string()});
  // The output path is the input file itself. Besides the status, the contents are compared,
  // because treating that path as a place to write would destroy the user's input.
  EXPECT_EQ(blocked.status, 4) << blocked.err;
  EXPECT_EQ(test::ReadFileBytes(dir_ / "line"),
            "curl http://h/a -d '&parameter=%26api%3Duser.login'");
}

// ---- --env: the mutualkey into the environment's credential, against a real Secret Service ----

class CliImportEnv : public test::KeyringSuite {
 protected:
  void SetUp() override {
    KeyringSuite::SetUp();
    // A skip in the base class returns from the base's SetUp alone, so without this check the rest
    // would still run with no keyring to talk to.
    if (IsSkipped()) return;
    ASSERT_FALSE(dir_.path().empty());
    coll_ = fs::path(dir_.path()) / "coll";
    fs::create_directories(coll_ / "environments");
  }
  std::string Lookup(const std::string& name) {
    // secret-tool finds an entry by its attributes, compared as exact text. The folder therefore
    // has to be in its canonical form, with symbolic links resolved; canonical also needs the
    // folder to exist, which SetUp sees to.
    return keyring_->Run({"secret-tool", "lookup", "application", "drelk-tester",
                          "collection-secret", name, "collection", fs::canonical(coll_).string()});
  }
  CliRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
    // Passes no environment of its own, whereas CliImport points the bus at a path that does not
    // exist: these runs have to reach the Secret Service.
    return test::RunCli(dir_.path(), args, input);
  }
  // Our own copy as curl of a send to `url` with mutualkey `key`, in a file.
  std::string CurlLine(const std::string& url, const std::string& key) {
    const CliRun curl = Cli({"send", "--url", url, "--mode", "rc4", "--password", "pw", "--api",
                             "user.login", "--mutualkey", key, "--as-curl"});
    EXPECT_EQ(curl.status, 0) << curl.err;
    // The key is part of the file name, so two lines made in one test do not overwrite each other.
    // It must therefore be usable as a file name.
    const std::string file = dir_.File("line-" + key);
    std::ofstream(file, std::ios::binary) << curl.out;
    return file;
  }

  test::TempDir dir_{"drelk-cli-import-env"};
  fs::path coll_;
};

TEST_F(CliImportEnv, TheMutualkeyGoesToTheEnvironmentsSecretAndTheTestRuns) {
  test::MockServer mock({"--mode", "rc4", "--password", "pw"});
  ASSERT_NE(mock.port(), 0);
  // The environment holds the password; its comment and variables stay.
  const std::string envText = "# the CI environment\npassword = \"secret:pw\"\n[vars]\nx = \"1\"\n";
  std::ofstream(coll_ / "environments/ci.toml") << envText;
  // Stores the password, read from standard input, under the name pw that "secret:pw" in the
  // environment file refers to.
  ASSERT_EQ(Cli({"secret", "set", "pw", "--collection", coll_.string()}, "pw").status, 0);

  const std::string line = CurlLine(mock.base() + "/drelk/api.php", "k3y-secret");
  // No --password is given although the line is encrypted with rc4: the import takes it from the
  // environment ci.
  const CliRun r = Cli({"import", "curl", line, "-o", coll_.string(), "--env", "ci"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lookup("ci-mutualkey"), "k3y-secret");
  // The new key stands before the old text and not after it, because a line added at the end would
  // belong to the [vars] table in TOML. The rest must be unchanged byte for byte, comment
  // included.
  EXPECT_EQ(test::ReadFileBytes(coll_ / "environments/ci.toml"),
            "mutualkey = \"secret:ci-mutualkey\"\n" + envText);
  EXPECT_EQ(test::ReadFileBytes(coll_ / "user.login.drelk.toml").find("k3y"), std::string::npos);

  // Neither the password nor the mutualkey is on this command line, so the run passes only if both
  // references in the environment lead to their stored values.
  const CliRun run = Cli({"run", coll_.string(), "--env", "ci"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;

  // Another mutualkey does not replace the one kept; the file says nothing new.
  const CliRun other = Cli({"import", "curl", CurlLine(mock.base() + "/drelk/api.php", "other"),
                            "-o", coll_.string(), "--env", "ci"});
  // The request is the same but for the key, so the conflict is the reason for the failure. The
  // checks after it make sure that both the stored secret and the file are as the first import
  // left them.
  EXPECT_EQ(other.status, 4) << other.err;
  EXPECT_NE(other.err.find("already holds another mutualkey"), std::string::npos) << other.err;
  EXPECT_EQ(Lookup("ci-mutualkey"), "k3y-secret");
  EXPECT_EQ(test::ReadFileBytes(coll_ / "environments/ci.toml"),
            "mutualkey = \"secret:ci-mutualkey\"\n" + envText);
}

TEST_F(CliImportEnv, ANewEnvironmentIsMadeAndAnEnvCredentialIsLeftAlone) {
  const std::string line = CurlLine("http://127.0.0.1:17380/drelk/api.php", "fresh");
  // No dev.toml exists yet, so no environment can supply the password and it is given as an
  // option. It is not saved: the new file holds the mutualkey reference and nothing else.
  const CliRun made =
      Cli({"import", "curl", line, "-o", coll_.string(), "--env", "dev", "--password", "pw"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(test::ReadFileBytes(coll_ / "environments/dev.toml"),
            "mutualkey = \"secret:dev-mutualkey\"\n");
  EXPECT_EQ(Lookup("dev-mutualkey"), "fresh");

  // This environment takes its key from a variable of the process, which the import cannot set. It
  // has to stop and name the reference, and not swap it for a stored secret.
  std::ofstream(coll_ / "environments/ext.toml") << "mutualkey = \"env:DRELK_KEY\"\n";
  const CliRun left =
      Cli({"import", "curl", line, "-o", coll_.string(), "--env", "ext", "--password", "pw"});
  EXPECT_EQ(left.status, 4) << left.err;
  EXPECT_NE(left.err.find("env:DRELK_KEY"), std::string::npos) << left.err;
  EXPECT_EQ(test::ReadFileBytes(coll_ / "environments/ext.toml"),
            "mutualkey = \"env:DRELK_KEY\"\n");

  // An environment file that is refused is an input that cannot be read.
  std::ofstream(coll_ / "environments/bad.toml") << "password = \"plain text\"\n";
  EXPECT_EQ(Cli({"import", "curl", line, "-o", coll_.string(), "--env", "bad"}).status, 6);
}

}  // namespace
}  // namespace drelk
