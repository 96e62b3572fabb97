// Where the command-line programs take a password from, and how it becomes GBK.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "codec/charset.h"
#include "pipeline/password_source.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// One row sets up the three places a password can come from and states what resolving them must
// yield. An absent optional differs from an empty string throughout: an absent file or text means
// the source was not given, while an empty one is a given, empty password.
struct PasswordCase {
  const char* name;
  std::optional<std::string> file;  // the password file's bytes; none: no --password-file
  std::optional<std::string> text;  // --password
  const char* env;                  // DRELK_PASSWORD; nullptr: unset
  PasswordCheck check;
  // When this is empty the test compares the error with refusal and leaves given unchecked;
  // otherwise it compares given and expects an empty error.
  std::optional<std::string> gbk;  // nothing: refused
  bool given;
  const char* refusal = "";  // the error of a refused password, the file's path as FILE
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << c.name;
}

// Literals such as "a\xFF" "b" are split because b is a hex digit and would be swallowed by the
// escape. The rows with a zero byte pass a length of 3, since a plain literal would end at the
// zero.
const PasswordCase kPasswords[] = {
    {"FileDropsOneNewline", "pw\n", std::nullopt, nullptr, PasswordCheck::Lenient, "pw", true},
    {"FileDropsOneCrLf", "pw\r\n", std::nullopt, nullptr, PasswordCheck::Lenient, "pw", true},
    {"FileKeepsASecondNewline", "pw\n\n", std::nullopt, nullptr, PasswordCheck::Lenient, "pw\n",
     true},
    {"FileKeepsLeadingBlanks", " pw ", std::nullopt, nullptr, PasswordCheck::Strict, " pw ", true},
    {"EmptyFileIsAGivenEmptyPassword", "", std::nullopt, "env", PasswordCheck::Strict, "", true},
    {"FileBeforeTextAndEnvironment", "file", "text", "env", PasswordCheck::Strict, "file", true},
    {"TextBeforeEnvironment", std::nullopt, "text", "env", PasswordCheck::Lenient, "text", true},
    {"EmptyTextIsGiven", std::nullopt, "", "env", PasswordCheck::Lenient, "", true},
    {"EnvironmentLast", std::nullopt, std::nullopt, "env", PasswordCheck::Strict, "env", true},
    {"NothingGiven", std::nullopt, std::nullopt, nullptr, PasswordCheck::Strict, "", false},
    {"Utf8BecomesGbk", "密码\n", std::nullopt, nullptr, PasswordCheck::Strict, "\xC3\xDC\xC2\xEB",
     true},
    {"LenientSkipsInvalidBytes", std::nullopt,
     "a\xFF"
     "b",
     nullptr, PasswordCheck::Lenient, "ab", true},
    {"StrictRefusesInvalidBytes", std::nullopt,
     "a\xFF"
     "b",
     nullptr, PasswordCheck::Strict, std::nullopt, true,
     "--password: the password is not valid UTF-8"},
    {"LenientDropsWhatGbkLacks", std::nullopt,
     "a\xF0\x9F\x98\x80"
     "b",
     nullptr, PasswordCheck::Lenient, "ab", true},
    {"StrictRefusesWhatGbkLacks", std::nullopt,
     "a\xF0\x9F\x98\x80"
     "b",
     nullptr, PasswordCheck::Strict, std::nullopt, true,
     "--password: the password has a character GBK cannot hold"},
    {"LenientEndsAtAZero", std::string("a\0b", 3), std::nullopt, nullptr, PasswordCheck::Lenient,
     "a", true},
    {"StrictRefusesInvalidBytesOfTheEnvironment", std::nullopt, std::nullopt,
     "a\xFF"
     "b",
     PasswordCheck::Strict, std::nullopt, true, "DRELK_PASSWORD: the password is not valid UTF-8"},
    {"StrictRefusesInvalidBytesOfTheFile",
     "a\xFF"
     "b\n",
     std::nullopt, nullptr, PasswordCheck::Strict, std::nullopt, true,
     "--password-file FILE: the password is not valid UTF-8"},
    {"StrictRefusesAZero", std::string("a\0b", 3), std::nullopt, nullptr, PasswordCheck::Strict,
     std::nullopt, true, "--password-file FILE: the password holds a zero byte"},
};

// A folder of its own for the password file; DRELK_PASSWORD unset afterwards.
class PasswordFolder : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
    // from an empty folder name.
    ASSERT_FALSE(dir_.empty());
  }
  // The environment belongs to the whole process, so a value left set would reach later tests.
  void TearDown() override { unsetenv("DRELK_PASSWORD"); }
  test::TempDir temp_{"drelk-password"};
  fs::path dir_;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ResolvingPassword : public PasswordFolder,
                          public testing::WithParamInterface<PasswordCase> {};

TEST_P(ResolvingPassword, TakesTheFirstSourceGivenAndConvertsIt) {
  const PasswordCase& c = GetParam();
  PasswordSources sources;
  if (c.file) {
    sources.file = (dir_ / "pw").string();
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before ResolvePassword opens it. Binary mode keeps line endings as the row spells them.
    std::ofstream(sources.file, std::ios::binary) << *c.file;
  }
  sources.text = c.text;
  // The unset branch matters too: a DRELK_PASSWORD inherited from the shell would otherwise turn
  // the NothingGiven row into a given password.
  if (c.env)
    setenv("DRELK_PASSWORD", c.env, 1);
  else
    unsetenv("DRELK_PASSWORD");
  std::string error;
  // Starting from the opposite of the expected value makes the check fail if ResolvePassword never
  // writes the flag.
  bool given = !c.given;
  std::optional<Text> password = ResolvePassword(sources, error, &given, c.check);
  // Both sides are optionals, so a refusal (no value) and an accepted empty password do not
  // compare equal.
  EXPECT_EQ(password, c.gbk);
  if (c.gbk) {
    EXPECT_EQ(given, c.given);
    EXPECT_EQ(error, "");
  } else {
    // The folder's path is not known when the table is built, so FILE is replaced here. In
    // "--password-file FILE: ..." the capitals are found at offset 16 and those four characters
    // give way to the path; the lower-case "file" before them does not match.
    std::string refusal = c.refusal;
    if (size_t at = refusal.find("FILE"); at != std::string::npos)
      refusal.replace(at, 4, sources.file);
    EXPECT_EQ(error, refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolvingPassword, testing::ValuesIn(kPasswords),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PasswordFolder, AFileThatCannotBeReadIsAnErrorEvenWithOtherSources) {
  setenv("DRELK_PASSWORD", "env", 1);
  // Two ways of being unreadable: a path that does not exist, and a folder, which exists but has
  // no bytes to read as a file.
  for (const fs::path& path : {dir_ / "missing", dir_}) {
    PasswordSources sources;
    sources.file = path.string();
    sources.text = "text";
    std::string error;
    // The text and the environment both hold usable passwords here, yet neither may stand in for
    // the file, even under the lenient check. The null pointer shows that a caller may decline the
    // given flag.
    EXPECT_EQ(ResolvePassword(sources, error, nullptr, PasswordCheck::Lenient), std::nullopt);
    EXPECT_EQ(error, "cannot read the password file " + path.string());
  }
}

}  // namespace
}  // namespace drelk
