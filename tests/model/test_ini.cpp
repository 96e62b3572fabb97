// INI reading and writing by the private-profile rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "codec/charset.h"
#include "model/files.h"
#include "model/ini.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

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
  TempDir dir("drelk-ini");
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
    // A value is a text: it ends at its first zero byte, before trimming and quotes.
    {"value ends at a zero byte", std::string("[api]\r\nurl=http://h/n\0ul.php\r\n", 30), "api",
     "url", "http://h/n"},
    {"quotes around a zero byte", std::string("[api]\r\nurl=\"a\0b\"\r\n", 18), "api", "url",
     "\"a"},
    {"blanks before a zero byte trimmed", std::string("[api]\r\nurl= a \0 b\r\n", 19), "api", "url",
     "a"},
    // The second byte of a double-byte character is no letter: 81 41 and 81 61 differ.
    {"trail bytes compared exactly", "[api]\r\n\x81\x41=v\r\n", "api", "\x81\x61", ""},
    {"a line of only the euro sign is no section", "[api]\r\n\x80[x]\r\nurl=v\r\n", "api", "url",
     "v"},
};

INSTANTIATE_TEST_SUITE_P(Rules, IniReadRule, ::testing::ValuesIn(kReadCases));

// Many keys in one pass give what each read alone gives, a key asked twice included.
TEST(IniDocumentRead, ManyKeysAtOnceAgreeWithSingleReads) {
  for (const ReadCase& c : kReadCases) {
    const IniDocument document(c.file);
    const IniKey keys[] = {
        {"var", "x"}, {c.section, c.key}, {"nosuch", "url"}, {c.section, c.key}, {"api", "ssl"}};
    const std::vector<Text> values = document.Read(keys);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[1], c.expected) << c.what;
    EXPECT_EQ(values[3], c.expected) << c.what;
    EXPECT_EQ(values[0], document.Read("var", "x")) << c.what;
    EXPECT_EQ(values[4], document.Read("api", "ssl")) << c.what;
    EXPECT_EQ(values[2], "") << c.what;
  }
}

// data.ini may be anything but a file: it reads as missing at once and is never written over.
TEST(IniDocumentRead, WhatIsNoRegularFileReadsAsMissingAtOnce) {
  TempDir dir("drelk-ini");
  const std::string fifo = dir.File("data.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
    IniDocument document = IniDocument::Load(path);
    EXPECT_TRUE(document.unreadable()) << path;
    EXPECT_EQ(document.bytes(), "") << path;
    EXPECT_EQ(IniRead(path, "api", "url"), "") << path;
  }
  errno = 0;
  EXPECT_FALSE(IniWrite(fifo, "api", "url", "v"));
  EXPECT_EQ(errno, EINVAL);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(IniRead, MissingOrBlankFileNameGivesEmpty) {
  TempDir dir("drelk-ini");
  EXPECT_EQ(IniRead(dir.File("none.ini"), "api", "url"), "");
  EXPECT_EQ(IniRead("", "api", "url"), "");
  EXPECT_EQ(IniRead("  ", "api", "url"), "");
  EXPECT_EQ(IniRead(dir.path(), "api", "url"), "");  // a folder, not a file
}

TEST(IniRead, LongValuesAreCutAt10239Bytes) {
  TempDir dir("drelk-ini");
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
  TempDir dir("drelk-ini");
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
  TempDir dir("drelk-ini");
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
  // A name ending in a lead byte would take the "=" or "]" after it as its second byte.
  EXPECT_FALSE(IniWrite(file, "api", "ab\x81", "1"));
  EXPECT_FALSE(IniWrite(file, "a\x81", "url", "v"));
  EXPECT_FALSE(IniWrite("", "api", "url", "v"));
  EXPECT_FALSE(IniWrite(dir.File("no/such/folder.ini"), "api", "url", "v"));
  EXPECT_EQ(ReadWholeFile(file), before);
}

TEST(IniWrite, NamesEndingInAWholeGbkCharacterAreWritten) {
  TempDir dir("drelk-ini");
  const std::string file = dir.File("data.ini");
  ASSERT_TRUE(IniWrite(file, "\xB2\xE2", "\xD6\xD0", "v"));  // 测 / 中
  EXPECT_EQ(IniRead(file, "\xB2\xE2", "\xD6\xD0"), "v");
}

TEST(IniWrite, ReadsBackWhatItWrote) {
  TempDir dir("drelk-ini");
  const std::string file = dir.File("data.ini");
  ASSERT_TRUE(IniWrite(file, "api", "url", "first"));
  ASSERT_TRUE(IniWrite(file, "var", "url", "other"));
  ASSERT_TRUE(IniWrite(file, "API", "URL", "second"));
  EXPECT_EQ(IniRead(file, "api", "url"), "second");
  EXPECT_EQ(IniRead(file, "var", "url"), "other");
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=second\r\n[var]\r\nurl=other\r\n");
}

TEST(IniRemove, DropsEveryLineOfTheKeyAndNothingElse) {
  TempDir dir("drelk-ini");
  const std::string file = dir.File("data.ini");
  Put(file, "[api]\r\nuley=a\r\nurl=1\r\nULEY=b\r\n[var]\r\nuley=keep\r\n");
  EXPECT_TRUE(IniRemove(file, "api", "uley"));
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=1\r\n[var]\r\nuley=keep\r\n");
  EXPECT_TRUE(IniRemove(file, "api", "uley"));  // nothing left: no change, still true
  EXPECT_TRUE(IniRemove(dir.File("none.ini"), "api", "uley"));
  EXPECT_FALSE(fs::exists(dir.File("none.ini")));
}

// Changes made at once give the file that the same changes made one write at a time give.
TEST(IniDocumentRender, ManyChangesInOnePassMatchOneWriteEach) {
  struct Change {
    const char* section;
    const char* key;
    std::optional<std::string> value;  // nothing: remove
  };
  const Change changes[] = {
      {"api", "url", "new"}, {"api", "uley", std::nullopt}, {"tester", "max_time", "5"},
      {"API", "SSL", "s"},   {"api", "url", "newer"},       {"tester", "catalogue", "http://c"},
      {"var", "x", "2"},     {"api", "added", ""},          {"api", "加密密码", std::nullopt},
      {"other", "k", "v"},
  };
  std::vector<std::string> befores;
  for (const WriteCase& c : kWriteCases)
    if (c.before) befores.push_back(*c.before);
  befores.push_back("[api]\r\nuley=k\r\nurl=old\r\n[var]\r\nx=1\r\n[api]\r\nssl=dup");
  befores.push_back("[tester]\nunknown=1\n[api]\nuley=1\nuley=2\n");
  for (const std::string& before : befores) {
    TempDir dir("drelk-ini");
    const std::string file = dir.File("data.ini");
    Put(file, before);
    IniDocument document(before);
    for (const Change& c : changes) {
      const std::string key = Gbk(c.key);  // ASCII keys stay as they are
      if (c.value) {
        ASSERT_TRUE(IniWrite(file, c.section, key, *c.value));
        ASSERT_TRUE(document.Set(c.section, key, *c.value));
      } else {
        ASSERT_TRUE(IniRemove(file, c.section, key));
        ASSERT_TRUE(document.Remove(c.section, key));
      }
    }
    EXPECT_EQ(document.Render(), ReadWholeFile(file)) << before;
  }
}

TEST(IniDocumentRender, NoChangeGivesTheSameBytesAndNoWrite) {
  TempDir dir("drelk-ini");
  const std::string file = dir.File("data.ini");
  Put(file, "[api]\r\nurl=v\r\n");
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  IniDocument document = IniDocument::Load(file);
  ASSERT_TRUE(document.Set("api", "url", "v"));
  EXPECT_EQ(document.Render(), document.bytes());
  ASSERT_TRUE(SaveIniDocument(file, document));
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
}

// A file that cannot be read is never overwritten, though its folder takes a new one: its
// entries would be lost.
TEST(IniWrite, AFileThatCannotBeReadIsNeverOverwritten) {
  TempDir dir("drelk-ini");
  const std::string folder = dir.File("own");
  fs::create_directories(folder);
  const std::string file = folder + "/data.ini";
  ASSERT_TRUE(WriteFileAtomically(file, "[api]\r\nurl=old\r\n"));
  chmod(file.c_str(), 0200);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), test::kNobody, test::kNobody), 0);
    ASSERT_EQ(chown(file.c_str(), test::kNobody, test::kNobody), 0);
  }
  EXPECT_EQ(test::AsOrdinaryUser([&] { return IniWrite(file, "api", "ssl", "x") ? 0 : 1; }), 1);
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=old\r\n");
}

}  // namespace
}  // namespace drelk
