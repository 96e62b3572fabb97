// Whole-file reading and the atomic file replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using test::AsOrdinaryUser;
using test::FileSizeLimit;
using test::TempDir;

void Put(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(WriteFileAtomically(path, bytes));
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- reading ----------------------------------------------------------------------------

struct ReadCase {
  const char* what;
  const char* name;                   // below the fixture folder
  std::optional<std::string> result;  // nothing: cannot be read
  int error;                          // errno when it cannot
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.what;
}

class WholeFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WholeFileRead, GivesEveryByteOrTheReason) {
  const ReadCase& c = GetParam();
  TempDir dir("drelk-files");
  Put(dir.File("bytes"), std::string("a\0b\r\n\xFF", 6));
  Put(dir.File("empty"), "");
  fs::create_directories(dir.File("folder"));

  int error = 0;
  EXPECT_EQ(TryReadWholeFile(dir.File(c.name), &error), c.result);
  if (!c.result) {
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(ReadWholeFile(dir.File(c.name)), c.result.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Files, WholeFileRead,
    ::testing::Values(ReadCase{"zero bytes inside", "bytes", std::string("a\0b\r\n\xFF", 6), 0},
                      ReadCase{"an empty file is read, not missing", "empty", "", 0},
                      ReadCase{"missing", "none", std::nullopt, ENOENT},
                      ReadCase{"a folder", "folder", std::nullopt, EISDIR},
                      ReadCase{"below a file", "bytes/x", std::nullopt, ENOTDIR}));

// The settings files are read only when they are regular files, and never waited for: a FIFO
// without a writer or a device answers at once (reading /dev/zero would never end).
struct RegularReadCase {
  const char* what;
  const char* name;                   // below the fixture folder, or an absolute path
  std::optional<std::string> result;  // nothing: refused
  int error;
};
void PrintTo(const RegularReadCase& c, std::ostream* os) {
  *os << c.what;
}

class RegularFileRead : public ::testing::TestWithParam<RegularReadCase> {};

TEST_P(RegularFileRead, GivesARegularFileAndRefusesEverythingElseAtOnce) {
  const RegularReadCase& c = GetParam();
  TempDir dir("drelk-files");
  Put(dir.File("bytes"), std::string("a\0b\r\n\xFF", 6));
  fs::create_directories(dir.File("folder"));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_symlink("bytes", dir.File("link"));
  const std::string path = c.name[0] == '/' ? c.name : dir.File(c.name);
  int error = 0;
  EXPECT_EQ(TryReadRegularFile(path, &error), c.result);
  if (!c.result) {
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(ReadRegularFile(path), c.result.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegularFileRead,
    ::testing::Values(RegularReadCase{"a regular file", "bytes", std::string("a\0b\r\n\xFF", 6), 0},
                      RegularReadCase{"a link to one", "link", std::string("a\0b\r\n\xFF", 6), 0},
                      RegularReadCase{"missing", "none", std::nullopt, ENOENT},
                      RegularReadCase{"a folder", "folder", std::nullopt, EISDIR},
                      RegularReadCase{"a FIFO nobody writes", "fifo", std::nullopt, EINVAL},
                      RegularReadCase{"a device without end", "/dev/zero", std::nullopt, EINVAL},
                      RegularReadCase{"below a file", "bytes/x", std::nullopt, ENOTDIR}));

// ---- atomic replacement -----------------------------------------------------------------

TEST(AtomicWrite, AWriteThatFailsHalfwayLeavesTheOldFileAndNoLeftovers) {
  TempDir dir("drelk-files");
  const std::string file = dir.File("data.ini");
  const std::string before = "[api]\r\nurl=old\r\n";
  Put(file, before);
  bool wrote;
  int error;
  {
    FileSizeLimit limit(64);
    ASSERT_TRUE(limit.set());
    wrote = WriteFileAtomically(file, "[api]\r\nurl=" + std::string(1000, 'n') + "\r\n");
    error = errno;
  }
  EXPECT_FALSE(wrote);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadWholeFile(file), before);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.ini"});
}

TEST(AtomicWrite, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  TempDir dir("drelk-files");
  fs::create_directories(dir.File("real"));
  Put(dir.File("real/data.ini"), "[api]\r\nurl=old\r\n");
  fs::create_symlink("real/data.ini", dir.File("data.ini"));
  ASSERT_TRUE(WriteFileAtomically(dir.File("data.ini"), "[api]\r\nurl=new\r\n"));
  EXPECT_TRUE(fs::is_symlink(dir.File("data.ini")));
  EXPECT_EQ(ReadWholeFile(dir.File("real/data.ini")), "[api]\r\nurl=new\r\n");
  EXPECT_EQ(Names(dir.File("real")), std::vector<std::string>{"data.ini"});
}

TEST(AtomicWrite, PermissionsAreKeptAndNewFilesGetTheAskedMode) {
  TempDir dir("drelk-files");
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

struct RefusedCase {
  const char* what;
  const char* name;  // below the fixture folder; null: the empty path
  int error;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.what;
}

class RefusedWrite : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedWrite, ChangesNothingAndSaysWhy) {
  const RefusedCase& c = GetParam();
  TempDir dir("drelk-files");
  Put(dir.File("file"), "kept");
  fs::create_directories(dir.File("folder"));
  const std::vector<std::string> before = Names(dir.path());

  errno = 0;
  EXPECT_FALSE(WriteFileAtomically(c.name ? dir.File(c.name) : std::string(), "new"));
  EXPECT_EQ(errno, c.error);
  EXPECT_EQ(Names(dir.path()), before);
  EXPECT_EQ(ReadWholeFile(dir.File("file")), "kept");
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusedWrite,
                         ::testing::Values(RefusedCase{"the empty path", nullptr, ENOENT},
                                           RefusedCase{"a folder", "folder", EISDIR},
                                           RefusedCase{"a missing folder", "none/x", ENOENT},
                                           RefusedCase{"below a file", "file/x", ENOTDIR}));

// A folder that refuses new files, holding data.ini with the given mode, owned by the user the
// child runs as.
std::string ReadOnlyFolder(const TempDir& dir, unsigned fileMode) {
  const std::string folder = dir.File("ro");
  fs::create_directories(folder);
  const std::string file = folder + "/data.ini";
  EXPECT_TRUE(WriteFileAtomically(file, "[api]\r\nurl=old\r\n"));
  chmod(file.c_str(), fileMode);
  if (geteuid() == 0) {
    EXPECT_EQ(chown(folder.c_str(), test::kNobody, test::kNobody), 0);
    EXPECT_EQ(chown(file.c_str(), test::kNobody, test::kNobody), 0);
  }
  chmod(folder.c_str(), 0555);
  return file;
}

TEST(AtomicWrite, InAReadOnlyFolderAWritableFileIsWrittenInPlace) {
  TempDir dir("drelk-files");
  const std::string file = ReadOnlyFolder(dir, 0644);
  EXPECT_EQ(
      AsOrdinaryUser([&] { return WriteFileAtomically(file, "[api]\r\nurl=new\r\n") ? 0 : 1; }), 0);
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=new\r\n");
  EXPECT_EQ(Names(dir.File("ro")), std::vector<std::string>{"data.ini"});
}

TEST(AtomicWrite, AnInPlaceRewriteThatFailsHalfwayPutsTheOldBytesBack) {
  TempDir dir("drelk-files");
  const std::string file = ReadOnlyFolder(dir, 0644);
  EXPECT_EQ(AsOrdinaryUser([&] {
              FileSizeLimit limit(64);
              if (!limit.set()) return 3;
              if (WriteFileAtomically(file, "[api]\r\nurl=" + std::string(1000, 'n') + "\r\n"))
                return 0;
              return errno == EFBIG ? 1 : 2;
            }),
            1);
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=old\r\n");
  EXPECT_EQ(Names(dir.File("ro")), std::vector<std::string>{"data.ini"});
}

TEST(AtomicWrite, AReadOnlyFileInAReadOnlyFolderIsLeftIntact) {
  TempDir dir("drelk-files");
  const std::string file = ReadOnlyFolder(dir, 0444);
  EXPECT_EQ(AsOrdinaryUser([&] {
              if (WriteFileAtomically(file, "[api]\r\nurl=new\r\n")) return 0;
              return errno == EACCES ? 1 : 2;
            }),
            1);
  EXPECT_EQ(ReadWholeFile(file), "[api]\r\nurl=old\r\n");
}

// ---- symbolic links of the settings files ----------------------------------------------------

// A save through data.ini follows its link only for an ordinary user whose link, target and
// target folder are all their own; otherwise the link becomes a regular file and the target,
// perhaps another user's or the system's, keeps its bytes.
struct LinkCase {
  const char* what;
  bool ordinaryUser;   // run the save as nobody (the tests run as root here)
  bool ownLink;        // the link belongs to the saving user
  bool ownTarget;      // the target file does
  bool ownFolder;      // the target's folder does
  bool viaSecondLink;  // data.ini -> a second link (belonging to root) -> the target
  bool dangling;       // the target does not exist
  LinkHandling expected;
};
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.what;
}

class SettingsLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SettingsLink, IsFollowedOnlyWhenEverythingOnTheWayIsTheUsersOwn) {
  const LinkCase& c = GetParam();
  TempDir dir("drelk-files");
  const uid_t user = c.ordinaryUser ? test::kNobody : 0;
  auto own = [&](const std::string& path, bool mine) {
    const uid_t owner = mine ? user : (user == 0 ? test::kNobody : 0);
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
  };
  const std::string run = dir.File("run"), elsewhere = dir.File("elsewhere");
  fs::create_directories(run);
  fs::create_directories(elsewhere);
  own(run, true);
  own(elsewhere, c.ownFolder);
  const std::string target = elsewhere + "/system.conf";
  if (!c.dangling) {
    Put(target, "kept\n");
    chmod(target.c_str(), 0666);  // writable to all: only the rule keeps it unchanged
    own(target, c.ownTarget);
  }
  const std::string link = run + "/data.ini";
  if (c.viaSecondLink) {
    fs::create_symlink(target, run + "/hop");
    own(run + "/hop", false);
    fs::create_symlink(run + "/hop", link);
  } else {
    fs::create_symlink(target, link);
  }
  own(link, c.ownLink);

  auto save = [&] {
    LinkHandling links = LinkHandling::None;
    if (!WriteOwnFileAtomically(link, "[api]\r\nurl=new\r\n", &links)) return 10 + errno % 10;
    return static_cast<int>(links);
  };
  const int outcome = c.ordinaryUser ? test::AsOrdinaryUser(save) : save();
  ASSERT_EQ(outcome, static_cast<int>(c.expected));
  if (c.expected == LinkHandling::Followed) {
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(target), "[api]\r\nurl=new\r\n");
  } else {
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(link), "[api]\r\nurl=new\r\n");
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(ReadWholeFile(target), "kept\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SettingsLink,
    ::testing::Values(
        LinkCase{"all the users own", true, true, true, true, false, false, LinkHandling::Followed},
        LinkCase{"root beside a link to a system file", false, true, false, false, false, false,
                 LinkHandling::Replaced},
        LinkCase{"root beside a link of its own", false, true, true, true, false, false,
                 LinkHandling::Replaced},
        LinkCase{"a target of another user", true, true, false, true, false, false,
                 LinkHandling::Replaced},
        LinkCase{"a target in another users folder", true, true, true, false, false, false,
                 LinkHandling::Replaced},
        LinkCase{"a link of another user", true, false, true, true, false, false,
                 LinkHandling::Replaced},
        LinkCase{"a second link of another user on the way", true, true, true, true, true, false,
                 LinkHandling::Replaced},
        LinkCase{"a link to nothing", true, true, true, true, false, true, LinkHandling::Replaced}),
    [](const auto& p) {
      std::string name;
      for (const char* at = p.param.what; *at; ++at) name += std::isalnum(*at) ? *at : '_';
      return name;
    });

TEST(SettingsLink, AFileThatIsNoLinkIsSimplyReplaced) {
  TempDir dir("drelk-files");
  Put(dir.File("data.ini"), "old");
  LinkHandling links = LinkHandling::Followed;
  ASSERT_TRUE(WriteOwnFileAtomically(dir.File("data.ini"), "new", &links));
  EXPECT_EQ(links, LinkHandling::None);
  EXPECT_EQ(ReadWholeFile(dir.File("data.ini")), "new");
}

}  // namespace
}  // namespace drelk
