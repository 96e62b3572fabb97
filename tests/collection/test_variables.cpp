// Variables in a test's values, and the request a test resolves to.
#include <gtest/gtest.h>

#include <regex>

#include "codec/charset.h"
#include "collection/resolve.h"
#include "collection/variables.h"

namespace drelk {
namespace {

// Runs variable expansion alone first, then as a part of resolving a whole test into a request.
// The table-driven cases use fixed built-in values so that results are exact, and one test uses
// the default generators and checks only their shape and that they change. The resolve tests
// combine LoginTest, whose fields hold variables, with Inputs, which supplies built-ins,
// credentials and automatic row values. They then check the rows of the request, or the error when
// there is none.
struct Expansion {
  const char* label;
  const char* text;
  const char* want;    // nullptr: refused
  const char* reason;  // a part of the refusal
};

class VariableExpansion : public ::testing::TestWithParam<Expansion> {};

TEST_P(VariableExpansion, ExpandsOrRefusesNamingTheVariable) {
  const Variables vars = {{"user", "bob"}, {"a.b", "dotted"}, {"empty", ""}};
  BuiltinValues builtins;
  builtins.seq = 7;
  builtins.now = "2024-3-7 9:5:8";
  builtins.random = [] { return std::string("42"); };
  builtins.uuid = [] { return std::string("u-u-i-d"); };
  std::string error;
  std::optional<std::string> got = ExpandVariables(GetParam().text, vars, builtins, &error);
  // A null want marks a refusal; an empty string would still mean a successful expansion to
  // nothing.
  if (GetParam().want) {
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(*got, GetParam().want);
  } else {
    EXPECT_FALSE(got);
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  }
}

// Four opening braces give two literal ones and scanning goes on behind them: "{{{{user}}" leaves
// "user}}" as plain text, while with six braces the last two open a variable, giving "{{bob". A
// "}}" without an opening pair is plain text too.
INSTANTIATE_TEST_SUITE_P(
    Values, VariableExpansion,
    ::testing::Values(Expansion{"Plain", "no braces {here} }}", "no braces {here} }}", nullptr},
                      Expansion{"Own", "u={{user}}&v={{ user }}", "u=bob&v=bob", nullptr},
                      Expansion{"Dotted", "{{a.b}}{{empty}}", "dotted", nullptr},
                      Expansion{"Builtins", "{{seq}}|{{now}}|{{random}}|{{uuid}}",
                                "7|2024-3-7 9:5:8|42|u-u-i-d", nullptr},
                      Expansion{"Escape", "{{{{user}}", "{{user}}", nullptr},
                      Expansion{"EscapeThenVariable", "{{{{{{user}}", "{{bob", nullptr},
                      Expansion{"Unknown", "x{{nobody}}", nullptr, "unknown variable {{nobody}}"},
                      Expansion{"Unclosed", "{{user", nullptr, "without its \"}}\""},
                      Expansion{"NotAName", "{{a b}}", nullptr, "does not name a variable"},
                      Expansion{"Empty", "{{}}", nullptr, "does not name a variable"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(Variables, RandomAndUuidChangeAtEachUse) {
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string error;
  const std::optional<std::string> got =
      ExpandVariables("{{uuid}} {{uuid}} {{random}} {{random}}", {}, {}, &error);
  ASSERT_TRUE(got) << error;
  std::smatch m;
  const std::regex all("(\\S+) (\\S+) (\\d+) (\\d+)");
  // The matches in m point into *got, so that string must outlive them.
  ASSERT_TRUE(std::regex_match(*got, m, all)) << *got;
  EXPECT_TRUE(std::regex_match(m[1].str(), uuid)) << m[1];
  EXPECT_NE(m[1], m[2]);
  EXPECT_NE(m[3], m[4]);
}

SendTest LoginTest() {
  SendTest t;
  t.url = "http://127.0.0.1:1/api?x={{user}}";
  t.mode = CipherMode::Rc4;
  t.api = "user.login";
  t.session = "s{{seq}}";
  t.names.fixed7 = "ver";
  t.fixed7 = "7";
  t.params = {{"名字", "{{user}}张"}};
  t.headers = {{"X-Token", "{{token}}"}};
  return t;
}

// The result keeps a pointer to vars, so the caller's map must outlive it; a temporary passed here
// would dangle.
ResolveInputs Inputs(const Variables& vars) {
  ResolveInputs in;
  in.vars = &vars;
  in.builtins.seq = 3;
  in.builtins.now = "2024-3-7 9:5:8";
  in.password = Secret("pw");
  in.mutualkey = Secret("mk");
  in.md5 = "digest";
  in.maxoror = "PCIDxS";
  return in;
}

TEST(ResolveSendTest, FillsTheFormsRowsWithAutomaticValuesUnlessFixed) {
  const Variables vars = {{"user", "bob"}, {"token", "t0"}};
  std::string error;
  std::optional<SendRequest> r = ResolveSendTest(LoginTest(), Inputs(vars), &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->address, "http://127.0.0.1:1/api?x=bob");
  EXPECT_TRUE(r->Post());
  EXPECT_EQ(r->Mode(), CipherMode::Rc4);
  EXPECT_EQ(r->ReceiveMode(), CipherMode::Rc4);
  EXPECT_EQ(r->password.Reveal(), "pw");
  // The order is part of the check: date, md5 and maxoror are read below by their indexes 1, 2 and
  // 5. The session row has its default name, while "ver" comes from names.fixed7.
  const std::array<SendRow, 7> fixed = {SendRow{"api", "user.login"},
                                        {"date", "2024-3-7 9:5:8"},
                                        {"md5", "digest"},
                                        {"mutualkey", "mk"},
                                        {"DRelkSeSsL", "s3"},
                                        {"maxoror", "PCIDxS"},
                                        {"ver", "7"}};
  EXPECT_EQ(r->fixed, fixed);
  // Name and value are both converted to GBK, the value after {{user}} has become bob.
  EXPECT_EQ(r->own[0], (SendRow{Gbk("名字"), Gbk("bob张")}));
  EXPECT_EQ(r->own[1], SendRow{});
  EXPECT_EQ(r->headers[0], (SendRow{"X-Token", "t0"}));

  SendTest fixedRows = LoginTest();
  fixedRows.date = "2000-1-1 0:0:0";
  // A fixed value replaces the automatic "digest" but is still expanded: with seq at 3 it becomes
  // m3.
  fixedRows.md5 = "m{{seq}}";
  fixedRows.maxoror = "PCIDfixedS";
  r = ResolveSendTest(fixedRows, Inputs(vars), &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->fixed[1].value, "2000-1-1 0:0:0");
  EXPECT_EQ(r->fixed[2].value, "m3");
  EXPECT_EQ(r->fixed[5].value, "PCIDfixedS");
}

TEST(ResolveSendTest, RefusesUnknownVariablesUnconvertibleTextAndMissingCredentials) {
  std::string error;
  const Variables none;
  EXPECT_FALSE(ResolveSendTest(LoginTest(), Inputs(none), &error));
  EXPECT_NE(error.find("unknown variable {{user}}"), std::string::npos) << error;

  // The emoji enters only through expansion, so the conversion check must see the expanded text.
  // The token is defined but empty, which keeps an unknown variable from being the cause.
  const Variables vars = {{"user", "😀"}, {"token", ""}};
  EXPECT_FALSE(ResolveSendTest(LoginTest(), Inputs(vars), &error));
  EXPECT_NE(error.find("GBK cannot hold"), std::string::npos) << error;

  ResolveInputs in = Inputs(none);
  in.password.reset();
  in.missingCredentials = "no environment \"default\"";
  // An empty SendTest holds no variables, which leaves the absent password as the cause; the error
  // must be the missingCredentials text unchanged.
  EXPECT_FALSE(ResolveSendTest(SendTest{}, in, &error));
  EXPECT_EQ(error, "no environment \"default\"");
}

}  // namespace
}  // namespace drelk
