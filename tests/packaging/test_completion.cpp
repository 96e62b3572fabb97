// The bash completion of drelk-cli, run in a real bash against the built drelk-cli, with and
// without the bash-completion package's helpers loaded.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;

// Decides only whether the runs with helpers are skipped. kHarness spells out the same path
// itself, so the two have to change together.
constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Completes the last of `words` as bash would hand them over ("--mode=r" comes as "--mode", "=",
// "r") and prints the candidates sorted, one a line.
constexpr const char* kHarness = R"(
[[ $1 == with ]] && source /usr/share/bash-completion/bash_completion
shift
source "$COMPLETION"
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
line= prev=
for w in "$@"; do
  if [[ $w == = || $prev == = ]]; then line+=$w; else line+="${line:+ }$w"; fi
  prev=$w
done
COMP_LINE=$line
COMP_POINT=${#line}
_drelk_cli
((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
exit 0
)";

// One command line, already split the way the harness expects. An empty last word means the cursor
// stands after a blank: {"history", ""} gives COMP_CWORD 2 and the line "drelk-cli history " with
// its trailing blank.
struct CompletionCase {
  const char* what;
  std::vector<std::string> words;  // after "drelk-cli"; the last is being completed
  // Byte order, as LC_ALL=C sorts: "--help" before "-h", "pw-dir" before "pw.txt". Each candidate
  // ends in a newline; no candidates means an empty string.
  std::string expected;            // the candidates, sorted, one a line
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CompletionCase.
void PrintTo(const CompletionCase& c, std::ostream* os) {
  *os << c.what;
}

class Completion
    : public ::testing::TestWithParam<std::tuple<CompletionCase, bool /* bash-completion */>> {};

TEST_P(Completion, OffersWhatTheProgramsHelpDeclares) {
  const auto& [c, withHelpers] = GetParam();
  // Only the half with helpers depends on the package; the plain bash half runs regardless.
  if (withHelpers && !fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion missing";
  test::TempDir dir{"drelk-completion"};
  ASSERT_FALSE(dir.path().empty());
  // Names for the file and folder cases: a file and a folder that share a beginning.
  std::ofstream(dir.File("pw.txt")).flush();
  // "pw" matches both names, so --password-file should offer both and --settings only the folder.
  fs::create_directory(dir.File("pw-dir"));
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before bash reads it.
  std::ofstream(dir.File("harness.sh")) << kHarness;

  // The cd makes harness.sh, out, err and the "pw" names resolve inside the temporary folder.
  // BinDir comes first in PATH so that the built drelk-cli is found before an installed one. The
  // harness shifts "with" or "without" away, which leaves "drelk-cli" as COMP_WORDS[0].
  std::string cmd =
      "cd " + ShellQuote(dir.path()) +
      " && env PATH=" + ShellQuote(drelk::test::BinDir() + ":/usr/bin:/bin") +
      " COMPLETION=" + ShellQuote(drelk::test::SourceDir() + "/packaging/drelk-cli.bash") +
      " bash harness.sh " + (withHelpers ? "with" : "without") + " drelk-cli";
  // Quoting matters most for the empty word: unquoted it would vanish, and COMP_CWORD would point
  // at the word before it.
  for (const auto& w : c.words) cmd += " " + ShellQuote(w);
  cmd += " >out 2>err";
  const int raw = std::system(cmd.c_str());
  // system() returns a wait status, so it has to be decoded first. The harness ends with "exit 0"
  // because its candidate test is false when there are none, which is a valid result here.
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << test::ReadFileBytes(dir.File("err"));
  // The whole list is compared, so a surplus candidate fails as a missing one does. A new
  // subcommand or option therefore needs its row below extended.
  EXPECT_EQ(test::ReadFileBytes(dir.File("out")), c.expected)
      << test::ReadFileBytes(dir.File("err"));
}

INSTANTIATE_TEST_SUITE_P(
    Words, Completion,
    ::testing::Combine(
        ::testing::Values(
            CompletionCase{"every subcommand",
                           {""},
                           "catalogue\ncodec\ndecrypt\nencrypt\nexport\nfetch\nhistory\nimport\n"
                           "load\npaths\nproxy\nrun\nsecret\nsend\n"},
            CompletionCase{"a subcommand's beginning", {"sen"}, "send\n"},
            CompletionCase{"a subcommand's own subcommands",
                           {"history", ""},
                           "clear\ndelete\ndiff\nlist\nshow\n"},
            CompletionCase{
                "the options of a nested subcommand", {"history", "list", "--j"}, "--json\n"},
            CompletionCase{"the top level's options", {"-"}, "--help\n--version\n-h\n"},
            CompletionCase{"a subcommand's options",
                           {"send", "--m"},
                           "--max-time\n--method\n--mode\n--mutualkey\n"},
            CompletionCase{"the options of paths", {"paths", "-"}, "--help\n--settings-dir\n-h\n"},
            CompletionCase{
                "an option's fixed values", {"send", "--mode", ""}, "base64\ndes\nplain\nrc4\n"},
            CompletionCase{"a value after =", {"send", "--mode", "=", "r"}, "rc4\n"},
            CompletionCase{"the pane names", {"send", "--pane", "d"}, "decrypted\n"},
            CompletionCase{"the method of send", {"send", "--method", ""}, "GET\nPOST\n"},
            CompletionCase{"a free text value gets nothing", {"fetch", "--method", ""}, ""},
            CompletionCase{"the codec operations",
                           {"codec", ""},
                           "base64-decode\nbase64-encode\ndes-decrypt\ndes-encrypt\n"
                           "gbk-to-utf8\nmd5\nrc4\nurl-decode\nurl-encode\nutf8-to-gbk\n"},
            CompletionCase{"an operation after an option's value",
                           {"codec", "--password", "x", "u"},
                           "url-decode\nurl-encode\nutf8-to-gbk\n"},
            CompletionCase{"no second operation", {"codec", "md5", ""}, ""},
            CompletionCase{"what import reads", {"import", ""}, "curl\nhar\n"},
            CompletionCase{
                "a password file", {"send", "--password-file", "pw"}, "pw-dir\npw.txt\n"},
            CompletionCase{"a settings folder", {"send", "--settings", "pw"}, "pw-dir\n"}),
        ::testing::Bool()),
    [](const auto& param) {
      // gtest allows only letters, digits and underscores in a test name: "a value after ="
      // becomes "a_value_after__". Descriptions that differ only in punctuation would collide.
      std::string name = std::get<0>(param.param).what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      // The suffix keeps the two runs of one case apart, as names must be unique within the suite.
      return name + (std::get<1>(param.param) ? "_with_helpers" : "_plain_bash");
    });

}  // namespace
}  // namespace drelk
