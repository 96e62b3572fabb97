// drelk-cli send --record and drelk-cli history, run as the built binaries against drelk-mock,
// with the history in a throwaway data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/read_only_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using drelk::test::CliRun;

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class CliHistory : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ / "reply", std::ios::binary) << "欢迎，张三\n第二行";
    mock_ = std::make_unique<drelk::test::MockServer>(
        std::vector<std::string>{"--mode", "rc4", "--reply", (dir_ / "reply").string()},
        std::map<std::string, std::string>{{"DRELK_PASSWORD", "pw"}});
    ASSERT_NE(mock_->port(), 0);
  }
  void TearDown() override { mock_.reset(); }

  std::string Env() const {
    return "HOME=" + dir_.string() + " XDG_DATA_HOME=" + (dir_ / "data").string() +
           " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  }
  std::string HistoryFile() const { return (dir_ / "data/drelk-tester/history.sqlite").string(); }

  CliRun Cli(const std::vector<std::string>& args) {
    return drelk::test::RunCli(dir_, args, "", Env());
  }

  std::vector<std::string> SendArgs(const std::string& url = "") {
    return {"send",        "--url", url.empty() ? mock_->base() + "/api.php" : url,
            "--mode",      "rc4",   "--password",
            "pw",          "--api", "user.login",
            "--mutualkey", "k"};
  }

  CliRun Send(std::vector<std::string> extra = {}, const std::string& url = "") {
    std::vector<std::string> args = SendArgs(url);
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }

  drelk::test::TempDir temp_{"drelk-cli-history"};
  fs::path dir_;
  std::unique_ptr<drelk::test::MockServer> mock_;
};

TEST_F(CliHistory, SendRecordsOnlyWhenAsked) {
  CliRun plain = Send();
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("历史"), std::string::npos) << plain.err;
  EXPECT_FALSE(fs::exists(HistoryFile()));

  CliRun r = Send({"--record"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("已记入历史记录 #1\n"), std::string::npos) << r.err;
  CliRun list = Cli({"history", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(Count(list.out, "\n"), 2u) << list.out;  // the heading and one entry
  EXPECT_NE(list.out.find("POST"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("200"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("user.login  " + mock_->base() + "/api.php\n"), std::string::npos)
      << list.out;
}

// Each pane that history show gives is the pane that drelk-cli send printed.
TEST_F(CliHistory, ShowGivesThePanesAsSendPrintedThem) {
  CliRun sent = Send({"--record", "--param", "昵称=小明"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  const std::vector<std::pair<std::string, std::string>> panes = {
      {"send", "=== 编辑框_发送协议 ===\n"},
      {"receive", "=== 编辑框_接收 ===\n"},
      {"decrypted", "=== 编辑框_解密后数据 ===\n"}};
  for (size_t i = 0; i < panes.size(); ++i) {
    const size_t from = sent.out.find(panes[i].second);
    ASSERT_NE(from, std::string::npos) << sent.out;
    const size_t start = from + panes[i].second.size();
    const size_t end =
        i + 1 < panes.size() ? sent.out.find(panes[i + 1].second) - 1 : sent.out.size() - 1;
    const std::string printed = sent.out.substr(start, end - start);
    CliRun shown = Cli({"history", "show", "1", "--pane", panes[i].first});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, printed) << panes[i].first;
    CliRun raw = Cli({"history", "show", "1", "--pane", panes[i].first, "--raw"});
    EXPECT_EQ(raw.out, drelk::Gbk(printed)) << panes[i].first;
  }
  CliRun all = Cli({"history", "show", "1"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find(sent.out), std::string::npos) << all.out;
  for (const char* line : {"id: 1\n", "method: POST\n", "mode: Drelk_rc4 (2)\n",
                           "api: user.login\n", "fixed 4: mutualkey=k\n", "own 1: 昵称=小明\n",
                           "http status: 200\n", "outcome: answered, HTTP 200，"})
    EXPECT_NE(all.out.find(line), std::string::npos) << line << "\n" << all.out;
  EXPECT_EQ(all.out.find("=== wire ==="), std::string::npos);
}

// send --pane prints one pane; the record keeps all of them, as a send without --pane keeps.
TEST_F(CliHistory, ARecordOfOnePrintedPaneKeepsEveryPane) {
  CliRun full = Send({"--record"});
  ASSERT_EQ(full.status, 0) << full.err;
  CliRun one = Send({"--record", "--pane", "decrypted"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "欢迎，张三\n第二行");
  for (const char* pane : {"receive", "decrypted", "wire"}) {
    CliRun first = Cli({"history", "show", "1", "--pane", pane});
    CliRun second = Cli({"history", "show", "2", "--pane", pane});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(second.out.empty()) << pane;
    if (std::string(pane) != "wire") {
      EXPECT_EQ(second.out, first.out) << pane;
    }
  }
  CliRun send = Cli({"history", "show", "2", "--pane", "send"});
  EXPECT_NE(send.out.find("&api=user.login"), std::string::npos) << send.out;
}

// history show --hex dumps the stored panes as send --hex dumps the printed ones.
TEST_F(CliHistory, ShowHexDumpsThePanesAsSendDoes) {
  CliRun sent = Send({"--record", "--hex"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  CliRun one = Cli({"history", "show", "1", "--pane", "decrypted", "--hex"});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string reply = drelk::Gbk("欢迎，张三\n第二行");
  EXPECT_EQ(one.out.rfind("00000000  ", 0), 0u) << one.out;
  EXPECT_EQ(Count(one.out, "\n"), (reply.size() + 15) / 16) << one.out;
  CliRun decrypted = Send({"--pane", "decrypted", "--hex"});
  EXPECT_EQ(one.out, decrypted.out);
  // Without --pane: the details as text, then each pane's dump under its heading, as send prints.
  CliRun all = Cli({"history", "show", "1", "--hex"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("id: 1\n"), std::string::npos) << all.out;
  const size_t receive = sent.out.find("=== 编辑框_接收 ===\n");
  ASSERT_NE(receive, std::string::npos) << sent.out;
  EXPECT_NE(all.out.find(sent.out.substr(receive)), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("欢迎"), std::string::npos) << all.out;
}

TEST_F(CliHistory, ShownPasswordIsStoredMasked) {
  CliRun r = Send({"--record", "--show-password", "--param", "nick=pwpw"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("方式加密-密码:pw\r\n"), std::string::npos) << r.out;
  CliRun shown = Cli({"history", "show", "1"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("方式加密-密码:******\r\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("*注意密码是否正确*:******\r\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find(":pw\r\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("&nick=pwpw"), std::string::npos) << shown.out;
}

TEST_F(CliHistory, ListPagesFiltersAndGivesJson) {
  for (const char* nick : {"alice", "bob", "carol"}) {
    CliRun r = Send({"--record", "--param", std::string("nick=") + nick});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  CliRun page = Cli({"history", "list", "--limit", "2"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(Count(page.out, "\n"), 3u) << page.out;
  EXPECT_NE(page.err.find("entries 1-2 of 3"), std::string::npos) << page.err;

  CliRun bob = Cli({"history", "list", "--filter", "BOB", "--json"});
  ASSERT_EQ(bob.status, 0) << bob.err;
  EXPECT_EQ(Count(bob.out, "\"id\": "), 1u) << bob.out;
  EXPECT_NE(bob.out.find("\"id\": 2,"), std::string::npos) << bob.out;

  CliRun json = Cli({"history", "list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const size_t three = json.out.find("\"id\": 3,"), one = json.out.find("\"id\": 1,");
  ASSERT_NE(three, std::string::npos) << json.out;
  ASSERT_NE(one, std::string::npos) << json.out;
  EXPECT_LT(three, one);
  EXPECT_EQ(json.out.front(), '[');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "]\n");
  for (const char* field :
       {"\"method\": \"POST\"", "\"api\": \"user.login\"", "\"mode\": \"Drelk_rc4\"",
        "\"http_status\": 200", "\"outcome\": \"answered\"", "\"reason\": \"HTTP 200，"})
    EXPECT_EQ(Count(json.out, field), 3u) << field << "\n" << json.out;

  CliRun none = Cli({"history", "list", "--filter", "nobody", "--json"});
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(CliHistory, DeleteAndClear) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send({"--record"}).status, 0);
  EXPECT_EQ(Cli({"history", "delete", "2"}).status, 0);
  CliRun again = Cli({"history", "delete", "2"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no history entry 2"), std::string::npos) << again.err;
  CliRun json = Cli({"history", "list", "--json"});
  EXPECT_EQ(Count(json.out, "\"id\": "), 2u) << json.out;
  EXPECT_EQ(json.out.find("\"id\": 2,"), std::string::npos) << json.out;

  EXPECT_EQ(Cli({"history", "clear"}).status, 0);
  EXPECT_EQ(Cli({"history", "list", "--json"}).out, "[]\n");
  EXPECT_EQ(Cli({"history", "show", "1"}).status, 1);
}

TEST_F(CliHistory, DiffMarksTheLinesThatDiffer) {
  std::ofstream(dir_ / "other", std::ios::binary) << "欢迎，张三\n第三行";
  drelk::test::MockServer other({"--mode", "rc4", "--reply", (dir_ / "other").string()},
                                {{"DRELK_PASSWORD", "pw"}});
  ASSERT_NE(other.port(), 0);
  ASSERT_EQ(Send({"--record"}).status, 0);
  ASSERT_EQ(Send({"--record"}, other.base() + "/api.php").status, 0);
  CliRun diff = Cli({"history", "diff", "1", "2"});
  ASSERT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find("  欢迎，张三\n- 第二行\n+ 第三行\n"), std::string::npos) << diff.out;
  EXPECT_NE(diff.err.find("1 rows differ"), std::string::npos) << diff.err;
  CliRun same = Cli({"history", "diff", "1", "1"});
  EXPECT_NE(same.err.find("no difference"), std::string::npos) << same.err;
  EXPECT_EQ(Cli({"history", "diff", "1", "9"}).status, 1);
}

TEST_F(CliHistory, DamagedDatabaseDuringASendIsSetAsideAndTheSendSucceeds) {
  fs::create_directories(dir_ / "data/drelk-tester");
  std::ofstream(HistoryFile(), std::ios::binary) << std::string(4096, '#');
  CliRun r = Send({"--record", "--pane", "decrypted"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "欢迎，张三\n第二行");
  EXPECT_NE(r.err.find("历史记录不可用：history.sqlite 已损坏，已另存为 history.sqlite.damaged-"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("已记入历史记录 #1"), std::string::npos) << r.err;
  size_t aside = 0;
  for (const auto& f : fs::directory_iterator(dir_ / "data/drelk-tester"))
    aside += f.path().filename().string().rfind("history.sqlite.damaged-", 0) == 0;
  EXPECT_EQ(aside, 1u);
}

TEST_F(CliHistory, ReadOnlyDatabaseDuringASendIsSaidAndTheSendSucceeds) {
  ASSERT_EQ(Send({"--record"}).status, 0);
  drelk::test::ReadOnlyFile readOnly;
  if (!readOnly.Make(HistoryFile())) GTEST_SKIP() << "this file system cannot make it read-only";
  CliRun r = Send({"--record", "--pane", "decrypted"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "欢迎，张三\n第二行");
  EXPECT_EQ(Count(r.err, "历史记录不可用："), 1u) << r.err;
  EXPECT_NE(r.err.find("只读"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("已记入"), std::string::npos) << r.err;
  CliRun list = Cli({"history", "list", "--json"});
  EXPECT_EQ(Count(list.out, "\"id\": "), 1u) << list.out;
}

// A file that a newer program wrote (here one that keeps a rollback journal) stays byte for byte
// as it was, whatever command meets it; the send test itself goes on.
TEST_F(CliHistory, FileOfANewerVersionStaysByteForByteUntouched) {
  ASSERT_EQ(Send({"--record"}).status, 0);
  {
    // The header's journal mode bytes (18, 19: 1 for a rollback journal) and user_version (60).
    std::fstream f(HistoryFile(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(18);
    f.write("\x01\x01", 2);
    f.seekp(60);
    f.write("\x00\x00\x00\x63", 4);
  }
  ASSERT_FALSE(fs::exists(HistoryFile() + "-wal"));
  const std::string before = drelk::test::ReadFileBytes(HistoryFile());
  const std::vector<std::vector<std::string>> commands = {
      {"history", "list"},           {"history", "list", "--json"}, {"history", "show", "1"},
      {"history", "diff", "1", "1"}, {"history", "delete", "1"},    {"history", "clear"}};
  for (const auto& args : commands) {
    CliRun r = Cli(args);
    // A history that cannot be read is an input (6); one that cannot be changed, a write (4).
    const bool writes = args[1] == "delete" || args[1] == "clear";
    EXPECT_EQ(r.status, writes ? 4 : 6) << args[1] << r.err;
    EXPECT_NE(r.err.find("由更新版本的程序写入，本程序不改动它"), std::string::npos) << r.err;
    EXPECT_TRUE(drelk::test::ReadFileBytes(HistoryFile()) == before) << args[1];
  }
  CliRun sent = Send({"--record", "--pane", "decrypted"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "欢迎，张三\n第二行");
  EXPECT_EQ(Count(sent.err, "历史记录不可用："), 1u) << sent.err;
  EXPECT_EQ(sent.err.find("已记入"), std::string::npos) << sent.err;
  EXPECT_TRUE(drelk::test::ReadFileBytes(HistoryFile()) == before);
}

// Two programs that record at the same moment, the first time the history is used.
TEST_F(CliHistory, TwoProcessesRecordingAtOnceBothLand) {
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(dir_ / "data");
    std::string one, cmd = "env -u DRELK_PASSWORD " + Env() + " ";
    for (const std::string& a : SendArgs()) one += " " + drelk::test::ShellQuote(a);
    const std::string cli = drelk::test::ShellQuote(drelk::test::BinDir() + "/drelk-cli");
    const std::string d = dir_.string();
    const std::string script = "(" + cmd + cli + one + " --record >" + d + "/o1 2>" + d + "/e1 & " +
                               cmd + cli + one + " --record >" + d + "/o2 2>" + d + "/e2 & wait)";
    ASSERT_EQ(std::system(script.c_str()), 0);
    for (const char* err : {"e1", "e2"}) {
      const std::string text = drelk::test::ReadFileBytes(dir_ / err);
      EXPECT_NE(text.find("已记入历史记录 #"), std::string::npos) << text;
      EXPECT_EQ(text.find("历史记录不可用"), std::string::npos) << text;
    }
    CliRun list = Cli({"history", "list", "--json"});
    EXPECT_EQ(Count(list.out, "\"id\": "), 2u) << list.out;
  }
}

TEST_F(CliHistory, SettingsFolderBoundsTheHistory) {
  fs::create_directories(dir_ / "run");
  std::ofstream(dir_ / "run" / "data.ini", std::ios::binary)
      << "[tester]\r\nhistory_max_rows=2\r\nhistory_max_reply=10\r\n";
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Send({"--record", "--settings", (dir_ / "run").string()}).status, 0);
  CliRun list = Cli({"history", "list", "--json"});
  EXPECT_EQ(Count(list.out, "\"id\": "), 2u) << list.out;
  EXPECT_EQ(list.out.find("\"id\": 1,"), std::string::npos) << list.out;
  CliRun pane = Cli({"history", "show", "3", "--pane", "send"});
  EXPECT_EQ(pane.out, "发送协议:\r");  // the first 10 bytes of GBK
  EXPECT_NE(pane.err.find("kept the first 10 of "), std::string::npos) << pane.err;
}

TEST_F(CliHistory, BadUsageIsExitTwo) {
  EXPECT_EQ(Cli({"history"}).status, 2);
  EXPECT_EQ(Cli({"history", "show", "abc"}).status, 2);
  EXPECT_EQ(Cli({"history", "show", "1", "--pane", "other"}).status, 2);
  EXPECT_EQ(Cli({"history", "show", "1", "--hex=maybe"}).status, 2);
  EXPECT_EQ(Cli({"history", "list", "--limit", "-1"}).status, 2);
}

}  // namespace
