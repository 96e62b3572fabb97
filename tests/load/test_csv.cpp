// CSV rows of a load run (RFC 4180): what a file means, and each refusal with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/csv.h"

namespace drelk {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct GoodCase {
  std::string name, text;
  std::vector<std::string> names;
  Rows rows;
};

class CsvReads : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CsvReads, AsTheRfcSays) {
  std::string error;
  std::optional<CsvTable> t = ParseCsv(GetParam().text, &error);
  ASSERT_TRUE(t) << error;
  EXPECT_EQ(t->names, GetParam().names);
  EXPECT_EQ(t->rows, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Files, CsvReads,
                         ::testing::Values(GoodCase{"crlf_and_final_line_end",
                                                    "user,pw\r\nann,1\r\nbob,2\r\n",
                                                    {"user", "pw"},
                                                    Rows{{"ann", "1"}, {"bob", "2"}}},
                                           GoodCase{"lf_without_final_line_end",
                                                    "user,pw\nann,1\nbob,2",
                                                    {"user", "pw"},
                                                    Rows{{"ann", "1"}, {"bob", "2"}}},
                                           GoodCase{"quoted_comma_quote_and_line_end",
                                                    "a,b\r\n\"x,y\",\"say \"\"hi\"\"\r\nthen\"\r\n",
                                                    {"a", "b"},
                                                    Rows{{"x,y", "say \"hi\"\r\nthen"}}},
                                           GoodCase{"empty_fields",
                                                    "a,b,c\n,,\n\"\",x,\n",
                                                    {"a", "b", "c"},
                                                    Rows{{"", "", ""}, {"", "x", ""}}},
                                           GoodCase{"bom_dropped_and_utf8_kept",
                                                    "\xEF\xBB\xBFname\n\xE5\xBC\xA0\xE4\xB8\x89\n",
                                                    {"name"},
                                                    Rows{{"\xE5\xBC\xA0\xE4\xB8\x89"}}},  // 张三
                                           GoodCase{"spaces_are_data",
                                                    " a , b \n 1 , 2 \n",
                                                    {" a ", " b "},
                                                    Rows{{" 1 ", " 2 "}}}),
                         [](const auto& row) { return row.param.name; });

struct BadCase {
  std::string name, text, reason;
};

class CsvRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(CsvRefuses, NamingTheFault) {
  std::string error;
  EXPECT_FALSE(ParseCsv(GetParam().text, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CsvRefuses,
    ::testing::Values(
        BadCase{"empty", "", "empty"}, BadCase{"header_only", "a,b\n", "no row"},
        BadCase{"short_row", "a,b\n1,2\n3\n", "line 3: 1 fields where the header has 2"},
        BadCase{"unclosed_quote", "a\n\"abc\n", "line 2: a quoted field is never closed"},
        BadCase{"text_after_quote", "a\n\"x\"y\n", "after the closing quote"},
        BadCase{"stray_quote", "a\nx\"y\n", "a quote inside"},
        BadCase{"repeated_name", "a,a\n1,2\n", "named twice"},
        BadCase{"empty_name", "a,\n1,2\n", "has no name"},
        BadCase{"not_utf8", "a\n\xD5\xC5\n", "not UTF-8"}),  // GBK 张
    [](const auto& row) { return row.param.name; });

// A line count that goes on inside a quoted field that spans lines.
TEST(CsvRefusesLines, CountsLinesInsideQuotedFields) {
  std::string error;
  EXPECT_FALSE(ParseCsv("a,b\n\"1\n2\",3\n4\n", &error));
  EXPECT_NE(error.find("line 4:"), std::string::npos) << error;
}

}  // namespace
}  // namespace drelk
