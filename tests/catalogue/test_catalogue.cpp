// The catalogue against a real drelk-mock serving the fixture directories of
// tests/data/catalogue (see the README there for the UTF-8 meaning of the GBK files).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "codec/charset.h"
#include "model/files.h"
#include "model/ini.h"
#include "pipeline/report.h"
#include "tests/support/build_paths.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

const char* const kChooser = "组合框_api接口";
const char* const kEditor = "编辑框1";

std::string FixtureDir(const std::string& name) {
  return drelk::test::DataDir() + "/catalogue/" + name;
}

using test::TempDir;

// A loopback port that nothing listens on.
void WriteFile(const std::string& path, std::string_view bytes) {
  ASSERT_TRUE(WriteFileAtomically(path, bytes)) << path;
}

// Slot k (from 1) as {name, value}, UTF-8 in the tables below.
struct Slot {
  int k;
  const char* name;
  const char* value;
};

// Every slot: the listed ones as given, all others empty.
void ExpectSlots(const FieldModel& model, const std::vector<Slot>& filled) {
  std::array<std::pair<Text, Text>, 13> want{};
  for (const Slot& s : filled) want[s.k] = {Gbk(s.name), Gbk(s.value)};
  for (int k = 1; k <= 12; ++k) {
    EXPECT_EQ(model.TextRef(OwnName(k)), want[k].first) << "name of slot " << k;
    EXPECT_EQ(model.TextRef(OwnValue(k)), want[k].second) << "value of slot " << k;
  }
}

void FillSlotsWithJunk(FieldModel& model) {
  for (int k = 1; k <= 12; ++k) {
    model.SetText(OwnName(k), "junk");
    model.SetText(OwnValue(k), "junk");
  }
}

class CatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<test::MockServer>(
        std::vector<std::string>{"--catalogue", FixtureDir("main")});
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_->port(), 0) << "drelk-mock did not start";
    env_.runDir = dir_.path();
    env_.baseAddress = server_->base();
    env_.onReport = [this](const ExchangeReport& r) { reports_.push_back(r); };
    mark_ = server_->Output().size();
  }

  // True once the mock has printed `line` (a whole line) since the test began.
  bool ServerGot(const std::string& line) {
    server_->WaitOutput(line + "\n", std::chrono::seconds(2));
    return ("\n" + server_->OutputFrom(mark_)).find("\n" + line + "\n") != std::string::npos;
  }

  static std::unique_ptr<test::MockServer> server_;
  TempDir dir_{"catalogue"};
  CatalogueEnv env_;
  std::vector<ExchangeReport> reports_;
  FieldModel model_;
  size_t mark_ = 0;
};

std::unique_ptr<test::MockServer> CatalogueTest::server_;

// --- The list -------------------------------------------------------------------------------

struct ListCase {
  const char* dir;
  std::vector<const char*> items;  // UTF-8
  std::vector<Slot> slots;         // what the info reply for the empty name fills
};

class ApiListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ApiListTest, ListReplacesItemsLeavesNoSelectionAndAsksInfoForEmptyName) {
  const ListCase& c = GetParam();
  test::MockServer server({"--catalogue", FixtureDir(c.dir)});
  ASSERT_NE(server.port(), 0);
  TempDir dir("catalogue");
  CatalogueEnv env;
  env.runDir = dir.path();
  env.baseAddress = server.base();
  FieldModel model;
  model.AddItem(kChooser, "old");
  model.SetIndex(kChooser, 0);
  model.SetText(FixedValue(1), "old");
  FillSlotsWithJunk(model);

  FetchApiList(model, env);

  std::vector<Text> want;
  for (const char* item : c.items) want.push_back(Gbk(item));
  EXPECT_EQ(model.Items(kChooser), want);
  EXPECT_EQ(model.GetIndex(kChooser), -1);
  EXPECT_EQ(model.GetText(kChooser), "");
  EXPECT_EQ(model.TextRef(FixedValue(1)), "");
  ExpectSlots(model, c.slots);

  const std::string list = "> GET /drelkapitools/apilist.php\n";
  const std::string info = "> GET /drelkapitools/apiinfo.php?api=\n";
  ASSERT_TRUE(server.WaitOutput(info));
  std::string out = server.Output();
  EXPECT_LT(out.find(list), out.find(info)) << out;
}

INSTANTIATE_TEST_SUITE_P(Replies, ApiListTest,
                         ::testing::Values(
                             // "a|b||c|": the empty member and the trailing "|" give no item.
                             ListCase{"main", {"a", "b", "c"}, {{1, "first", "1"}}},
                             // 億 is GBK 83 7C: its second byte is no separator.
                             ListCase{"gbk", {"億", "用户登录", "a"}, {}},
                             ListCase{"empty", {}, {}}),
                         [](const auto& p) { return std::string(p.param.dir); });

TEST(ApiListBytes, TheEuroSignAndFFAreCharactersOfOneByte) {
  test::MockServer server({"--catalogue", FixtureDir("onebyte")});
  ASSERT_NE(server.port(), 0);
  CatalogueEnv env;
  env.baseAddress = server.base();
  FieldModel model;
  FetchApiList(model, env);
  EXPECT_EQ(model.Items(kChooser), (std::vector<Text>{"a\x80", "b", "\xFF", "c"}));
}

// --- The info reply -------------------------------------------------------------------------

struct InfoCase {
  const char* label;
  const char* api;  // UTF-8
  std::vector<Slot> slots;
};

class InfoTest : public CatalogueTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoTest, LineKFillsSlotKAndNameReachesServerAsItsGbkBytes) {
  const InfoCase& c = GetParam();
  FillSlotsWithJunk(model_);
  SelectApiAndLoad(model_, env_, Gbk(c.api));

  ExpectSlots(model_, c.slots);
  EXPECT_EQ(model_.TextRef(FixedValue(1)), Gbk(c.api));
  EXPECT_TRUE(ServerGot("> GET /drelkapitools/apiinfo.php?api=" + Gbk(c.api)))
      << server_->OutputFrom(mark_);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].Answered()) << reports_[0].error;
}

// The name goes into the request line with only the control bytes, DEL and the blank escaped,
// and into the Referer with only the control bytes and DEL escaped: the exact bytes received.
TEST(InfoRequestBytes, OnlyWhatWouldBreakTheLineIsEscaped) {
  test::CaptureServer server(test::HttpReply("user|1"));
  CatalogueEnv env;
  env.baseAddress = server.base();
  FieldModel model;
  const Text name = Gbk("名") + " a\tb%41+&\x7F\x01";
  SelectApiAndLoad(model, env, name);
  const std::string path = "/drelkapitools/apiinfo.php?api=";
  const std::string request = server.WaitRequest();
  EXPECT_EQ(request.rfind("GET " + path + Gbk("名") + "%20a%09b%41+&%7F%01 HTTP/1.1\r\n", 0), 0u)
      << request;
  EXPECT_NE(
      request.find("\r\nReferer: " + server.base() + path + Gbk("名") + " a\tb%41+&%7F%01\r\n"),
      std::string::npos)
      << request;
  EXPECT_EQ(model.TextRef(FixedValue(1)), name);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, InfoTest,
    ::testing::Values(
        InfoCase{"EmptyLineKeepsItsSlot", "gap", {{1, "user", "1"}, {3, "pwd", "2"}}},
        InfoCase{"LinesPastTwelveIgnored",
                 "long",
                 {{1, "p1", "v1"},
                  {2, "p2", "v2"},
                  {3, "p3", "v3"},
                  {4, "p4", "v4"},
                  {5, "p5", "v5"},
                  {6, "p6", "v6"},
                  {7, "p7", "v7"},
                  {8, "p8", "v8"},
                  {9, "p9", "v9"},
                  {10, "p10", "v10"},
                  {11, "p11", "v11"},
                  {12, "p12", "v12"}}},
        // "name|" has one field; "name||x" three; "a|b|c" drops c; a bare LF is no line break;
        // a line without "|" fills nothing; "|novalue" has an empty name.
        InfoCase{"FieldShapes",
                 "shapes",
                 {{2, "name", ""}, {3, "a", "b"}, {4, "u", "1\np"}, {6, "", "novalue"}}},
        // 億 (83 7C) neither splits a field nor makes a one-field line count as two.
        InfoCase{"GbkNameAndFields", "用户登录", {{1, "用户名", "张三"}, {2, "億", "x"}}}),
    [](const auto& p) { return std::string(p.param.label); });

// --- Presets --------------------------------------------------------------------------------

struct PresetCase {
  const char* label;
  const char* pacr;  // nullptr: no pacr.ini
  std::vector<Slot> slots;
};

class PresetTest : public CatalogueTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(PresetTest, FoundPresetReplacesValueMissingOrEmptyKeepsCatalogueValue) {
  const PresetCase& c = GetParam();
  if (c.pacr) WriteFile(dir_.path() + "/pacr.ini", Gbk(c.pacr));
  SelectApiAndLoad(model_, env_, "presets");
  ExpectSlots(model_, c.slots);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PresetTest,
    ::testing::Values(
        PresetCase{
            "NoFile",
            nullptr,
            {{1, "user", "x"}, {2, "User", "y"}, {3, "missing", "keep"}, {4, "blank", "keep2"}}},
        PresetCase{"LowerCaseEntry",
                   "[var]\r\nuser=alice\r\nblank=\r\n",
                   {{1, "user", "alice"},
                    {2, "User", "alice"},
                    {3, "missing", "keep"},
                    {4, "blank", "keep2"}}},
        PresetCase{"UpperCaseEntryAndSection",
                   "[VAR]\r\nUSER=alice\r\nBLANK=\r\n",
                   {{1, "user", "alice"},
                    {2, "User", "alice"},
                    {3, "missing", "keep"},
                    {4, "blank", "keep2"}}},
        PresetCase{
            "OtherSectionIgnored",
            "[other]\r\nuser=alice\r\n",
            {{1, "user", "x"}, {2, "User", "y"}, {3, "missing", "keep"}, {4, "blank", "keep2"}}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(CatalogueTest, PresetsAreReadFromTheFileAtEachLoadNotFromTheEditor) {
  model_.SetText(kEditor, "user=bob");
  ASSERT_TRUE(SavePresets(model_, env_));
  model_.SetText(kEditor, "user=unsaved");
  SelectApiAndLoad(model_, env_, "presets");
  EXPECT_EQ(model_.TextRef(OwnValue(1)), "bob");

  WriteFile(dir_.path() + "/pacr.ini", "[var]\r\nuser=carol");
  LoadApiParameters(model_, env_);
  EXPECT_EQ(model_.TextRef(OwnValue(1)), "carol");
}

// --- Timing and failures --------------------------------------------------------------------

TEST_F(CatalogueTest, ChooserTextIsReadAgainAfterTheExchangeForTheApiValue) {
  model_.AddItem(kChooser, "gap");
  model_.AddItem(kChooser, "long");
  model_.SetIndex(kChooser, 0);
  // The user picks another item while the reply is being read.
  Heartbeat pump([this] { model_.SetIndex(kChooser, 1); }, std::chrono::milliseconds(0), 1);
  env_.exchange.heartbeat = &pump;

  LoadApiParameters(model_, env_);

  EXPECT_TRUE(ServerGot("> GET /drelkapitools/apiinfo.php?api=gap"));
  EXPECT_EQ(model_.TextRef(FixedValue(1)), "long");
  ExpectSlots(model_, {{1, "user", "1"}, {3, "pwd", "2"}});
}

// A fetch that fails (no answer, or a status other than 200) changes nothing the user sees or
// typed: the chooser keeps its items and selection, the api value and the twelve rows their text.
struct FailedFetchCase {
  const char* label;
  bool unreachable;  // the catalogue server is gone; otherwise the info name has no file (404)
  long status;       // the HTTP status of the failed exchange, 0 without an answer
};

class FailedFetch : public CatalogueTest, public ::testing::WithParamInterface<FailedFetchCase> {};

TEST_P(FailedFetch, KeepsTheChooserTheApiValueAndTheRowsAndReportsWhy) {
  const FailedFetchCase& c = GetParam();
  if (c.unreachable)
    env_.baseAddress = "http://127.0.0.1:" + std::to_string(test::RefusingLoopbackPort());
  model_.AddItem(kChooser, "nosuch");
  model_.AddItem(kChooser, "gap");
  model_.SetIndex(kChooser, 0);
  model_.SetText(FixedValue(1), "typed api");
  FillSlotsWithJunk(model_);

  LoadApiParameters(model_, env_);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Answered(), !c.unreachable);
  EXPECT_EQ(reports_[0].httpStatus, c.status);
  EXPECT_EQ(model_.Items(kChooser), (std::vector<Text>{"nosuch", "gap"}));
  EXPECT_EQ(model_.GetIndex(kChooser), 0);
  EXPECT_EQ(model_.TextRef(FixedValue(1)), "typed api");
  for (int k = 1; k <= 12; ++k) {
    EXPECT_EQ(model_.TextRef(OwnName(k)), "junk") << k;
    EXPECT_EQ(model_.TextRef(OwnValue(k)), "junk") << k;
  }

  if (!c.unreachable) return;
  // The list fails the same way, and then asks no info either.
  FetchApiList(model_, env_);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_FALSE(reports_[1].Answered());
  EXPECT_FALSE(ExchangeSummary(reports_[1]).empty());
  EXPECT_EQ(model_.Items(kChooser), (std::vector<Text>{"nosuch", "gap"}));
  EXPECT_EQ(model_.GetIndex(kChooser), 0);
  EXPECT_EQ(model_.TextRef(FixedValue(1)), "typed api");
  EXPECT_EQ(model_.TextRef(OwnValue(12)), "junk");
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedFetch,
                         ::testing::Values(FailedFetchCase{"UnreachableServer", true, 0},
                                           FailedFetchCase{"NotInCatalogue", false, 404}),
                         [](const auto& p) { return std::string(p.param.label); });

// A list that arrives replaces the items even when the info for the empty name then fails; the
// rows keep their text.
TEST(ApiListThenFailedInfo, ReplacesTheItemsAndKeepsTheRows) {
  test::MockServer server({"--catalogue", FixtureDir("onebyte")});  // no apiinfo/ at all
  ASSERT_NE(server.port(), 0);
  CatalogueEnv env;
  env.baseAddress = server.base();
  FieldModel model;
  model.AddItem(kChooser, "old");
  model.SetIndex(kChooser, 0);
  model.SetText(OwnName(3), "typed");
  FetchApiList(model, env);
  EXPECT_EQ(model.Items(kChooser).size(), 4u);
  EXPECT_EQ(model.GetIndex(kChooser), -1);
  EXPECT_EQ(model.TextRef(OwnName(3)), "typed");
}

TEST_F(CatalogueTest, SelectingAnExistingItemDoesNotAddItAgain) {
  model_.AddItem(kChooser, "gap");
  model_.AddItem(kChooser, "long");
  SelectApiAndLoad(model_, env_, "long");
  EXPECT_EQ(model_.Items(kChooser), (std::vector<Text>{"gap", "long"}));
  EXPECT_EQ(model_.GetIndex(kChooser), 1);
  EXPECT_EQ(model_.TextRef(FixedValue(1)), "long");
}

// --- The presets editor ---------------------------------------------------------------------

class EditorRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(EditorRoundTrip, SaveWritesSectionLineAndEditorTextExactlyAndLoadShowsItAgain) {
  TempDir dir("catalogue");
  CatalogueEnv env;
  env.runDir = dir.path();
  FieldModel model;
  const Text text = Gbk(GetParam());
  model.SetText(kEditor, text);
  ASSERT_TRUE(SavePresets(model, env));
  EXPECT_EQ(ReadWholeFile(dir.path() + "/pacr.ini"), "[var]\r\n" + text);

  FieldModel fresh;
  LoadPresetsEditor(fresh, env);
  EXPECT_EQ(fresh.TextRef(kEditor), text);
}

INSTANTIATE_TEST_SUITE_P(Texts, EditorRoundTrip,
                         ::testing::Values("user=alice", "", "a=1\r\nb=2\r\n",
                                           "用户名=张三\r\n密码=\"  x \"", "no line break\n"));

struct EditorLoadCase {
  const char* label;
  std::string file;
  Text editor;
};

class EditorLoad : public ::testing::TestWithParam<EditorLoadCase> {};

TEST_P(EditorLoad, EveryExactSectionLineIsRemovedAndNothingElse) {
  TempDir dir("catalogue");
  CatalogueEnv env;
  env.runDir = dir.path();
  WriteFile(dir.path() + "/pacr.ini", GetParam().file);
  FieldModel model;
  model.SetText(kEditor, "before");
  LoadPresetsEditor(model, env);
  EXPECT_EQ(model.TextRef(kEditor), GetParam().editor);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EditorLoad,
    ::testing::Values(EditorLoadCase{"UpperCaseKept", "[VAR]\r\nuser=a", "[VAR]\r\nuser=a"},
                      EditorLoadCase{"SeveralRemoved", "[var]\r\na=1\r\n[var]\r\nb=2\r\n[var]\r\n",
                                     "a=1\r\nb=2\r\n"},
                      EditorLoadCase{"RemovedMidLine", "x[var]\r\ny", "xy"},
                      EditorLoadCase{"BareLfKept", "[var]\na=1", "[var]\na=1"},
                      // 乕 is GBK 81 5B: its second byte does not start a "[var]".
                      EditorLoadCase{"NotFromSecondByte", "\x81[var]\r\n", "\x81[var]\r\n"},
                      EditorLoadCase{"CutAtZeroByte", std::string("[var]\r\na=1\0b=2", 14), "a=1"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(PresetsFileTest, MissingFileGivesAnEmptyEditor) {
  TempDir dir("catalogue");
  CatalogueEnv env;
  env.runDir = dir.path();
  FieldModel model;
  model.SetText(kEditor, "before");
  LoadPresetsEditor(model, env);
  EXPECT_EQ(model.TextRef(kEditor), "");
}

TEST(PresetsFileTest, SaveReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  TempDir dir("catalogue");
  CatalogueEnv env;
  env.runDir = dir.path();
  WriteFile(dir.path() + "/pacr.ini",
            "[var]\r\n" + std::string(5000, 'x') + "\r\n[other]\r\nk=v\r\n");
  FieldModel model;
  model.SetText(kEditor, "a=1");
  ASSERT_TRUE(SavePresets(model, env));
  EXPECT_EQ(ReadWholeFile(dir.path() + "/pacr.ini"), "[var]\r\na=1");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"pacr.ini"});
}

// A pacr.ini that is no regular file (a FIFO nobody writes) counts as missing at once: the
// editor is empty, the slots keep the catalogue's values, and a save leaves the FIFO alone.
TEST_F(CatalogueTest, AFifoPresetsFileCountsAsMissingAndNeverBlocks) {
  const std::string pacr = dir_.path() + "/pacr.ini";
  ASSERT_EQ(mkfifo(pacr.c_str(), 0600), 0);
  model_.SetText(kEditor, "before");
  LoadPresetsEditor(model_, env_);
  EXPECT_EQ(model_.TextRef(kEditor), "");
  SelectApiAndLoad(model_, env_, "presets");
  ExpectSlots(model_,
              {{1, "user", "x"}, {2, "User", "y"}, {3, "missing", "keep"}, {4, "blank", "keep2"}});
  model_.SetText(kEditor, "user=a");
  EXPECT_FALSE(SavePresets(model_, env_));
  EXPECT_TRUE(fs::is_fifo(pacr));
}

// Run as root here: the link is not followed, the file it pointed at keeps its bytes.
TEST(PresetsFileTest, SaveThroughALinkItMayNotFollowReplacesTheLinkAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "the tests run as an ordinary user here";
  TempDir dir;
  CatalogueEnv env;
  env.runDir = dir.path();
  WriteFile(dir.path() + "/elsewhere.ini", "[var]\r\nuser=theirs");
  fs::create_symlink(dir.path() + "/elsewhere.ini", dir.path() + "/pacr.ini");
  FieldModel model;
  model.SetText(kEditor, "user=mine");
  LinkHandling links = LinkHandling::None;
  ASSERT_TRUE(SavePresets(model, env, &links));
  EXPECT_EQ(links, LinkHandling::Replaced);
  EXPECT_FALSE(fs::is_symlink(dir.path() + "/pacr.ini"));
  EXPECT_EQ(ReadWholeFile(dir.path() + "/pacr.ini"), "[var]\r\nuser=mine");
  EXPECT_EQ(ReadWholeFile(dir.path() + "/elsewhere.ini"), "[var]\r\nuser=theirs");
}

TEST(PresetsFileTest, SaveIntoMissingFolderFailsAndCreatesNothing) {
  TempDir dir("catalogue");
  CatalogueEnv env;
  env.runDir = dir.path() + "/missing";
  FieldModel model;
  model.SetText(kEditor, "a=1");
  EXPECT_FALSE(SavePresets(model, env));
  EXPECT_FALSE(fs::exists(env.runDir));
  EXPECT_EQ(model.TextRef(kEditor), "a=1");

  env.runDir.clear();
  EXPECT_FALSE(SavePresets(model, env));
}

}  // namespace
}  // namespace drelk
