// The COM-port field: its file form, the messages it sends, the label
// formats, and the framing of incoming bytes into the queue (bytes come
// from a pseudo-terminal that plays the serial device).

#include <gtest/gtest.h>

#include <memory>

#include "Conversions.h"
#include "MessageCodes.h"
#include "VFComPort.h"
#include "comport_test_support.h"
#include "raster_test_support.h"

using namespace porttest;

namespace {

// UTF-16 to UTF-8, so label comparisons and failure output use plain strings.
std::string Utf8(const std::u16string& s) { return UtfConverter::ToUtf8(s); }

// A field and the object that owns it.
struct FieldUnderTest {
    // Declared before the field so it outlives it: members are destroyed in reverse order and the
    // field holds a pointer to this owner.
    vftest::Owner owner;
    std::unique_ptr<QVariableFComPort> field;
};

class ComPortField : public PortRoot {
protected:
    // A field loaded from the attributes of its "VariableFManager" element.
    std::unique_ptr<FieldUnderTest> Make(const std::string& attributes)
    {
        // Allocated on the heap so the owner's address, which the field keeps, does not change
        // when the result is returned.
        auto f = std::make_unique<FieldUnderTest>();
        f->field = std::make_unique<QVariableFComPort>(&f->owner);
        // The attributes are pasted into the element text as they are, so callers write
        // XML-escaped text such as &lt; and &#9;.
        vftest::XmlElement xml("<VariableFManager VarFManType=\"ComPort\" " + attributes + "/>");
        EXPECT_EQ(f->field->XML_Load(xml.node()), 0);
        return f;
    }
    // A field on the serial device (the pseudo-terminal), started.
    std::unique_ptr<FieldUnderTest> Started(const std::string& attributes)
    {
        // Linked before VF_First, which opens the port at the default device that COM2 resolves
        // to.
        pty.LinkAt(DefaultDevice());
        auto f = Make("Port=\"COM2\" " + attributes);
        EXPECT_EQ(f->field->VF_First(), 0);
        return f;
    }
    // Bytes from the device, read by the field as one reception.
    void Feed(QVariableFComPort& f, const std::string& bytes, int printing = 0)
    {
        ASSERT_TRUE(pty.Send(bytes));
        // The first wait asks for at most 511 bytes, the most one reception takes in these tests;
        // the longer wait below is best effort and its result is not checked.
        ASSERT_TRUE(WaitPending(f.ComPortDescriptor,
                                static_cast<int>(std::min<size_t>(bytes.size(), 511))));
        // A pseudo-terminal may hand over a long write in parts.
        if (bytes.size() > 511)
            WaitPending(f.ComPortDescriptor, static_cast<int>(bytes.size()), 200);
        // printing is passed straight through; 1 makes the bytes arrive as if a label were being
        // printed at that moment.
        EXPECT_EQ(f.GetDataFromComPort(printing), 0);
    }
    // The label text the field builds now.
    std::string Label(FieldUnderTest& f)
    {
        // RenderingBefore builds the label into the owner's Text, which is what is returned.
        f.field->RenderingBefore();
        return Utf8(f.owner.Text);
    }
};

}  // namespace

TEST_F(ComPortField, MessagesToSendFromTextOrHex)
{
    struct Case {
        std::string text;
        int mode;
        std::string bytes;
    };
    // Mode 1 reads white-space separated hex numbers and keeps the low byte of each, so "d" gives
    // 0x0D, "1ff" gives 0xFF and "0x41" gives 0x41; mode 0 keeps the text bytes as they are, cut
    // at 512 in the 600-character case.
    const Case cases[] = {
        {"1B 40", 1, "\x1B\x40"},
        {"1B 40", 0, "1B 40"},
        {"0D 0A zz 41", 1, "\r\n"},            // stops at the first item that is no number
        {"  d\t1ff 0x41 ", 1, "\x0D\xFF\x41"},  // low 8 bits, white space of any kind
        {"", 1, ""},
        {std::string(600, 'q'), 0, std::string(512, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        QFComBuff b;
        b.Assign(c.text, c.mode);
        EXPECT_EQ(std::string(b.GetBufferPtr(), static_cast<size_t>(b.length())), c.bytes);
        // GetString returns the text as given, untouched by mode, parsing stops or the byte limit:
        // the 600-character text comes back whole.
        EXPECT_EQ(b.GetString(), c.text);
        EXPECT_EQ(b.Mode, c.mode);
    }
    // 600 one-byte items overfill the buffer; the length stops at Capacity.
    std::string many;
    for (int i = 0; i < 600; ++i)
        many += "7 ";
    QFComBuff b;
    b.Assign(many, 1);
    EXPECT_EQ(b.length(), QFComBuff::Capacity);
}

TEST_F(ComPortField, LoadReadsMissingAttributesAsTabled)
{
    // No attributes at all: every value comes from load's own defaults, some of which differ from
    // the constructor's.
    auto f = Make("");
    QVariableFComPort& c = *f->field;
    EXPECT_EQ(c.ComPortPath, "");
    EXPECT_EQ(c.Baud, 38400);
    EXPECT_EQ(c.BitCount, 8);
    EXPECT_EQ(c.CommunicationType, 0);   // not the constructed 2
    EXPECT_FALSE(c.UseSeparatorChar);
    EXPECT_EQ(c.ReadyToPrintAfter, 0);
    EXPECT_EQ(c.NextMessageReadDelay, 4);
    EXPECT_EQ(c.NrOfSeparatedData, 1);
    EXPECT_EQ(c.InputDataBuffering, 1);
    EXPECT_EQ(c.Separator, 9);
    EXPECT_TRUE(c.NameObjectForSeparatingData.empty());
    EXPECT_EQ(c.SendingMsgsFormat, 0);
    EXPECT_EQ(c.BOnPrintStart.length(), 0);
    EXPECT_EQ(c.ProcFormattingString, "");
    EXPECT_EQ(c.FormattingString, u"");   // not the constructed "%ls"
    EXPECT_EQ(c.ScriptName, "");
    EXPECT_EQ(c.NoDataAction, 0);
    EXPECT_EQ(c.MaxRepeatCount, 0);
    EXPECT_EQ(c.TypeOfInterface, 1);
    // With an empty name the path resolves to the default device, as it does for an unrecognised
    // name.
    EXPECT_EQ(c.FullComPortPath, DefaultDevice());
    EXPECT_EQ(f->owner.EditorData.Field3, "1");
    EXPECT_EQ(f->owner.EditorData.Field4, "1");
    EXPECT_EQ(f->owner.ObjectName, "TextObject") << "not renamed";
    // No port configured: the object shows its own name, nothing is opened.
    rastertest::LogCapture log;
    EXPECT_EQ(c.VF_First(), 0);
    EXPECT_EQ(Label(*f), "TextObject");
    EXPECT_EQ(c.ComPortDescriptor, -1);
    // Next and finish also succeed for a field that never opened a port.
    EXPECT_EQ(c.VF_Next(1), 0);
    EXPECT_EQ(c.VF_Finish(), 0);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(ComPortField, LoadDerivesTheNumberBehindTheMode)
{
    struct Case {
        std::string attributes;
        int type;
        bool useSeparator;
        int delay, length, endChar, fields;
    };
    // ReadyToPrintAfter means something different per type: a delay for type 0 (2 becomes 4, 5000
    // becomes 1000, 250 stays), a message length for type 1 (0 becomes 1, 600 becomes 511), and an
    // end character for type 2, kept as its low byte (256 gives 0, -61 gives the byte 0xC3).
    const Case cases[] = {
        {R"(CommunicationType="0" ReadyToPrintAfter="2")", 0, false, 4, 1, 10, 1},
        {R"(CommunicationType="0" ReadyToPrintAfter="5000")", 0, false, 1000, 1, 10, 1},
        {R"(CommunicationType="0" ReadyToPrintAfter="250")", 0, false, 250, 1, 10, 1},
        {R"(CommunicationType="1" ReadyToPrintAfter="0")", 1, false, 4, 1, 10, 1},
        {R"(CommunicationType="1" ReadyToPrintAfter="600")", 1, false, 4, 511, 10, 1},
        {R"(CommunicationType="1" ReadyToPrintAfter="16")", 1, false, 4, 16, 10, 1},
        {R"(CommunicationType="2" ReadyToPrintAfter="13")", 2, false, 4, 1, 13, 1},
        // A non-ASCII character typed at the gateway: its low byte.
        {R"(CommunicationType="2" ReadyToPrintAfter="-61")", 2, false, 4, 1, -61, 1},
        {R"(CommunicationType="2" ReadyToPrintAfter="256")", 2, false, 4, 1, 0, 1},
        {R"(CommunicationType="3" ReadyToPrintAfter="9" SeparatorDataCount="2")", 2, true, 4, 1, 9, 2},
        {R"(SeparatorDataCount="0")", 0, false, 4, 1, 10, 1},
        {R"(SeparatorDataCount="-5")", 0, false, 4, 1, 10, 1},
        {R"(SeparatorDataCount="13")", 0, false, 4, 1, 10, 13},
        {R"(SeparatorDataCount="99")", 0, false, 4, 1, 10, 13},
    };
    // Type 3 is stored as type 2 with UseSeparatorChar set; SeparatorDataCount is held to 1
    // through 13 (0 and -5 give 1, 99 gives 13), and one object name slot exists for each field
    // after the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto f = Make(c.attributes);
        const QVariableFComPort& p = *f->field;
        EXPECT_EQ(p.CommunicationType, c.type);
        EXPECT_EQ(p.UseSeparatorChar, c.useSeparator);
        EXPECT_EQ(p.NextMessageReadDelay, c.delay);
        EXPECT_EQ(p.ReadDataLength, c.length);
        // Compared as char, so -61 and the byte 0xC3 are the same value.
        EXPECT_EQ(p.ReadDataEndCharacter, static_cast<char>(c.endChar));
        EXPECT_EQ(p.NrOfSeparatedData, c.fields);
        EXPECT_EQ(p.NameObjectForSeparatingData.size(), static_cast<size_t>(c.fields - 1));
    }
}

TEST_F(ComPortField, PortKindsFromTheName)
{
    struct Case {
        std::string port;
        int type;
        std::string path;
    };
    // Names containing Socket give type 2 in the temporary directory, checked before Bluetooth;
    // names containing Bluetooth give type 1 under the data root, except ones such as ../Bluetooth
    // or /dev/Bluetooth, which leave the path empty; Pipe and TextFile names give types 3 and 4 in
    // the temporary directory; anything else opens the default device, whatever path it names.
    const Case cases[] = {
        {"Socket3", 2, GlobalPrefs.TmpDir + "Socket3"},
        {"BluetoothSocket", 2, GlobalPrefs.TmpDir + "BluetoothSocket"},   // "Socket" first
        {"Bluetooth", 1, GlobalPrefs.RootDir + "Bluetooth"},
        {"dev/Bluetooth1", 1, GlobalPrefs.RootDir + "dev/Bluetooth1"},
        {"../Bluetooth", 1, ""},             // would lead out of the data root
        {"/dev/Bluetooth", 1, ""},
        {"Pipe1", 3, GlobalPrefs.TmpDir + "Pipe1"},
        {"TextFile", 4, GlobalPrefs.TmpDir + "TextFile"},
        {"/dev/ttyUSB0", 1, DefaultDevice()},   // any other name: the serial device
        {"COM1", 1, DefaultDevice()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        auto f = Make("Port=\"" + c.port + "\"");
        EXPECT_EQ(f->field->TypeOfInterface, c.type);
        EXPECT_EQ(f->field->FullComPortPath, c.path);
    }
}

TEST_F(ComPortField, SaveWritesTheAttributesInOrder)
{
    // Every attribute, in the order save writes them, so the saved element must equal this text
    // exactly.
    const std::string in =
        R"(Port="Socket3" Baud="9600" BitCount="7" CommunicationType="3" ReadyToPrintAfter="59" )"
        R"(SeparatorDataCount="3" DataBuffering="0" Separator="59" Object1="B" Object2="C" )"
        R"(SendingMsgsFormat="1" OnPrintStart="1B 40" OnPrintFinish="04" OnDataProcess="06" )"
        R"(ProcFormattingString="%*2c%5s" FormattingString="&lt;%s&gt; &#x4E2D;" )"
        R"(ScriptName="x.php" NoDataAction="2" MaxRepeatCount="3")";
    auto f = Make(in);
    const std::string saved = vftest::SavedElement(*f->field);
    // The round trip includes the escapes: the entity &#x4E2D; loaded into FormattingString is
    // written back in the same form.
    EXPECT_EQ(saved, "<VariableFManager VarFManType=\"ComPort\" " + in + "/>");
    // What was loaded comes back the same.
    auto again = Make(in);
    EXPECT_EQ(vftest::SavedElement(*again->field), saved);
    // The loaded values themselves: entities decoded, and OnPrintStart parsed as hex because
    // SendingMsgsFormat is 1.
    EXPECT_EQ(again->field->FormattingString, u"<%s> \u4E2D");
    EXPECT_EQ(std::string(again->field->BOnPrintStart.GetBufferPtr(), 2), "\x1B\x40");
    // A field without further fields writes no object names.
    auto single = Make(R"(SeparatorDataCount="1" Object1="B")");
    EXPECT_EQ(vftest::SavedElement(*single->field).find("Object1"), std::string::npos);
}

TEST_F(ComPortField, LabelFormats)
{
    struct Case {
        std::u16string format;
        std::vector<std::u16string> texts;
        bool valid;
        std::u16string out;
    };
    // Label formats allow only string conversions with flags, width and precision, plus %%, at
    // most five of them; an invalid format produces an empty label. "%4.1ls" with "hi" takes one
    // character and pads it to four, giving "   h"; "%99999s" is capped at 511 characters; "%.1s"
    // on a surrogate pair takes nothing rather than half the pair.
    const Case cases[] = {
        {u"%ls", {u"abc"}, true, u"abc"},
        {u"<%s>", {u"abc"}, true, u"<abc>"},
        {u"100%% %s", {u"x"}, true, u"100% x"},
        {u"[%5s|%-5s|%.2s|%4.1ls]", {u"ab", u"cd", u"efg", u"hi"}, true, u"[   ab|cd   |ef|   h]"},
        {u"%s%s%s%s%s", {u"1", u"2"}, true, u"12"},     // missing texts are empty
        {u"", {u"abc"}, true, u""},
        {u"%s%s%s%s%s%s", {}, false, u""},               // a sixth conversion
        {u"%d", {}, false, u""},
        {u"%n", {}, false, u""},
        {u"%*s", {}, false, u""},
        {u"%ls%", {}, false, u""},
        {u"%hs", {}, false, u""},
        {u"%99999s", {u"a"}, true, std::u16string(511, u' ')},   // at most 511 characters
        {u"%.1s", {u"\U0001F600"}, true, u""},           // a pair is never split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.format));
        EXPECT_EQ(QVariableFComPort::FormattingStringIsValid(c.format), c.valid);
        EXPECT_EQ(QVariableFComPort::FormatText(c.format, c.texts), c.out);
    }
    // Stored conversions without a width extract, bounded by the 1,024-byte buffer.
    struct Proc {
        std::string format;
        bool valid;
        std::string bounded;
    };
    const Proc procs[] = {
        {"%10s", true, "%10s"},
        {"%*d:%20[^:]:%3c", true, "%*d:%20[^:]:%3c"},
        {"id=%*s %1023s %%", true, "id=%*s %1023s %%"},
        {"%5s%5s%5s%5s%5s", true, "%5s%5s%5s%5s%5s"},
        {"%5s%5s%5s%5s%5s%5s", false, ""},   // a sixth conversion
        {"%s", true, "%1023s"},
        {"%[^;]", true, "%1023[^;]"},
        {"%s;%[^;];%*s%c", true, "%1023s;%1023[^;];%*s%c"},
        {"%1024s", false, ""},
        {"%0s", false, ""},
        {"%5d", false, ""},
        {"%d", false, ""},
        {"%5ls", false, ""},
        {"%ls", false, ""},
        {"%n", false, ""},
        {"%s%n", false, ""},
        {"%*n", false, ""},
        {"%5[abc", false, ""},
        {"%[abc", false, ""},
        {"%5[]x]", true, "%5[]x]"},
        {"%", false, ""},
    };
    // "%5[]x]" is accepted because a ] right after [ is a member of the set, as in scanf; bounded
    // is compared only when the format is valid.
    for (const Proc& p : procs) {
        std::string bounded;
        EXPECT_EQ(QVariableFComPort::ProcFormattingStringIsValid(p.format, &bounded), p.valid) << p.format;
        if (p.valid) {
            EXPECT_EQ(bounded, p.bounded) << p.format;
        }
    }
}

// One step of a reception scenario.
struct Step {
    // Send feeds bytes, SendPrinting feeds them as if during printing, Label expects that text and
    // a ready field, NotReady expects the field not ready, Next ends one printout with VF_Next(1).
    enum Kind { Send, SendPrinting, Label, NotReady, Next } kind;
    std::string data;
};

struct Scenario {
    const char* name;
    std::string attributes;
    std::vector<Step> steps;
    int dataReady;          // at the end
    // Beep durations in the order recorded during the scenario, separated by spaces.
    std::string beeps;
};

TEST_F(ComPortField, FramingAndQueue)
{
    using S = Step;
    // Twenty-one messages, one more than the twenty-slot queue holds: in "queue full" the 21st is
    // refused with a beep of 30 and DataReady stays at 20, while m22 fits once printing m1 has
    // freed a slot.
    std::string twentyOne;
    for (int i = 1; i <= 21; ++i)
        twentyOne += "m" + std::to_string(i) + "\n";
    // The common setup: messages end at character 10, the line feed, and the label is the message
    // itself.
    const std::string lf = R"(CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s" )";
    // Worked cases: with a fixed length of 4, "A\tBCDE" gives "A", since the tab, the default
    // separator, ends it early, and then "BCDE"; 400 a's, 400 b's and a line feed keep only the
    // first 511 bytes, 400 a's and 111 b's; the extraction format "%*3c%4s%*c%2s" on "id=ABCD-EF"
    // skips "id=", takes ABCD, skips "-" and takes EF.
    std::vector<Scenario> cases = {
        {"end character", lf, {{S::Send, "AB\n"}, {S::Label, "AB"}}, 1, "12"},
        {"carriage return dropped", lf, {{S::Send, "A\r\n"}, {S::Label, "A"}}, 1, "12"},
        {"negative end character", R"(CommunicationType="2" ReadyToPrintAfter="-61" FormattingString="%s")",
         {{S::Send, "Z\xC3"}, {S::Label, "Z"}}, 1, "12"},
        {"separator ends the message", R"(CommunicationType="3" ReadyToPrintAfter="13" SeparatorDataCount="2" FormattingString="%s")",
         {{S::Send, "A\tB\n\t"}, {S::Label, "A"}}, 1, "4 12"},
        {"fixed length, early separator", R"(CommunicationType="1" ReadyToPrintAfter="4" FormattingString="%s")",
         {{S::Send, "A\tBCDE"}, {S::Label, "A"}, {S::Next, ""}, {S::Label, "BCDE"}}, 1, "12 12"},
        {"separator equal to the end character never ends",
         R"(CommunicationType="2" ReadyToPrintAfter="9" Separator="9" FormattingString="%s")",
         {{S::Send, "A\tB\t"}, {S::NotReady, ""}}, 0, "4 4"},
        {"queue full", lf,
         {{S::Send, twentyOne}, {S::Label, "m1"}, {S::Next, ""}, {S::Send, "m22\n"}, {S::Label, "m2"}},
         20, std::string("12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 30 12")},
        {"queue full, data while the first label is printed", lf,
         {{S::Send, twentyOne}, {S::Label, "m1"}, {S::SendPrinting, "m22\n"}, {S::Next, ""}, {S::Label, "m2"},
          {S::Next, ""}, {S::Label, "m3"}},
         18, std::string("12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 30 30")},
        {"queueing off keeps the latest", lf + R"(DataBuffering="0")",
         {{S::Send, "a\nb\nc\n"}, {S::Label, "c"}, {S::Next, ""}, {S::NotReady, ""}}, 0, "12 12 12"},
        {"data while printing goes to the next label", lf + R"(NoDataAction="1")",
         {{S::Label, ""}, {S::SendPrinting, "X\n"}, {S::Next, ""}, {S::Label, "X"}, {S::Next, ""},
          {S::Label, ""}}, 0, "12"},
        {"data while printing a message", lf,
         {{S::Send, "one\n"}, {S::Label, "one"}, {S::SendPrinting, "two\n"}, {S::Next, ""},
          {S::Label, "two"}, {S::Next, ""}, {S::NotReady, ""}}, 0, "12 12"},
        {"partial message dropped by a printout without data", lf + R"(NoDataAction="1")",
         {{S::Send, "par"}, {S::Label, ""}, {S::Next, ""}, {S::Send, "t\n"}, {S::Label, "t"}}, 1, "12"},
        {"repeat twice, then hold", lf + R"(NoDataAction="2" MaxRepeatCount="3")",
         {{S::NotReady, ""}, {S::Send, "M\n"}, {S::Label, "M"}, {S::Next, ""}, {S::Label, "M"},
          {S::Next, ""}, {S::Label, "M"}, {S::Next, ""}, {S::NotReady, ""}}, 0, "12"},
        {"repeat without limit", lf + R"(NoDataAction="2")",
         {{S::Send, "M\n"}, {S::Label, "M"}, {S::Next, ""}, {S::Label, "M"}, {S::Next, ""},
          {S::Label, "M"}, {S::Next, ""}, {S::Label, "M"}}, 0, "12"},
        {"empty label without data", R"(CommunicationType="2" ReadyToPrintAfter="10" FormattingString="&lt;%s&gt;" NoDataAction="1")",
         {{S::Label, "<>"}}, 0, ""},
        {"oversized message", lf,
         {{S::Send, std::string(400, 'a')}, {S::Send, std::string(400, 'b')}, {S::Send, "\n"},
          {S::Label, std::string(400, 'a') + std::string(111, 'b')}}, 1, "12"},
        {"600 bytes at once: 511 taken, the rest discarded", lf,
         {{S::Send, std::string(600, 'x')}, {S::Send, "\n"}, {S::Label, std::string(511, 'x')}}, 1, "12"},
        {"not UTF-8: empty label, message consumed", lf,
         {{S::Send, "\xFF\xFE\n"}, {S::Label, ""}, {S::Next, ""}, {S::NotReady, ""}}, 0, "12"},
        {"extraction format", R"(CommunicationType="2" ReadyToPrintAfter="10" ProcFormattingString="%*3c%4s%*c%2s" FormattingString="%s/%s")",
         {{S::Send, "id=ABCD-EF\n"}, {S::Label, "ABCD/EF"}}, 1, "12"},
        {"extraction without a width", R"(CommunicationType="2" ReadyToPrintAfter="10" ProcFormattingString="%[^;];%s" FormattingString="%s/%s")",
         {{S::Send, "AB CD;" + std::string(500, 'e') + "\n"}, {S::Label, "AB CD/" + std::string(500, 'e')}}, 1, "12"},
        {"extraction format not printable", R"(CommunicationType="2" ReadyToPrintAfter="10" ProcFormattingString="%4s&#9;" FormattingString="%s")",
         {{S::Send, "ABCD\n"}, {S::Label, ""}}, 1, "12"},
        {"hostile label format", R"(CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s%n%s")",
         {{S::Send, "ABCD\n"}, {S::Label, ""}}, 1, "12"},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each scenario so the comparison at the end sees only this scenario's beeps.
        ClearBeeps();
        auto f = Started(c.attributes);
        QVariableFComPort& p = *f->field;
        // With DataBuffering 0 only the latest of a, b and c is printed; with NoDataAction 2 and
        // MaxRepeatCount 3 the last message prints three times in all and then the field is no
        // longer ready, while without a limit it keeps repeating.
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case Step::Send: Feed(p, s.data); break;
                case Step::SendPrinting: Feed(p, s.data, 1); break;
                case Step::Label:
                    EXPECT_EQ(Label(*f), s.data);
                    // Label steps require a ready field even when the expected text is empty, as
                    // for input that is not UTF-8 or an unprintable extraction format.
                    EXPECT_TRUE(p.VariableFieldIsReadyToPrint);
                    break;
                case Step::NotReady:
                    Label(*f);
                    EXPECT_FALSE(p.VariableFieldIsReadyToPrint);
                    break;
                case Step::Next: EXPECT_EQ(p.VF_Next(1), 0); break;
            }
        }
        EXPECT_EQ(p.DataReady, c.dataReady);
        EXPECT_EQ(BeepsSoFar(), c.beeps);
        // Print stop closes the terminal before the next scenario links and opens the device
        // again.
        p.VF_Finish();
    }
}

TEST_F(ComPortField, QueueTransitions)
{
    const std::string lf = R"(CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s" )";
    // w: write slot, p: print slot.
    auto f = Started(lf);
    QVariableFComPort& q = *f->field;
    struct Expect {
        int w, p, ready;
        bool whilePrinting;
    };
    auto check = [&](const char* what, Expect e) {
        SCOPED_TRACE(what);
        EXPECT_EQ(q.IndexOfDataInTempReadBuff, e.w);
        EXPECT_EQ(q.IdexOfDataToPrint, e.p);
        EXPECT_EQ(q.DataReady, e.ready);
        EXPECT_EQ(q.RecivedWhilePrinting, e.whilePrinting);
    };
    check("print start", {0, 0, 0, false});
    EXPECT_TRUE(q.IsPrintStarted);
    Feed(q, "a\n");
    // A complete message moves the write slot on to 1 and makes one message ready.
    check("message complete", {1, 0, 1, false});
    Feed(q, "b", 1);
    // The first byte that arrives while printing moves the print slot at once and sets
    // RecivedWhilePrinting, while the write slot waits for the end character.
    check("first data while printing", {1, 1, 1, true});
    Feed(q, "\n", 1);
    check("complete while printing", {2, 1, 2, true});
    q.VF_Next(1);
    // After the printout the print slot stays at 1, since it moved already; only the count and the
    // flag change.
    check("printed, moved already", {2, 1, 1, false});
    EXPECT_EQ(Label(*f), "b");
    q.VF_Next(1);
    check("printed", {2, 2, 0, false});
    Feed(q, "partial");
    // An unfinished message sits in slot 2 with its 7 bytes until a printout without ready data
    // discards it.
    EXPECT_EQ(q.TempReadBuffLen[2], 7);
    q.VF_Next(1);
    check("printed without data: partial dropped", {2, 2, 0, false});
    EXPECT_EQ(q.TempReadBuffLen[2], 0);
    // The ring wraps after slot 19.
    for (int i = 0; i < 18; ++i) {
        Feed(q, "r\n");
        q.VF_Next(1);
    }
    check("wrapped", {0, 0, 0, false});
    int v = 19;
    // ChangeIndexOfData advances the index in place and returns true only on the wrap from 19 to
    // 0.
    EXPECT_TRUE(q.ChangeIndexOfData(v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(q.ChangeIndexOfData(v));
    EXPECT_EQ(v, 1);
    // With queueing off, SetIdexOfDataToPrint returns the slot before the one given, wrapping 0 to
    // 19; with queueing on the same call with 5 returns 0.
    q.InputDataBuffering = 0;
    EXPECT_EQ(q.SetIdexOfDataToPrint(0), 19);
    EXPECT_EQ(q.SetIdexOfDataToPrint(5), 4);
    q.InputDataBuffering = 1;
    EXPECT_EQ(q.SetIdexOfDataToPrint(5), 0);
    // Print stop; bytes outside a run are read and dropped.
    EXPECT_EQ(q.VF_Finish(), 0);
    EXPECT_FALSE(q.IsPrintStarted);
    EXPECT_EQ(q.ComPortDescriptor, -1) << "a terminal is closed at print stop";
}

TEST_F(ComPortField, BytesOutsideARunAreDropped)
{
    pty.LinkAt(DefaultDevice());
    // Make only loads the field; the port is opened directly, without VF_First, so no print run
    // has started.
    auto f = Make(R"(Port="COM2" CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s")");
    QVariableFComPort& q = *f->field;
    ASSERT_EQ(q.OpenComPort(0), 0);
    // The bytes are read and thrown away: no slot fills, nothing is ready and no beep sounds.
    Feed(q, "early\n");
    EXPECT_EQ(q.DataReady, 0);
    EXPECT_EQ(q.TempReadBuffLen[0], 0);
    EXPECT_EQ(BeepsSoFar(), "");
}

TEST_F(ComPortField, WarningsAreLoggedOnceUntilTheNextPrintout)
{
    const std::string lf = R"(CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s" )";
    rastertest::LogCapture log;
    auto f = Started(lf);
    QVariableFComPort& q = *f->field;
    // Three full 511-byte receptions without an end character overflow one message; W2001 must be
    // logged exactly once.
    for (int i = 0; i < 3; ++i)
        Feed(q, std::string(511, 'z'));
    std::string text = log.Text();
    // MessageLogLine gives the log text of a message code; equal first and last positions mean a
    // single occurrence.
    const std::string w2001 = MessageLogLine(W2001);
    EXPECT_NE(text.find(w2001), std::string::npos);
    EXPECT_EQ(text.find(w2001), text.rfind(w2001));
    Feed(q, "\n");
    EXPECT_EQ(q.VF_Next(1), 0);   // clears the warning lock
    // Fifty messages in two receptions overflow the twenty-slot queue: W2000 appears once and
    // twenty messages stay ready.
    std::string many;
    for (int i = 0; i < 25; ++i)
        many += "q\n";
    Feed(q, many);
    Feed(q, many);
    text = log.Text();
    const std::string w2000 = MessageLogLine(W2000);
    EXPECT_NE(text.find(w2000), std::string::npos);
    EXPECT_EQ(text.find(w2000), text.rfind(w2000));
    EXPECT_EQ(q.DataReady, 20);
}

TEST_F(ComPortField, EditorModeNeverOpensThePort)
{
    pty.LinkAt(DefaultDevice());
    // Editor mode with double buffering on: the field shows the object's name and never opens the
    // device, though one is linked.
    GlobalPrefs.Mode = 1;
    DoubleBuffering = true;
    auto f = Make(R"(Port="COM2" CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s")");
    f->owner.ObjectName = "ComPort 1";
    rastertest::LogCapture log;
    EXPECT_EQ(f->field->VF_First(), 0);
    EXPECT_EQ(Label(*f), "ComPort 1");
    EXPECT_EQ(f->field->VF_Next(0), 0);
    EXPECT_EQ(f->field->VF_Finish(), 0);
    EXPECT_EQ(log.Text(), "") << "a port that is never opened is no error";
    EXPECT_EQ(f->field->ComPortDescriptor, -1);
    EXPECT_TRUE(PortWatch::Entries().empty());
    EXPECT_FALSE(f->field->IsPrintStarted);
    // The field leaves DoubleBuffering as it found it.
    EXPECT_TRUE(DoubleBuffering);
}

TEST_F(ComPortField, PortThatCannotOpen)
{
    rastertest::LogCapture log;
    auto f = Make(R"(Port="COM2" CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s")");
    QVariableFComPort& q = *f->field;   // no device at the path
    // No device is linked, so every stage fails with -1 and the label that was "old" becomes
    // empty.
    f->owner.Text = u"old";
    EXPECT_EQ(q.VF_First(), -1);
    EXPECT_EQ(Label(*f), "");
    EXPECT_EQ(q.VF_Next(1), -1);
    EXPECT_EQ(q.VF_Finish(), -1);
    // The error line carries the prefix [-1].
    const std::string e11021 = "[-1]" + MessageLogLine(E11021);
    EXPECT_NE(log.Text().find(e11021), std::string::npos);
    EXPECT_EQ(log.Text().find(e11021), log.Text().rfind(e11021)) << "once until the lock is cleared";
}

TEST_F(ComPortField, AnswersReachTheDeviceByteForByte)
{
    struct Case {
        std::string attributes;
        std::string start, after, finish;
    };
    // Mode 0 sends each message as typed, mode 1 as parsed hex bytes: OnPrintStart at VF_First,
    // OnDataProcess at VF_Next even without a received message, OnPrintFinish at VF_Finish; empty
    // messages write nothing.
    const Case cases[] = {
        {R"(SendingMsgsFormat="0" OnPrintStart="1B 40" OnDataProcess="ok" OnPrintFinish="bye")",
         "1B 40", "ok", "bye"},
        {R"(SendingMsgsFormat="1" OnPrintStart="1B 40" OnDataProcess="06" OnPrintFinish="00 FF 04")",
         std::string("\x1B\x40"), "\x06", std::string("\x00\xFF\x04", 3)},
        {R"(SendingMsgsFormat="1" OnPrintStart="" OnDataProcess="" OnPrintFinish="")", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto f = Started(R"(CommunicationType="2" ReadyToPrintAfter="10" )" + c.attributes);
        // ReadAvailable takes whatever the master side holds, so each check sees only what the
        // preceding stage wrote; "00 FF 04" reaches the device with its NUL byte, hence the
        // explicit length in the expected string.
        EXPECT_EQ(ReadAvailable(pty.Master()), c.start);
        f->field->VF_Next(1);
        EXPECT_EQ(ReadAvailable(pty.Master()), c.after);
        f->field->VF_Finish();
        EXPECT_EQ(ReadAvailable(pty.Master()), c.finish);
    }
}

TEST_F(ComPortField, PauseModeTakesWhatWaitsAsOneMessage)
{
    // Type 0 with a delay of 4, two data fields split at separator 59, the semicolon.
    auto f = Started(R"(CommunicationType="0" ReadyToPrintAfter="4" SeparatorDataCount="2" Separator="59" FormattingString="%s")");
    QVariableFComPort& q = *f->field;
    // In pause mode the port is left out of the watch table; the bytes sent below are only taken
    // when the label is built.
    EXPECT_TRUE(PortWatch::Entries().empty()) << "pause mode: the port is not watched";
    EXPECT_FALSE(Label(*f).size());
    EXPECT_FALSE(q.VariableFieldIsReadyToPrint);
    // A;B\r is taken as one message: the label gets the first field "A", the second field lands in
    // SeparatedDataBuff[1], and the carriage return is dropped.
    ASSERT_TRUE(pty.Send("A;B\r"));
    ASSERT_TRUE(WaitPending(q.ComPortDescriptor, 4));
    EXPECT_EQ(Label(*f), "A");
    EXPECT_STREQ(q.SeparatedDataBuff[1], "B");
    EXPECT_EQ(q.RepeatCounter, 0);
    // After the printout nothing waits, so the next label is empty and not ready.
    q.VF_Next(1);
    EXPECT_EQ(Label(*f), "");
    EXPECT_FALSE(q.VariableFieldIsReadyToPrint);
}
