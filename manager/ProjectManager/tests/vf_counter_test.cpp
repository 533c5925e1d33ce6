// Counter field: counting, cascades, texts, formats and the stored last values,
// checked against a model of the odometer written here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "Conversions.h"
#include "VFCounter.h"
#include "vf_test_support.h"

using namespace vftest;

namespace {

// One section of the test counter. By default it counts 0..99 up by 1 from Min and is shown.
// fieldFormat and modelFormat must print the same text: the first is used with the field's int,
// the second with the model's long.
struct SectionCfg {
    long min = 0, max = 99, start = 0, step = 1;
    int startMode = 0, visible = 1;
    std::string fieldFormat = "%d";   // as written in the object file
    std::string modelFormat = "%ld";  // the same for the model's printf
};

// With cascadeDir 0, section 1 counts first and carries into 2, then 3. The model reverses that
// order for any other value, 2 as well as 1.
struct CounterCfg {
    int cascadeDir = 0;
    SectionCfg s[3];
};

// Every section gets all its attributes, suffixed _1 to _3. The format is pasted in unescaped, so
// it must hold no XML special characters. The default config writes Min_1="0" Max_1="99"
// StartVal_1="0" Step_1="1" ... FormattingString_1="%d".
std::string CounterXml(const CounterCfg& c, const std::string& id = "Ctr") {
    std::string x = "<VariableFManager VarFManType=\"Counter\" UniqeID=\"" + id +
                    "\" CascadeDir=\"" + std::to_string(c.cascadeDir) + "\"";
    for (int i = 0; i < 3; ++i) {
        const SectionCfg& s = c.s[i];
        const std::string k = "_" + std::to_string(i + 1);
        x += " Min" + k + "=\"" + std::to_string(s.min) + "\"";
        x += " Max" + k + "=\"" + std::to_string(s.max) + "\"";
        x += " StartVal" + k + "=\"" + std::to_string(s.start) + "\"";
        x += " Step" + k + "=\"" + std::to_string(s.step) + "\"";
        x += " StartMode" + k + "=\"" + std::to_string(s.startMode) + "\"";
        x += " Visible" + k + "=\"" + std::to_string(s.visible) + "\"";
        x += " Event" + k + "=\"0\" FormattingString" + k + "=\"" + s.fieldFormat + "\"";
    }
    return x + "/>";
}

// The model: each section a wheel from min to max; a step past either end goes
// to the other end and turns the next wheel by one step.
struct ModelCounter {
    struct Wheel {
        SectionCfg cfg;
        long value = 0;
        long stored = 0;  // nothing stored: the start value
    };
    int dir = 0;
    Wheel w[3];

    explicit ModelCounter(const CounterCfg& c) : dir(c.cascadeDir) {
        for (int i = 0; i < 3; ++i) w[i].cfg = c.s[i], w[i].stored = c.s[i].start;
    }
    // Start mode 0 takes Min, 1 takes Max, 2 the start value and 3 the stored value. Any other
    // mode leaves the value as it is, which is 0 for a new model.
    void First() {
        for (auto& x : w) {
            const int m = x.cfg.startMode;
            if (m == 0) x.value = x.cfg.min;
            else if (m == 1) x.value = x.cfg.max;
            else if (m == 2) x.value = x.cfg.start;
            else if (m == 3) x.value = x.stored;
        }
    }
    // The step is added once. A result past Max goes to Min and one past Min goes to Max, dropping
    // the rest of the step; true means a carry. Example: 0..9 at 9 with step 3 gives 12, so the
    // value becomes 0 and carries. An empty range (Max below Min) carries on every turn.
    static bool Turn(Wheel& x) {
        const long v = x.value + x.cfg.step;
        if (v > x.cfg.max) { x.value = x.cfg.min; return true; }
        if (v < x.cfg.min) { x.value = x.cfg.max; return true; }
        x.value = v;
        return false;
    }
    // Turning stops at the first section that does not carry, so a section moves only when every
    // section before it in cascade order has wrapped.
    void Next() {
        const int order[2][3] = {{0, 1, 2}, {2, 1, 0}};
        const int* o = order[dir == 0 ? 0 : 1];
        for (int k = 0; k < 3; ++k)
            if (!Turn(w[o[k]])) break;
    }
    // The sections are printed in the order 1, 2, 3 whatever the cascade direction.
    std::string Text() const {
        std::string t;
        for (const auto& x : w) {
            if (!x.cfg.visible) continue;
            char buf[64];
            std::snprintf(buf, sizeof buf, x.cfg.modelFormat.c_str(), x.value);
            t += buf;
        }
        return t;
    }
};

// Loads the field from the counter element of the configuration.
void LoadCounter(QVariableCounter& field, const CounterCfg& cfg) {
    XmlElement xml(CounterXml(cfg));
    field.XML_Load(xml.node());
}

// The text the field last wrote to its owner, as UTF-8.
std::string Shown(const Owner& o) {
    return UtfConverter::ToUtf8(o.Text);
}

class VFCounterTest : public DataRootTest {};

}  // namespace

TEST_F(VFCounterTest, RandomCascadesAgreeWithTheModel) {
    const std::pair<const char*, const char*> formats[] = {
        {"%d", "%ld"}, {"%03d", "%03ld"}, {"[%ld]", "[%ld]"}, {"%x", "%lx"},
        {"%+d", "%+ld"}, {"%-4d|", "%-4ld|"}, {"N%%%i", "N%%%li"}};
    // A fixed seed, so each run draws the same 300 configurations and any failure repeats.
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    for (int round = 0; round < 300; ++round) {
        CounterCfg cfg;
        cfg.cascadeDir = pick(0, 2);
        for (auto& s : cfg.s) {
            s.min = pick(-5, 5);
            // pick(-1, 12) now and then puts Max one below Min, and such a section carries on
            // every step.
            s.max = s.min + pick(-1, 12);  // now and then an empty range
            s.start = pick(-8, 15);
            s.step = pick(-4, 4);
            // Start mode 4 is none of the model's modes, so such a section starts at 0.
            s.startMode = pick(0, 4);
            s.visible = pick(0, 1);
            const auto& f = formats[pick(0, 6)];
            s.fieldFormat = f.first;
            s.modelFormat = f.second;
        }

        // The field writes its text and the Refresh flag into this owner, and the checks read them
        // from there.
        Owner owner;
        auto* field = new QVariableCounter(&owner);
        owner.VarFieldsManager = field;
        XmlElement xml(CounterXml(cfg));
        field->XML_Load(xml.node());
        ModelCounter model(cfg);

        field->VF_First();
        model.First();
        std::string before = Shown(owner);
        // Each step checks a label before counting, so step 0 checks the starting label.
        for (int step = 0; step < 40; ++step) {
            field->RenderingBefore();
            const std::string text = model.Text();
            ASSERT_EQ(Shown(owner), text) << "round " << round << " step " << step << "\n"
                                          << CounterXml(cfg);
            // Refresh must be set exactly when the text differs from the previous label's text.
            EXPECT_EQ(owner.Refresh, text != before) << "round " << round << " step " << step;
            before = text;
            // Printout (1) or preview (0) is drawn at random, and the model counts the same for
            // both.
            field->VF_Next(pick(0, 1));
            model.Next();
        }
    }
}

TEST_F(VFCounterTest, EasyToMissCases) {
    auto sec = [](long min, long max, long start, long step, int mode, int visible,
                  const char* fmt = "%d") {
        SectionCfg s;
        s.min = min, s.max = max, s.start = start, s.step = step, s.startMode = mode;
        s.visible = visible;
        s.fieldFormat = fmt;
        return s;
    };
    struct Case {
        const char* name;
        CounterCfg cfg;
        std::vector<std::string> labels;
    };
    const SectionCfg hidden = sec(0, 99, 0, 1, 0, 0);
    // Each case lists its labels in turn, one VF_Next(0) apart. In the start-mode case, section 1
    // starts at Max 5 and then wraps to 0, carrying. Section 2, with mode 7, stays at 0 until that
    // carry.
    const std::vector<Case> cases = {
        {"step beyond the limit is dropped on wrap",
         {0, {sec(0, 9, 0, 3, 0, 1), hidden, hidden}},
         {"0", "3", "6", "9", "0", "3"}},
        {"99 in section 1 carries into section 2",
         {0, {sec(0, 99, 98, 1, 2, 1, "%02d"), sec(0, 99, 0, 1, 0, 1, "-%d"), hidden}},
         {"98-0", "99-0", "00-1", "01-1"}},
        {"step -1 from Min wraps to Max and carries",
         {0, {sec(0, 5, 0, -1, 0, 1), sec(0, 9, 0, 1, 0, 1, "|%d"), hidden}},
         {"0|0", "5|1", "4|1"}},
        {"step 0 carries only while outside the range",
         {0, {sec(0, 9, 50, 0, 2, 1), sec(0, 9, 0, 1, 0, 1, "|%d"), hidden}},
         {"50|0", "0|1", "0|1", "0|1"}},
        {"CascadeDir 1: section 3 counts, texts still in order 1, 2, 3",
         {1, {sec(0, 9, 7, 1, 2, 1, "a%d"), sec(0, 1, 1, 1, 2, 1, "b%d"), sec(0, 2, 1, 1, 2, 1, "c%d")}},
         {"a7b1c1", "a7b1c2", "a8b0c0", "a8b0c1"}},
        {"an invisible middle section adds nothing but still carries",
         {0, {sec(0, 1, 0, 1, 0, 1, "(%d)"), sec(0, 1, 0, 1, 0, 0), sec(0, 9, 0, 1, 0, 1, "(%d)")}},
         {"(0)(0)", "(1)(0)", "(0)(0)", "(1)(0)", "(0)(1)"}},
        {"start mode Max and other modes keep the value",
         {0, {sec(0, 5, 3, 1, 1, 1), sec(0, 9, 3, 1, 7, 1, ",%d"), hidden}},
         {"5,0", "0,1", "1,1"}},
    };
    // Example, the CascadeDir 1 case: c1 becomes c2. Then c2 wraps to c0 and carries, b1 wraps to
    // b0 and carries, and a7 becomes a8, which gives a8b0c0.
    for (const auto& c : cases) {
        Owner owner;
        QVariableCounter field(&owner);
        LoadCounter(field, c.cfg);
        field.VF_First();
        for (size_t i = 0; i < c.labels.size(); ++i) {
            field.RenderingBefore();
            EXPECT_EQ(Shown(owner), c.labels[i]) << c.name << ", label " << i;
            field.VF_Next(0);
        }
    }
}

// A new field holds Max 99 and Visible 1. A loaded element sets every missing attribute to 0 or
// empty, so this element gives each section the range 0..0 with step 0 and hides sections 2 and 3.
TEST_F(VFCounterTest, MissingAttributesReadAsZero) {
    Owner owner;
    QVariableCounter field(&owner);
    EXPECT_EQ(owner.ObjectName, "Counter");
    EXPECT_EQ(field.Cntr[0].Max, 99);
    EXPECT_EQ(field.Cntr[0].Visible, 1);
    XmlElement xml("<VariableFManager VarFManType=\"Counter\" Visible_1=\"1\"/>");
    field.XML_Load(xml.node());
    for (const auto& s : field.Cntr) {
        EXPECT_EQ(s.Min, 0);
        EXPECT_EQ(s.Max, 0);
        EXPECT_EQ(s.Step, 0);
        EXPECT_EQ(s.StartVal, 0);
        EXPECT_TRUE(s.FormattingString.empty());
    }
    EXPECT_EQ(field.Cntr[1].Visible, 0);
    EXPECT_EQ(field.CascadeDir, 0);
    // With a format set by hand, 0 plus step 0 stays inside 0..0, so the label is "0" before and
    // after the step.
    field.Cntr[0].FormattingString = u"%d";
    field.VF_First();
    field.RenderingBefore();
    field.VF_Next(0);
    field.RenderingBefore();
    EXPECT_EQ(Shown(owner), "0");  // the range 0..0
}

// The first render sets Refresh because the text changes. A second render with the same text
// clears a Refresh that was set, so RenderingBefore both raises and lowers the flag.
TEST_F(VFCounterTest, UnchangedTextClearsRefresh) {
    Owner owner;
    QVariableCounter field(&owner);
    field.VF_First();
    field.RenderingBefore();
    EXPECT_TRUE(owner.Refresh);
    owner.Refresh = true;
    field.RenderingBefore();
    EXPECT_FALSE(owner.Refresh);
    EXPECT_EQ(Shown(owner), "0");
}

// Accepted formats are literal text, %% and at most one d, i, x, X or o conversion, with flags,
// width, precision and an l. Refused are other conversions, *, h and ll, a second conversion, a
// trailing %, and a width or precision of 1000. A refused format gives an empty text and a log
// message.
TEST_F(VFCounterTest, FormatsAllowedAndRefused) {
    struct Case {
        const char* format;
        long value;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"%d", 5, "5", false},
        {"%05ld", 42, "00042", false},
        {"%05ld pcs", 42, "00042 pcs", false},
        {"Nr. %i", -7, "Nr. -7", false},
        {"%%%d%%", 5, "%5%", false},
        {"%-4d|", 3, "3   |", false},
        {"%+d", 3, "+3", false},
        {"%X", 255, "FF", false},
        {"%#o", 8, "010", false},
        {"lot A", 5, "lot A", false},
        {"", 5, "", false},
        {"\xe2\x84\x96%d", 5, "\xe2\x84\x96" "5", false},
        {"%60d", 1, std::string(49, ' '), false},  // cut to 49 characters
        {"%s", 5, "", true},
        {"%n", 5, "", true},
        {"%d%d", 5, "", true},
        {"%*d", 5, "", true},
        {"%.5d", 42, "00042", false},   // a printf precision
        {"%8.3d|", -5, "    -005|", false},
        {"%.d", 0, "", false},
        {"%.1000d", 5, "", true},
        {"%.*d", 5, "", true},
        {"%.5n", 5, "", true},
        {"%lld", 5, "", true},
        {"%hd", 5, "", true},
        {"%1000d", 5, "", true},
        {"%f", 5, "", true},
        {"abc%", 5, "", true},
    };
    for (const auto& c : cases) {
        std::string printfFormat;
        EXPECT_EQ(CounterFormatToPrintf(c.format, printfFormat), !c.refused) << c.format;

        Owner owner;
        QVariableCounter field(&owner);
        field.Cntr[0].FormattingString = UtfConverter::FromUtf8(c.format);
        field.Cntr[0].CounterValue = static_cast<int32_t>(c.value);
        // The log buffer is emptied first, so only this case's message, or none, can be found.
        lcout.ContentTmp.clear();
        // "%.d" with 0 prints nothing, as printf does for precision 0. "%60d" keeps only the first
        // 49 of its spaces.
        EXPECT_EQ(UtfConverter::ToUtf8(field.CreateVFContent()), c.text) << c.format;
        if (c.refused) {
            EXPECT_NE(lcout.ContentTmp.find("formatting string not allowed"), std::string::npos)
                << c.format;
        } else {
            EXPECT_EQ(lcout.ContentTmp, "") << c.format;
        }
    }
}

// The text is cut to 49 UTF-16 units. With 48 x's, the character outside the basic plane takes
// units 49 and 50, so the cut falls before it and leaves 48.
TEST_F(VFCounterTest, LongTextIsCutAtFortyNineCharacters) {
    Owner owner;
    QVariableCounter field(&owner);
    field.Cntr[0].FormattingString = std::u16string(60, u'x') + u"%d";
    EXPECT_EQ(field.CreateVFContent(), std::u16string(49, u'x'));
    // A character outside the basic plane is never split.
    field.Cntr[0].FormattingString = std::u16string(48, u'x') + u"\U0001F600%d";
    EXPECT_EQ(field.CreateVFContent(), std::u16string(48, u'x'));
}

// Example: 2147483645 + 5 passes the int32 maximum, yet Tick wraps to Min 2147483640 and returns
// true. Below, counting down by 5 from -2147483647 passes the int32 minimum and wraps to Max.
TEST_F(VFCounterTest, ExtremeValuesWrapWithoutOverflow) {
    Owner owner;
    QVariableCounter field(&owner);
    field.Cntr[0].Min = 2147483640;
    field.Cntr[0].Max = 2147483647;
    field.Cntr[0].Step = 5;
    field.Cntr[0].CounterValue = 2147483645;
    EXPECT_TRUE(field.Cntr[0].Tick(true));
    EXPECT_EQ(field.Cntr[0].CounterValue, 2147483640);
    field.Cntr[0].Min = -2147483647 - 1;
    field.Cntr[0].Step = -5;
    field.Cntr[0].CounterValue = -2147483647;
    EXPECT_TRUE(field.Cntr[0].Tick(true));
    EXPECT_EQ(field.Cntr[0].CounterValue, 2147483647);
    // Out-of-range numbers in the file are held at the int32 limits.
    XmlElement xml("<VariableFManager Max_1=\"99999999999\" Min_1=\"-99999999999\"/>");
    field.XML_Load(xml.node());
    EXPECT_EQ(field.Cntr[0].Max, 2147483647);
    EXPECT_EQ(field.Cntr[0].Min, -2147483647 - 1);
}

// Preview steps alone must leave VF_Store with nothing to write, so the store file is never
// created.
TEST_F(VFCounterTest, PreviewStepsDoNotStore) {
    Owner owner;
    QVariableCounter field(&owner);
    field.VF_First();
    for (int i = 0; i < 3; ++i) {
        field.RenderingBefore();
        field.VF_Next(0);
    }
    field.VF_Store();
    EXPECT_FALSE(std::filesystem::exists(storeFile));
}

// Section 1 counts from 10 and never carries within four labels. Sections 2 and 3 are hidden and
// never move, yet their start values are stored as well.
TEST_F(VFCounterTest, PrintoutsStoreTheShownValuesAndTheNextRunContinues) {
    CounterCfg cfg;
    cfg.s[0].startMode = 3;
    cfg.s[0].start = 10;
    cfg.s[1].visible = 0;
    cfg.s[2].visible = 0;
    cfg.s[1].startMode = cfg.s[2].startMode = 3;
    cfg.s[1].start = 4;
    cfg.s[2].start = 6;
    {
        Owner owner;
        QVariableCounter field(&owner);
        LoadCounter(field, cfg);
        field.VF_First();  // no store file: a first run, from the start values
        std::vector<std::string> shown;
        for (int i = 0; i < 4; ++i) {
            field.RenderingBefore();
            shown.push_back(Shown(owner));
            field.VF_Next(1);
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"10", "11", "12", "13"}));
        // VF_Store records the value of the last printed label, 13, not the 14 the counter holds
        // after the last VF_Next.
        field.VF_Store();
        QVariableFieldsManager::StoreXmlDocDestruct();
    }
    EXPECT_EQ(StoredAttr(storeFile, "Ctr", "S1"), "13");
    EXPECT_EQ(StoredAttr(storeFile, "Ctr", "S2"), "4");
    EXPECT_EQ(StoredAttr(storeFile, "Ctr", "S3"), "6");

    // A new run in mode 3 reads 13 from the store file, so its first label shows the last printed
    // value again.
    Owner owner;
    QVariableCounter field(&owner);
    LoadCounter(field, cfg);
    field.VF_First();
    field.RenderingBefore();
    EXPECT_EQ(Shown(owner), "13");

    // Reset: the stored values become the start values and the run starts there.
    field.VF_Next(1);
    // VF_Reset writes the start values 10, 4 and 6 into the store file and sets the counter back
    // to them.
    field.VF_Reset();
    EXPECT_EQ(StoredAttr(storeFile, "Ctr", "S1"), "10");
    EXPECT_EQ(StoredAttr(storeFile, "Ctr", "S2"), "4");
    EXPECT_EQ(StoredAttr(storeFile, "Ctr", "S3"), "6");
    field.RenderingBefore();
    EXPECT_EQ(Shown(owner), "10");
}

// Nothing stored for a section, for the field or at all (a first run): the
// sections that go on from their last value start at their start values.
TEST_F(VFCounterTest, MissingStoredSectionStartsAtItsStartValue) {
    // Every section uses mode 3 and format "%d.", with start values 1, 42 and 3. A store with only
    // S1 7 and S3 9 shows "7.42.9.": section 2 falls back to 42. An element with another id is
    // ignored.
    const struct {
        const char* name;
        const char* store;  // null: no store file
        const char* shown;
    } cases[] = {
        {"a section", "<VF_Stored><Ctr S1=\"7\" S3=\"9\"/></VF_Stored>", "7.42.9."},
        {"the field's element", "<VF_Stored><Other S1=\"7\" S2=\"8\" S3=\"9\"/></VF_Stored>", "1.42.3."},
        {"the store file", nullptr, "1.42.3."},
    };
    for (const auto& c : cases) {
        // Each case starts with no store file and writes one only if it has a store text.
        std::remove(storeFile.c_str());
        if (c.store) WriteFile(storeFile, std::string("<?xml version=\"1.0\"?>") + c.store);
        CounterCfg cfg;
        for (auto& s : cfg.s) s.startMode = 3, s.visible = 1, s.fieldFormat = "%d.";
        cfg.s[0].start = 1;
        cfg.s[1].start = 42;
        cfg.s[2].start = 3;
        Owner owner;
        QVariableCounter field(&owner);
        LoadCounter(field, cfg);
        field.VF_First();
        field.RenderingBefore();
        EXPECT_EQ(Shown(owner), c.shown) << c.name;
        QVariableFieldsManager::StoreXmlDocDestruct();
    }
}

// There is no render between VF_First and VF_Next(0). The preview is still the start value in
// "%04d", and the section still holds 17.
TEST_F(VFCounterTest, PreviewShowsTheStartValues) {
    CounterCfg cfg;
    cfg.s[0].startMode = 2;
    cfg.s[0].start = 17;
    cfg.s[0].fieldFormat = "%04d";
    cfg.s[1].visible = cfg.s[2].visible = 0;
    Owner owner;
    QVariableCounter field(&owner);
    LoadCounter(field, cfg);
    field.VF_First();
    field.VF_Next(0);
    EXPECT_EQ(field.GetPreview(), "0017");
    EXPECT_EQ(field.Cntr[0].CounterValue, 17);
}

// The order is type, id, CascadeDir, then for each section Min, Max, StartVal, Step, StartMode,
// Visible, Event, LastValue and FormattingString, with <, & and > escaped. Sections left alone
// keep the constructor defaults, such as format "%d".
TEST_F(VFCounterTest, SaveWritesEveryAttributeInOrder) {
    Owner owner;
    QVariableCounter field(&owner);
    field.UniqeID = "VF1";
    field.CascadeDir = 1;
    field.Cntr[0].FormattingString = u"%05ld <&>";
    field.Cntr[1].Step = -2;
    field.Cntr[2].LastValue = 8;
    const std::string saved = SavedElement(field);
    EXPECT_EQ(saved.rfind("<VariableFManager VarFManType=\"Counter\" UniqeID=\"VF1\" CascadeDir=\"1\" "
                          "Min_1=\"0\" Max_1=\"99\" StartVal_1=\"0\" Step_1=\"1\" StartMode_1=\"0\" "
                          "Visible_1=\"1\" Event_1=\"0\" LastValue_1=\"0\" "
                          "FormattingString_1=\"%05ld &lt;&amp;&gt;\" Min_2=\"0\"",
                          0),
              0u)
        << saved;
    EXPECT_NE(saved.find("Step_2=\"-2\""), std::string::npos);
    EXPECT_NE(saved.find("LastValue_3=\"8\" FormattingString_3=\"%d\"/>"), std::string::npos);

    // What was saved loads back to the same element.
    XmlElement xml(saved);
    QVariableCounter again(&owner);
    again.XML_Load(xml.node());
    // LastValue_3 is set again by hand before comparing, so the round trip checks only the other
    // attributes.
    again.Cntr[2].LastValue = 8;
    EXPECT_EQ(SavedElement(again), saved);
}

// Labels of one cycle of the counter, counted on a copy of its sections from
// where they stand (a first partial cycle is passed over); at most ACap.
int CycleByCounting(const QVariableCounter& AField, int ACap) {
    // CountStep moves copies, so the field's own sections stay put. The step at which each state
    // was first seen is kept, and the first repeated state gives the cycle length. Example: one
    // moving section 0..2 by 1 at 1 passes 1, 2, 0, 1, so the cycle is 3. If no state repeats
    // within 3·ACap steps, the result is ACap.
    QCounterSection sections[3] = {AField.Cntr[0], AField.Cntr[1], AField.Cntr[2]};
    auto state = [&] {
        return std::vector<int>{sections[0].CounterValue, sections[1].CounterValue, sections[2].CounterValue};
    };
    std::map<std::vector<int>, int> seen;
    for (int n = 0; n < 3 * ACap; ++n) {
        const auto [at, fresh] = seen.try_emplace(state(), n);
        if (!fresh) return std::min(n - at->second, ACap);
        QVariableCounter::CountStep(sections, AField.CascadeDir);
    }
    return ACap;
}

// The reservation counts on a copy as the counter counts (wrapping, down,
// cascaded): what it stores is what the field shows that many labels later,
// and the next store gives every section's recorded value back. A cycle the
// reservation reaches around (no longer than the labels counted + 1) stores the
// start of the next cycle instead: each counting section at the end it wraps to.
TEST_F(VFCounterTest, ReservationLandsWhereTheCounterWillBe) {
    std::mt19937 rng(20261215);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int shortCycles = 0, longCycles = 0;
    for (int round = 0; round < 200; ++round) {
        CounterCfg cfg;
        cfg.cascadeDir = pick(0, 1);
        for (auto& s : cfg.s) {
            s.min = pick(-5, 5);
            // Ranges here are never empty and starts lie inside them, so mode 2 starts each
            // section at a value it can return to.
            s.max = s.min + pick(0, 12);
            s.start = pick(s.min, static_cast<int>(s.max));
            s.step = pick(-4, 4);
            s.startMode = 2;
        }
        Owner owner;
        QVariableCounter field(&owner);
        LoadCounter(field, cfg);
        field.VF_First();
        for (int drawn = pick(0, 30); drawn > 0; --drawn) {
            field.RenderingBefore();
            field.VF_Next(1);
        }
        const int ahead = pick(1, 60);
        // The cap of ahead + 2 lets a longer cycle come back above ahead + 1. For ahead 10, a
        // cycle of 12 returns 12 and counts on, while a cycle of 11 reaches around.
        const bool reachedAround = CycleByCounting(field, ahead + 2) <= ahead + 1;
        (reachedAround ? shortCycles : longCycles)++;
        // The else branch steps the field from where it stood, so counting on the copy must not
        // move the field. VF_StoreAhead must return 0.
        const std::unique_ptr<QStoreAhead> counted = field.VF_Ahead();
        counted->CountAhead(ahead);
        ASSERT_EQ(field.VF_StoreAhead(*counted), 0);
        long expected[3];
        // In cascade order, each section reached through moving sections is expected at the end it
        // wraps to: Min when counting up, Max when counting down. The first section with step 0,
        // and every section after it, keeps its present value.
        if (reachedAround) {
            const int order[2][3] = {{0, 1, 2}, {2, 1, 0}};
            bool moves = true;
            for (int k = 0; k < 3; ++k) {
                const SectionCfg& c = cfg.s[order[cfg.cascadeDir][k]];
                moves = moves && c.step != 0;
                expected[order[cfg.cascadeDir][k]] =
                    !moves ? field.Cntr[order[cfg.cascadeDir][k]].CounterValue : c.step > 0 ? c.min : c.max;
            }
        } else {
            // Otherwise, the field's values after ahead preview steps are what the store must
            // already hold.
            for (int n = 0; n < ahead; ++n) field.VF_Next(0);
            for (int i = 0; i < 3; ++i) expected[i] = field.Cntr[i].CounterValue;
        }
        const char* const sections[] = {"S1", "S2", "S3"};
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(StoredAttr(storeFile, "Ctr", sections[i]), std::to_string(expected[i]))
                << "round " << round << " section " << i << " after " << ahead << "\n" << CounterXml(cfg);
        // A later VF_Store replaces the reservation with each section's LastValue.
        field.VF_Store();
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(StoredAttr(storeFile, "Ctr", sections[i]), std::to_string(field.Cntr[i].LastValue))
                << "round " << round << " section " << i;
        QVariableFieldsManager::StoreXmlDocDestruct();
    }
    // Both branches must occur often enough to be tested.
    EXPECT_GT(shortCycles, 20);
    EXPECT_GT(longCycles, 20);
}

// The printer's reservation (999 labels on) of the counters a power cut once
// took back in their cycle, and of longer ones.
TEST_F(VFCounterTest, ReservationOfShortCyclesStoresTheNextCycleStart) {
    auto section = [](long min, long max, long step, long at, int visible = 1) {
        SectionCfg s;
        s.min = min, s.max = max, s.step = step, s.start = at, s.startMode = 2, s.visible = visible;
        return s;
    };
    // Idle is 0..0 with step 0 and hidden, so it never moves and is stored as 0.
    const SectionCfg idle = section(0, 0, 0, 0, 0);
    const struct {
        const char* name;
        CounterCfg cfg;
        const char* stored;  // S1 S2 S3
    } cases[] = {
        {"1..12 at 6", {0, {section(1, 12, 1, 6), idle, idle}}, "1 0 0"},
        {"0..99 step 7 at 77", {0, {section(0, 99, 7, 77), idle, idle}}, "0 0 0"},
        {"down 20..1 at 5", {0, {section(1, 20, -1, 5), idle, idle}}, "20 0 0"},
        {"hidden 0..2 into 0..9 at 1, 4", {0, {section(0, 2, 1, 1, 0), section(0, 9, 1, 4), idle}}, "0 0 0"},
        {"reversed cascade, 0..9 into 0..9 at 3, 5", {1, {idle, section(0, 9, 1, 5), section(0, 9, 1, 3)}},
         "0 0 0"},
        {"0..9 held by a section that never moves", {0, {section(0, 9, 1, 4), section(5, 9, 0, 7), section(0, 9, 1, 2)}},
         "0 7 2"},
        {"0..999 at 100", {0, {section(0, 999, 1, 100), idle, idle}}, "0 0 0"},
        {"0..1000 at 100: goes on", {0, {section(0, 1000, 1, 100), idle, idle}}, "98 0 0"},
        {"0..2147483647 at 100: goes on", {0, {section(0, 2147483647, 1, 100), idle, idle}}, "1099 0 0"},
        {"0..99 into 0..99 at 50, 3: goes on", {0, {section(0, 99, 1, 50), section(0, 99, 1, 3), idle}}, "49 13 0"},
    };
    // Example: 0..1000 from 100 has a cycle of 1001 labels, longer than 999 + 1, so the store
    // holds where the counter will be. 900 steps reach 1000, the next step wraps to 0, and 98 more
    // give 98. With 0..99 into 0..99 from 50 and 3, section 1 wraps ten times in 999 steps and
    // ends at 49, turning section 2 from 3 to 13.
    for (const auto& c : cases) {
        std::remove(storeFile.c_str());
        Owner owner;
        QVariableCounter field(&owner);
        LoadCounter(field, c.cfg);
        field.VF_First();
        const std::unique_ptr<QStoreAhead> counted = field.VF_Ahead();
        // In the case with a never-moving section, section 1 goes to 0, section 2 with step 0
        // keeps 7, and section 3 behind it keeps 2.
        counted->CountAhead(999);
        ASSERT_EQ(field.VF_StoreAhead(*counted), 0) << c.name;
        EXPECT_EQ(StoredAttr(storeFile, "Ctr", "S1") + " " + StoredAttr(storeFile, "Ctr", "S2") + " " +
                      StoredAttr(storeFile, "Ctr", "S3"),
                  c.stored)
            << c.name;
        QVariableFieldsManager::StoreXmlDocDestruct();
    }
}
