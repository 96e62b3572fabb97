#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "codec/json_indent.h"

namespace drelk {
namespace {

// The text with every blank outside strings removed: what an indenter may change and nothing
// more, so it must come out the same for the input and the output.
std::string Squeezed(std::string_view json) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (inString) {
      out.push_back(static_cast<char>(c));
      if (c == '\\' && i + 1 < json.size()) {
        out.push_back(json[++i]);
      } else if (c >= 0x81 && c <= 0xFE && i + 1 < json.size()) {
        const auto t = static_cast<unsigned char>(json[i + 1]);
        if (t >= 0x40 && t <= 0xFE && t != 0x7F) out.push_back(json[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '"') inString = true;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

struct Pretty {
  const char* name;
  std::string in;
  std::string out;  // LF here; the indenter writes CR LF
};

std::string Crlf(std::string lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// GBK characters whose second byte is a JSON mark: 乗 81 5C ('\'), 乕 81 5B ('['),
// 亄 81 7B ('{'), 亇 81 7D ('}').
const Pretty kPretty[] = {
    {"FlatObject", R"({"code":0,"msg":"ok"})", "{\n  \"code\": 0,\n  \"msg\": \"ok\"\n}"},
    {"NestedKeepsKeyOrder", R"({"b":{"z":1,"a":[true,false,null]},"a":2})",
     "{\n  \"b\": {\n    \"z\": 1,\n    \"a\": [\n      true,\n      false,\n      null\n    ]\n  "
     "},\n  \"a\": 2\n}"},
    {"DuplicateKeysBothStay", R"({"k":1,"k":2})", "{\n  \"k\": 1,\n  \"k\": 2\n}"},
    {"EmptyContainers", R"({"a":{},"b":[ ],"c":[{}]})",
     "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ]\n}"},
    {"EscapesAsWritten", R"(["\"\\\/\b\f\n\r\t","\u00e9\u4E2D","a\/b"])",
     "[\n  \"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\n  \"\\u00e9\\u4E2D\",\n  \"a\\/b\"\n]"},
    {"BigAndOddNumbersAsWritten", R"([123456789012345678901234567890,-0,0.10,1E+400,-2.5e-3,1.0])",
     "[\n  123456789012345678901234567890,\n  -0,\n  0.10,\n  1E+400,\n  -2.5e-3,\n  1.0\n]"},
    {"OldBlanksReplaced", "\r\n  { \"a\" :\t1 ,\n\"b\":[ 1 , 2 ] }  \r\n",
     "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}"},
    {"BlanksInsideStringsStay", R"({"a b":"  x  "})", "{\n  \"a b\": \"  x  \"\n}"},
    {"GbkTrailBackslashEndsNoEscape", "{\"k\":\"\x81\x5C\"}", "{\n  \"k\": \"\x81\x5C\"\n}"},
    {"GbkTrailBracketsAreText", "{\"\x81\x7B\":[\"\x81\x5B\x81\x7D\"]}",
     "{\n  \"\x81\x7B\": [\n    \"\x81\x5B\x81\x7D\"\n  ]\n}"},
    {"LoneHighByteBeforeQuote", "[\"\x81\"]", "[\n  \"\x81\"\n]"},
    {"BareScalars", R"("just a string")", R"("just a string")"},
    {"BareNumber", " 42 ", "42"},
};

class JsonIndenting : public testing::TestWithParam<Pretty> {};

TEST_P(JsonIndenting, ChangesOnlyTheBlanksBetweenTokens) {
  const Pretty& p = GetParam();
  JsonIndentResult r = IndentJson(p.in);
  ASSERT_TRUE(r.ok) << "fault at " << r.at;
  EXPECT_EQ(r.text, Crlf(p.out));
  EXPECT_EQ(r.at, 0u);
  EXPECT_EQ(Squeezed(r.text), Squeezed(p.in));
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonIndenting, testing::ValuesIn(kPretty),
                         [](const auto& p) { return std::string(p.param.name); });

struct NotJson {
  const char* name;
  std::string in;
  JsonFault fault;
  size_t at;  // 1-based
};

const NotJson kNotJson[] = {
    {"Empty", "", JsonFault::Empty, 1},
    {"OnlyBlanks", " \r\n", JsonFault::Empty, 4},
    {"PlainText", "code=0&msg=ok", JsonFault::UnexpectedByte, 1},
    {"Unclosed", R"({"a":1)", JsonFault::UnexpectedEnd, 7},
    {"TrailingComma", R"([1,2,])", JsonFault::UnexpectedByte, 6},
    {"MissingColon", R"({"a" 1})", JsonFault::UnexpectedByte, 6},
    {"UnquotedKey", R"({a:1})", JsonFault::UnexpectedByte, 2},
    {"SingleQuotes", R"(['a'])", JsonFault::UnexpectedByte, 2},
    {"BadEscape", R"(["\x"])", JsonFault::BadEscape, 3},
    {"ShortUnicodeEscape", R"(["\u12G4"])", JsonFault::BadEscape, 3},
    {"RawLineFeedInString", "[\"a\nb\"]", JsonFault::ControlInString, 4},
    {"UnterminatedString", R"(["abc)", JsonFault::UnexpectedEnd, 6},
    {"LeadingZero", "[012]", JsonFault::BadNumber, 3},
    {"DotWithoutDigits", "[1.]", JsonFault::BadNumber, 4},
    {"PlusSign", "[+1]", JsonFault::UnexpectedByte, 2},
    {"Literal", "[tru]", JsonFault::BadLiteral, 2},
    {"TwoValues", R"({} {})", JsonFault::TrailingData, 4},
    {"GbkOutsideStrings", "{\"a\":\xD6\xD0}", JsonFault::UnexpectedByte, 6},
    // The trail byte '\' belongs to its character, so the quote after it ends the string and the
    // 'x' after that has no place.
    {"GbkTrailBackslashDoesNotEscape", "[\"\x81\x5C\"x\"]", JsonFault::UnexpectedByte, 6},
};

class JsonRefusing : public testing::TestWithParam<NotJson> {};

TEST_P(JsonRefusing, NamesTheFaultAndWhereItIs) {
  const NotJson& c = GetParam();
  JsonIndentResult r = IndentJson(c.in);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.empty());
  EXPECT_EQ(r.fault, c.fault);
  EXPECT_EQ(r.at, c.at);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonRefusing, testing::ValuesIn(kNotJson),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(IndentJson, DeepNestingNeitherOverflowsNorIndentsWithoutEnd) {
  const size_t depth = 3000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  JsonIndentResult r = IndentJson(deep);
  ASSERT_TRUE(r.ok) << r.at;
  EXPECT_EQ(Squeezed(r.text), deep);
  // No line is indented beyond 64 levels: the longest is the innermost "[]" and its CR.
  size_t longest = 0, line = 0;
  for (char c : r.text) {
    line = c == '\n' ? 0 : line + 1;
    longest = std::max(longest, line);
  }
  EXPECT_EQ(longest, 2u * 64 + 3);
}

TEST(IndentJson, AResultBeyondItsCapIsRefusedNotBuilt) {
  // Every bracket on a line of 128 blanks: about 65 times the input.
  const size_t depth = 100000;
  JsonIndentResult r = IndentJson(std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.fault, JsonFault::TooLarge);
  EXPECT_TRUE(r.text.empty());
}

// A stop flag set while a long text is read ends the reading, whether it stops among the tokens
// or inside one long string; without it the same texts indent.
TEST(IndentJson, TheStopFlagEndsTheReading) {
  std::string many = "[";
  for (int i = 0; i < 100000; ++i) many += "1,";
  many += "1]";
  std::string longString = "[\"";
  for (int i = 0; i < 2500000; ++i)
    longString += "\\n";  // the flag is looked at about every 2M escapes
  longString += "\"]";
  for (const std::string& json : {many, longString}) {
    std::atomic<bool> stop{true};
    Heartbeat watch;
    watch.SetStop(&stop);
    JsonIndentResult r = IndentJson(json, &watch);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.fault, JsonFault::Stopped);
    EXPECT_TRUE(r.text.empty());
    stop = false;
    EXPECT_TRUE(IndentJson(json, &watch).ok);
  }
}

// A random value with odd blanks between its tokens.
std::string RandomValue(std::mt19937& rng, int depth) {
  static const char* kAtoms[] = {
      "0", "-1.5e3", "true", "null", "\"\\u00e9\"", "\"\xD6\xD0\x81\x5C\"", "\"a\\\"b\""};
  static const char* kBlanks[] = {"", " ", "\r\n", "\t "};
  auto blank = [&] { return std::string(kBlanks[rng() % std::size(kBlanks)]); };
  const unsigned pick = depth < 5 ? rng() % 4 : 3;
  if (pick >= 2) return kAtoms[rng() % std::size(kAtoms)];
  const bool object = pick == 0;
  std::string out(1, object ? '{' : '[');
  const unsigned members = rng() % 4;
  for (unsigned m = 0; m < members; ++m) {
    if (m) out += blank() + ",";
    out += blank();
    if (object) out += "\"k\"" + blank() + ":" + blank();
    out += RandomValue(rng, depth + 1) + blank();
  }
  return out + (object ? '}' : ']');
}

TEST(IndentJson, RandomDocumentsKeepEveryByteButTheBlanks) {
  std::mt19937 rng(1408);
  for (int round = 0; round < 300; ++round) {
    const std::string doc = RandomValue(rng, 0);
    JsonIndentResult r = IndentJson(doc);
    ASSERT_TRUE(r.ok) << doc << " fault at " << r.at;
    EXPECT_EQ(Squeezed(r.text), Squeezed(doc)) << doc;
    // Indenting an indented text changes nothing.
    EXPECT_EQ(IndentJson(r.text).text, r.text) << doc;
  }
}

}  // namespace
}  // namespace drelk
