// The md5 value of drelk-cli send, the digest of the program itself, kept in the user's cache
// folder for the file it was made of, so a send does not read the whole program every time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "codec/md5.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using drelk::test::CliRun;

class ExeDigest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    mock_ = std::make_unique<drelk::test::MockServer>(std::vector<std::string>{"--mode", "plain"});
    ASSERT_NE(mock_->port(), 0);
  }
  std::string Program() const { return drelk::test::BinDir() + "/drelk-cli"; }
  fs::path CacheFile() const { return dir_ / "cache/drelk-tester/exe-md5"; }
  // The md5 value the send built its parameters with.
  std::string SentDigest(const std::string& cacheHome) {
    const CliRun run = drelk::test::RunCli(
        dir_,
        {"send", "--url", mock_->base() + "/api.php", "--mode", "plain", "--api", "a.b",
         "--mutualkey", "k", "--password", "pw", "--pane", "send"},
        "", "HOME=" + dir_.string() + " XDG_CACHE_HOME=" + cacheHome);
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t at = run.out.find("&md5=");
    if (at == std::string::npos) return {};
    return run.out.substr(at + 5, 32);
  }
  // The cache's line for the program as it is now, with `digest`.
  std::string EntryFor(const std::string& digest) const {
    struct stat st {};
    EXPECT_EQ(stat(Program().c_str(), &st), 0);
    char line[200];
    std::snprintf(line, sizeof line, "drelk-exe-md5 1\n%llu %llu %lld %lld.%09ld %lld.%09ld %s\n",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec, digest.c_str());
    return line;
  }

  drelk::test::TempDir temp_{"drelk-cli-exe-digest"};
  fs::path dir_;
  std::unique_ptr<drelk::test::MockServer> mock_;
};

TEST_F(ExeDigest, TheFirstSendKeepsTheProgramsDigestForTheNext) {
  const std::string real = drelk::Md5HexOfFile(Program());
  ASSERT_EQ(real.size(), 32u);
  EXPECT_EQ(SentDigest((dir_ / "cache").string()), real);
  EXPECT_EQ(drelk::test::ReadFileBytes(CacheFile()), EntryFor(real));
  EXPECT_EQ(fs::status(CacheFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(CacheFile().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);

  // What the cache holds for this very file is what the next send takes.
  const std::string kept(32, 'a');
  std::ofstream(CacheFile(), std::ios::binary) << EntryFor(kept);
  EXPECT_EQ(SentDigest((dir_ / "cache").string()), kept);
}

TEST_F(ExeDigest, AnEntryOfAnotherFileOrAGarbledOneIsMadeAgain) {
  const std::string real = drelk::Md5HexOfFile(Program());
  fs::create_directories(CacheFile().parent_path());
  for (const std::string& stale : {std::string("drelk-exe-md5 1\n1 2 3 4.000000000 5.000000000 ") +
                                       std::string(32, 'b') + "\n",
                                   EntryFor("not a digest at all, 32 bytes!!!"),
                                   EntryFor(real).substr(0, 40), std::string()}) {
    std::ofstream(CacheFile(), std::ios::binary) << stale;
    EXPECT_EQ(SentDigest((dir_ / "cache").string()), real) << stale;
    EXPECT_EQ(drelk::test::ReadFileBytes(CacheFile()), EntryFor(real));
  }
}

TEST_F(ExeDigest, ACacheThatCannotBeWrittenOnlyCostsTheDigest) {
  std::ofstream(dir_ / "file") << "a file where the cache folder would be";
  const std::string real = drelk::Md5HexOfFile(Program());
  EXPECT_EQ(SentDigest((dir_ / "file").string()), real);
  EXPECT_EQ(SentDigest((dir_ / "file").string()), real);
}

}  // namespace
