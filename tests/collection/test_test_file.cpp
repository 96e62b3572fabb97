// Send test files: what is written loads back to the same test, and what the form cannot hold or
// a file must not hold is refused with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collection/test_file.h"
#include "model/files.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

// Exercises the TOML form of a send test from both sides. Tests go out through SendTestToToml or
// SaveSendTest and come back through ParseSendTest or LoadSendTest, while hand-written texts show
// what the parser refuses, warns about or converts. Round trips compare whole SendTest values, so
// the sample built here fills most fields, many with text that is awkward to write. Refusals run
// from one table that pairs a text with part of its error.
SendTest FullTest() {
  SendTest t;
  t.url = "http://127.0.0.1:17380/api/test?x=1";
  t.method = "GET";
  t.mode = CipherMode::Des;
  t.api = "user.login";
  t.session = "sess \"quoted\" \\ back";
  t.fixed7 = "7";
  t.date = "2020-1-1 0:0:0";
  t.maxoror = "PCIDfixedS";
  t.names.session = "DRelkSeSsL2";
  t.names.fixed7 = "ver";
  // The tab and line feed need escapes in a quoted TOML string, and the row with an empty value
  // must come back as a row, not vanish.
  t.params = {{"user", "{{user}}"}, {"名字", "张三\t\n"}, {"empty", ""}};
  t.headers = {{"X-Token", "{{token}}"}};
  t.expect.status = 200;
  t.expect.decrypted = "ok";
  t.expect.contains = "\"code\":0";
  t.expect.matches = R"("id":\s*(\d+))";
  // Values are JSON text, so a string keeps its quotes. 18446744073709551615 is 2^64 - 1, above
  // the signed 64-bit range TOML guarantees, and TOML has no null, so neither can rely on a plain
  // TOML value.
  t.expect.json = {{"/a", "{\"b\":[1,2.5,true]}"},
                   {"/big", "18446744073709551615"},
                   {"/code", "0"},
                   {"/n", "null"},
                   {"/s", "\"中\""}};
  t.expect.noFault = true;
  t.expect.maxMs = 2000;
  t.captures = {{"id", "re:\"id\":(\\d+)"}, {"token", "/data/token"}};
  return t;
}

TEST(TestFile, WrittenFileLoadsBackToTheSameTest) {
  for (const SendTest& test : {SendTest{}, FullTest()}) {
    const std::string text = SendTestToToml(test);
    ParsedSendTest back = ParseSendTest(text);
    ASSERT_TRUE(back.Ok()) << back.error << "\n" << text;
    EXPECT_EQ(*back.test, test) << text;
    // Writing the loaded test again must give identical text, so saving an unchanged test leaves
    // its file as it was.
    EXPECT_EQ(SendTestToToml(*back.test), text);
  }
}

TEST(TestFile, LayoutKeepsItsKeyOrderAndLeavesAutomaticRowsOut) {
  SendTest t;
  t.url = "http://h/";
  t.api = "a";
  t.params = {{"p", "1"}};
  t.expect.status = 200;
  // Method and mode appear although the test never set them, while the unset session, date, md5
  // and maxoror leave no line.
  EXPECT_EQ(SendTestToToml(t),
            "url = \"http://h/\"\nmethod = \"POST\"\nmode = \"plain\"\napi = \"a\"\n"
            "\n[[param]]\nname = \"p\"\nvalue = \"1\"\n"
            "\n[expect]\nstatus = 200\n");
}

TEST(TestFile, SaveReplacesTheFileAndLoadReadsIt) {
  test::TempDir dir;
  const std::filesystem::path file = dir.File("login.drelk.toml");
  // The old content defines url too, so a save that appended would define the key twice, which
  // TOML forbids.
  ASSERT_TRUE(WriteFileAtomically(file.string(), "# a comment\nurl = \"old\"\n"));
  ASSERT_TRUE(SaveSendTest(file, FullTest()));
  ParsedSendTest back = LoadSendTest(file);
  ASSERT_TRUE(back.Ok()) << back.error;
  EXPECT_EQ(*back.test, FullTest());
  std::string error;
  EXPECT_FALSE(SaveSendTest(dir.File("no/such/folder/x.drelk.toml"), FullTest(), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  EXPECT_FALSE(LoadSendTest(dir.File("missing.drelk.toml")).Ok());
  SendTest broken = FullTest();
  // The byte 0xFF never occurs in UTF-8, which TOML requires. The save must fail before it touches
  // the file, so the load below still finds the test saved earlier.
  broken.params[0].value = "\xff";
  EXPECT_FALSE(SaveSendTest(file, broken, &error));
  EXPECT_NE(error.find("would not read back"), std::string::npos) << error;
  ASSERT_TRUE(LoadSendTest(file).Ok());
  EXPECT_EQ(*LoadSendTest(file).test, FullTest());
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct Refusal {
  const char* label;
  std::string text;
  const char* reason;  // a part of the reason
};

class TestFileRefusal : public ::testing::TestWithParam<Refusal> {};

std::string Rows(const char* table, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += std::string("[[") + table + "]]\nname = \"n\"\nvalue = \"v\"\n";
  return out;
}

TEST_P(TestFileRefusal, IsRefusedWithItsReason) {
  ParsedSendTest parsed = ParseSendTest(GetParam().text, "t.drelk.toml");
  EXPECT_FALSE(parsed.Ok());
  EXPECT_NE(parsed.error.find(GetParam().reason), std::string::npos) << parsed.error;
}

// Row counts sit one past their limits, 13 against 12 and 4 against 3. A mutualkey is tried both
// as a top-level key and as an own row's name, since either would put a credential in the file.
INSTANTIATE_TEST_SUITE_P(
    Files, TestFileRefusal,
    ::testing::Values(
        Refusal{"NotToml", "url = \n", "line 1"},
        Refusal{"ThirteenOwnRows", Rows("param", 13),
                "13 [[param]] rows; the form holds at most 12"},
        Refusal{"FourHeaderRows", Rows("header", 4), "4 [[header]] rows; the form holds at most 3"},
        Refusal{"Password", "url = \"u\"\npassword = \"x\"\n", "no credential: `password`"},
        Refusal{"Mutualkey", "mutualkey = \"k\"\n", "no credential: `mutualkey`"},
        Refusal{"MutualkeyAsOwnRow", "[[param]]\nname = \"mutualkey\"\nvalue = \"k\"\n",
                "credential"},
        Refusal{"UnknownMode", "mode = \"rot13\"\n", "unknown mode \"rot13\""},
        Refusal{"LowerCaseMethod", "method = \"post\"\n", "unknown method \"post\""},
        Refusal{"StatusAsText", "[expect]\nstatus = \"200\"\n",
                "`expect.status` must be an integer, not string"},
        Refusal{"UrlAsNumber", "url = 5\n", "`url` must be a string"},
        Refusal{"NoFaultAsText", "[expect]\nno_fault = \"yes\"\n", "true or false"},
        Refusal{"UnknownKey", "uri = \"x\"\n", "unknown key `uri`"},
        Refusal{"UnknownExpectKey", "[expect]\nequals = \"x\"\n", "unknown key `expect.equals`"},
        Refusal{"ParamNotTables", "param = [\"a\"]\n", "[[param]] tables"},
        Refusal{"JsonDate", "[expect.json]\n\"/d\" = 1979-05-27\n", "no JSON form"},
        Refusal{"BuiltinCapture", "[capture]\nseq = \"/x\"\n", "built-in"},
        Refusal{"NegativeMaxMs", "[expect]\nmax_ms = -1\n", "out of range"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(TestFile, OwnValueWithAmpersandOrEqualsIsWarnedAboutNotRefused) {
  ParsedSendTest parsed = ParseSendTest(
      "[[param]]\nname = \"q\"\nvalue = \"a&b=c\"\n[[param]]\nname = \"r\"\nvalue = \"plain\"\n");
  ASSERT_TRUE(parsed.Ok()) << parsed.error;
  ASSERT_EQ(parsed.warnings.size(), 1u);
  // Rows are counted from 1 in the warning, so row 1 is params[0]; the second row, without & or =,
  // adds no warning.
  EXPECT_NE(parsed.warnings[0].find("own row 1 (q)"), std::string::npos);
  EXPECT_EQ(parsed.test->params[0].value, "a&b=c");
}

TEST(TestFile, JsonExpectationsReadAsJsonText) {
  ParsedSendTest parsed = ParseSendTest(
      "[expect.json]\n\"/a\" = 1\n\"/b\" = 1.5\n\"/c\" = [\"x\", { k = false }]\n"
      "\"/d\" = { json = \"null\" }\n");
  ASSERT_TRUE(parsed.Ok()) << parsed.error;
  // Nested values come out as compact JSON without blanks. The table { json = "null" } is not
  // taken as an object: its string is the JSON text itself, which is how a null is written.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/a", "1"}, {"/b", "1.5"}, {"/c", "[\"x\",{\"k\":false}]"}, {"/d", "null"}};
  EXPECT_EQ(parsed.test->expect.json, want);
}

}  // namespace
}  // namespace drelk
