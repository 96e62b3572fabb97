// Each kind of check, passing and failing, on real replies of drelk-mock.
#include <gtest/gtest.h>

#include "collection/checks.h"
#include "tests/collection/collection_fixture.h"

namespace drelk {
namespace {

// The reply of the head with own row user=张三: the mock's echo.
const char* const kEcho =
    R"({"code":0,"msg":"成功","received":{"api":"a","date":"2024-1-1 0:0:0","md5":"m",)"
    R"("mutualkey":"pw","DRelkSeSsL":"","maxoror":"x","user":"张三"}})";

// The label becomes part of the test's name, so it holds letters and digits alone. The check field
// is compared whole for Failed, searched for in the reason for Refused, and unread for Passed.
struct CheckCase {
  const char* label;
  std::string expect;  // the file's [expect] and [capture] tables
  TestOutcome outcome;
  const char* check;  // the first failed check's name, or a part of the refusal
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class Checks : public test::CollectionFixture, public ::testing::WithParamInterface<CheckCase> {};

// Each case sends the same request and differs in its tables alone, so the expected reply is kEcho
// throughout and the outcome depends on the checks.
TEST_P(Checks, PassOrFailWithExpectedAndActual) {
  // The head goes first: in TOML, its bare keys would belong to whatever table was opened before
  // them.
  Write("t.drelk.toml", Head() + Param("user", "张三") + GetParam().expect);
  TestResult r = RunTestFile(root, root / "t.drelk.toml", {}, 1, RunOptions{});
  EXPECT_EQ(r.outcome, GetParam().outcome) << r.reason;
  if (GetParam().outcome == TestOutcome::Failed) {
    // Stops the test here when the list is empty, since the lines below index its first entry.
    ASSERT_FALSE(r.failures.empty());
    EXPECT_EQ(r.failures[0].check, GetParam().check) << r.reason;
    EXPECT_FALSE(r.failures[0].expected.empty());
    EXPECT_FALSE(r.failures[0].actual.empty());
    // Position 0: the reason has to begin with the failed check's name, while a refusal may hold
    // its part anywhere.
    EXPECT_EQ(r.reason.find(GetParam().check), 0u) << r.reason;
  } else if (GetParam().outcome == TestOutcome::Refused) {
    EXPECT_NE(r.reason.find(GetParam().check), std::string::npos) << r.reason;
  } else {
    // Passing cases also pin the decrypted reply byte for byte, in UTF-8.
    EXPECT_EQ(r.replyUtf8, kEcho);
  }
}

// Some rows mark a border between two rules. Two dots match 张三, so a dot takes a character and not
// one of its six UTF-8 bytes. The number 0.0 equals the reply's 0, but the string "0" does not. A
// pointer or expression that finds nothing fails the test, while a malformed one refuses the file;
// "(ab" is reported at offset 3, its end. Expressions with backslashes stand in TOML's single
// quotes, which keep the backslashes as they are.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Checks,
    ::testing::Values(
        CheckCase{"Status", "[expect]\nstatus = 200\n", TestOutcome::Passed, ""},
        CheckCase{"StatusWrong", "[expect]\nstatus = 201\n", TestOutcome::Failed, "status"},
        CheckCase{"Decrypted", std::string("[expect]\ndecrypted = '") + kEcho + "'\n",
                  TestOutcome::Passed, ""},
        CheckCase{"DecryptedWrong", "[expect]\ndecrypted = \"ok\"\n", TestOutcome::Failed,
                  "decrypted"},
        CheckCase{"Contains", "[expect]\ncontains = '\"user\":\"张三\"'\n", TestOutcome::Passed,
                  ""},
        CheckCase{"ContainsWrong", "[expect]\ncontains = \"张四\"\n", TestOutcome::Failed,
                  "contains"},
        CheckCase{"Matches", "[expect]\nmatches = '\"user\":\"\\p{Han}{2}\"'\n",
                  TestOutcome::Passed, ""},
        CheckCase{"MatchesOneCharacter", "[expect]\nmatches = '\"user\":\"..\"'\n",
                  TestOutcome::Passed, ""},
        CheckCase{"MatchesWrong", "[expect]\nmatches = '^\\['\n", TestOutcome::Failed, "matches"},
        CheckCase{"MatchesBad", "[expect]\nmatches = \"(ab\"\n", TestOutcome::Refused,
                  "missing closing parenthesis at offset 3"},
        CheckCase{"JsonNumbersByValue",
                  "[expect.json]\n\"/code\" = 0.0\n\"/received/user\" = \"张三\"\n",
                  TestOutcome::Passed, ""},
        CheckCase{"JsonObject",
                  "[expect.json]\n\"/received\" = { api = \"a\", date = \"2024-1-1 0:0:0\", "
                  "md5 = \"m\", mutualkey = \"pw\", DRelkSeSsL = \"\", maxoror = \"x\", "
                  "user = \"张三\" }\n",
                  TestOutcome::Passed, ""},
        CheckCase{"JsonTypeCounts", "[expect.json]\n\"/code\" = \"0\"\n", TestOutcome::Failed,
                  "json /code"},
        CheckCase{"JsonNothingThere", "[expect.json]\n\"/data/id\" = 1\n", TestOutcome::Failed,
                  "json /data/id"},
        CheckCase{"JsonBadPointer", "[expect.json]\n\"code\" = 1\n", TestOutcome::Refused,
                  "not a JSON Pointer"},
        CheckCase{"NoFault", "[expect]\nno_fault = true\n", TestOutcome::Passed, ""},
        CheckCase{"MaxMs", "[expect]\nmax_ms = 600000\n", TestOutcome::Passed, ""},
        CheckCase{"MaxMsZero", "[expect]\nmax_ms = 0\n", TestOutcome::Failed, "max_ms"},
        CheckCase{"FirstFailureFirst", "[expect]\nstatus = 500\ncontains = \"zzz\"\n",
                  TestOutcome::Failed, "status"},
        CheckCase{"CaptureNothing", "[capture]\nid = \"/data/id\"\n", TestOutcome::Failed,
                  "capture id"},
        CheckCase{"CaptureExpressionNothing", "[capture]\nid = 're:\"id\":(\\d+)'\n",
                  TestOutcome::Failed, "capture id"},
        CheckCase{"CaptureBadExpression", "[capture]\nid = \"re:[\"\n", TestOutcome::Refused,
                  "capture id: bad expression"}),
    [](const auto& p) { return std::string(p.param.label); });

using ChecksOnWrongPassword = test::CollectionFixture;

TEST_F(ChecksOnWrongPassword, NoFaultFailsNamingTheStageThatFailed) {
  Write("t.drelk.toml", Head() + "[expect]\nno_fault = true\n");
  RunOptions options;
  // This environment takes its password from keys/wrong, "not-pw", while the mock runs with "pw";
  // its mutualkey is the right one.
  options.environment = "wrong";
  TestResult r = RunTestFile(root, root / "t.drelk.toml", {}, 1, options);
  ASSERT_EQ(r.outcome, TestOutcome::Failed) << r.reason;
  EXPECT_EQ(r.failures.at(0).check, "no_fault");
  EXPECT_EQ(r.failures.at(0).expected, "no decoding fault");
  EXPECT_FALSE(r.failures.at(0).actual.empty());
}

// Runs with default options, not the wrong environment used above. A pointer to a string gives the
// text without its quotes, and one to the number 0 gives "0". An expression gives its group when
// it has one ("2024" from the date) and otherwise the whole match, quotes included.
TEST_F(ChecksOnWrongPassword, CapturesTakeStringsAsTheyAreAndOtherJsonAsText) {
  Write("t.drelk.toml", Head() + Param("user", "张三") +
                            "[capture]\nwho = \"/received/user\"\ncode = \"/code\"\n"
                            "whole = 're:\"api\":\"\\w\"'\nfirst = 're:\"date\":\"(\\d+)-'\n");
  Variables got;
  TestResult r = RunTestFile(root, root / "t.drelk.toml", {}, 1, RunOptions{}, &got);
  ASSERT_EQ(r.outcome, TestOutcome::Passed) << r.reason;
  EXPECT_EQ(
      got,
      (Variables{{"code", "0"}, {"first", "2024"}, {"who", "张三"}, {"whole", "\"api\":\"a\""}}));
}

}  // namespace
}  // namespace drelk
