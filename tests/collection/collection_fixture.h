// A collection in a fresh folder, run against a real drelk-mock (Drelk_rc4, password "pw").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "collection/runner.h"
#include "model/files.h"
#include "tests/support/mock_server.h"
#include "tests/support/temp_dir.h"

namespace drelk::test {

class CollectionFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mock_ = new MockServer({"--mode", "rc4", "--password", "pw"}); }
  static void TearDownTestSuite() {
    delete mock_;
    mock_ = nullptr;
  }

  void SetUp() override {
    ASSERT_GT(mock_->port(), 0) << "drelk-mock did not start";
    root = std::filesystem::path(dir.path()) / "coll";
    Write("keys/pw", "pw\n");
    Write("keys/wrong", "not-pw");
    Write("environments/default.toml",
          "password = \"file:keys/pw\"\nmutualkey = \"file:keys/pw\"\n[vars]\nuser = \"bob\"\n");
    Write("environments/wrong.toml",
          "password = \"file:keys/wrong\"\nmutualkey = \"file:keys/pw\"\n");
  }

  void Write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(WriteFileAtomically(path.string(), text)) << path;
  }

  // A test file's head: the mock's address, Drelk_rc4, the rows fixed so the echo is the same
  // on every run.
  std::string Head() const {
    return "url = \"" + mock_->base() + "/api\"\nmode = \"rc4\"\napi = \"a\"\n" +
           "date = \"2024-1-1 0:0:0\"\nmd5 = \"m\"\nmaxoror = \"x\"\n";
  }
  static std::string Param(const std::string& name, const std::string& value) {
    return "[[param]]\nname = \"" + name + "\"\nvalue = \"" + value + "\"\n";
  }

  CollectionResult Run(RunOptions options = {}) { return RunCollection(root, options); }

  static inline MockServer* mock_ = nullptr;
  TempDir dir;
  std::filesystem::path root;
};

}  // namespace drelk::test
