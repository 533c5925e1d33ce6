#pragma once
// A data root with a system root (TVQ_SYSROOT) holding the beeper file and the
// serial device link, in printer mode, for the device-port and COM-port tests.

#include <optional>
#include <string>

#include "DeviceComPort.h"
#include "GlobalPrefs.h"
#include "PortTestSupport.h"
#include "vf_test_support.h"

namespace porttest {

class PortRoot : public vftest::DataRootTest {
protected:
    void SetUp() override
    {
        vftest::DataRootTest::SetUp();
        sys = dir + "/sys";
        std::filesystem::create_directories(sys);
        sysRoot_.emplace("TVQ_SYSROOT", sys.c_str());
        beeper = MakeBeeper(sys);
        GlobalPrefs.Mode = 0;
        GlobalPrefs.TmpDir = dir + "/tmp/";
        savedDoubleBuffering_ = DoubleBuffering;
        ASSERT_TRUE(pty.Ok());
    }
    void TearDown() override
    {
        DoubleBuffering = savedDoubleBuffering_;
        sysRoot_.reset();
        vftest::DataRootTest::TearDown();
    }

    // The serial device of a port left as constructed.
    std::string DefaultDevice() const { return sys + "/dev/ttyO2"; }
    std::string BeepsSoFar() const { return Beeps(beeper); }
    void ClearBeeps() const { tvqtest::WriteFile(beeper + ".journal", ""); }

    std::string sys, beeper;
    Pty pty;

private:
    std::optional<tvqtest::ScopedEnv> sysRoot_;
    bool savedDoubleBuffering_ = true;
};

}  // namespace porttest
