// Support shared by the control tests: a data root in a temporary folder and a
// control object in editor mode on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LogSystem.h"
#include "QBasicControl.h"
#include "Signals.h"
#include "TempDir.h"

namespace tvqtest
{

// A temporary folder that holds a data root as the run script lays it out
// ("profile", with the shipped device settings) and a system root ("sysroot");
// ALLUSERSPROFILE and TVQ_SYSROOT name them while the object lives.
class DataRootDir
{
public:
    explicit DataRootDir(const std::string& prefix)
        : dir_(prefix), profile_("ALLUSERSPROFILE", (dir_ / "profile").c_str()),
          sysroot_("TVQ_SYSROOT", (dir_ / "sysroot").c_str())
    {
        namespace fs = std::filesystem;
        const fs::path var = Path() / "profile/TVQ/Editor/etc/var";
        fs::create_directories(var);
        fs::copy_file(fs::path(TVQ_DATA_DIR) / "etc/var/DeviceSettings.xml", var / "DeviceSettings.xml");
        fs::create_directories(Path() / "sysroot");
    }

    std::filesystem::path Path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv profile_;
    ScopedEnv sysroot_;
};

// A control object in editor mode on a data root of its own; each SetUp starts
// from a fresh folder and TearDown removes it.
class ControlFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data_.emplace("tvq_control");
        dir_ = data_->Path();
        control_ = new QBasicControl(1);
        root_ = control_->Prefs.RootPath;
        std::filesystem::create_directories(root_ / "projects");
    }

    void TearDown() override
    {
        DeviceControl = nullptr;
        ProgramRunLevel = PS_Work;
        delete control_;
        control_ = nullptr;
        lcout.CloseLogFile();
        data_.reset();
    }

    // The answer lines to one request, ended by "__END__" as the socket frames it.
    std::vector<std::string> Run(const std::vector<std::string>& ALines)
    {
        QCmdParser request;
        for (const std::string& line : ALines)
            request.AddCommand(line.c_str());
        request.AddCommand("__END__");
        QCmdParser answer;
        control_->ProcessCommands(request, answer);
        return answer.CommandList;
    }

    std::filesystem::path dir_;   // the temporary folder
    std::filesystem::path root_;  // the data root
    QBasicControl* control_ = nullptr;

private:
    std::optional<DataRootDir> data_;
};

} // namespace tvqtest
