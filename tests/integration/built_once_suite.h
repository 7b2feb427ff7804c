#pragma once
// A suite whose fixtures are built once, in a folder of its own, by tools that may be missing:
// each test then skips (fails in CI) naming the tool. `Suite` gives each suite its own folder.

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tessivar::test {

template <class Suite>
class BuiltOnceSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) {
      if (InCi()) FAIL() << missing_ << " missing";
      GTEST_SKIP() << missing_ << " missing";
    }
  }
  static std::string Folder() { return dir_->path(); }
  static const std::string& Touch(const std::string& path) {
    WriteFile(path, "");
    return path;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string missing_;
};

}  // namespace tessivar::test
