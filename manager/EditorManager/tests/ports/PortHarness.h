// A printer stand-in for the device-port tests: it makes the calls the printer
// control makes on the open project (print start, each printout, port events,
// print stop) and receives the port events through the command loop's
// dispatch. The project is a real one in printer mode, loaded from a file in
// a temporary data root; serial devices are pseudo-terminals and socket
// clients connect on loopback inside a network namespace of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Conversions.h"
#include "DeviceComPort.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "PortEvents.h"
#include "PortTestSupport.h"
#include "PrinterEvents.h"
#include "Project.h"
#include "QProjectInterface.h"
#include "TempDir.h"
#include "VFComPort.h"

namespace porttest
{

class Harness : public QPrinterEvents
{
public:
    explicit Harness(QProjectInterface* AProject) : Project(AProject) {}

    QProjectInterface* Project;
    int Busy = 0;   // the print head is printing
    bool Ready[2] = {false, false};
    int Accepts = 0;
    int Inputs = 0;

    void EventPrintoutFinish_handler() override {}
    void EventDriver_handler(int) override {}
    void EventSkippedPrintout(int) override {}
    void EventIMS_handler() override {}
    void EventConnectFromClient(int ADescriptor) override
    {
        ++Accepts;
        Project->VF_ComPortAccept(ADescriptor);
    }
    void EventDevComPortSendInterupt_hanlder(int ADescriptor) override
    {
        ++Inputs;
        Project->VF_ComPortGetContent(ADescriptor, Busy);
        if (!Busy)
            Project->RenderProject(2);
        Ready[Project->CurrentRenderBuffer & 1] = Project->ProjectIsReadyToPrint;
    }

    int PrintStart()
    {
        const int r = Project->InitializeProjectBitmap(0);
        Ready[0] = (r & 1) != 0;
        Ready[1] = (r & 2) != 0;
        return r;
    }
    // The print head finished the buffer ABuffer.
    void Printout(int ABuffer)
    {
        Project->SwitchCurrentBitmap(ABuffer);
        Project->VF_Next(1);
        Project->RenderProject(2);
        Ready[Project->CurrentRenderBuffer & 1] = Project->ProjectIsReadyToPrint;
    }
    void Stop() { Project->VF_Finish(); }

    // Serves port events until APredicate holds; false after AMs.
    bool ServeUntil(const std::function<bool()>& APredicate, int AMs = 5000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(AMs);
        while (!APredicate())
        {
            if (Clock::now() >= end)
                return false;
            ServePortEvents(this, 20);
        }
        return true;
    }
    // Serves whatever comes within AMs.
    void ServeFor(int AMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(AMs);
        while (Clock::now() < end)
            ServePortEvents(this, 10);
    }
};

// A data root with the bitmap fonts and a system root with the beeper.
class PortFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { PrivateNetwork = EnterPrivateNetwork(); }

    void SetUp() override
    {
        saved_ = GlobalPrefs;
        root = dir_.path() + "/root/";
        sys = dir_.path() + "/sys";
        std::filesystem::create_directories(root + "fonts/Default");
        std::filesystem::create_directories(root + "projects");
        std::filesystem::copy_file(std::string(TVQ_DATA_DIR) + "/fonts/Default/Font_5x5.xml",
                                   root + "fonts/Default/Font_5x5.xml");
        sysRoot_.emplace("TVQ_SYSROOT", sys.c_str());
        beeper = MakeBeeper(sys);
        ASSERT_TRUE(pty.Ok());
    }

    void TearDown() override
    {
        harness.reset();
        project.reset();
        GlobalPrefs = saved_;
        sysRoot_.reset();
    }

    // A project of the field's object (its "VariableFManager" attributes) and
    // the objects "B" and "C" that fields 2 and 3 may name; AMode 0 printer, 1 editor.
    void Open(const std::string& AFieldAttributes, char AMode = 0)
    {
        const std::string object = R"(<Object ObjectType="TextObject" ObjectName="%s" x="%d" y="0" w="10" h="7" )"
                                   R"(AutoSize="1" Text="" FontName="fonts/Default/Font_5x5.xml" FontSize="5">)";
        auto obj = [&](const char* name, int x, const std::string& inner) {
            std::string o = object;
            o.replace(o.find("%s"), 2, name);
            o.replace(o.find("%d"), 2, std::to_string(x));
            return o + inner + "</Object>\n";
        };
        const std::string file = root + "projects/port.prj";
        tvqtest::WriteFile(
            file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TVQ_PrinterProject>\n"
                  "<ProjectSettings w=\"400\" h=\"16\" ObjectsCount=\"3\"/>\n"
                  "<PrintingParams Resolution=\"1000\" Pressure=\"35\" DotSize=\"3\"/>\n" +
                      obj("ComPort 1", 0, "<VariableFManager VarFManType=\"ComPort\" " + AFieldAttributes + "/>") +
                      obj("B", 150, "") + obj("C", 300, "") + "</TVQ_PrinterProject>\n");
        project.reset(static_cast<QProject*>(Project::NewProject(root, root + "StorageDiskVar/", root + "tmp/",
                                                                 root + "etc/", 0, 400, 16, AMode, nullptr)));
        ASSERT_EQ(project->XML_Load(file.c_str(), 0), 0);
        ASSERT_EQ(project->objects.size(), 3u);
        harness = std::make_unique<Harness>(project.get());
    }

    QVariableFComPort* Field() const
    {
        return dynamic_cast<QVariableFComPort*>(project->objects[0]->VarFieldsManager);
    }
    std::string Text(int AObject) const { return UtfConverter::ToUtf8(project->objects[AObject]->Text); }

    static inline bool PrivateNetwork = false;
    std::string root, sys, beeper;
    Pty pty;
    std::unique_ptr<QProject> project;
    std::unique_ptr<Harness> harness;

private:
    tvqtest::TempDir dir_{"tvq_ports"};
    std::optional<tvqtest::ScopedEnv> sysRoot_;
    QGlobalPrefs saved_;
};

} // namespace porttest
