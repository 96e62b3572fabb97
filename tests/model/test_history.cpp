// The history database on real SQLite files: schema and migration, round trips, the list, the
// bounds, and what a damaged, read-only or locked file does to a write.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "codec/charset.h"
#include "model/files.h"
#include "model/history.h"
#include "model/ini.h"
#include "model/pane_text.h"
#include "model/tester_settings.h"
#include "pipeline/report.h"
#include "tests/support/cli_runner.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/read_only_file.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// A raw connection of the test's own, to look at or prepare a file behind the store's back.
class RawDb {
 public:
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return from the function and do
  // not compile in a constructor. sqlite3_open makes a missing file but not a missing folder, so
  // tests that prepare a file create the folder first.
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // A statement that meets a lock held by the store waits up to five seconds instead of failing
    // at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  // A copy would close the same connection a second time.
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs several statements separated by semicolons, stopping at the first that fails, which is
  // what lets a whole schema be passed as one string. The result is SQLite's own code, for the
  // caller to compare with SQLITE_OK.
  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // Gives the first column of the first row. A statement that does not prepare, a result without
  // rows and a NULL all give an empty string.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    // Finalizing comes before the return on every path: an open statement would keep its read lock
    // and make sqlite3_close refuse to close. A null statement, left by a failed prepare, is
    // accepted.
    sqlite3_finalize(s);
    return out;
  }
  // The leading "0" lets stoll accept an empty text, so no row or a NULL reads as 0, while "42"
  // becomes "042" and still reads as 42. It suits counts, sizes and versions; a negative number
  // would stop at the minus sign and read as 0.
  int64_t Int(const std::string& sql) { return std::stoll("0" + Text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

// What the store had to tell, in the words the window and the CLI show.
std::string Said(const HistoryStore& store) {
  // The words belong to the store's latest call: asking twice gives the same text, and a later
  // call without trouble leaves it empty. Tests therefore look at it before they use the store
  // again.
  return HistoryProblemText(store.Problems());
}

// The number moves the start time by that many milliseconds and ends the address, so Sample(1) and
// Sample(2) can be told apart after a round trip. The rest is the same for each n, with Chinese
// text in GBK to exercise bytes above 0x7F.
HistoryEntry Sample(int n = 0) {
  HistoryEntry e;
  e.startedMs = 1714530153123 + n;
  e.runSeconds = 0.25;
  e.lookupSeconds = 0.001;
  e.connectSeconds = 0.002;
  e.firstByteSeconds = 0.1;
  e.totalSeconds = 0.2;
  e.address = Gbk("http://127.0.0.1:17380/接口/api.php?n=") + std::to_string(n);
  e.method = "POST";
  e.modeIndex = 2;
  e.modeName = "Drelk_rc4";
  e.api = Gbk("用户.登录");
  e.fixedRows = {{1, "api", Gbk("用户.登录")}, {4, "mutualkey", "k3y"}, {7, Gbk("额外"), ""}};
  e.ownRows = {{1, Gbk("昵称"), Gbk("小明")}, {12, "last", "x"}};
  e.headerRows = {{2, "X-Token", "abc"}};
  e.httpStatus = 200;
  e.replyBytes = 1234;
  e.reason = Gbk("HTTP 200，1234 字节，用时 200 ms");
  e.Pane(HistoryPane::Send) = {
      Gbk("发送协议:\r\nPOST\r\n\r\n2.参数包加密:Drelk_rc4方式加密-密码:******\r\n"), 0};
  e.Pane(HistoryPane::Receive) = {Gbk("接收到封包内容：\r\n欢迎\r\n"), 0};
  e.Pane(HistoryPane::Decrypted) = {Gbk("欢迎，张三"), 0};
  // Runs after the panes are filled, so that none of them counts as cut. The Wire pane is left
  // empty, with a full size of 0.
  for (HistoryPaneBytes& p : e.panes) p.fullBytes = p.bytes.size();
  return e;
}

// The id is left out because the store gives it out on writing; tests that care compare it
// themselves. EXPECT is used throughout, so one run lists every field that differs.
void ExpectSameEntry(const HistoryEntry& got, const HistoryEntry& want) {
  EXPECT_EQ(got.startedMs, want.startedMs);
  EXPECT_DOUBLE_EQ(got.runSeconds, want.runSeconds);
  EXPECT_DOUBLE_EQ(got.lookupSeconds, want.lookupSeconds);
  EXPECT_DOUBLE_EQ(got.connectSeconds, want.connectSeconds);
  EXPECT_DOUBLE_EQ(got.firstByteSeconds, want.firstByteSeconds);
  EXPECT_DOUBLE_EQ(got.totalSeconds, want.totalSeconds);
  EXPECT_EQ(got.address, want.address);
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.modeIndex, want.modeIndex);
  EXPECT_EQ(got.modeName, want.modeName);
  EXPECT_EQ(got.api, want.api);
  EXPECT_EQ(got.fixedRows, want.fixedRows);
  EXPECT_EQ(got.ownRows, want.ownRows);
  EXPECT_EQ(got.headerRows, want.headerRows);
  EXPECT_EQ(got.httpStatus, want.httpStatus);
  EXPECT_EQ(got.replyBytes, want.replyBytes);
  EXPECT_EQ(got.outcome, want.outcome);
  EXPECT_EQ(got.reason, want.reason);
  for (int p = 0; p < kHistoryPaneCount; ++p)
    EXPECT_EQ(got.panes[p], want.panes[p]) << HistoryPaneName(static_cast<HistoryPane>(p));
}

// The fixed seed gives the same bytes in each run. Such bytes do not compress, so the stored size
// stays close to n, and the tests of the size bound and of compaction count on that.
std::string Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class History : public testing::Test {
 protected:
  // The folder below the temporary one does not exist at first: either the store creates it on its
  // first write, or a test that prepares a file makes it beforehand.
  std::string Path() const { return dir_.path() + "/drelk-tester/history.sqlite"; }

  // A failed write is reported with the store's own words and gives id 0; the test goes on, since
  // EXPECT does not stop it.
  int64_t AddOk(HistoryStore& store, const HistoryEntry& e, const HistoryLimits& limits = {}) {
    int64_t id = 0;
    EXPECT_EQ(store.Add(e, limits, &id), HistoryStatus::Ok) << Said(store);
    return id;
  }

  // The query is taken by value, so a caller's filter is kept while its limit is replaced by 0,
  // which asks for the whole list. The ids come in the order of the list, newest first.
  std::vector<int64_t> Ids(HistoryStore& store, HistoryQuery query = {}) {
    query.limit = 0;
    HistoryPage page;
    EXPECT_EQ(store.List(query, page), HistoryStatus::Ok) << Said(store);
    std::vector<int64_t> ids;
    for (const HistorySummary& s : page.rows) ids.push_back(s.id);
    return ids;
  }

  TempDir dir_{"drelk-history"};
};

// ---- the file ---------------------------------------------------------------------------

TEST_F(History, NewFileIsPrivateInWalModeAtTheCurrentVersion) {
  HistoryStore store(Path());
  // The write comes before the checks, because it is what puts the folder and the file there.
  AddOk(store, Sample());
  struct stat folder, file;
  ASSERT_EQ(stat((dir_.path() + "/drelk-tester").c_str(), &folder), 0);
  ASSERT_EQ(stat(Path().c_str(), &file), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  RawDb raw(Path());
  // WAL mode is recorded in the database file itself, so this separate connection sees what the
  // store chose.
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.Int("PRAGMA user_version"), HistoryStore::CurrentSchemaVersion());
}

TEST_F(History, ExistingFileOpenToOthersIsMadePrivate) {
  fs::create_directories(dir_.path() + "/drelk-tester");
  // SQLite takes a file of zero bytes as an empty database, so the store can build its tables in
  // it.
  std::ofstream(Path()) << "";
  // The mode is set explicitly, because the one a new file gets depends on the umask of whoever
  // runs the tests.
  chmod(Path().c_str(), 0644);
  HistoryStore store(Path());
  AddOk(store, Sample());
  struct stat file;
  ASSERT_EQ(stat(Path().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

// What lies at the file's place and is not a file of ours is neither used nor changed, by a
// writer or a reader, and the reason is said.
struct ShapeCase {
  const char* what;
  // Puts it at `path`; `target` is a sound history file of rollback journal mode elsewhere.
  bool (*make)(const std::string& path, const std::string& target);
  // A part of the message, not the whole: the test checks the start of the text, with the path,
  // separately.
  const char* reason;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

// Does not build on History, since the test needs a folder of its own making and a second database
// outside it.
class HistoryNotOurs : public testing::TestWithParam<ShapeCase> {
 protected:
  TempDir dir_{"drelk-history"};
};

struct Snapshot {
  std::string bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  bool operator==(const Snapshot&) const = default;
};
// Records what can be compared before and after. lstat looks at a symbolic link itself, so a link
// replaced by a regular file shows as a changed mode; the database it points to is watched by a
// snapshot of its own.
Snapshot Take(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  // Only a regular file is read: reading a FIFO would wait for a writer.
  return {S_ISREG(st.st_mode) ? test::ReadFileBytes(path) : "", st.st_mode, st.st_uid};
}

TEST_P(HistoryNotOurs, IsNeitherUsedNorChanged) {
  const std::string folder = dir_.path() + "/drelk-tester";
  const std::string path = folder + "/history.sqlite";
  const std::string target = dir_.path() + "/elsewhere.sqlite";
  // Private from the start, so that the folder gives no message of its own and the only thing to
  // object to is what lies at the file's path.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  {
    // The connection is closed at the end of the block, before the snapshots, so neither a lock
    // nor a journal file of the test's own is left.
    RawDb raw(target);
    ASSERT_EQ(raw.Exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"), SQLITE_OK);
  }
  // A store that used the target would tighten it to 0600, which the snapshot would then show.
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  // A shape that cannot be made, such as another user's file when not running as root, skips the
  // case rather than failing it.
  if (!GetParam().make(path, target)) GTEST_SKIP() << "cannot make it here";
  // Taken only after the shape is made: in the hard link case both names are one inode, so the
  // chown in make changes the target's owner as well.
  const Snapshot before = Take(path), targetBefore = Take(target);

  HistoryStore writer(path);
  EXPECT_EQ(writer.Add(Sample(), {}), HistoryStatus::Unavailable);
  HistoryStore reader(path);
  HistoryPage page;
  EXPECT_EQ(reader.List({}, page), HistoryStatus::Unavailable);
  HistoryEntry e;
  EXPECT_EQ(reader.Read(1, e), HistoryStatus::Unavailable);
  for (const HistoryStore* store : {&writer, &reader}) {
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with these words. The same prefix test is used throughout the file.
    EXPECT_EQ(Said(*store).rfind("历史记录不可用：" + path + " ", 0), 0u) << Said(*store);
    EXPECT_NE(Said(*store).find(GetParam().reason), std::string::npos) << Said(*store);
  }
  // EXPECT_TRUE on the comparison keeps a failure from printing the whole content of both files.
  EXPECT_TRUE(Take(path) == before);
  EXPECT_TRUE(Take(target) == targetBefore);
  // SQLite names the WAL after the file a link leads to, so a database opened through the link
  // would leave traces beside the target; both places are looked at.
  EXPECT_FALSE(fs::exists(target + "-wal"));
  EXPECT_FALSE(fs::exists(path + "-wal"));
  // Opened only after the comparisons, so the test's own connection cannot affect them. "delete"
  // is SQLite's default rollback journal mode, in which the target was made.
  RawDb raw(target);
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HistoryNotOurs,
    testing::Values(ShapeCase{"a symbolic link to a database",
                              [](const std::string& path, const std::string& target) {
                                return symlink(target.c_str(), path.c_str()) == 0;
                              },
                              "是符号链接，不是普通文件"},
                    ShapeCase{"a dangling symbolic link",
                              [](const std::string& path, const std::string& target) {
                                // A check that follows links would report no file here, and SQLite
                                // would then create the database at the link's far end.
                                return symlink((target + ".none").c_str(), path.c_str()) == 0;
                              },
                              "是符号链接，不是普通文件"},
                    ShapeCase{"a folder",
                              [](const std::string& path, const std::string&) {
                                return mkdir(path.c_str(), 0700) == 0;
                              },
                              "是文件夹，不是普通文件"},
                    ShapeCase{"a FIFO (opening it would wait for a writer)",
                              [](const std::string& path, const std::string&) {
                                return mkfifo(path.c_str(), 0600) == 0;
                              },
                              "是管道（FIFO），不是普通文件"},
                    // Open to others, so that a store that used it would also change its mode.
                    ShapeCase{"a database of another user",
                              [](const std::string& path, const std::string& target) {
                                // The hard link makes the path a regular file holding a sound
                                // database, so its owner is the only ground for refusing it. Being
                                // root is tested first, because only root may give a file away.
                                return geteuid() == 0 && link(target.c_str(), path.c_str()) == 0 &&
                                       chown(path.c_str(), test::kNobody, test::kNobody) == 0;
                              },
                              "属于另一个用户 nobody（uid 65534）"}));

// The history's folder: ours and open to others' writing is made private and said once; another
// user's is refused.
TEST_F(History, OwnFolderThatOthersCanWriteIsMadePrivateAndSaidOnce) {
  const std::string folder = dir_.path() + "/drelk-tester";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, typically from 0777 to 0755, so the write permission for
  // others has to be set by a separate chmod.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  HistoryStore store(Path());
  AddOk(store, Sample());
  // The entry is written although there is something to say: this is a notice beside a success,
  // not a failure.
  EXPECT_EQ(Said(store),
            "历史记录文件夹 " + folder + " 原先其他用户也可以写入，已改为仅本人可用（0700）");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  AddOk(store, Sample(1));
  EXPECT_EQ(Said(store), "");
  // A new store finds the folder already at 0700, so the silence does not depend on one object
  // remembering that it has spoken.
  HistoryStore again(Path());
  AddOk(again, Sample(2));
  EXPECT_EQ(Said(again), "");
}

TEST_F(History, FolderOfAnotherUserIsRefusedAndLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  const std::string folder = dir_.path() + "/drelk-tester";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Open to others as well, so the test would notice a store that mended the mode before looking
  // at the owner.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chown(folder.c_str(), test::kNobody, test::kNobody), 0);
  HistoryStore store(Path());
  EXPECT_EQ(store.Add(Sample(), {}), HistoryStatus::Unavailable);
  EXPECT_EQ(Said(store), "历史记录不可用：文件夹 " + folder +
                             " 属于另一个用户 nobody（uid 65534），本程序不使用它");
  HistoryPage page;
  EXPECT_EQ(store.List({}, page), HistoryStatus::Unavailable);
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // Both the mode and the emptiness are checked: neither a chmod nor a new database may have
  // happened before the refusal.
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_TRUE(fs::is_empty(folder));
}

// The first version's schema, as a file written by it holds it.
constexpr const char* kVersionOneSchema =
    "CREATE TABLE entry (id INTEGER PRIMARY KEY AUTOINCREMENT, started_ms INTEGER NOT NULL,"
    " run_seconds REAL NOT NULL, lookup_seconds REAL NOT NULL, connect_seconds REAL NOT NULL,"
    " first_byte_seconds REAL NOT NULL, total_seconds REAL NOT NULL, address BLOB NOT NULL,"
    " method BLOB NOT NULL, mode_index INTEGER NOT NULL, mode_name BLOB NOT NULL,"
    " api BLOB NOT NULL, http_status INTEGER NOT NULL, reply_bytes INTEGER NOT NULL,"
    " outcome INTEGER NOT NULL, reason BLOB NOT NULL);"
    "CREATE TABLE form_row (entry_id INTEGER NOT NULL, kind INTEGER NOT NULL,"
    " row INTEGER NOT NULL, name BLOB NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY (entry_id, kind, row)) WITHOUT ROWID;"
    "CREATE TABLE pane (entry_id INTEGER NOT NULL, pane INTEGER NOT NULL,"
    " kept_bytes INTEGER NOT NULL, full_bytes INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE (entry_id, pane));"
    "PRAGMA user_version=1;";

// Gives the digits for an SQLite blob literal, so bytes of any value can stand inside a statement:
// "GET" becomes 474554, used as x'474554'. The loop takes unsigned chars, since a negative char
// would index outside the digits.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST_F(History, VersionOneFileIsMigratedWithItsEntriesKeptAndSized) {
  fs::create_directories(dir_.path() + "/drelk-tester");
  const std::string reply = Random(200000, 7);  // does not compress: the stored size is its own
  // compressBound gives the largest size compress may need; compress then replaces it with the
  // size it really used, and the resize below cuts the buffer to that.
  uLongf packedSize = compressBound(reply.size());
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                     reinterpret_cast<const Bytef*>(reply.data()), reply.size()),
            Z_OK);
  packed.resize(packedSize);
  {
    RawDb raw(Path());
    ASSERT_EQ(raw.Exec(kVersionOneSchema), SQLITE_OK);
    // The values follow the column order of the schema: x'474554' is the method GET, x'4f4b' the
    // reason OK, and the 0 before it the outcome.
    ASSERT_EQ(raw.Exec("INSERT INTO entry VALUES (7, 1700000000000, 0.5, 0, 0, 0, 0.4,"
                       " x'" +
                       Hex(Gbk("http://旧/")) + "', x'474554', 1, x'" + Hex("Drelk_base64") +
                       "', x'" + Hex("old.api") + "', 200, 200000, 0, x'4f4b')"),
              SQLITE_OK);
    ASSERT_EQ(raw.Exec("INSERT INTO form_row VALUES (7, 1, 3, x'" + Hex(Gbk("名")) + "', x'" +
                       Hex(Gbk("值")) + "')"),
              SQLITE_OK);
    // The pane keeps 200000 bytes of a full 300000, so it must come back as a cut pane, with both
    // numbers intact.
    ASSERT_EQ(raw.Exec("INSERT INTO pane VALUES (7, 2, " + std::to_string(reply.size()) +
                       ", 300000, x'" + Hex(packed) + "')"),
              SQLITE_OK);
  }

  HistoryStore store(Path());
  HistoryEntry old;
  ASSERT_EQ(store.Read(7, old), HistoryStatus::Ok) << Said(store);
  EXPECT_EQ(old.address, Gbk("http://旧/"));
  EXPECT_EQ(old.method, "GET");
  EXPECT_EQ(old.modeName, "Drelk_base64");
  // A form row of kind 1 comes back among the user's own rows, with its row number 3.
  EXPECT_EQ(old.ownRows, (std::vector<HistoryRow>{{3, Gbk("名"), Gbk("值")}}));
  EXPECT_EQ(old.Pane(HistoryPane::Decrypted), (HistoryPaneBytes{reply, 300000}));
  {
    // The block closes this connection before the store migrates the file.
    RawDb raw(Path());
    EXPECT_EQ(raw.Int("PRAGMA user_version"), 1);  // reading migrates nothing
  }
  // The first write migrates it; the old entry now counts with its size: a bound that only the
  // new one fits removes it.
  HistoryLimits limits;
  // The old entry's pane takes about 200 kB, over the 150000 allowed, while the new one is small.
  // Had the migration left the old entry's size at 0, both would seem to fit and the old one would
  // stay.
  limits.maxBytes = 150000;
  const int64_t id = AddOk(store, Sample(), limits);
  {
    RawDb raw(Path());
    EXPECT_EQ(raw.Int("PRAGMA user_version"), HistoryStore::CurrentSchemaVersion());
  }
  // Numbering goes on after the entries the old file already held.
  EXPECT_GT(id, 7);
  EXPECT_EQ(Ids(store), std::vector<int64_t>{id});
}

// Byte for byte: not even switched to WAL. Its journal mode is the newer program's affair.
std::string ZlibPacked(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string packed(size, '\0');
  // The last argument is the compression level; it affects speed and size but not the format, so
  // any level would serve for reading back.
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 1),
            Z_OK);
  packed.resize(size);
  return packed;
}

// Version 2 kept its panes zlib-compressed; they read back byte for byte before and after the
// file is migrated, and the new entries' panes are zstd frames.
TEST_F(History, ZlibPanesOfAVersionTwoFileStayReadableBesideNewZstdOnes) {
  fs::create_directories(dir_.path() + "/drelk-tester");
  std::string pane;
  for (int i = 0; i < 2000; ++i)
    pane += Gbk("封包解密：{\"code\":0,\"n\":" + std::to_string(i) + "}\r\n");
  {
    RawDb raw(Path());
    ASSERT_EQ(raw.Exec(kVersionOneSchema), SQLITE_OK);
    // Turns the version 1 tables into those of version 2: one more column on entry and the file in
    // WAL mode.
    ASSERT_EQ(raw.Exec("ALTER TABLE entry ADD COLUMN stored_bytes INTEGER NOT NULL DEFAULT 0;"
                       "PRAGMA user_version=2; PRAGMA journal_mode=WAL"),
              SQLITE_OK);
    // The last value, 9, fills the added stored_bytes column; x'504f5354' is POST.
    ASSERT_EQ(raw.Exec("INSERT INTO entry VALUES (4, 1700000000000, 0.5, 0, 0, 0, 0.4, x'41',"
                       " x'504f5354', 2, x'" +
                       Hex("Drelk_rc4") + "', x'61', 200, 9, 0, x'4f4b', 9)"),
              SQLITE_OK);
    // Only panes 0 and 2 get a row, so the Receive pane of this entry must read back empty.
    for (int p : {0, 2})
      ASSERT_EQ(raw.Exec("INSERT INTO pane VALUES (4, " + std::to_string(p) + ", " +
                         std::to_string(pane.size()) + ", " + std::to_string(pane.size()) + ", x'" +
                         Hex(ZlibPacked(pane)) + "')"),
                SQLITE_OK);
  }
  HistoryStore store(Path());
  // Round 0 reads the file while it is still version 2, then adds an entry, which migrates it;
  // round 1 reads the same old entry from the migrated file.
  for (int round = 0; round < 2; ++round) {
    HistoryEntry old;
    ASSERT_EQ(store.Read(4, old), HistoryStatus::Ok) << Said(store);
    EXPECT_EQ(old.Pane(HistoryPane::Send), (HistoryPaneBytes{pane, pane.size()}));
    EXPECT_EQ(old.Pane(HistoryPane::Decrypted), (HistoryPaneBytes{pane, pane.size()}));
    EXPECT_EQ(old.Pane(HistoryPane::Receive), HistoryPaneBytes{});
    if (round == 0) AddOk(store, Sample());
  }
  RawDb raw(Path());
  EXPECT_EQ(raw.Int("PRAGMA user_version"), HistoryStore::CurrentSchemaVersion());
  // The migration marks the old panes with codec 0 for zlib and does not repack them, which is how
  // both kinds can lie in one table.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM pane WHERE entry_id = 4 AND codec = 0"), 2);
  // Every pane of the new entry is one zstd frame (its magic number 28 b5 2f fd).
  EXPECT_EQ(raw.Int("SELECT count(*) FROM pane WHERE entry_id > 4 AND codec = 1"
                    " AND hex(substr(data, 1, 4)) = '28B52FFD'"),
            3);
}

TEST_F(History, FileOfANewerVersionIsLeftAlone) {
  fs::create_directories(dir_.path() + "/drelk-tester");
  {
    RawDb raw(Path());
    // Only the version number tells that the file is newer; the table is there to give it some
    // content.
    ASSERT_EQ(raw.Exec("CREATE TABLE future (x); PRAGMA user_version=99"), SQLITE_OK);
  }
  const std::string before = test::ReadFileBytes(Path());
  HistoryStore store(Path());
  EXPECT_EQ(store.Add(Sample(), {}), HistoryStatus::Unavailable);
  EXPECT_EQ(Said(store).rfind("历史记录不可用：", 0), 0u) << Said(store);
  EXPECT_NE(Said(store).find("更新版本"), std::string::npos) << Said(store);
  HistoryPage page;
  EXPECT_EQ(store.List({}, page), HistoryStatus::Unavailable);
  EXPECT_NE(Said(store).find("更新版本"), std::string::npos) << Said(store);
  // Removing is a write too, so it is refused like Add, and the comparison of the bytes below
  // covers all of these calls.
  EXPECT_EQ(store.Delete(1), HistoryStatus::Unavailable);
  EXPECT_EQ(store.Clear(), HistoryStatus::Unavailable);
  EXPECT_TRUE(test::ReadFileBytes(Path()) == before);
  RawDb raw(Path());
  // A store that set up its connection before checking the version would have left "wal" here.
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 99);
  // None of the store's own tables may have been added beside the unknown one.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE name = 'entry'"), 0);
}

TEST_F(History, NoHomeFolderIsUnavailableWithItsReason) {
  // An empty path stands for a user without a home folder; the message has to name the HOME
  // variable.
  HistoryStore store("");
  EXPECT_EQ(store.Add(Sample(), {}), HistoryStatus::Unavailable);
  EXPECT_NE(Said(store).find("HOME"), std::string::npos) << Said(store);
}

// ---- round trips ------------------------------------------------------------------------

TEST_F(History, EntryComesBackByteForByte) {
  HistoryEntry e = Sample();
  // Every byte value, zeros too, in the pane whose bytes are not a text.
  std::string all;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The two zeros need the explicit length, since a plain literal would stop at the first one. The
  // whole is 256 + 2 + 256 = 514 bytes, which is the full size given.
  e.Pane(HistoryPane::Wire) = {all + std::string("\0\0", 2) + all, 2 * 256 + 2};
  // An outcome other than a success, a negative mode index and an empty name check that unusual
  // values are not replaced by defaults.
  e.outcome = HistoryOutcome::Cancelled;
  e.modeIndex = -1;
  e.modeName = "";
  HistoryStore store(Path());
  const int64_t id = AddOk(store, e);
  HistoryEntry back;
  ASSERT_EQ(store.Read(id, back), HistoryStatus::Ok) << Said(store);
  EXPECT_EQ(back.id, id);
  ExpectSameEntry(back, e);
  // A second connection (another program) reads the same.
  HistoryStore other(Path());
  HistoryEntry again;
  ASSERT_EQ(other.Read(id, again), HistoryStatus::Ok) << Said(other);
  ExpectSameEntry(again, e);
}

TEST_F(History, CutPaneKeepsItsFullSize) {
  HistoryEntry e = Sample();
  // The full size is far above the bytes given, so it has to be stored as told; working it out
  // from the kept bytes on reading would lose the cut.
  e.Pane(HistoryPane::Receive) = {Gbk("前十六个字节的内容"), 20000000};
  HistoryStore store(Path());
  const int64_t id = AddOk(store, e);
  HistoryEntry back;
  ASSERT_EQ(store.Read(id, back), HistoryStatus::Ok);
  EXPECT_TRUE(back.Pane(HistoryPane::Receive).Cut());
  EXPECT_EQ(back.Pane(HistoryPane::Receive), e.Pane(HistoryPane::Receive));
}

TEST_F(History, PanesAreStoredCompressed) {
  HistoryEntry e = Sample();
  std::string big;
  while (big.size() < (size_t{4} << 20)) big += Gbk("{\"code\":0,\"msg\":\"成功\"}\r\n");
  e.Pane(HistoryPane::Decrypted) = {big, big.size()};
  HistoryStore store(Path());
  AddOk(store, e);
  RawDb raw(Path());
  // The sum covers all panes of the entry. For a little over 4 MiB of one repeated line the bound
  // is about 419 kB.
  EXPECT_LT(raw.Int("SELECT sum(length(data)) FROM pane"), static_cast<int64_t>(big.size() / 10));
}

// Panes still to be made are packed from their pieces by the store: each reads back as
// MakeHistoryPane makes it (password masked, cut after `most`), and a large stage that several
// panes show, or one pane twice, is stored once.
struct SharedStageCase {
  const char* what;
  size_t most;
  int64_t runs;  // stored once
};
void PrintTo(const SharedStageCase& c, std::ostream* os) {
  *os << c.what;
}

// History already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class HistorySharedStage : public History, public testing::WithParamInterface<SharedStageCase> {};

TEST_P(HistorySharedStage, ReadsBackAsMadeAndIsStoredOnce) {
  // Every AppendShared call below is given this one pointer, so the panes show the very same
  // buffer and not equal copies of it.
  const auto stage = std::make_shared<const Bytes>(Random(300000, 5));  // does not compress
  HistoryEntry e = Sample();
  PaneText receive;
  receive.Append(Gbk("接收到封包内容：\r\n"));
  receive.AppendShared(stage);
  receive.Append("\r\n----\r\n");
  receive.AppendShared(stage);
  receive.Append(Gbk("结束"));
  PaneText decrypted;
  decrypted.AppendShared(stage);
  const Text before = Gbk("2.参数包加密:Drelk_rc4方式加密-密码:");
  PaneText send(before + "s3cret\r\n");
  send.AppendShared(stage);
  const size_t most = GetParam().most;
  // A source holds the pane's pieces, the byte ranges to mask and the cut, and leaves the making
  // of the bytes to the store.
  e.sources[static_cast<size_t>(HistoryPane::Receive)] = HistoryPaneSource{receive, {}, most};
  e.sources[static_cast<size_t>(HistoryPane::Decrypted)] = HistoryPaneSource{decrypted, {}, most};
  // The masked range starts right after the label and covers the 6 bytes of "s3cret"; a change to
  // the password's length must be made there too.
  e.sources[static_cast<size_t>(HistoryPane::Send)] =
      HistoryPaneSource{send, {{before.size(), 6}}, most};
  // One pane is given ready made, 14 bytes, so that both ways of filling a pane meet in one entry.
  e.Pane(HistoryPane::Wire) = {"GET / HTTP/1.1", 14};
  // The expected entry is a copy whose panes are made in memory, so what the store packs from the
  // pieces is measured against MakePanes and not against itself.
  HistoryEntry want = e;
  want.MakePanes();
  // Guards the test itself: the mask has to survive even the cut at 1000 bytes, or the comparison
  // below would say nothing about passwords.
  ASSERT_NE(want.Pane(HistoryPane::Send).bytes.find("******"), std::string::npos);

  HistoryStore store(Path());
  const int64_t id = AddOk(store, e);
  HistoryEntry back;
  ASSERT_EQ(store.Read(id, back), HistoryStatus::Ok) << Said(store);
  ExpectSameEntry(back, want);
  RawDb raw(Path());
  EXPECT_EQ(raw.Int("SELECT count(*) FROM run"), GetParam().runs);
  // The stage takes 300000 bytes and the bound is 330000. Since it does not compress, a second
  // stored copy would bring the sum to about 600000.
  EXPECT_LT(raw.Int("SELECT sum(length(data)) FROM pane") +
                raw.Int("SELECT coalesce(sum(length(data)), 0) FROM run"),
            static_cast<int64_t>(stage->size() * 11 / 10));
  // An entry removed takes its runs with it.
  ASSERT_EQ(store.Delete(id), HistoryStatus::Ok);
  // The connection opened before the deletion still sees it, because each query outside a
  // transaction starts from the latest committed state.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM run"), 0);
}

// In the Receive pane the first showing follows 18 bytes of heading, and the second starts after 8
// more, at 300026, and would end at 600026, so a cut at 400000 falls inside it. With a cut at 1000
// no pane is left with enough of the stage to be worth sharing, hence 0 runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistorySharedStage,
    testing::Values(SharedStageCase{"every pane whole", size_t{16} << 20, 1},
                    SharedStageCase{"cut within the stage's second showing", 400000, 1},
                    SharedStageCase{"cut before any stage is large enough to share", 1000, 0}));

// Bytes that zstd would not make smaller (base64 of a cipher, as a Drelk_rc4 reply is) are kept
// as they are, as a shared stage and as a pane of its own, and read back byte for byte; a text
// that compresses is still a zstd frame.
TEST_F(History, TextThatDoesNotCompressIsKeptAsItIsAndReadsBack) {
  const std::string random = Random(600000, 9);
  std::string base64;
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The mask keeps the low six bits, so each random byte picks one of the 64 letters and the text
  // has 600000 characters.
  for (unsigned char c : random) base64 += digits[c & 63];
  const auto stage = std::make_shared<const Bytes>(base64);
  std::string json;
  while (json.size() < 600000) json += Gbk("{\"code\":0,\"msg\":\"成功\"}\r\n");
  HistoryEntry e = Sample();
  PaneText receive(Gbk("接收到封包内容：\r\n"));
  receive.AppendShared(stage);
  PaneText wire("HTTP/1.1 200 OK\r\n\r\n");
  wire.AppendShared(stage);
  // The cut is at 16 MiB, far above the 600 kB here, so nothing is lost to it.
  e.sources[static_cast<size_t>(HistoryPane::Receive)] = HistoryPaneSource{receive, {}, 1 << 24};
  e.sources[static_cast<size_t>(HistoryPane::Wire)] = HistoryPaneSource{wire, {}, 1 << 24};
  // A separate string that begins 1000 characters into the stage: it is not handed over as a
  // shared piece, so the pane has to be judged and stored on its own.
  e.Pane(HistoryPane::Send) = {base64.substr(1000), base64.size() - 1000};
  e.Pane(HistoryPane::Decrypted) = {json, json.size()};
  HistoryEntry want = e;
  want.MakePanes();
  HistoryStore store(Path());
  const int64_t id = AddOk(store, e);
  HistoryEntry back;
  ASSERT_EQ(store.Read(id, back), HistoryStatus::Ok) << Said(store);
  ExpectSameEntry(back, want);
  RawDb raw(Path());
  // Codec 3 marks bytes kept as they are, so the stored length has to equal the length of the
  // text.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM run WHERE codec = 3 AND length(data) = kept_bytes"), 1);
  // The file holds a single entry, so the pane's number is enough to find it.
  EXPECT_EQ(raw.Int("SELECT codec FROM pane WHERE pane = 0"), 3);
  EXPECT_EQ(raw.Int("SELECT codec FROM pane WHERE pane = 2"), 1);
  EXPECT_LT(raw.Int("SELECT length(data) FROM pane WHERE pane = 2"),
            static_cast<int64_t>(json.size() / 10));
}

// A file of version 3 as it was written (every run a zstd frame, no codec beside it) reads back,
// before and after a new entry migrates it.
TEST_F(History, ZstdRunsOfAVersionThreeFileStayReadable) {
  std::string json;
  while (json.size() < 300000) json += Gbk("{\"code\":0,\"msg\":\"成功\"}\r\n");
  const auto stage = std::make_shared<const Bytes>(json);
  HistoryEntry e = Sample();
  PaneText receive(Gbk("接收到封包内容：\r\n"));
  receive.AppendShared(stage);
  e.sources[static_cast<size_t>(HistoryPane::Receive)] = HistoryPaneSource{receive, {}, 1 << 24};
  // The same text in two panes makes the store keep the stage as one shared run, which is what
  // this test needs in the file.
  e.sources[static_cast<size_t>(HistoryPane::Decrypted)] = HistoryPaneSource{receive, {}, 1 << 24};
  HistoryEntry want = e;
  want.MakePanes();
  int64_t id = 0;
  {
    HistoryStore store(Path());
    id = AddOk(store, e);
  }
  {
    RawDb raw(Path());
    // Checked before the codec column is dropped: version 3 could hold only zstd runs, and a run
    // kept any other way would not make a true file of that version.
    ASSERT_EQ(raw.Int("SELECT count(*) FROM run WHERE codec = 1"), 1);
    // Takes away the columns that came after version 3, codec on run and source on entry, and sets
    // the number back to match.
    ASSERT_EQ(raw.Exec("ALTER TABLE run DROP COLUMN codec; ALTER TABLE entry DROP COLUMN source;"
                       " PRAGMA user_version=3"),
              SQLITE_OK);
  }
  HistoryStore store(Path());
  // The first round reads the version 3 file untouched and then writes, which migrates it; the
  // second reads the same entry afterwards.
  for (int round = 0; round < 2; ++round) {
    HistoryEntry back;
    ASSERT_EQ(store.Read(id, back), HistoryStatus::Ok) << Said(store);
    ExpectSameEntry(back, want);
    if (round == 0) AddOk(store, Sample(1));
  }
  RawDb raw(Path());
  EXPECT_EQ(raw.Int("PRAGMA user_version"), HistoryStore::CurrentSchemaVersion());
}

// What made an entry is kept with it; the entries of a file from before it was noted were all
// made by send tests, and read so before and after a new entry migrates the file.
TEST_F(History, SourceOfAnEntryIsKeptAndOlderEntriesAreSends) {
  int64_t sent = 0, proxied = 0;
  {
    HistoryStore store(Path());
    sent = AddOk(store, Sample());
    RawDb raw(Path());
    // Makes the file one of version 4, which had no source column, so the entry just written no
    // longer says what made it.
    ASSERT_EQ(raw.Exec("ALTER TABLE entry DROP COLUMN source; PRAGMA user_version=4"), SQLITE_OK);
  }
  HistoryStore store(Path());
  HistoryPage page;
  ASSERT_EQ(store.List({}, page), HistoryStatus::Ok) << Said(store);
  ASSERT_EQ(page.rows.size(), 1u);
  // The file has not been migrated yet, so this value does not come from a column but is filled in
  // on reading.
  EXPECT_EQ(page.rows[0].source, "send");
  HistoryEntry e = Sample(1);
  e.source = "proxy";
  // This first write through the new store migrates the file, and the older entry is read again
  // after it.
  proxied = AddOk(store, e);
  HistoryEntry back;
  ASSERT_EQ(store.Read(proxied, back), HistoryStatus::Ok) << Said(store);
  EXPECT_EQ(back.source, "proxy");
  ASSERT_EQ(store.Read(sent, back), HistoryStatus::Ok) << Said(store);
  EXPECT_EQ(back.source, "send");
  ASSERT_EQ(store.List({}, page), HistoryStatus::Ok) << Said(store);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].source, "proxy");
  EXPECT_EQ(page.rows[1].source, "send");
}

// Several entries in one write: in order, the last the newest, and the bounds kept once after
// them (the newest always stays).
TEST_F(History, EntriesWrittenTogetherKeepTheirOrderAndTheBounds) {
  HistoryStore store(Path());
  AddOk(store, Sample(0));
  const std::vector<HistoryEntry> batch = {Sample(1), Sample(2), Sample(3)};
  std::vector<int64_t> ids;
  HistoryLimits limits;
  // There are four entries after the batch, the one from before and three new, so the bound
  // removes the older two, and one of these belongs to the batch itself.
  limits.maxRows = 2;
  // The store gets pointers into the vector, which must stay as it is during the call. An id comes
  // back for each entry, even for the one the bound removes in the same write.
  ASSERT_EQ(store.AddAll({&batch[0], &batch[1], &batch[2]}, limits, &ids), HistoryStatus::Ok)
      << Said(store);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);
  HistoryPage page;
  ASSERT_EQ(store.List({}, page), HistoryStatus::Ok);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].id, ids[2]);
  EXPECT_EQ(page.rows[0].startedMs, batch[2].startedMs);
  EXPECT_EQ(page.rows[1].id, ids[1]);
  HistoryEntry back;
  ASSERT_EQ(store.Read(ids[1], back), HistoryStatus::Ok);
  ExpectSameEntry(back, batch[1]);
}

TEST_F(History, MissingEntryIsNotFound) {
  // Nothing has been written, so there is no history file yet. That counts as an empty history,
  // and both calls answer NotFound without a problem to tell.
  HistoryStore store(Path());
  HistoryEntry e;
  EXPECT_EQ(store.Read(42, e), HistoryStatus::NotFound);
  EXPECT_EQ(store.Delete(42), HistoryStatus::NotFound);
  EXPECT_EQ(Said(store), "");
}

TEST_F(History, DeleteAndClearRemoveAndIdsAreNeverReused) {
  HistoryStore store(Path());
  const int64_t a = AddOk(store, Sample(1));
  const int64_t b = AddOk(store, Sample(2));
  const int64_t c = AddOk(store, Sample(3));
  ASSERT_EQ(store.Delete(b), HistoryStatus::Ok);
  EXPECT_EQ(Ids(store), (std::vector<int64_t>{c, a}));
  HistoryEntry gone;
  EXPECT_EQ(store.Read(b, gone), HistoryStatus::NotFound);
  // Deleting the newest entry is the telling case: an ordinary SQLite row id is one more than the
  // largest present, so the next entry would get c again.
  ASSERT_EQ(store.Delete(c), HistoryStatus::Ok);
  const int64_t d = AddOk(store, Sample(4));
  EXPECT_GT(d, c);
  ASSERT_EQ(store.Clear(), HistoryStatus::Ok);
  EXPECT_EQ(Ids(store), std::vector<int64_t>{});
  // After Clear the table is empty, and without AUTOINCREMENT the ids would start again from 1.
  EXPECT_GT(AddOk(store, Sample(5)), d);
  RawDb raw(Path());
  // Every id up to d has been removed by now, so rows left under these ids would be orphans of a
  // deleted entry.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM form_row WHERE entry_id <= " + std::to_string(d)), 0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM pane WHERE entry_id <= " + std::to_string(d)), 0);
}

// ---- the list ---------------------------------------------------------------------------

TEST_F(History, ListIsNewestFirstInPages) {
  HistoryStore store(Path());
  std::vector<int64_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(AddOk(store, Sample(i)));
  HistoryQuery query;
  // With ids[6] as the newest, leaving out two and taking three gives ids[4], ids[3] and ids[2].
  query.offset = 2;
  query.limit = 3;
  HistoryPage page;
  ASSERT_EQ(store.List(query, page), HistoryStatus::Ok);
  // The total counts all entries and not those of the page, so a window can tell how many pages
  // there are.
  EXPECT_EQ(page.total, 7);
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_EQ(page.rows[0].id, ids[4]);
  EXPECT_EQ(page.rows[2].id, ids[2]);
  const HistorySummary& s = page.rows[0];
  EXPECT_EQ(s.startedMs, Sample(4).startedMs);
  EXPECT_EQ(s.address, Sample(4).address);
  EXPECT_EQ(s.api, Gbk("用户.登录"));
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.modeName, "Drelk_rc4");
  EXPECT_EQ(s.httpStatus, 200);
  EXPECT_EQ(s.replyBytes, 1234u);
  EXPECT_DOUBLE_EQ(s.runSeconds, 0.25);
  // Past the last full page: one of the seven is left, although three are asked for.
  query.offset = 6;
  ASSERT_EQ(store.List(query, page), HistoryStatus::Ok);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].id, ids[0]);
}

struct FilterCase {
  const char* what;
  std::string filter;        // GBK
  std::vector<int> entries;  // 1-based, newest first
};
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.what;
}

class HistoryFilter : public History, public testing::WithParamInterface<FilterCase> {};

TEST_P(HistoryFilter, KeepsTheEntriesHoldingTheText) {
  HistoryStore store(Path());
  HistoryEntry one = Sample(1);
  one.address = Gbk("http://a.example/登录");
  one.api = "user.login";
  one.ownRows = {{1, Gbk("昵称"), Gbk("小明")}};
  HistoryEntry two = Sample(2);
  two.address = Gbk("http://b.example/中文");
  two.api = "order.list";
  two.method = "GET";
  two.httpStatus = 404;
  // The rows that Sample puts in are cleared or replaced, or the filters on a row's name and value
  // would match all three entries.
  two.ownRows = {};
  two.fixedRows = {{1, "api", "order.list"}};
  HistoryEntry three = Sample(3);
  three.address = "http://c.example/";
  three.api = "pay";
  three.ownRows = {};
  three.fixedRows = {{1, "api", "pay"}};
  // A failed exchange has no status, so 0 is stored and the reason is what a filter can find.
  three.httpStatus = 0;
  three.outcome = HistoryOutcome::Failed;
  three.reason = Gbk("连接失败：Couldn't connect to server");
  // A braced list is evaluated from left to right, so the entries are written in this order and
  // ids[0] belongs to the first.
  std::vector<int64_t> ids = {AddOk(store, one), AddOk(store, two), AddOk(store, three)};
  HistoryQuery query;
  query.filter = GetParam().filter;
  std::vector<int64_t> want;
  for (int n : GetParam().entries) want.push_back(ids[n - 1]);
  EXPECT_EQ(Ids(store, query), want);
  HistoryPage page;
  ASSERT_EQ(store.List(query, page), HistoryStatus::Ok);
  // Under a filter the total counts the matching entries, not the whole history.
  EXPECT_EQ(page.total, static_cast<int64_t>(want.size()));
}

// In GBK the two characters are D6 D0 CE C4, so this is D0 CE: the second byte of one and the
// first of the next. A plain byte search would find it in the second entry's address, where the
// text does not hold that character.
const Text kMiddleOfTwoCharacters = Gbk("中文").substr(1, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryFilter,
    testing::Values(FilterCase{"empty keeps all", "", {3, 2, 1}},
                    FilterCase{"api, any letter case", "USER", {1}},
                    FilterCase{"Chinese in the address", Gbk("登录"), {1}},
                    FilterCase{"a row's value", Gbk("小明"), {1}},
                    FilterCase{"a row's name", Gbk("昵称"), {1}},
                    FilterCase{"HTTP status", "404", {2}}, FilterCase{"method", "get", {2}},
                    FilterCase{"the failure's reason", Gbk("连接失败"), {3}},
                    FilterCase{"never across two characters", kMiddleOfTwoCharacters, {}},
                    FilterCase{"nothing matches", "zzz", {}}));

// ---- bounds -----------------------------------------------------------------------------

TEST_F(History, OldestEntriesGoPastTheRowBound) {
  HistoryStore store(Path());
  HistoryLimits limits;
  limits.maxRows = 3;
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(AddOk(store, Sample(i), limits));
  EXPECT_EQ(Ids(store), (std::vector<int64_t>{ids[4], ids[3], ids[2]}));
  RawDb raw(Path());
  // The form rows and panes of the removed entries have to go too, or the tables would grow
  // although the list stays short.
  EXPECT_EQ(raw.Int("SELECT count(DISTINCT entry_id) FROM form_row"), 3);
  EXPECT_EQ(raw.Int("SELECT count(DISTINCT entry_id) FROM pane"), 3);
}

HistoryEntry WithRandomPane(int n, size_t bytes) {
  // The number is also the seed, so entries with different numbers hold different bytes.
  HistoryEntry e = Sample(n);
  e.Pane(HistoryPane::Receive) = {Random(bytes, static_cast<unsigned>(n)), bytes};
  return e;
}

TEST_F(History, OldestEntriesGoPastTheSizeBoundAndTheNewestStays) {
  HistoryStore store(Path());
  HistoryLimits limits;
  limits.maxBytes = 250000;  // two entries of 100 kB fit, three do not
  std::vector<int64_t> ids;
  // The third entry brings the panes to 300 kB and drops the first, and the fourth drops the
  // second in the same way.
  for (int i = 0; i < 4; ++i) ids.push_back(AddOk(store, WithRandomPane(i, 100000), limits));
  EXPECT_EQ(Ids(store), (std::vector<int64_t>{ids[3], ids[2]}));
  // One larger than the whole bound is kept alone rather than lost.
  const int64_t big = AddOk(store, WithRandomPane(9, 400000), limits);
  EXPECT_EQ(Ids(store), std::vector<int64_t>{big});
}

TEST_F(History, RemovingMostOfTheFileCompactsIt) {
  HistoryStore store(Path());
  // Entries large beside the file's fixed pages (a few of 64 KiB).
  for (int i = 0; i < 8; ++i) AddOk(store, WithRandomPane(i, 600000));
  int64_t before = 0;
  {
    RawDb raw(Path());
    // Page count times page size is the database's size as SQLite sees it; in WAL mode the length
    // of the file on disk may lag behind.
    before = raw.Int("PRAGMA page_count") * raw.Int("PRAGMA page_size");
  }
  HistoryLimits limits;
  // Of nine entries of 600 kB one stays, about a ninth of the data, which leaves room under the
  // quarter demanded below.
  limits.maxRows = 1;
  AddOk(store, WithRandomPane(20, 600000), limits);
  RawDb raw(Path());
  // At most a quarter of the pages may be free, so deleting rows without giving their space back
  // would not pass.
  EXPECT_LE(raw.Int("PRAGMA freelist_count") * 4, raw.Int("PRAGMA page_count"));
  EXPECT_LT(raw.Int("PRAGMA page_count") * raw.Int("PRAGMA page_size"), before / 4);
}

// ---- a file that cannot be used ---------------------------------------------------------

struct DamageCase {
  const char* what;
  void (*damage)(const std::string& path);
};
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.what;
}

class HistoryDamaged : public History, public testing::WithParamInterface<DamageCase> {};

TEST_P(HistoryDamaged, IsSetAsideAndANewFileTakesTheEntry) {
  {
    HistoryStore store(Path());
    // Twenty panes of 20000 bytes make about 400 kB, so the file reaches past the last byte the
    // page damage overwrites, 266240. Closing the store at the end of the block folds the WAL into
    // the main file, so the damage falls on the real data and no WAL page hides it.
    for (int i = 0; i < 20; ++i) AddOk(store, WithRandomPane(i, 20000));
  }
  GetParam().damage(Path());
  const std::string damaged = test::ReadFileBytes(Path());

  HistoryStore store(Path());
  int64_t id = 0;
  // The write succeeds and yet has something to tell: the entry went into a new file, and the
  // message says what became of the old one.
  ASSERT_EQ(store.Add(Sample(), {}, &id), HistoryStatus::Ok) << Said(store);
  EXPECT_EQ(Said(store).rfind("历史记录不可用：history.sqlite 已损坏", 0), 0u) << Said(store);
  std::vector<std::string> aside;
  for (const auto& f : fs::directory_iterator(dir_.path() + "/drelk-tester"))
    if (f.path().filename().string().rfind("history.sqlite.damaged-", 0) == 0)
      aside.push_back(f.path().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(Said(store).find(fs::path(aside[0]).filename().string()), std::string::npos);
  // The damaged file is moved and not altered, so whatever can still be recovered from it remains.
  EXPECT_EQ(test::ReadFileBytes(aside[0]), damaged);
  EXPECT_EQ(Ids(store), std::vector<int64_t>{id});
  // Listing through Ids was a later call without trouble, so the message about the damage is gone.
  EXPECT_EQ(Said(store), "");
}

// Only a writer sets a damaged file aside: a listing or a reading says where it lies.
TEST_P(HistoryDamaged, ReaderSaysWhereItLiesAndChangesNothing) {
  {
    HistoryStore store(Path());
    for (int i = 0; i < 20; ++i) AddOk(store, WithRandomPane(i, 20000));
  }
  GetParam().damage(Path());
  const std::string damaged = test::ReadFileBytes(Path());
  HistoryStore store(Path());
  HistoryPage page;
  HistoryEntry e;
  for (HistoryStatus status : {store.List({}, page), store.Read(3, e)}) {
    EXPECT_EQ(status, HistoryStatus::Unavailable);
    EXPECT_EQ(Said(store).rfind("历史记录不可用：" + Path() + " 已损坏", 0), 0u) << Said(store);
  }
  // Reading may not repair, replace or rename the file, so its bytes are the same and, below, no
  // set-aside copy exists.
  EXPECT_TRUE(test::ReadFileBytes(Path()) == damaged);
  for (const auto& f : fs::directory_iterator(dir_.path() + "/drelk-tester"))
    EXPECT_EQ(f.path().filename().string().find("damaged"), std::string::npos) << f.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryDamaged,
    testing::Values(DamageCase{"not a database at all",
                               [](const std::string& path) {
                                 std::ofstream(path, std::ios::binary | std::ios::trunc)
                                     << std::string(8192, 'x');
                               }},
                    DamageCase{
                        "its pages overwritten after the header page", [](const std::string& path) {
                          // Opening for both reading and writing keeps the content; writing alone
                          // would empty the file.
                          std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
                          // The SQLite header lies in the first 4096 bytes, which stay, so the
                          // file still looks like a database and the damage only shows once its
                          // pages are read. From there 64 * 4096 = 262144 bytes are overwritten.
                          f.seekp(4096);
                          f << std::string(64 * 4096, '\xA5');
                        }}));

TEST_F(History, ReadOnlyFileRefusesTheWriteAndStillLists) {
  int64_t id = 0;
  {
    HistoryStore store(Path());
    id = AddOk(store, Sample());
  }
  test::ReadOnlyFile readOnly;
  if (!readOnly.Make(Path())) GTEST_SKIP() << "this file system cannot make a read-only file";
  // A new store, because one that opened the file while it was writable could go on using that
  // connection.
  HistoryStore store(Path());
  EXPECT_EQ(store.Add(Sample(1), {}), HistoryStatus::Unavailable);
  EXPECT_EQ(Said(store).rfind("历史记录不可用：", 0), 0u) << Said(store);
  EXPECT_NE(Said(store).find("只读"), std::string::npos) << Said(store);
  EXPECT_EQ(Ids(store), std::vector<int64_t>{id});
  // Nothing was set aside: a read-only file is not a damaged one.
  size_t files = 0;
  for (const auto& f : fs::directory_iterator(dir_.path() + "/drelk-tester"))
    files += f.path().filename().string().find("damaged") != std::string::npos;
  EXPECT_EQ(files, 0u);
}

// A history its owner may only read, in a folder where not even the WAL index can be made.
TEST_F(History, ReadOnlyHistoryIsListedAndShownAndOnlyAWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the history to an ordinary user";
  int64_t id = 0;
  {
    HistoryStore store(Path());
    AddOk(store, Sample(1));
    id = AddOk(store, Sample(2));
  }
  const std::string folder = dir_.path() + "/drelk-tester";
  ASSERT_EQ(chown(folder.c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(chown(Path().c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(chmod(Path().c_str(), 0400), 0);
  // Without write permission on the folder, SQLite can create neither the -wal nor the -shm file
  // there. The modes are set last, after the files have been given away.
  ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  const std::string before = test::ReadFileBytes(Path());
  // The steps run as the unprivileged user, since root would pass the permission checks. Each
  // failed step returns a number of its own, 10 to 15, so the result tells which one it was.
  const int result = test::AsOrdinaryUser([&] {
    HistoryStore store(Path());
    HistoryPage page;
    if (store.List({}, page) != HistoryStatus::Ok || page.total != 2) return 10;
    HistoryEntry e;
    if (store.Read(id, e) != HistoryStatus::Ok ||
        e.Pane(HistoryPane::Decrypted) != Sample(2).Pane(HistoryPane::Decrypted))
      return 11;
    if (!Said(store).empty()) return 12;
    if (store.Add(Sample(3), {}) != HistoryStatus::Unavailable) return 13;
    if (Said(store).find("只读") == std::string::npos) return 14;
    // The refused write must leave the store able to read.
    if (store.List({}, page) != HistoryStatus::Ok || page.total != 2) return 15;
    return 0;
  });
  EXPECT_EQ(result, 0);
  chmod(folder.c_str(), 0700);
  EXPECT_TRUE(test::ReadFileBytes(Path()) == before);
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(folder)) files.push_back(f.path().filename());
  // The only name left is the history itself: no WAL files, and no copy set aside as damaged.
  EXPECT_EQ(files, std::vector<std::string>{"history.sqlite"});
}

TEST_F(History, LockedFileGivesUpAfterTheBusyTimeoutAndWorksOnceFree) {
  HistoryStore::Options quick;
  // Shortened so that the refused write costs the test a fifth of a second and not the default
  // wait.
  quick.busyTimeout = std::chrono::milliseconds(200);
  HistoryStore store(Path(), quick);
  AddOk(store, Sample());
  RawDb other(Path());
  // IMMEDIATE takes the write lock at once, without changing anything; a plain BEGIN would take no
  // lock until its first statement.
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store.Add(Sample(1), {}), HistoryStatus::Unavailable);
  // A generous limit for slow machines: it shows that the wait ends, not how exact it is.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(Said(store).find("占用"), std::string::npos) << Said(store);
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  AddOk(store, Sample(2));
  // Sample() and Sample(2): the entry that was refused is not kept for a later try.
  EXPECT_EQ(Ids(store).size(), 2u);
}

// Two programs (here two connections on two threads) that create the file at the same moment
// and then write in turn.
TEST_F(History, TwoWritersAtOnceKeepEveryEntry) {
  constexpr int kEach = 40;
  std::atomic<int> ready{0};
  // Each thread fills only its own element and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<int64_t> ids[2];
  std::vector<std::string> problems[2];
  auto writer = [&](int w) {
    HistoryStore store(Path());
    // Each thread announces itself and spins until the other has done so, which brings the
    // creation of the file and the first writes close together.
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int i = 0; i < kEach; ++i) {
      int64_t id = 0;
      if (store.Add(WithRandomPane(w * 100 + i, 5000), {}, &id) == HistoryStatus::Ok)
        ids[w].push_back(id);
      else
        problems[w].push_back(Said(store));
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(problems[0], std::vector<std::string>{});
  EXPECT_EQ(problems[1], std::vector<std::string>{});
  // A set keeps equal ids once, so a size of 80 proves that no id was given to both writers.
  std::set<int64_t> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  HistoryStore store(Path());
  EXPECT_EQ(Ids(store).size(), 2u * kEach);
}

// Two programs (two processes, each with its own locks) that create the file at the same moment
// and each record 100 entries: every id each was told is its own and stays.
TEST_F(History, TwoProcessesWritingAtOnceKeepEveryEntryAndTheFileSound) {
  constexpr int kEach = 100;
  // The pipe is the starting signal: nothing is written to it, and a read on it returns only when
  // its last write end is closed.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child has inherited the write end and would otherwise keep the pipe open itself,
      // waiting for ever in the read below.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // both start when the pipe closes
      // Memory is not shared after a fork, so each child reports its ids through a file of its
      // own.
      std::ofstream ids(dir_.path() + "/ids" + std::to_string(w));
      for (int i = 0; i < kEach; ++i) {
        // A store per entry, as a loop of `drelk-cli send --record` opens one per run.
        HistoryStore store(Path());
        int64_t id = 0;
        // _exit ends the child without running destructors, so it neither removes the parent's
        // temporary folder nor goes on with the test run.
        if (store.Add(WithRandomPane(w * 1000 + i, 3000), {}, &id) != HistoryStatus::Ok) _exit(1);
        // The flush after each id is needed because _exit would drop what is still in the stream's
        // buffer.
        ids << id << '\n' << std::flush;
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // With the parent's copy gone as well, both children see the end of the pipe and start.
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<int64_t> ids;
  size_t told = 0;
  for (int w = 0; w < 2; ++w) {
    std::ifstream in(dir_.path() + "/ids" + std::to_string(w));
    // All ids are counted in told and the distinct ones are collected in the set, so 200 in both
    // means that none was given twice.
    for (int64_t id; in >> id; ++told) ids.insert(id);
  }
  EXPECT_EQ(told, 2u * kEach);
  EXPECT_EQ(ids.size(), 2u * kEach);
  RawDb raw(Path());
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM entry"), 2 * kEach);
  std::set<int64_t> rows;
  HistoryStore store(Path());
  for (int64_t id : Ids(store)) rows.insert(id);
  // Comparing the ids, and not just their number, shows that each entry reported as written is
  // still the one in the file.
  EXPECT_EQ(rows, ids);
}

// ---- the background writer --------------------------------------------------------------

TEST_F(History, RecorderReturnsAtOnceAndWritesWhenTheLockIsGone) {
  {
    HistoryStore store(Path());
    // The history is created first, so that the lock below is taken on a finished file and the
    // reader has one entry to find.
    AddOk(store, Sample());
  }
  RawDb other(Path());
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  std::vector<std::string> problems;
  // The callback refers to problems, which is declared before the recorder and so outlives it.
  HistoryRecorder recorder(
      Path(), {}, [&](const HistoryProblems& p) { problems.push_back(HistoryProblemText(p)); });
  recorder.Record(Sample(1));
  // Record came back while the write lock is still held: nothing can have been written yet.
  HistoryStore reader(Path());
  // In WAL mode a reader is not held up by the write lock, so the list can be read while it is
  // held.
  EXPECT_EQ(Ids(reader).size(), 1u);
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  // Flush returns once the queue has been dealt with; the entries and the problems are looked at
  // only after it.
  recorder.Flush();
  EXPECT_EQ(Ids(reader).size(), 2u);
  EXPECT_EQ(problems, std::vector<std::string>{});
}

TEST_F(History, RecorderSaysAProblemOnceUntilAWriteSucceeds) {
  {
    HistoryStore store(Path());
    AddOk(store, Sample());
  }
  test::ReadOnlyFile readOnly;
  if (!readOnly.Make(Path())) GTEST_SKIP() << "this file system cannot make a read-only file";
  std::vector<std::string> problems;
  HistoryStore::Options quick;
  quick.busyTimeout = std::chrono::milliseconds(200);
  HistoryRecorder recorder(
      Path(), {}, [&](const HistoryProblems& p) { problems.push_back(HistoryProblemText(p)); },
      quick);
  for (int i = 0; i < 3; ++i) recorder.Record(Sample(i));
  recorder.Flush();
  // All three writes failed for the same reason, and only the first was told.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("只读"), std::string::npos) << problems[0];

  readOnly.Undo();
  recorder.Record(Sample(10));
  recorder.Flush();
  // The write worked, so there is nothing new to say, and this success is what arms the message
  // again.
  EXPECT_EQ(problems.size(), 1u);
  // Trouble again after a success is said again.
  RawDb other(Path());
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  recorder.Record(Sample(11));
  recorder.Record(Sample(12));
  // The lock is held until Flush has returned, so both entries outlast the 200 ms wait and fail.
  recorder.Flush();
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[1].find("占用"), std::string::npos) << problems[1];
  HistoryStore store(Path());
  // The entry from the start and Sample(10) are there; the entries whose writes failed were not
  // tried again later.
  EXPECT_EQ(Ids(store).size(), 2u);
}

TEST_F(History, RecorderWritesWhatIsQueuedBeforeItStops) {
  {
    HistoryRecorder recorder(Path(), {}, {});
    // No Flush follows: the recorder's destructor at the end of the block has to write the queue
    // before it returns. The callback is empty too, so recording may not depend on one.
    for (int i = 0; i < 5; ++i) recorder.Record(Sample(i));
  }
  HistoryStore store(Path());
  EXPECT_EQ(Ids(store).size(), 5u);
}

// ---- settings ---------------------------------------------------------------------------

struct LimitsCase {
  const char* what;
  std::string ini;
  HistoryLimits want;
};
void PrintTo(const LimitsCase& c, std::ostream* os) {
  *os << c.what;
}

class HistoryLimitsFromIni : public testing::TestWithParam<LimitsCase> {};

TEST_P(HistoryLimitsFromIni, ReadsTheTesterKeys) {
  TempDir dir{"drelk-history"};
  const std::string ini = dir.path() + "/data.ini";
  // An empty text means that no file is written at all, which is how the case without a settings
  // file is made.
  if (!GetParam().ini.empty()) {
    ASSERT_TRUE(WriteFileAtomically(ini, GetParam().ini));
  }
  const HistoryLimits got = ReadHistoryLimits(ini);
  const HistoryLimits& want = GetParam().want;
  EXPECT_EQ(got.record, want.record);
  EXPECT_EQ(got.maxRows, want.maxRows);
  EXPECT_EQ(got.maxBytes, want.maxBytes);
  EXPECT_EQ(got.maxPaneBytes, want.maxPaneBytes);
}

// Takes the size bound in megabytes, as the settings do, and shifts it to bytes: 500 becomes
// 524288000. The pane limit is already in bytes.
HistoryLimits Limits(bool record, int64_t rows, int64_t mb, size_t reply) {
  return {record, rows, mb << 20, reply};
}

// Unusable values, among them -3 and 0 for the rows, give the default, while a number that is
// merely too large is brought down to its bound. The reply limit of 99999999999 thus becomes 256
// MiB, 268435456 bytes, and the huge size is bounded before it is turned into bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryLimitsFromIni,
    testing::Values(
        LimitsCase{"no file: the defaults", "", Limits(true, 1000, 500, 16 << 20)},
        LimitsCase{"every key",
                   "[tester]\r\nhistory=0\r\nhistory_max_rows=50\r\nhistory_max_mb=2\r\n"
                   "history_max_reply=1024\r\n",
                   Limits(false, 50, 2, 1024)},
        LimitsCase{"names in any case, blanks around",
                   "[Tester]\r\nHISTORY = off \r\nHistory_Max_Rows = 7\r\n",
                   Limits(false, 7, 500, 16 << 20)},
        LimitsCase{"unusable values keep the defaults",
                   "[tester]\r\nhistory=yes\r\nhistory_max_rows=-3\r\nhistory_max_mb=abc\r\n"
                   "history_max_reply=0\r\n",
                   Limits(true, 1000, 500, 16 << 20)},
        LimitsCase{"a reply limit past the exchange's cap is capped",
                   "[tester]\r\nhistory_max_reply=99999999999\r\n",
                   Limits(true, 1000, 500, size_t{256} << 20)},
        LimitsCase{"a huge size is taken as its bound, its bytes do not overflow",
                   "[tester]\r\nhistory_max_mb=99999999999999\r\nhistory_max_rows=0\r\n",
                   Limits(true, 1000, kHistoryMostMb, 16 << 20)},
        LimitsCase{"the keys of another section do not count",
                   "[api]\r\nhistory=0\r\nhistory_max_rows=5\r\n",
                   Limits(true, 1000, 500, 16 << 20)}));

}  // namespace
}  // namespace drelk
