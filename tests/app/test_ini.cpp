// INI reading and writing by the private-profile rules, and the atomic file replacement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/ini.h"
#include "codec/charset.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/drelk-ini-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
    chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_ + "/ro", fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(WriteFileAtomically(path, bytes));
}

// ---- reading ----------------------------------------------------------------------------

struct ReadCase {
  const char* what;
  std::string file;  // GBK bytes
  std::string section, key;
  std::string expected;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.what;
}

class IniReadRule : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadRule, GivesTheValue) {
  const ReadCase& c = GetParam();
  TempDir dir;
  Put(dir.File("data.ini"), c.file);
  EXPECT_EQ(IniRead(dir.File("data.ini"), c.section, c.key), c.expected) << c.what;
}

const ReadCase kReadCases[] = {
    {"plain entry", "[api]\r\nurl=http://h/x\r\n", "api", "url", "http://h/x"},
    {"section in capitals", "[API]\r\nurl=v\r\n", "api", "url", "v"},
    {"key in capitals", "[api]\r\nURL=v\r\n", "api", "url", "v"},
    {"asked in mixed case", "[api]\r\nurl=v\r\n", "Api", "uRl", "v"},
    {"ASCII blanks trimmed", "[api]\r\nurl=  a b  \r\n", "api", "url", "a b"},
    {"full-width blanks trimmed", "[api]\r\nurl=" + Gbk("　值　") + "\r\n", "api", "url",
     Gbk("值")},
    {"blanks around key and section", "[ api ]\r\n  url  =v\r\n", "api", "url", "v"},
    {"double quotes removed, inner blanks kept", "[api]\r\nurl=\" v \"\r\n", "api", "url", " v "},
    {"single quotes removed", "[api]\r\nurl='v'\r\n", "api", "url", "v"},
    {"quotes after trimming", "[api]\r\nurl=  \"v\"  \r\n", "api", "url", "v"},
    {"only one pair removed", "[api]\r\nurl=\"\"v\"\"\r\n", "api", "url", "\"v\""},
    {"unmatched quote kept", "[api]\r\nurl=\"v\r\n", "api", "url", "\"v"},
    {"different quotes kept", "[api]\r\nurl=\"v'\r\n", "api", "url", "\"v'"},
    {"lone quote kept", "[api]\r\nurl=\"\r\n", "api", "url", "\""},
    {"value after the first equals sign", "[api]\r\nurl=a=b\r\n", "api", "url", "a=b"},
    {"empty value", "[api]\r\nurl=\r\n", "api", "url", ""},
    {"first of two entries", "[api]\r\nurl=a\r\nurl=b\r\n", "api", "url", "a"},
    {"key of another section not taken", "[var]\r\nurl=v\r\n[api]\r\nssl=1\r\n", "api", "url", ""},
    {"missing section", "[var]\r\nurl=v\r\n", "api", "url", ""},
    {"missing key", "[api]\r\nssl=1\r\n", "api", "url", ""},
    {"entry before any section", "url=v\r\n[api]\r\n", "api", "url", ""},
    {"bare LF lines", "[api]\nurl=a\nssl=b\n", "api", "ssl", "b"},
    {"mixed line ends", "[var]\nx=1\r\n[api]\r\nssl=b\n", "api", "ssl", "b"},
    {"last line without line end", "[api]\r\nurl=v", "api", "url", "v"},
    {"GBK key and value", "[api]\r\n" + Gbk("加密密码=密码") + "\r\n", "api", Gbk("加密密码"),
     Gbk("密码")},
    {"comment lines pass", "; note\r\n[api]\r\n;url=x\r\nurl=v\r\n", "api", "url", "v"},
    {"empty section name", "[]\r\nurl=v\r\n", "", "url", ""},
    {"blank section name", "[ ]\r\nurl=v\r\n", " ", "url", ""},
    {"empty key name", "[api]\r\n=v\r\n", "api", "", ""},
    {"full-width blank key name", "[api]\r\n" + Gbk("　") + "=v\r\n", "api", Gbk("　"), ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, IniReadRule, ::testing::ValuesIn(kReadCases));

TEST(IniRead, MissingOrBlankFileNameGivesEmpty) {
  TempDir dir;
  EXPECT_EQ(IniRead(dir.File("none.ini"), "api", "url"), "");
  EXPECT_EQ(IniRead("", "api", "url"), "");
  EXPECT_EQ(IniRead("  ", "api", "url"), "");
  EXPECT_EQ(IniRead(dir.path(), "api", "url"), "");  // a folder, not a file
}

TEST(IniRead, LongValuesAreCutAt10239Bytes) {
  TempDir dir;
  Put(dir.File("a.ini"), "[api]\r\nurl=" + std::string(20000, 'x') + "\r\nssl=after\r\n");
  EXPECT_EQ(IniRead(dir.File("a.ini"), "api", "url"), std::string(10239, 'x'));
  EXPECT_EQ(IniRead(dir.File("a.ini"), "api", "ssl"), "after");

  // The cut never leaves half of a double-byte character behind.
  std::string wide;
  for (int k = 0; k < 10000; ++k) wide += Gbk("汉");
  Put(dir.File("b.ini"), "[api]\r\nurl=" + wide + "\r\n");
  EXPECT_EQ(IniRead(dir.File("b.ini"), "api", "url"), wide.substr(0, 10238));
}

// ---- writing ----------------------------------------------------------------------------

struct WriteCase {
  const char* what;
  std::optional<std::string> before;  // nothing: no file
  std::string section, key, value;
  std::string after;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.what;
}

class IniWriteRule : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteRule, GivesTheFile) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("data.ini");
  if (c.before) Put(file, *c.before);
  ASSERT_TRUE(IniWrite(file, c.section, c.key, c.value)) << c.what;
  EXPECT_EQ(ReadWholeFile(file), c.after) << c.what;
}

const WriteCase kWriteCases[] = {
    {"creates file and section", std::nullopt, "api", "url", "v", "[api]\r\nurl=v\r\n"},
    {"creates the section in an empty file", "", "api", "url", "v", "[api]\r\nurl=v\r\n"},
    {"empty value writes key and equals sign", std::nullopt, "api", "url", "", "[api]\r\nurl=\r\n"},
    {"value written as given", std::nullopt, "api", "url", " \"v\" ", "[api]\r\nurl= \"v\" \r\n"},
    {"replaces in place, order kept", "[api]\r\na=1\r\nurl=old\r\nb=2\r\n", "api", "url", "new",
     "[api]\r\na=1\r\nurl=new\r\nb=2\r\n"},
    {"replacement keeps the line's own key spelling", "[API]\r\nURL = old\r\n", "api", "url", "new",
     "[API]\r\nURL =new\r\n"},
    {"appends at the end of a section that is not the last", "[api]\r\na=1\r\n\r\n[var]\r\nx=1\r\n",
     "api", "url", "v", "[api]\r\na=1\r\nurl=v\r\n\r\n[var]\r\nx=1\r\n"},
    {"appends below an empty section", "[api]\r\n[var]\r\n", "api", "url", "v",
     "[api]\r\nurl=v\r\n[var]\r\n"},
    {"adds the section at the end", "; note\r\n[var]\r\nx=1\r\n", "api", "url", "v",
     "; note\r\n[var]\r\nx=1\r\n[api]\r\nurl=v\r\n"},
    {"ends an unterminated last line first", "[var]\r\nx=1", "api", "url", "v",
     "[var]\r\nx=1\r\n[api]\r\nurl=v\r\n"},
    {"other sections, comments and blank lines untouched",
     "; top\r\n\r\n[var]\r\nurl=keep\r\n  odd line  \r\n[api]\r\n;c\r\nurl=1\r\n\r\n[z]\r\n", "api",
     "url", "2",
     "; top\r\n\r\n[var]\r\nurl=keep\r\n  odd line  \r\n[api]\r\n;c\r\nurl=2\r\n\r\n[z]\r\n"},
    {"bare LF lines kept, replacement", "[api]\nurl=old\nssl=1\n", "api", "url", "new",
     "[api]\nurl=new\nssl=1\n"},
    {"bare LF lines kept, append", "[api]\nssl=1\n[var]\n", "api", "url", "v",
     "[api]\nssl=1\nurl=v\n[var]\n"},
    {"first of two same-named sections", "[api]\r\na=1\r\n[api]\r\nb=2\r\n", "api", "url", "v",
     "[api]\r\na=1\r\nurl=v\r\n[api]\r\nb=2\r\n"},
    {"GBK key and value", "[api]\r\n", "api", Gbk("加密密码"), Gbk("密码"),
     "[api]\r\n" + Gbk("加密密码=密码") + "\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Rules, IniWriteRule, ::testing::ValuesIn(kWriteCases));

TEST(IniWrite, WritesThatWouldBreakTheFileAreRefusedAndChangeNothing) {
  TempDir dir;
  const std::string file = dir.File("data.ini");
  const std::string before = "[api]\r\nurl=1\r\n";
  Put(file, before);
  EXPECT_FALSE(IniWrite(file, "", "url", "v"));
  EXPECT_FALSE(IniWrite(file, " ", "url", "v"));
  EXPECT_FALSE(IniWrite(file, "api", "", "v"));
  EXPECT_FALSE(IniWrite(file, "api", "a=b", "v"));
  EXPECT_FALSE(IniWrite(file, "api", "[x]", "v"));
  EXPECT_FALSE(IniWrite(file, "api", "url", "v\r\n[evil]"));
  EXPECT_FALSE(IniWrite(file, "a\nb", "url", "v"));
  EXPECT_FALSE(IniWrite(file, "a]b", "url", "v"));
  EXPECT_FALSE(IniWrite("", "api", "url", "v"));
  EXPECT_FALSE(IniWrite(dir.File("no/such/folder.ini"), "api", "url", "v"));
  EXPECT_EQ(ReadWholeFile(file), before);
}

TEST(IniWrite, ReadsBackWhatItWrote) {
  TempDir dir;
  const std::string file = dir.File("data.ini");
  ASSERT_TRUE(IniWrite(file, "api", "url", "first"));
  ASSERT_TRUE(IniWrite(file, "var", "url", "other"));
  ASSERT_TRUE(IniWrite(file, "API", "URL", "second"));
  EXPECT_EQ(IniRead(file, "api", "url"), "second");
  EXPECT_EQ(IniRead(file, "var", "url"), "other");
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=second\r\n[var]\r\nurl=other\r\n");
}

TEST(IniRemove, DropsEveryLineOfTheKeyAndNothingElse) {
  TempDir dir;
  const std::string file = dir.File("data.ini");
  Put(file, "[api]\r\nuley=a\r\nurl=1\r\nULEY=b\r\n[var]\r\nuley=keep\r\n");
  EXPECT_TRUE(IniRemove(file, "api", "uley"));
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=1\r\n[var]\r\nuley=keep\r\n");
  EXPECT_TRUE(IniRemove(file, "api", "uley"));  // nothing left: no change, still true
  EXPECT_TRUE(IniRemove(dir.File("none.ini"), "api", "uley"));
  EXPECT_FALSE(fs::exists(dir.File("none.ini")));
}

// ---- atomic replacement -----------------------------------------------------------------

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, AWriteThatFailsHalfwayLeavesTheOldFileAndNoLeftovers) {
  TempDir dir;
  const std::string file = dir.File("data.ini");
  const std::string before = "[api]\r\nurl=old\r\n";
  Put(file, before);
  // A file size limit makes the write fail part way, as a full disk would.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool wrote = IniWrite(file, "api", "url", std::string(1000, 'n'));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(ReadWholeFile(file), before);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.ini"});
}

TEST(AtomicWrite, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  TempDir dir;
  fs::create_directories(dir.File("real"));
  Put(dir.File("real/data.ini"), "[api]\r\nurl=old\r\n");
  fs::create_symlink("real/data.ini", dir.File("data.ini"));
  ASSERT_TRUE(IniWrite(dir.File("data.ini"), "api", "url", "new"));
  EXPECT_TRUE(fs::is_symlink(dir.File("data.ini")));
  EXPECT_EQ(ReadWholeFile(dir.File("real/data.ini")), "[api]\r\nurl=new\r\n");
  EXPECT_EQ(Names(dir.File("real")), std::vector<std::string>{"data.ini"});
}

TEST(AtomicWrite, PermissionsAreKeptAndNewFilesGetTheAskedMode) {
  TempDir dir;
  Put(dir.File("a.ini"), "x");
  chmod(dir.File("a.ini").c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomically(dir.File("a.ini"), "y"));
  EXPECT_EQ(fs::status(dir.File("a.ini")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(WriteFileAtomically(dir.File("b.bin"), "z", 0600));
  EXPECT_EQ(fs::status(dir.File("b.bin")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(WriteFileAtomically(dir.path(), "a folder is not replaced"));
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

// Runs `body` in a child process as an ordinary user (nobody when the tests run as root, since
// root passes every permission check); the child's exit code.
template <typename Body>
int AsOrdinaryUser(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder that refuses new files, holding data.ini with the given mode, owned by the user the
// child runs as.
std::string ReadOnlyFolder(const TempDir& dir, unsigned fileMode) {
  const std::string folder = dir.File("ro");
  fs::create_directories(folder);
  const std::string file = folder + "/data.ini";
  EXPECT_TRUE(WriteFileAtomically(file, "[api]\r\nurl=old\r\n"));
  chmod(file.c_str(), fileMode);
  if (geteuid() == 0) {
    EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(chown(file.c_str(), 65534, 65534), 0);
  }
  chmod(folder.c_str(), 0555);
  return file;
}

TEST(AtomicWrite, InAReadOnlyFolderAWritableFileIsWrittenInPlace) {
  TempDir dir;
  const std::string file = ReadOnlyFolder(dir, 0644);
  EXPECT_EQ(AsOrdinaryUser([&] { return IniWrite(file, "api", "url", "new") ? 0 : 1; }), 0);
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=new\r\n");
  EXPECT_EQ(Names(dir.File("ro")), std::vector<std::string>{"data.ini"});
}

TEST(AtomicWrite, AReadOnlyFileInAReadOnlyFolderIsLeftIntact) {
  TempDir dir;
  const std::string file = ReadOnlyFolder(dir, 0444);
  EXPECT_EQ(AsOrdinaryUser([&] { return IniWrite(file, "api", "url", "new") ? 0 : 1; }), 1);
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=old\r\n");
}

TEST(AtomicWrite, AFileThatCannotBeReadIsNeverOverwritten) {
  TempDir dir;
  const std::string file = ReadOnlyFolder(dir, 0200);
  chmod(dir.File("ro").c_str(), 0755);
  EXPECT_EQ(AsOrdinaryUser([&] { return IniWrite(file, "api", "ssl", "x") ? 0 : 1; }), 1);
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=old\r\n");
}

}  // namespace
}  // namespace drelk
