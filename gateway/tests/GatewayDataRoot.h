// A temporary data root (ALLUSERSPROFILE) and system root (TVQ_SYSROOT) for the
// gateway's paths, with the editor's work folder made.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "EditorPaths.h"
#include "JsonWriter.h"
#include "TempDir.h"

namespace tvqtest {

class GatewayDataRoot {
public:
  explicit GatewayDataRoot(const std::string& prefix)
      : dir(prefix), env_("ALLUSERSPROFILE", dir.path().c_str()), sys_("TVQ_SYSROOT", dir.path().c_str()) {
    SetEditorPaths();
    std::filesystem::create_directories(TMP_PATH + "/editor");
  }

  TempDir dir;

private:
  ScopedEnv env_, sys_;
};

}  // namespace tvqtest

// A fixture on a fresh data root with the users, groups and settings folders made,
// and an empty answer before and after each test.

class GatewayDataRootTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = std::make_unique<tvqtest::GatewayDataRoot>("tvq_gateway");
    std::filesystem::create_directories(HOME_PATH + "/etc/var");
    std::filesystem::create_directories(HOME_PATH + "/etc/static");
    jsonOutput.Clear();
  }
  void TearDown() override {
    jsonOutput.Clear();
    root_.reset();
  }

  std::unique_ptr<tvqtest::GatewayDataRoot> root_;
};
