// The processing script of the COM-port field: each finished field of a
// message goes to a php script as one argument, and its result takes the
// field's place.

#include <gtest/gtest.h>

#include <memory>

#include "Conversions.h"
#include "VFComPort.h"
#include "comport_test_support.h"
#include "script_test_support.h"

using namespace porttest;

namespace {

namespace fs = std::filesystem;

// Fixture that builds a system root and the scripts folder with six PHP scripts, then links the
// pseudo-terminal where a port left as constructed opens its device. Each script writes its result
// to a file instead of stdout.
class ComPortScript : public PortRoot {
protected:
    void SetUp() override
    {
        PortRoot::SetUp();
        // Scripts are looked up in this folder, so every script the tests name is written here.
        scripts_ = sys + "/media/StorageDisk/CustomData/";
        fs::create_directories(sys + "/etc");
        fs::create_directories(scripts_);
        fs::create_directories(sys + "/tmp/tvq/printer");
        // The tests expect scripts to run under this restricted ini; display_errors=0 keeps PHP
        // warnings out of any output.
        tvqtest::WriteFile(sys + "/etc/php_restricted.ini", "display_errors=0\n");
        // A PHP expression, not a path: from the scripts folder, three levels up and then down, it
        // reaches sys/tmp/tvq/printer/ExternalTextData. That file's content is what the tests
        // expect to replace the field.
        const std::string out = "__DIR__ . '/../../../tmp/tvq/printer/ExternalTextData'";
        // echo.php touches "ran" so a test can prove it was started. It writes "count|first
        // argument"; count($argv) includes the script itself, so one argument gives 2.
        Script("echo.php", "<?php\ntouch(__DIR__ . '/ran');\nfile_put_contents(" + out +
                               ", count($argv) . '|' . $argv[1]);\n");
        Script("upper.php", "<?php\nfile_put_contents(" + out + ", strtoupper($argv[1]));\n");
        // lines.php answers three lines, the first ended by CR LF and the others by LF, to check
        // how result lines are joined.
        Script("lines.php", "<?php\nfile_put_contents(" + out + ", \"x\\r\\ny\\nz\\n\");\n");
        // none.php produces no result file at all.
        Script("none.php", "<?php\n");
        // cond.php produces a result for every field except the exact text "bad".
        Script("cond.php", "<?php\nif ($argv[1] !== 'bad') file_put_contents(" + out +
                               ", strtoupper($argv[1]));\n");
        // long.php answers 600 bytes, more than one slot holds.
        Script("long.php", "<?php\nfile_put_contents(" + out + ", str_repeat('r', 600));\n");
        // Linked last, after PortRoot::SetUp has checked that the pty opened.
        pty.LinkAt(DefaultDevice());
    }

    void Script(const std::string& name, const std::string& code)
    {
        tvqtest::WriteFile(scripts_ + name, code);
    }

    // Members are destroyed in reverse order, so the port, which holds a pointer to owner, goes
    // before owner.
    struct Field {
        vftest::Owner owner;
        std::unique_ptr<QVariableFComPort> port;
    };

    // Loads a COM2 field with a "%s" format plus the test's own attributes and starts it. EXPECT,
    // not ASSERT, so a failed load is reported but the field is still returned.
    std::unique_ptr<Field> Started(const std::string& attributes)
    {
        auto f = std::make_unique<Field>();
        f->port = std::make_unique<QVariableFComPort>(&f->owner);
        vftest::XmlElement xml(
            "<VariableFManager VarFManType=\"ComPort\" Port=\"COM2\" CommunicationType=\"2\" "
            "ReadyToPrintAfter=\"10\" FormattingString=\"%s\" " +
            attributes + "/>");
        EXPECT_EQ(f->port->XML_Load(xml.node()), 0);
        EXPECT_EQ(f->port->VF_First(), 0);
        return f;
    }

    // Sends the bytes, waits until all of them are pending on the port's descriptor, and only then
    // reads once. Without the wait, the read could see a partial message.
    void Feed(QVariableFComPort& p, const std::string& bytes)
    {
        ASSERT_TRUE(pty.Send(bytes));
        ASSERT_TRUE(WaitPending(p.ComPortDescriptor, static_cast<int>(bytes.size())));
        EXPECT_EQ(p.GetDataFromComPort(0), 0);
    }

    // RenderingBefore puts the field's current value into the owner's text, which is read back as
    // UTF-8.
    std::string Label(Field& f)
    {
        f.port->RenderingBefore();
        return UtfConverter::ToUtf8(f.owner.Text);
    }

    std::string scripts_;
};

}  // namespace

TEST_F(ComPortScript, TextReachesTheScriptUnchanged)
{
    const std::string mark = sys + "/pwned";
    // The shell-hostile texts would create this mark file if any of them were run by a shell
    // instead of being passed as an argument.
    std::vector<std::string> texts = scripttest::ShellHostileTexts(mark);
    texts.push_back("Zo\xC3\xAB \xD0\x96 \xE4\xB8\xAD");
    auto f = Started(R"(ScriptName="echo.php")");
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        // Removed each round so the check below proves a fresh run for this text.
        fs::remove(scripts_ + "ran");
        Feed(*f->port, t + "\n");
        EXPECT_TRUE(fs::exists(scripts_ + "ran"));
        EXPECT_EQ(Label(*f), "2|" + t);   // one argument, exactly the text
        // Moves to the next message so the next text is read into a clear field.
        EXPECT_EQ(f->port->VF_Next(1), 0);
        EXPECT_FALSE(fs::exists(mark)) << "nothing else was run";
    }
}

TEST_F(ComPortScript, EachFieldPassesThroughTheScriptOnce)
{
    // Three fields separated by ';' (59), with the second and third bound to objects B and C;
    // upper.php upper-cases each field.
    auto f = Started(R"(ScriptName="upper.php" SeparatorDataCount="3" Separator="59" Object1="B" Object2="C")");
    QVariableFComPort& p = *f->port;
    Feed(p, "ab;cd;ef\n");
    ASSERT_EQ(p.DataReady, 1);
    // Every field is followed by exactly one separator: no empty fields between.
    EXPECT_EQ(std::string(p.TempReadBuff[0], static_cast<size_t>(p.TempReadBuffLen[0])), "AB;CD;EF;");
    // The first field shows in this field's label; the other two wait in SeparatedDataBuff[1] and
    // [2].
    EXPECT_EQ(Label(*f), "AB");
    EXPECT_STREQ(p.SeparatedDataBuff[1], "CD");
    EXPECT_STREQ(p.SeparatedDataBuff[2], "EF");
    EXPECT_EQ(BeepsSoFar(), "12");
}

TEST_F(ComPortScript, ResultLinesAreJoinedAndCutToTheSlot)
{
    auto f = Started(R"(ScriptName="lines.php")");
    Feed(*f->port, "q\n");
    // "x\r\ny\nz\n" becomes "xyz": the line ends are dropped and the lines are joined.
    EXPECT_EQ(Label(*f), "xyz");
    f->port->VF_Finish();   // frees the device for the next field

    auto g = Started(R"(ScriptName="long.php")");
    Feed(*g->port, "q\n");
    // 600 bytes are cut to the slot capacity; the label then holds 510 of the 'r's.
    EXPECT_EQ(g->port->TempReadBuffLen[0], QVariableFComPort::SlotCapacity);
    EXPECT_EQ(Label(*g), std::string(510, 'r'));
}

TEST_F(ComPortScript, AStepWithoutResultDropsTheMessageSoFar)
{
    // Per case: field attributes, bytes fed, expected DataReady, label when ready, and the beeper
    // journal afterwards.
    struct Case {
        std::string attributes, bytes;
        int ready;
        std::string label, beeps;
    };
    const Case cases[] = {
        {R"(ScriptName="none.php")", "lost\n", 0, "", "40"},
        // The following bytes start a new message in the same slot.
        {R"(ScriptName="cond.php" SeparatorDataCount="2" Separator="59")", "bad;ok\n", 1, "OK", "40 12"},
        // A name that is no plain file name runs nothing.
        {R"(ScriptName="../CustomData/echo.php")", "x\n", 0, "", "40"},
        {R"(ScriptName="missing.php")", "x\n", 0, "", "40"},
    };
    // Each case starts with a cleared journal, no "ran" marker and a new field, and ends with
    // VF_Finish so the next field can open the device.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ClearBeeps();
        fs::remove(scripts_ + "ran");
        auto f = Started(c.attributes);
        QVariableFComPort& p = *f->port;
        Feed(p, c.bytes);
        EXPECT_EQ(p.DataReady, c.ready);
        // The separator counters are back at zero in every case, so a dropped message leaves no
        // partial state behind.
        EXPECT_EQ(p.LastSeparatorPosition, 0);
        EXPECT_EQ(p.NrOfSeparatorReceived, 0);
        if (c.ready) {
            EXPECT_EQ(Label(*f), c.label);
        }
        EXPECT_EQ(BeepsSoFar(), c.beeps);
        // Even "../CustomData/echo.php", which points at echo.php itself, must not start it.
        EXPECT_FALSE(fs::exists(scripts_ + "ran")) << "echo.php never runs here";
        f->port->VF_Finish();
    }
}
