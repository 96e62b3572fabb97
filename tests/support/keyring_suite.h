// A test suite on one throwaway Secret Service: started once for the suite and exported to this
// process; each test is skipped, saying why, where none can run here.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/keyring_session.h"

namespace drelk::test {

class KeyringSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new KeyringSession;
    if (keyring_->Start()) keyring_->Export();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    if (!keyring_->Problem().empty()) GTEST_SKIP() << "no Secret Service: " << keyring_->Problem();
  }
  static inline KeyringSession* keyring_ = nullptr;
};

}  // namespace drelk::test
