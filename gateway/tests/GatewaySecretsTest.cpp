/*
 * Checks that GatewaySecret reads an attribute of an element in the secrets file under a temporary
 * data root. It returns the stored value, with entities decoded and an empty value kept. It falls
 * back to the given default when the file is missing or does not parse, has another root, or lacks
 * the element or attribute.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "EditorPaths.h"
#include "GatewaySecrets.h"
#include "TempDir.h"

namespace {

TEST(GatewaySecrets, SettingOrDefault) {
  tvqtest::TempDir dir{"tvq_secrets"};
  tvqtest::ScopedEnv env("ALLUSERSPROFILE", dir.path().c_str());
  // Paths are set only after the environment points at the temporary folder, so HOME_PATH lies
  // inside it.
  SetEditorPaths();
  std::filesystem::create_directories(HOME_PATH + "/etc/var");
  const struct {
    const char* name;
    const char* file;  // null: no file
    std::string expected;
  } cases[] = {
      {"no file", nullptr, "dflt"},
      {"set", "<TVQ_GatewaySecrets><PrinterSSH Password=\"s&amp;1\"/></TVQ_GatewaySecrets>", "s&1"},
      {"empty value is a value", "<TVQ_GatewaySecrets><PrinterSSH Password=\"\"/></TVQ_GatewaySecrets>", ""},
      {"other element", "<TVQ_GatewaySecrets><Calibration AccessCode=\"x\"/></TVQ_GatewaySecrets>", "dflt"},
      {"no attribute", "<TVQ_GatewaySecrets><PrinterSSH/></TVQ_GatewaySecrets>", "dflt"},
      {"wrong root", "<Other><PrinterSSH Password=\"x\"/></Other>", "dflt"},
      {"does not parse", "<TVQ_GatewaySecrets><PrinterSSH Password=\"x\"", "dflt"},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so one case's file cannot carry into the next; a missing
    // file is not an error here.
    std::filesystem::remove(GatewaySecretsFile());
    if (c.file) tvqtest::WriteFile(GatewaySecretsFile(), c.file);
    EXPECT_EQ(GatewaySecret("PrinterSSH", "Password", "dflt"), c.expected) << c.name;
  }
}

}  // namespace
