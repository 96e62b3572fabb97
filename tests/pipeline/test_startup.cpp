// The fields filled as the client starts: which, from where, and in which order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "model/auto_values.h"
#include "model/files.h"
#include "model/ini.h"
#include "model/secret_store.h"
#include "pipeline/startup.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

struct StartupCase {
  const char* name;
  bool clockNow;
  bool settings;                   // a run directory with data.ini and a stored password
  std::vector<std::string> order;  // the text fields replaced, in order
};

void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> kLoaded = {
    FixedValue(4), FixedValue(5), "组合框_内容",  FixedValue(6),  "编辑框_加密密码", HeaderName(1),
    HeaderName(2), HeaderName(3), HeaderValue(1), HeaderValue(2), HeaderValue(3)};

std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

class Startup : public testing::TestWithParam<StartupCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/run");
    ASSERT_TRUE(WriteFileAtomically(root_ + "/self.bin", "abc"));
  }
  test::TempDir dir_{"drelk-startup"};
  const std::string root_ = dir_.path();
};

TEST_P(Startup, FillsTheAutomaticValuesAroundTheSettingsInOrder) {
  const StartupCase& c = GetParam();
  std::unique_ptr<SecretStore> store = MakeFileSecretStore(root_ + "/secrets");
  StartupEnv env;
  env.exePath = root_ + "/self.bin";
  env.clockNow = c.clockNow;
  if (c.settings) {
    env.runDir = root_ + "/run";
    env.secrets = store.get();
    IniWrite(env.runDir + "/data.ini", "api", "url", "http://127.0.0.1:9/x");
    ASSERT_TRUE(store->Store(env.runDir, Gbk("加密密码"), "pw"));
  }

  FieldModel model;
  std::vector<std::string> replaced;
  model.AddListener([&](const FieldChange& change) {
    if (change.what == FieldChange::What::Replaced) replaced.push_back(change.name);
  });
  PrepareFields(model, env);

  EXPECT_EQ(replaced, c.order);
  EXPECT_EQ(model.GetText(FixedValue(2)).empty(), !c.clockNow);
  EXPECT_EQ(model.GetText(FixedValue(3)), "900150983cd24fb0d6963f7d28e17f72");  // MD5 "abc"
  EXPECT_EQ(model.GetText(FixedValue(6)), ComputeMachineCode());
  EXPECT_EQ(model.GetText("组合框_内容"), c.settings ? "http://127.0.0.1:9/x" : "");
  EXPECT_EQ(model.GetText("编辑框_加密密码"), c.settings ? "pw" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    testing::Values(StartupCase{"WindowWithSettings", false, true, Then({FixedValue(3)}, kLoaded)},
                    StartupCase{"CommandWithSettings", true, true,
                                Then({FixedValue(2), FixedValue(3)}, kLoaded)},
                    StartupCase{"CommandWithoutSettings",
                                true,
                                false,
                                {FixedValue(2), FixedValue(3), FixedValue(6)}},
                    StartupCase{"NoClockNoSettings", false, false, {FixedValue(3), FixedValue(6)}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace drelk
