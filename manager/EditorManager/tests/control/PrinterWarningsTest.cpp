// The two rate-limited timing warnings of the print cycle on a stepped clock,
// with a printer control on a stand-in driver folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ControlTestSupport.h"
#include "LogSystem.h"
#include "PrinterControl.h"
#include "Process.h"

namespace
{

long long SteppedNow = 1000;

long long SteppedClock()
{
    return SteppedNow;
}

size_t Count(const std::string& AText, const std::string& APart)
{
    size_t n = 0;
    for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1))
        ++n;
    return n;
}

const char* const W1111Line = "(W1111) WARNING: Skipped printout(s)!";
const char* const W1112Line = "(W1112) WARNING: Project can not be printed";

class PrinterWarningsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data_.emplace("tvq_pwarn");
        std::filesystem::create_directories(data_->Path() / "sysroot/dev/tvq_phead0");
        QPrinterControl::WarningClock = SteppedClock;
        SteppedNow = 1000;
        printer_ = new QPrinterControl(1);
    }

    void TearDown() override
    {
        delete printer_;
        lcout.CloseLogFile();
        QPrinterControl::WarningClock = nullptr;
        data_.reset();
    }

    std::string Log() const { return tvqtest::ReadFile(printer_->Prefs.PrinterLog); }

    std::optional<tvqtest::DataRootDir> data_;
    QPrinterControl* printer_ = nullptr;
};

} // namespace

TEST_F(PrinterWarningsTest, SkippedPrintoutsOncePerTwentySeconds)
{
    printer_->EventSkippedPrintout(3);
    EXPECT_EQ(Count(Log(), W1111Line), 1u);
    EXPECT_NE(Log().find("No of skipped printouts: 3"), std::string::npos);
    SteppedNow += 20;  // not more than 20 s: still inside the window
    printer_->EventSkippedPrintout(2);
    EXPECT_EQ(Count(Log(), W1111Line), 1u);
    SteppedNow += 1;
    printer_->EventSkippedPrintout(4);
    EXPECT_EQ(Count(Log(), W1111Line), 2u);
    EXPECT_NE(Log().find("No of skipped printouts: 4"), std::string::npos);
    EXPECT_EQ(Log().find("No of skipped printouts: 2"), std::string::npos);  // not kept
    // A command re-arms the window at once.
    printer_->RearmWarnings();
    printer_->EventSkippedPrintout(1);
    EXPECT_EQ(Count(Log(), W1111Line), 3u);
}

TEST_F(PrinterWarningsTest, NotReadyOncePerFiveSecondsWithTheCountInBetween)
{
    printer_->EventPrintIsNotReady(0);
    SteppedNow += 3;
    printer_->EventPrintIsNotReady(0);  // second within 5 s: counted only
    EXPECT_EQ(Count(Log(), W1112Line), 1u);
    EXPECT_NE(Log().find("No of skipped photodetector event: 1"), std::string::npos);
    SteppedNow += 1;
    printer_->EventPrintIsNotReady(0);
    SteppedNow += 2;  // 6 s after the warning: the window opens
    printer_->EventPrintIsNotReady(0);
    EXPECT_EQ(Count(Log(), W1112Line), 2u);
    // The two counted in between, plus this one.
    EXPECT_NE(Log().find("No of skipped photodetector event: 3"), std::string::npos);

    printer_->EventPrintIsNotReady(0);  // inside the new window
    printer_->RearmWarnings();          // any command: the count restarts, the window opens
    printer_->EventPrintIsNotReady(0);
    EXPECT_EQ(Count(Log(), W1112Line), 3u);
    EXPECT_EQ(Count(Log(), "No of skipped photodetector event: 1"), 2u);
}

TEST_F(PrinterWarningsTest, HeldLineLoggedOncePerEpisode)
{
    const char* const held = "(E11054) ERROR: Printing held!";
    printer_->EventLineHeld();
    EXPECT_EQ(Count(Log(), held), 1u);
    SteppedNow += 9;
    printer_->EventLineHeld();
    printer_->RearmWarnings();  // a command leaves the episode as it is
    printer_->EventLineHeld();
    SteppedNow += 1;
    printer_->EventLineHeld();  // posted again, not logged again
    EXPECT_EQ(Count(Log(), held), 1u);
    // A stop (as a label drawn) ends the episode, with the triggers it counted.
    printer_->ProcessCommands(QPrinterControl::ActionPrintStop);
    EXPECT_NE(Log().find("no longer held by its store; triggers that found no label: 4"), std::string::npos);
    printer_->EventLineHeld();
    EXPECT_EQ(Count(Log(), held), 2u);
}

TEST_F(PrinterWarningsTest, LineHeldByAnUnfitValueNamesTheField)
{
    const char* const held = "(E11055) ERROR: Printing held!";
    printer_->EventLineHeld("Counter");
    EXPECT_EQ(Count(Log(), held), 1u);
    EXPECT_NE(Log().find("\"Counter\" (project "), std::string::npos);
    EXPECT_EQ(Count(Log(), "(E11054)"), 0u);
    SteppedNow += 5;
    printer_->EventLineHeld("Counter");  // inside the window: neither posted nor logged
    SteppedNow += 10;
    printer_->EventLineHeld("Counter");  // posted again, not logged again
    EXPECT_EQ(Count(Log(), held), 1u);
    printer_->ProcessCommands(QPrinterControl::ActionPrintStop);
    EXPECT_NE(Log().find("no longer held by field \"Counter\"; triggers that found no label: 3"), std::string::npos);
    printer_->EventLineHeld("Counter");
    EXPECT_EQ(Count(Log(), held), 2u);
}
