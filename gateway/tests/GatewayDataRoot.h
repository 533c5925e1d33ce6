// A temporary data root (ALLUSERSPROFILE) and system root (TVQ_SYSROOT) for the
// gateway's paths, with the editor's work folder made.
#pragma once

#include <filesystem>
#include <string>

#include "EditorPaths.h"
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
