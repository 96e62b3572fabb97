// Environments: where they are found, what they may hold, and the limits of env: and file:.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "collection/environment.h"
#include "model/files.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// The text field is a whole environment file, and reason is a fragment of the message, so the rest
// of the wording may change.
struct EnvRefusal {
  const char* label;
  const char* text;
  const char* reason;
};

class EnvironmentRefusal : public ::testing::TestWithParam<EnvRefusal> {};

TEST_P(EnvironmentRefusal, IsRefusedWithItsReason) {
  std::string error;
  EXPECT_FALSE(ParseEnvironment(GetParam().text, "dev", &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// A credential has to be a reference, and its kind sets the limits. For env: the name needs the
// DRELK_ prefix and something after it, yet DRELK_PASSWORD and DRELK_MUTUALKEY are refused
// although they fit. For file: the path must be relative; keys/../../x would end one level above
// the root.
INSTANTIATE_TEST_SUITE_P(
    Files, EnvironmentRefusal,
    ::testing::Values(
        EnvRefusal{"PlainPassword", "password = \"hunter2\"\n", "not written into a file"},
        EnvRefusal{"EnvNotDrelk", "password = \"env:HOME\"\n", "only variables named DRELK_"},
        EnvRefusal{"EnvBarePrefix", "password = \"env:DRELK_\"\n", "only variables named DRELK_"},
        EnvRefusal{"EnvUsersPassword", "password = \"env:DRELK_PASSWORD\"\n", "never read"},
        EnvRefusal{"EnvUsersKey", "mutualkey = \"env:DRELK_MUTUALKEY\"\n", "never read"},
        EnvRefusal{"FileAbsolute", "password = \"file:/etc/passwd\"\n", "relative"},
        EnvRefusal{"FileDotDot", "password = \"file:keys/../../x\"\n", "\"..\""},
        EnvRefusal{"SecretNoName", "mutualkey = \"secret:\"\n", "name"},
        EnvRefusal{"VarNotString", "[vars]\nn = 1\n", "`vars.n` must be a string"},
        EnvRefusal{"VarBuiltin", "[vars]\nseq = \"1\"\n", "built-in"},
        EnvRefusal{"UnknownKey", "url = \"x\"\n", "unknown key `url`"}),
    [](const auto& p) { return std::string(p.param.label); });

// Parsing keeps the references as they are written and does not look them up, so neither the
// secret nor the variable has to exist here.
TEST(Environment, ReadsItsCredentialsAndVariables) {
  std::string error;
  std::optional<Environment> env = ParseEnvironment(
      "password = \"secret:prod\"\nmutualkey = \"env:DRELK_KEY\"\n[vars]\nuser = \"bob\"\n", "prod",
      &error);
  ASSERT_TRUE(env) << error;
  EXPECT_EQ(env->password, (CredentialRef{CredentialRef::Kind::Secret, "prod"}));
  EXPECT_EQ(env->mutualkey, (CredentialRef{CredentialRef::Kind::Env, "DRELK_KEY"}));
  EXPECT_EQ(env->vars, (Variables{{"user", "bob"}}));
}

// root/environments/dev.toml, root/a/environments/dev.toml, root/a/b (none of its own).
class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root lies one level below the temporary folder, which leaves room beside it for a file
    // outside the collection.
    root = fs::path(dir.path()) / "root";
    fs::create_directories(root / "environments");
    fs::create_directories(root / "a" / "environments");
    fs::create_directories(root / "a" / "b");
    fs::create_directories(root / "keys");
    // Each dev.toml holds its own folder's name in "where", so a loaded value tells which file was
    // read.
    ASSERT_TRUE(WriteFileAtomically((root / "environments/dev.toml").string(),
                                    "[vars]\nwhere = \"root\"\n"));
    ASSERT_TRUE(WriteFileAtomically((root / "a/environments/dev.toml").string(),
                                    "[vars]\nwhere = \"a\"\n"));
    ASSERT_TRUE(WriteFileAtomically((root / "keys/pw").string(), "s3cret\r\n"));
    ASSERT_TRUE(WriteFileAtomically((fs::path(dir.path()) / "outside").string(), "stolen"));
  }

  std::string Resolve(CredentialRef::Kind kind, const std::string& name, std::string* error) {
    std::optional<Secret> got = ResolveCredential({kind, name}, root, secrets, error);
    return got ? std::string(got->Reveal()) : std::string("<none>");
  }

  test::TempDir dir;
  fs::path root;
  // Knows one secret, "prod", and only under the canonical path of the root, so the resolver must
  // pass the root in that form. The path is worked out at each call because root is still empty
  // when this member is initialized.
  CollectionSecretLookup secrets = [this](const std::string& at, const std::string& name) {
    return at == fs::canonical(root).string() && name == "prod" ? std::optional<Bytes>("pw!")
                                                                : std::nullopt;
  };
};

// a/b has no environments folder, so the search climbs to a, whose dev.toml hides the root's. The
// expected paths are made canonical because the temporary folder may itself be reached through a
// link.
TEST_F(Collection, NearestEnvironmentFolderUpToTheRootWins) {
  EXPECT_EQ(FindEnvironmentFile(root, root / "a" / "b", "dev"),
            fs::canonical(root / "a/environments/dev.toml"));
  EXPECT_EQ(FindEnvironmentFile(root, root, "dev"), fs::canonical(root / "environments/dev.toml"));
  EXPECT_FALSE(FindEnvironmentFile(root, root / "a", "prod"));
  // The search stops at the root: a collection inside a collection does not see its parent's.
  EXPECT_FALSE(FindEnvironmentFile(root / "a" / "b", root / "a" / "b", "dev"));
  EXPECT_FALSE(FindEnvironmentFile(root, root, "../dev"));
  std::string error;
  std::optional<Environment> env = LoadEnvironment(root, root / "a" / "b", "dev", &error);
  ASSERT_TRUE(env) << error;
  EXPECT_EQ(env->vars.at("where"), "a");
  EXPECT_FALSE(LoadEnvironment(root, root, "staging", &error));
  EXPECT_NE(error.find("no environment \"staging\""), std::string::npos) << error;
}

// The listing walks the whole tree: prod is found two levels down, dev lies in two folders but
// appears once, and notes.txt is passed over as it is no .toml file.
TEST_F(Collection, ChooserListsEveryEnvironmentOnce) {
  fs::create_directories(root / "a/b/environments");
  ASSERT_TRUE(WriteFileAtomically((root / "a/b/environments/prod.toml").string(), ""));
  ASSERT_TRUE(WriteFileAtomically((root / "environments/notes.txt").string(), ""));
  EXPECT_EQ(ListEnvironments(root), (std::vector<std::string>{"dev", "prod"}));
}

TEST_F(Collection, CredentialsComeFromTheirPlaceAndStayInsideTheCollection) {
  std::string error;
  // The file ends in "\r\n", and that line end is not part of the password.
  EXPECT_EQ(Resolve(CredentialRef::Kind::File, "keys/pw", &error), "s3cret") << error;
  EXPECT_EQ(Resolve(CredentialRef::Kind::Secret, "prod", &error), "pw!") << error;
  EXPECT_EQ(Resolve(CredentialRef::Kind::Secret, "other", &error), "<none>");
  EXPECT_NE(error.find("drelk-cli secret set other"), std::string::npos) << error;

  // The path is relative and has no "..", so its text breaks no rule; the refusal comes from where
  // the link leads.
  fs::create_symlink(fs::path(dir.path()) / "outside", root / "keys" / "link");
  EXPECT_EQ(Resolve(CredentialRef::Kind::File, "keys/link", &error), "<none>");
  EXPECT_NE(error.find("leads out of the collection"), std::string::npos) << error;
  // Here a folder in the middle of the path is the link: up is the root's parent, so up/outside
  // names the file beside the root.
  fs::create_directory_symlink(dir.path(), root / "up");
  EXPECT_EQ(Resolve(CredentialRef::Kind::File, "up/outside", &error), "<none>");
  EXPECT_NE(error.find("leads out of the collection"), std::string::npos) << error;
  // A folder gives no credential, and neither does a file that is not there.
  EXPECT_EQ(Resolve(CredentialRef::Kind::File, "keys", &error), "<none>");
  EXPECT_EQ(Resolve(CredentialRef::Kind::File, "keys/missing", &error), "<none>");

  // The environment holds UTF-8 and the credential comes back in GBK, so the three bytes of 中
  // become D6 D0.
  ASSERT_EQ(setenv("DRELK_TEST_KEY", "mk中", 1), 0);
  EXPECT_EQ(Resolve(CredentialRef::Kind::Env, "DRELK_TEST_KEY", &error), "mk\xd6\xd0") << error;
  // Unsetting sets up the next check and also keeps the variable from reaching later tests in the
  // same process.
  ASSERT_EQ(unsetenv("DRELK_TEST_KEY"), 0);
  EXPECT_EQ(Resolve(CredentialRef::Kind::Env, "DRELK_TEST_KEY", &error), "<none>");
  EXPECT_NE(error.find("DRELK_TEST_KEY is not set"), std::string::npos) << error;
}

}  // namespace
}  // namespace drelk
