// The php script hook of text objects: when it runs, what reaches the script,
// what comes back, and a script that runs past its limit.

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Conversions.h"
#include "DebugLevel.h"
#include "GlobalPrefs.h"
#include "TempDir.h"
#include "TextObject.h"
#include "project_test_support.h"
#include "script_test_support.h"
#include "text_test_support.h"

using texttest::TextRoot;

namespace {

namespace fs = std::filesystem;
using tvqtest::ReadFile;
using tvqtest::WriteFile;

// A system root in a temporary folder (TVQ_SYSROOT) with the restricted php
// settings, the custom-data folder and the printer work folder; printer mode.
class ScriptHook : public TextRoot {
protected:
    void SetUp() override
    {
        TextRoot::SetUp();
        sys_ = dir_.path() + "/sys";
        scripts_ = sys_ + "/media/StorageDisk/CustomData/";
        work_ = sys_ + "/tmp/tvq/printer/";
        fs::create_directories(sys_ + "/etc");
        fs::create_directories(scripts_);
        fs::create_directories(work_);
        WriteFile(sys_ + "/etc/php_restricted.ini", "display_errors=0\n");
        sysRoot_.emplace("TVQ_SYSROOT", sys_.c_str());
        GlobalPrefs.Mode = 0;
        // Writes the argument count and the text it was given, and leaves a mark.
        Script("echo.php",
               "<?php\n"
               "touch(__DIR__ . '/ran');\n"
               "file_put_contents(__DIR__ . '/../../../tmp/tvq/printer/ExternalScriptData',\n"
               "                  count($argv) . '|' . $argv[1]);\n");
    }
    void TearDown() override
    {
        sysRoot_.reset();
        TextRoot::TearDown();
    }

    void Script(const std::string& name, const std::string& code) { WriteFile(scripts_ + name, code); }
    bool Ran() const { return fs::exists(scripts_ + "ran"); }
    std::unique_ptr<TextObject> WithScript(const std::string& script, const std::string& text = "x")
    {
        return Load("FontName=\"fonts/art_5.xml\" AutoSize=\"1\" Text=\"" + text +
                    "\" ExternalScript=\"" + script + "\"");
    }

    std::string sys_, scripts_, work_;

private:
    std::optional<tvqtest::ScopedEnv> sysRoot_;
};

TEST_F(ScriptHook, TextReachesTheScriptUnchanged)
{
    const std::string mark = sys_ + "/pwned";
    std::vector<std::string> texts = scripttest::ShellHostileTexts(mark);
    texts.insert(texts.end(), {"line 1\nline 2", "Zo\u00EB \u0416 \u4E2D \U0001F600", ""});
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        auto o = WithScript("echo.php");
        o->OrgText = UtfConverter::FromUtf8(t);
        fs::remove(scripts_ + "ran");
        EXPECT_EQ(o->GetDataFromExtScript(), 1);
        EXPECT_TRUE(Ran());
        // One argument, exactly the text.
        EXPECT_EQ(UtfConverter::ToUtf8(o->Text), "2|" + t);
        EXPECT_FALSE(fs::exists(mark)) << "nothing else was run";
    }
}

TEST_F(ScriptHook, RunsOnlyInPrinterModeAfterThePrintStart)
{
    struct Case {
        char mode;
        bool printStart;
        bool runs;
    };
    const std::vector<Case> cases = {
        {0, false, true},
        {0, true, false},   // the render that starts printing
        {1, false, false},  // editor mode: never
        {1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " start " << c.printStart);
        fs::remove(scripts_ + "ran");
        GlobalPrefs.Mode = c.mode;
        isPrintStart = c.printStart;
        DoubleBuffering = true;
        auto o = WithScript("echo.php", "FL");
        o->RenderIt(nullptr);
        EXPECT_EQ(Ran(), c.runs);
        EXPECT_EQ(o->Text, c.runs ? u"2|FL" : u"FL");
        EXPECT_EQ(DoubleBuffering, !c.runs) << "a run clears double buffering";
        // The box was fitted to the text the script gave: two unknown
        // characters of 1 column, then "F" and "L" (3 and 2 columns).
        EXPECT_EQ(o->width, c.runs ? 7 : 5);
    }
}

TEST_F(ScriptHook, SkippedWithoutAPlainScriptName)
{
    for (const char* name : {"", ".", "..", "../echo.php", "CustomData/echo.php",
                             "/tmp/echo.php"}) {
        SCOPED_TRACE(name);
        fs::remove(scripts_ + "ran");
        // A copy one folder up, which a path could reach.
        WriteFile(sys_ + "/media/StorageDisk/echo.php", ReadFile(scripts_ + "echo.php"));
        DoubleBuffering = true;
        auto o = WithScript(name);
        o->Text = u"kept";
        EXPECT_EQ(o->GetDataFromExtScript(), 0);
        EXPECT_FALSE(Ran());
        EXPECT_EQ(o->Text, u"kept");
        EXPECT_TRUE(DoubleBuffering);
    }
}

TEST_F(ScriptHook, ResultFileHandling)
{
    struct Case {
        std::string name;
        std::string code;      // body of the script
        std::u16string text;   // the object's text afterwards
    };
    const std::vector<Case> cases = {
        // The final line feed of the result is kept.
        {"lines", "file_put_contents($out, \"a\\nb\\n\");", u"a\nb\n"},
        {"empty", "file_put_contents($out, '');", u""},
        // No result: the text as loaded (a stale result was removed first).
        {"nothing", "", u"orig"},
        {"failing", "exit(3);", u"orig"},
        // Not UTF-8: logged, the text stays.
        {"malformed", "file_put_contents($out, \"\\xC3\\x28\");", u"orig"},
        // A folder in its place is not read.
        {"folder", "mkdir($out);", u"orig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rastertest::LogCapture log;
        std::error_code ec;
        fs::remove_all(work_ + "ExternalScriptData", ec);
        WriteFile(work_ + "ExternalScriptData", "stale");
        Script(c.name + ".php",
               "<?php\n$out = __DIR__ . '/../../../tmp/tvq/printer/ExternalScriptData';\n" +
                   c.code + "\n");
        auto o = WithScript(c.name + ".php", "orig");
        o->Text = u"changed by a link";
        EXPECT_EQ(o->GetDataFromExtScript(), 1);
        EXPECT_EQ(o->Text, c.text);
        if (c.name == "malformed") {
            EXPECT_NE(log.Text().find("the result of the external script is not valid UTF-8"),
                      std::string::npos);
        }
    }
}

TEST_F(ScriptHook, AVariableFieldsTextIsPassedOn)
{
    auto o = WithScript("echo.php", "orig");
    o->VarFieldsManager = new projecttest::FakeField(o.get(), {u"from the field"});
    o->RefreshIt();
    ASSERT_EQ(o->Text, u"from the field");
    EXPECT_EQ(o->GetDataFromExtScript(), 1);
    EXPECT_EQ(o->Text, u"2|from the field");
}

TEST_F(ScriptHook, AScriptPastItsLimitIsKilledAndReaped)
{
    // Announces its process id, then would write a result long after the limit.
    Script("slow.php",
           "<?php\n"
           "file_put_contents(__DIR__ . '/pid', getmypid());\n"
           "sleep(30);\n"
           "file_put_contents(__DIR__ . '/../../../tmp/tvq/printer/ExternalScriptData', 'late');\n");
    auto o = WithScript("slow.php", "orig");
    rastertest::LogCapture log;
    EXPECT_EQ(o->GetDataFromExtScript(), 1);
    EXPECT_NE(log.Text().find("slow.php ran past its limit of 5 s"), std::string::npos);
    EXPECT_EQ(o->Text, u"orig");
    const std::string pid = ReadFile(scripts_ + "pid");
    ASSERT_FALSE(pid.empty());
    // Neither running nor left as a zombie: the process id is gone.
    errno = 0;
    EXPECT_EQ(kill(static_cast<pid_t>(std::stol(pid)), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(fs::exists(work_ + "ExternalScriptData"));
}

TEST_F(ScriptHook, TracedAtLevel90)
{
    const int saved = DebugLevel;
    DebugLevel = 90;
    rastertest::LogCapture log;
    auto o = WithScript("echo.php", "a b");
    o->GetDataFromExtScript();
    DebugLevel = saved;
    const std::string text = log.Text();
    EXPECT_NE(text.find("### OrgText:|a b| Len:3"), std::string::npos);
    EXPECT_NE(text.find("### Full Command: php -c " + sys_ + "/etc/php_restricted.ini -f " +
                        scripts_ + "echo.php -- a b"),
              std::string::npos);
    EXPECT_NE(text.find("### TempVal:|2|a b| Len:5"), std::string::npos);
}

}  // namespace
