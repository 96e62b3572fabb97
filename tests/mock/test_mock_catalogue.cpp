// drelk-mock's catalogue endpoints through the real HTTP routine: the built-in sample, and a
// fixture directory served byte for byte, with the API name taken as the raw bytes that arrived
// and, failing those, as their decoded forms.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "codec/charset.h"
#include "codec/text.h"
#include "net/http_exchange.h"
#include "pipeline/report.h"
#include "tests/support/build_paths.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

const std::string kFixtures = drelk::test::DataDir() + "/mock/catalogue";

struct Fetched {
  Bytes body;
  ExchangeReport report;
};

Fetched Get(const MockServer& mock, const std::string& target) {
  Text headers, raw;
  Fetched f;
  f.body = HttpExchange(mock.base() + target, "", "", headers, "", raw, {}, &f.report);
  return f;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BuiltInCatalogue, ListsGbkNamesAndAnswersInfoForAGbkNameSentAsRawBytes) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  Fetched list = Get(mock, "/drelkapitools/apilist.php");
  ASSERT_EQ(list.report.httpStatus, 200) << ExchangeSummary(list.report);
  std::vector<Text> names = Split(list.body, "|");
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], Gbk("用户登录"));
  for (const Text& name : names) EXPECT_FALSE(name.empty());

  Fetched info = Get(mock, "/drelkapitools/apiinfo.php?api=" + Gbk("用户登录"));
  ASSERT_EQ(info.report.httpStatus, 200) << ExchangeSummary(info.report);
  std::vector<Text> lines = Split(info.body, "\r\n");
  ASSERT_GE(lines.size(), 2u);
  for (const Text& line : lines) EXPECT_GE(Split(line, "|").size(), 2u) << Utf8(line);
  EXPECT_EQ(lines[0], "user|test001");

  // The name reached the mock as its GBK bytes, not decoded or re-encoded.
  EXPECT_TRUE(mock.WaitOutput("> GET /drelkapitools/apiinfo.php?api=" + Gbk("用户登录") + "\n"))
      << mock.Output();
}

// curl, a browser or Python escape a name as UTF-8; the mock finds the GBK name it stands for.
TEST(BuiltInCatalogue, AnEscapedNameIsFoundAsUtf8OrAsGbk) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  for (const char* escaped : {"%E7%94%A8%E6%88%B7%E7%99%BB%E5%BD%95", "%D3%C3%BB%A7%B5%C7%C2%BC"}) {
    Fetched info = Get(mock, std::string("/drelkapitools/apiinfo.php?api=") + escaped);
    EXPECT_EQ(info.report.httpStatus, 200) << escaped;
    EXPECT_EQ(Split(info.body, "\r\n").at(0), "user|test001") << escaped;
  }
  EXPECT_TRUE(mock.WaitOutput("  found as \"用户登录\"\n")) << mock.Output();
  Fetched user = Get(mock, "/drelkapitools/apiinfo.php?api=user%2Einfo");
  EXPECT_EQ(user.report.httpStatus, 200);
  EXPECT_EQ(Split(user.body, "\r\n").at(0), "uid|10001");
}

TEST(BuiltInCatalogue, EveryListedNameHasInfoAndTheEmptyNameGetsAnEmptyAnswer) {
  MockServer mock({});
  ASSERT_GT(mock.port(), 0);
  for (const Text& name : Split(Get(mock, "/drelkapitools/apilist.php").body, "|")) {
    Fetched info = Get(mock, "/drelkapitools/apiinfo.php?api=" + name);
    EXPECT_EQ(info.report.httpStatus, 200) << Utf8(name);
    EXPECT_FALSE(info.body.empty()) << Utf8(name);
  }
  Fetched empty = Get(mock, "/drelkapitools/apiinfo.php?api=");
  EXPECT_EQ(empty.report.httpStatus, 200);
  EXPECT_EQ(empty.body, "");
  Fetched unknown = Get(mock, "/drelkapitools/apiinfo.php?api=nosuch");
  EXPECT_EQ(unknown.report.httpStatus, 404);
  EXPECT_EQ(unknown.body, "");
}

struct FixtureCase {
  const char* label;
  std::string target;
  std::string file;  // under kFixtures; empty: 404 with an empty body
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.label;
}

class CatalogueDirectory : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(CatalogueDirectory, ServesTheFileForTheRawNameByteForByte) {
  MockServer mock({"--catalogue", kFixtures});
  ASSERT_GT(mock.port(), 0);
  const FixtureCase& c = GetParam();
  Fetched f = Get(mock, c.target);
  ASSERT_TRUE(f.report.Answered()) << ExchangeSummary(f.report);
  if (c.file.empty()) {
    EXPECT_EQ(f.report.httpStatus, 404);
    EXPECT_EQ(f.body, "");
  } else {
    EXPECT_EQ(f.report.httpStatus, 200);
    std::string expected = FileBytes(kFixtures + "/" + c.file);
    ASSERT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(f.body, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mock, CatalogueDirectory,
    ::testing::Values(
        FixtureCase{"ListWithEmptyMembers", "/drelkapitools/apilist.php", "apilist"},
        FixtureCase{"EmptyName", "/drelkapitools/apiinfo.php?api=", "apiinfo/_"},
        FixtureCase{"FourteenLines", "/drelkapitools/apiinfo.php?api=a", "apiinfo/a"},
        FixtureCase{"BareLineFeed", "/drelkapitools/apiinfo.php?api=b", "apiinfo/b"},
        FixtureCase{"GbkName", "/drelkapitools/apiinfo.php?api=\xD3\xC3\xBB\xA7",
                    "apiinfo/%D3%C3%BB%A7"},
        FixtureCase{"PlusIsNotASpace", "/drelkapitools/apiinfo.php?api=a+b", "apiinfo/a%2Bb"},
        // Escaped names are decoded as a web server's query parsing does; the raw bytes win.
        FixtureCase{"EscapedGbkName", "/drelkapitools/apiinfo.php?api=%D3%C3%BB%A7",
                    "apiinfo/%D3%C3%BB%A7"},
        FixtureCase{"LowerCaseEscapes", "/drelkapitools/apiinfo.php?api=%d3%c3%bb%a7",
                    "apiinfo/%D3%C3%BB%A7"},
        FixtureCase{"EscapedUtf8NameFindsItsGbkForm",
                    "/drelkapitools/apiinfo.php?api=%E7%94%A8%E6%88%B7", "apiinfo/%D3%C3%BB%A7"},
        FixtureCase{"EscapedPlusIsAPlus", "/drelkapitools/apiinfo.php?api=a%2Bb", "apiinfo/a%2Bb"},
        FixtureCase{"PlusIsASpaceWhenTheRawNameHasNoFile", "/drelkapitools/apiinfo.php?api=c+d",
                    "apiinfo/c%20d"},
        FixtureCase{"BrokenEscapeStaysAsItIs", "/drelkapitools/apiinfo.php?api=%D3%C", ""},
        FixtureCase{"MissingFile", "/drelkapitools/apiinfo.php?api=c", ""},
        FixtureCase{"NameThatLooksLikeAPath", "/drelkapitools/apiinfo.php?api=../apilist", ""}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(CatalogueDirectory, MissingListFileIs404WithAnEmptyBody) {
  MockServer mock({"--catalogue", ::testing::TempDir() + "/no-such-catalogue"});
  ASSERT_GT(mock.port(), 0);
  Fetched f = Get(mock, "/drelkapitools/apilist.php");
  EXPECT_EQ(f.report.httpStatus, 404);
  EXPECT_EQ(f.body, "");
}

}  // namespace
}  // namespace drelk::test
