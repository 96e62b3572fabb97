// drelk-cli secret set|delete against a real Secret Service, and run finding the secret only for
// the collection it was stored for.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/cli_runner.h"
#include "tests/support/keyring_suite.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// Checks that a collection secret is filed under the collection's own path: one test reads the
// keyring directly after secret set and delete, the other lets run resolve "secret:prod" for two
// identical collections. KeyringSuite supplies the keyring that both the CLI and Lookup talk to,
// and the folders live in a temporary directory made for each test.
class CliSecret : public test::KeyringSuite {
 protected:
  // Matches on application, secret name and collection path together, so a difference in the path
  // alone gives an empty result.
  std::string Lookup(const std::string& name, const std::string& root) {
    return keyring_->Run({"secret-tool", "lookup", "application", "drelk-tester",
                          "collection-secret", name, "collection", root});
  }
  test::TempDir dir;
};

TEST_F(CliSecret, StoresFromStandardInputUnderTheCollectionsPathAndDeletes) {
  const fs::path coll = fs::path(dir.path()) / "coll";
  fs::create_directories(coll);
  // The entry is filed under the canonical path, so a lookup with an unresolved path could miss it
  // if the temporary folder were reached through a symlink.
  const std::string root = fs::canonical(coll).string();
  test::CliRun r =
      test::RunCli(dir.path(), {"secret", "set", "prod", "--collection", coll.string()}, "s3\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("s3"), std::string::npos);
  // The input was "s3" and a newline; the line end is not part of the stored secret.
  EXPECT_EQ(Lookup("prod", root), "s3");
  EXPECT_EQ(Lookup("prod", root + "-clone"), "");

  r = test::RunCli(dir.path(), {"secret", "delete", "prod", "--collection", coll.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lookup("prod", root), "");
  // Deleting an entry that is already gone is status 1, not a silent success.
  r = test::RunCli(dir.path(), {"secret", "delete", "prod", "--collection", coll.string()});
  EXPECT_EQ(r.status, 1);

  EXPECT_EQ(test::RunCli(dir.path(), {"secret", "set", "prod", "--collection", coll.string(),
                                      "value-as-argument"})
                .status,
            2);
  EXPECT_EQ(
      test::RunCli(dir.path(), {"secret", "set", "", "--collection", coll.string()}, "x").status,
      2);
  EXPECT_EQ(test::RunCli(dir.path(), {"secret", "set", "p", "--collection", dir.File("none")}, "x")
                .status,
            6);
  // A lone newline leaves an empty secret, refused with 1, whereas the empty name above is a usage
  // error, 2.
  EXPECT_EQ(
      test::RunCli(dir.path(), {"secret", "set", "p", "--collection", coll.string()}, "\n").status,
      1);
}

TEST_F(CliSecret, RunFindsTheSecretOnlyForItsOwnCollection) {
  test::MockServer mock({"--mode", "rc4", "--password", "s3"});
  ASSERT_GT(mock.port(), 0);
  // Both folders get the same files, so only the path can make their results differ.
  for (const char* name : {"coll", "clone"}) {
    const fs::path c = fs::path(dir.path()) / name;
    fs::create_directories(c / "environments");
    std::ofstream(c / "environments/default.toml")
        << "password = \"secret:prod\"\nmutualkey = \"secret:prod\"\n";
    std::ofstream(c / "t.drelk.toml") << "url = \"" << mock.base() << "/x\"\nmode = \"rc4\"\n"
                                      << "api = \"a\"\n[expect]\nno_fault = true\n";
  }
  const std::string coll = (fs::path(dir.path()) / "coll").string();
  // Stored for coll alone; clone must then fail with the message naming the secret instead of
  // borrowing it.
  ASSERT_EQ(test::RunCli(dir.path(), {"secret", "set", "prod", "--collection", coll}, "s3").status,
            0);
  test::CliRun r = test::RunCli(dir.path(), {"run", coll});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = test::RunCli(dir.path(), {"run", (fs::path(dir.path()) / "clone").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("secret \"prod\" is not in the credential store"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace drelk
