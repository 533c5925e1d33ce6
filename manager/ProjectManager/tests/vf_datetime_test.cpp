// Date-time field: texts for fixed instants compared with GNU date, offsets and
// their limits, and the refresh flag.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Conversions.h"
#include "VFDateTime.h"
#include "vf_test_support.h"

using namespace vftest;

namespace {

class VFDateTimeTest : public ::testing::Test {
protected:
    // TZ as it was, back at the end.
    void SetUp() override { tz_.emplace("TZ", getenv("TZ")); }
    // Resetting the ScopedEnv restores TZ. tzset after it makes the C library read the zone again,
    // which setenv alone does not do.
    void TearDown() override {
        tz_.reset();
        tzset();
    }
    static void UseZone(const std::string& tz) {
        setenv("TZ", tz.c_str(), 1);
        tzset();
    }
    // GNU date's texts for several instants in one run ("date -f" reads one
    // date per line).
    std::vector<std::string> GnuDates(const std::string& tz, const std::vector<long>& seconds,
                                      const std::string& format) {
        // Each instant becomes a line "@seconds". date runs once with the zone and LC_ALL=C, so
        // day and month names come from the C locale. Its output lines are returned in order. The
        // file is read back first to check it was written whole.
        const tvqtest::TempDir tmp("tvq_vf_dates");
        const std::string file = tmp / "instants";
        std::string lines;
        for (long s : seconds) lines += "@" + std::to_string(s) + "\n";
        tvqtest::WriteFile(file, lines);
        EXPECT_EQ(tvqtest::ReadFile(file), lines);
        int status = -1;
        const std::string out =
            RunProgram({"date", "-f", file, "+" + format}, {"TZ=" + tz, "LC_ALL=C"}, &status);
        EXPECT_EQ(status, 0);
        std::vector<std::string> texts;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) texts.push_back(line);
        return texts;
    }

private:
    std::optional<tvqtest::ScopedEnv> tz_;
};

}  // namespace

TEST_F(VFDateTimeTest, FixedInstantsAgreeWithGnuDate) {
    // One format covers week numbers, ISO years, zone name and offset, and epoch seconds, so each
    // comparison checks them all.
    const std::string format =
        "%Y-%m-%d %H:%M:%S|%d.%m.%y %R|%a %b %e %j|%A %B %U %W %u %w|%I:%M %p|"
        "%G-W%V-%u %g|%C %h %D %T|%Z %z|%s|%%|Lot \xe2\x9c\x93 %y%j";
    // Zones in POSIX TZ form: UTC, two with summer-time rules, and a fixed half-hour offset.
    const char* zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "<+0530>-5:30"};
    const long instants[] = {
        0,            // 1970-01-01
        951782400,    // 2000-02-29
        1704067199,   // 2023-12-31 23:59:59 UTC
        1711846800,   // 2024-03-31 01:00 UTC, start of summer time in CET
        1729990800,   // 2024-10-27 01:00 UTC, end of summer time in CET
        2145916800,   // 2038-01-01, beyond 32 bits
    };
    struct Offsets {
        int date, time;       // as loaded
        int usedDate, usedTime;  // as limited
    };
    // Offsets are limited to ±7300 days and ±24 hours, so 10000 days becomes 7300 and -30 hours
    // becomes -24. The checks below show that the field writes the limited values back.
    const Offsets offsets[] = {{0, 0, 0, 0},   {1, 0, 1, 0},          {-1, 3, -1, 3},
                               {30, -5, 30, -5}, {7300, 24, 7300, 24}, {10000, -30, 7300, -24}};
    for (const char* zone : zones) {
        UseZone(zone);
        std::vector<long> shifted;
        std::vector<std::string> ours;
        for (long t : instants) {
            for (const auto& o : offsets) {
                QVariableFDateTime field(nullptr);
                field.FormattingString = UtfConverter::FromUtf8(format);
                field.DateOffset = o.date;
                field.TimeOffset = o.time;
                ours.push_back(UtfConverter::ToUtf8(field.CreateVFContentAt(t)));
                // A day adds 86400 seconds and an hour adds 3600. Example: {-1, 3} moves the
                // instant by -86400 + 10800 = -75600 seconds.
                shifted.push_back(t + o.usedDate * 86400L + o.usedTime * 3600L);
                EXPECT_EQ(field.DateOffset, o.usedDate);
                EXPECT_EQ(field.TimeOffset, o.usedTime);
            }
        }
        // All of a zone's instants go to date in one run, and the texts are compared pair by pair.
        const std::vector<std::string> theirs = GnuDates(zone, shifted, format);
        ASSERT_EQ(theirs.size(), ours.size()) << zone;
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i], theirs[i]) << zone << " @" << shifted[i];
    }
}

TEST_F(VFDateTimeTest, DayOffsetAcrossSummerTimeMovesTheHour) {
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    QVariableFDateTime field(nullptr);
    field.FormattingString = u"%d %H:%M";
    // The day is added as 86400 seconds, so across the switch to summer time the next day shows
    // one hour later, 13:00.
    const long noonBefore = 1711796400;  // 2024-03-30 12:00 CET
    EXPECT_EQ(field.CreateVFContentAt(noonBefore), u"30 12:00");
    field.DateOffset = 1;
    EXPECT_EQ(field.CreateVFContentAt(noonBefore), u"31 13:00");
}

// After a render, the saved element holds the limited offsets. An element without offsets saves
// both as 0, and & stays escaped.
TEST_F(VFDateTimeTest, LimitedOffsetsAreWrittenBackAndSaved) {
    UseZone("UTC0");
    struct Case {
        const char* xml;
        const char* saved;
    };
    const Case cases[] = {
        {"<VariableFManager VarFManType=\"UnivDateTime\" FormattingString=\"%Y\" DateOffset=\"10000\" "
         "TimeOffset=\"-30\"/>",
         "<VariableFManager VarFManType=\"UnivDateTime\" FormattingString=\"%Y\" DateOffset=\"7300\" "
         "TimeOffset=\"-24\"/>"},
        {"<VariableFManager VarFManType=\"UnivDateTime\" FormattingString=\"%Y\" DateOffset=\"-9000\" "
         "TimeOffset=\"25\"/>",
         "<VariableFManager VarFManType=\"UnivDateTime\" FormattingString=\"%Y\" DateOffset=\"-7300\" "
         "TimeOffset=\"24\"/>"},
        {"<VariableFManager VarFManType=\"UnivDateTime\" FormattingString=\"%d &amp; %m\"/>",
         "<VariableFManager VarFManType=\"UnivDateTime\" FormattingString=\"%d &amp; %m\" "
         "DateOffset=\"0\" TimeOffset=\"0\"/>"},
    };
    for (const auto& c : cases) {
        XmlElement xml(c.xml);
        Owner owner;
        QVariableFDateTime field(&owner);
        EXPECT_EQ(owner.ObjectName, "Date & time");
        field.XML_Load(xml.node());
        field.RenderingBefore();
        EXPECT_EQ(SavedElement(field), c.saved);
    }
}

// A new field has an empty format. 300 "%Y" would print 1200 characters at four digits each, which
// is too long and gives an empty text instead. 250 of them make exactly 1000 characters and are
// kept.
TEST_F(VFDateTimeTest, EmptyAndOverlongFormatsGiveEmptyText) {
    UseZone("UTC0");
    QVariableFDateTime field(nullptr);
    EXPECT_EQ(field.CreateVFContentAt(1000000000), u"");
    std::u16string longFormat;
    for (int i = 0; i < 300; ++i) longFormat += u"%Y";  // 1200 characters
    field.FormattingString = longFormat;
    EXPECT_EQ(field.CreateVFContentAt(1000000000), u"");
    field.FormattingString = longFormat.substr(0, 500);  // 1000 characters fit
    EXPECT_EQ(field.CreateVFContentAt(1000000000).size(), 1000u);
}

// "%Y-%m" gives 7 characters. Refresh is cleared once a render repeats the text, and GetPreview
// gives that same text. The four calls' results add up to 0.
TEST_F(VFDateTimeTest, UnchangedTextClearsRefresh) {
    UseZone("UTC0");
    Owner owner;
    QVariableFDateTime field(&owner);
    field.FormattingString = u"%Y-%m";
    field.RenderingBefore();
    EXPECT_TRUE(owner.Refresh);
    owner.Refresh = true;
    field.RenderingBefore();
    EXPECT_FALSE(owner.Refresh);
    EXPECT_EQ(owner.Text.size(), 7u);
    EXPECT_EQ(field.GetPreview(), UtfConverter::ToUtf8(owner.Text));
    EXPECT_EQ(field.VF_First() + field.VF_Next(1) + field.VF_Store() + field.VF_Reset(), 0);
}
