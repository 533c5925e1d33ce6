// Text-file field: walking a file window by window, the position kept in the
// store file, limits written back, and files that cannot or must not be read.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Conversions.h"
#include "VFTextFile.h"
#include "vf_test_support.h"

using namespace vftest;

namespace {

// Joins the numbers from..to with line feeds and adds a final line feed only when finalLf is set,
// so Lines(1, 3, false) gives "1\n2\n3" and Lines(1, 3, true) gives "1\n2\n3\n".
std::string Lines(int from, int to, bool finalLf) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + (i < to || finalLf ? "\n" : "");
    return s;
}

// Adds a field loader and a label-run helper to the temporary data root, whose store file is
// projects/test.sav under the store folder.
class VFTextFileTest : public DataRootTest {
protected:
    // Field over data-root file `name` with the given attributes.
    void Load(QVariableFTxtFile& f, const std::string& name, const std::string& attrs,
              const std::string& id = "T1") {
        // The attribute text is spliced in as given, so each caller passes complete attributes;
        // the parsed document is freed when Load returns, so the field must keep its own copies of
        // what XML_Load reads.
        XmlElement xml("<VariableFManager VarFManType=\"TxtFile\" UniqeID=\"" + id +
                       "\" FilePath=\"" + name + "\" " + attrs + "/>");
        f.XML_Load(xml.node());
    }
    // The texts of n labels of a print run: show, then advance with AMode.
    static std::vector<std::string> Labels(QVariableFTxtFile& f, Owner& o, int n, int mode = 1) {
        // Each step renders the current label into the owner's Text, records it as UTF-8, then
        // advances with AMode; the preview test shows that mode 0 leaves no store file behind.
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            f.RenderingBefore();
            out.push_back(UtfConverter::ToUtf8(o.Text));
            f.VF_Next(mode);
        }
        return out;
    }
};

using Texts = std::vector<std::string>;

}  // namespace

// The table fixes how windows wrap: the window that reaches the end is cut short and ends with a
// line feed, a file ending in a line feed yields one more empty line, and the next label starts
// again at LineStartVal.
TEST_F(VFTextFileTest, WalksTheFileWindowByWindow) {
    struct Case {
        const char* name;
        std::string content;
        std::string attrs;
        Texts labels;
    };
    const std::vector<Case> cases = {
        {"3 of 7 lines without final line feed", Lines(1, 7, false),
         "LineCount=\"3\" LineStep=\"0\" LineStartVal=\"1\"",
         {"1\n2\n3", "4\n5\n6", "7\n", "1\n2\n3", "4\n5\n6"}},
        {"3 of 7 lines with final line feed", Lines(1, 7, true),
         "LineCount=\"3\" LineStep=\"0\" LineStartVal=\"1\"",
         {"1\n2\n3", "4\n5\n6", "7\n\n", "1\n2\n3"}},
        {"one line per label, last line and the extra empty label", "a\nb\nc\n",
         "LineCount=\"1\" LineStartVal=\"1\"", {"a", "b", "c", "", "a", "b"}},
        {"one line per label without final line feed", "a\nb\nc",
         "LineCount=\"1\" LineStartVal=\"1\"", {"a", "b", "c", "a"}},
        {"step larger than count", Lines(1, 15, false),
         "LineCount=\"2\" LineStep=\"5\" LineStartVal=\"1\"", {"1\n2", "6\n7", "11\n12", "1\n2"}},
        {"cut at LineMax", Lines(1, 9, true),
         "LineCount=\"3\" LineMax=\"4\" LineStartVal=\"1\"", {"1\n2\n3", "4\n", "1\n2\n3"}},
        {"start further down", Lines(1, 5, false), "LineCount=\"2\" LineStartVal=\"4\"",
         {"4\n5", "4\n5"}},
        {"position 0 starts at the first line", Lines(1, 3, false),
         "LineCount=\"1\" LineStartVal=\"0\"", {"1", "2", "3", "1"}},
        {"carriage returns are removed", "a\r\nb\r\n", "LineCount=\"1\" LineStartVal=\"1\"",
         {"a", "b", "", "a"}},
        {"empty file", "", "LineCount=\"2\" LineStartVal=\"1\"", {"\n", "\n"}},
        {"LineCount 0 means 50", Lines(1, 60, false), "LineCount=\"0\" LineStartVal=\"1\"",
         {Lines(1, 50, false), Lines(51, 60, false) + "\n"}},
        {"UTF-8 text", "\xc3\xa9t\xc3\xa9\n\xe2\x82\xac 5\n", "LineCount=\"1\" LineStartVal=\"1\"",
         {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac 5"}},
    };
    // Each case rewrites the same file and builds a fresh owner and field, and no case stores, so
    // nothing carries from one case to the next.
    for (const auto& c : cases) {
        WriteFile(dir + "/data/lines.txt", c.content);
        Owner owner;
        QVariableFTxtFile field(&owner);
        Load(field, "data/lines.txt", c.attrs);
        field.VF_First();
        // Cleared after VF_First so only messages from rendering are checked, and every case must
        // log nothing, the empty file included.
        lcout.ContentTmp.clear();
        EXPECT_EQ(Labels(field, owner, static_cast<int>(c.labels.size())), c.labels) << c.name;
        EXPECT_EQ(lcout.ContentTmp, "") << c.name;
    }
}

TEST_F(VFTextFileTest, SecondRenderOfTheSameLabelDoesNotAdvance) {
    WriteFile(dir + "/lines.txt", Lines(1, 6, false));
    Owner owner;
    QVariableFTxtFile field(&owner);
    // The field's constructor renames the owner, which was built as "TextObject".
    EXPECT_EQ(owner.ObjectName, "Text file");
    Load(field, "lines.txt", "LineCount=\"2\" LineStartVal=\"1\"");
    field.VF_First();
    field.RenderingBefore();
    // Cleared between the two renders to show that the repeated render sets Refresh again.
    owner.Refresh = false;
    field.RenderingBefore();
    EXPECT_EQ(UtfConverter::ToUtf8(owner.Text), "1\n2");
    EXPECT_TRUE(owner.Refresh);  // always redrawn
    field.VF_Next(0);
    field.RenderingBefore();
    field.RenderingBefore();
    EXPECT_EQ(UtfConverter::ToUtf8(owner.Text), "3\n4");
}

TEST_F(VFTextFileTest, PositionIsKeptThroughStoreAndReload) {
    WriteFile(dir + "/lines.txt", Lines(1, 20, true));
    struct Case {
        int startMode;
        Texts secondRun;
    };
    const Case cases[] = {
        {1, {"7\n8", "9\n10"}},  // continues at the label shown last
        {0, {"3\n4", "5\n6"}},   // starts again at LineStartVal
        {5, {"3\n4", "5\n6"}},   // other values keep the loaded position
    };
    for (const auto& c : cases) {
        // Each case starts without a stored position, so the first run always begins at
        // LineStartVal.
        std::filesystem::remove(storeFile);
        {
            Owner owner;
            QVariableFTxtFile field(&owner);
            Load(field, "lines.txt", "LineCount=\"2\" LineStartVal=\"3\" StartMode=\"0\"");
            field.VF_First();
            EXPECT_EQ(Labels(field, owner, 3), (Texts{"3\n4", "5\n6", "7\n8"}));
            field.VF_Store();
            // Clears the shared store state kept by QVariableFieldsManager, as every storing test
            // does between runs, so the next field starts from what was written to the file.
            QVariableFieldsManager::StoreXmlDocDestruct();
        }
        EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), "7");
        Owner owner;
        QVariableFTxtFile field(&owner);
        Load(field, "lines.txt",
             "LineCount=\"2\" LineStartVal=\"3\" StartMode=\"" + std::to_string(c.startMode) + "\"");
        field.VF_First();
        // The stored 7 is loaded as LineLastVal whatever StartMode is, so the choice of start line
        // happens after loading.
        EXPECT_NE(SavedElement(field).find("LineLastVal=\"7\""), std::string::npos);
        EXPECT_EQ(Labels(field, owner, 2), c.secondRun) << c.startMode;
    }
}

TEST_F(VFTextFileTest, StartMode1RecordsLineNumbersFromTheFirstRunOn) {
    // Whatever the store holds before a run (nothing, position 0, line 1),
    // the run shows lines 1 to 3 and records them by their number, so the
    // next run continues at the line recorded.
    WriteFile(dir + "/lines.txt", Lines(1, 20, true));
    const std::string attrs = "LineCount=\"1\" LineStartVal=\"1\" StartMode=\"1\"";
    const struct {
        const char* name;
        const char* store;  // null: no store file
    } cases[] = {
        {"nothing stored", nullptr},
        {"position 0 stored", "0"},
        {"line 1 stored", "1"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(storeFile);
        // Hand-written store in the format StoredAttr reads: a VF_Stored root with an element
        // named by the id that holds Val.
        if (c.store)
            WriteFile(storeFile, std::string("<?xml version=\"1.0\"?>\n<VF_Stored><T1 Val=\"") + c.store +
                                     "\"/></VF_Stored>\n");
        // The first run shows 1, 2, 3 and records 3; the second therefore starts at 3, shows 3 and
        // 4, and records 4.
        for (const Texts& run : {Texts{"1", "2", "3"}, Texts{"3", "4"}}) {
            Owner owner;
            QVariableFTxtFile field(&owner);
            Load(field, "lines.txt", attrs);
            field.VF_First();
            EXPECT_EQ(Labels(field, owner, static_cast<int>(run.size())), run) << c.name;
            field.VF_Store();
            QVariableFieldsManager::StoreXmlDocDestruct();
        }
        EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), "4") << c.name;
    }
}

TEST_F(VFTextFileTest, StartMode1RecordsLineNumbersAfterAPassFromPosition0) {
    // LineStartVal 0: the pass after the end of the file also numbers lines
    // from 1, so the next run continues at the line recorded.
    WriteFile(dir + "/lines.txt", Lines(1, 3, false));
    const std::string attrs = "LineCount=\"1\" LineStartVal=\"0\" StartMode=\"1\"";
    WriteFile(storeFile, "<?xml version=\"1.0\"?>\n<VF_Stored><T1 Val=\"2\"/></VF_Stored>\n");
    for (const Texts& run : {Texts{"2", "3", "1", "2"}, Texts{"2", "3"}}) {
        Owner owner;
        QVariableFTxtFile field(&owner);
        Load(field, "lines.txt", attrs);
        field.VF_First();
        EXPECT_EQ(Labels(field, owner, static_cast<int>(run.size())), run);
        field.VF_Store();
        QVariableFieldsManager::StoreXmlDocDestruct();
    }
}

// Three steps in mode 0 and a store must not create the store file at all.
TEST_F(VFTextFileTest, PreviewStepsRecordNothing) {
    WriteFile(dir + "/lines.txt", Lines(1, 5, false));
    Owner owner;
    QVariableFTxtFile field(&owner);
    Load(field, "lines.txt", "LineCount=\"1\" LineStartVal=\"1\"");
    field.VF_First();
    Labels(field, owner, 3, 0);
    field.VF_Store();
    EXPECT_FALSE(std::filesystem::exists(storeFile));
}

// With StartMode 1 and nothing stored, the first run starts at LineStartVal 2 and shows 2-3 and
// 4-5.
TEST_F(VFTextFileTest, ResetStoresTheFirstLine) {
    WriteFile(dir + "/lines.txt", Lines(1, 9, false));
    Owner owner;
    QVariableFTxtFile field(&owner);
    const std::string attrs = "LineCount=\"2\" LineStartVal=\"2\" StartMode=\"1\"";
    Load(field, "lines.txt", attrs);
    field.VF_First();  // nothing stored: from the first line
    Labels(field, owner, 2);
    // As the callers do: reload the object, then reset.
    Load(field, "lines.txt", attrs);
    field.VF_Reset();
    EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), "2");
    EXPECT_EQ(Labels(field, owner, 1), (Texts{"2\n3"}));
}

// LineStartVal is limited on loading (-5 becomes 0, 2000000 becomes 1000000), while LineCount and
// LineStep are limited only when the first label renders (80 and 99 both become 50); absent
// attributes save as LineCount 1, LineMax 0 and LineStep 0.
TEST_F(VFTextFileTest, LimitsAreWrittenBack) {
    WriteFile(dir + "/lines.txt", Lines(1, 120, false));
    struct Case {
        std::string attrs;
        std::string before;  // saved right after loading
        std::string after;   // saved after the first label
    };
    const Case cases[] = {
        {"LineCount=\"80\" LineStep=\"99\" LineStartVal=\"-5\"",
         "LineCount=\"80\" LineMax=\"0\" LineStep=\"99\" LineStartVal=\"0\"",
         "LineCount=\"50\" LineMax=\"0\" LineStep=\"50\" LineStartVal=\"0\""},
        {"LineStartVal=\"2000000\"", "LineCount=\"1\" LineMax=\"0\" LineStep=\"0\" LineStartVal=\"1000000\"",
         "LineCount=\"1\" LineMax=\"0\" LineStep=\"0\" LineStartVal=\"1000000\""},
    };
    for (const auto& c : cases) {
        Owner owner;
        QVariableFTxtFile field(&owner);
        Load(field, "lines.txt", c.attrs);
        // Attributes that were not given are saved with their defaults, which is why the whole
        // expected text can be matched.
        EXPECT_NE(SavedElement(field).find(c.before), std::string::npos) << SavedElement(field);
        field.VF_First();
        field.RenderingBefore();
        EXPECT_NE(SavedElement(field).find(c.after), std::string::npos) << SavedElement(field);
    }
    // The first label of LineCount 80 already shows 50 lines.
    Owner owner;
    QVariableFTxtFile field(&owner);
    Load(field, "lines.txt", "LineCount=\"80\" LineStartVal=\"1\"");
    field.VF_First();
    field.RenderingBefore();
    EXPECT_EQ(UtfConverter::ToUtf8(owner.Text), Lines(1, 50, false));
}

// Relative names inside the data root open, "./ok.txt" included; a missing file, a ".." path, an
// absolute path outside the root, a link whose target is outside the root and a folder all fail
// the same way.
TEST_F(VFTextFileTest, FilesThatCannotOrMustNotBeRead) {
    WriteFile(dir + "/secret.txt", "outside\n");
    WriteFile(dir + "/data/ok.txt", "ok\n");
    std::filesystem::create_directories(dir + "/data/folder");
    std::filesystem::create_symlink(dir + "/secret.txt", dir + "/data/link.txt");
    // The data root is dir/data for this test: "secret.txt" lies outside it.
    GlobalPrefs.RootDir = dir + "/data/";
    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {"ok.txt", true},
        {"missing.txt", false},
        {"../secret.txt", false},
        {dir + "/secret.txt", false},
        {"link.txt", false},
        {"folder", false},
        {"./ok.txt", true},
    };
    for (const auto& c : cases) {
        Owner owner;
        QVariableFTxtFile field(&owner);
        Load(field, c.path, "LineCount=\"1\" LineStartVal=\"1\"");
        field.VF_First();
        lcout.ContentTmp.clear();
        field.RenderingBefore();
        if (c.opens) {
            EXPECT_EQ(UtfConverter::ToUtf8(owner.Text), "ok") << c.path;
            continue;
        }
        EXPECT_EQ(owner.Text, u"") << c.path;
        // Every failing case must give this exact message, so a folder, a link and an escaping
        // path cannot be told apart from the log.
        EXPECT_EQ(lcout.ContentTmp,
                  "[-1](E11010) ERROR: Variable field 'Text File': Cannot open file!\n")
            << c.path;
        // Reported once until the next VF_First; each label tries again.
        lcout.ContentTmp.clear();
        // Next label after a failure: the field tries again but stays silent.
        field.VF_Next(1);
        field.RenderingBefore();
        EXPECT_EQ(lcout.ContentTmp, "") << c.path;
        // VF_First makes the failure reportable again, so each print run reports it once.
        field.VF_First();
        field.RenderingBefore();
        EXPECT_NE(lcout.ContentTmp.find("E11010"), std::string::npos) << c.path;
    }
}

// An empty FilePath is not a failure: every label is empty and nothing is logged.
TEST_F(VFTextFileTest, NoFileConfiguredShowsEmptyWithoutError) {
    Owner owner;
    QVariableFTxtFile field(&owner);
    Load(field, "", "LineCount=\"1\"");
    field.VF_First();
    lcout.ContentTmp.clear();
    EXPECT_EQ(Labels(field, owner, 2), (Texts{"", ""}));
    EXPECT_EQ(lcout.ContentTmp, "");
}

TEST_F(VFTextFileTest, StartBeyondTheEndReportsE11011) {
    WriteFile(dir + "/lines.txt", Lines(1, 3, true));
    Owner owner;
    QVariableFTxtFile field(&owner);
    Load(field, "lines.txt", "LineCount=\"1\" LineStartVal=\"9\"");
    field.VF_First();
    lcout.ContentTmp.clear();
    field.RenderingBefore();
    EXPECT_EQ(owner.Text, u"");
    EXPECT_NE(lcout.ContentTmp.find("OpenFileResult=-52"), std::string::npos) << lcout.ContentTmp;
}

TEST_F(VFTextFileTest, LineThatIsNotUtf8ShowsEmptyAndReadingGoesOn) {
    WriteFile(dir + "/lines.txt", "ok1\n\xff\xfe bad\nok3\n\xc3\x28\nok5");
    struct Case {
        std::string attrs;
        Texts labels;
    };
    const Case cases[] = {
        {"LineCount=\"1\" LineStartVal=\"1\"", {"ok1", "", "ok3", "", "ok5", "ok1"}},
        {"LineCount=\"3\" LineStartVal=\"1\"", {"ok1\n\nok3", "\nok5\n", "ok1\n\nok3"}},
    };
    for (const auto& c : cases) {
        Owner owner;
        QVariableFTxtFile field(&owner);
        Load(field, "lines.txt", c.attrs);
        field.VF_First();
        lcout.ContentTmp.clear();
        EXPECT_EQ(Labels(field, owner, static_cast<int>(c.labels.size())), c.labels);
        EXPECT_NE(lcout.ContentTmp.find("line 2 is not valid UTF-8"), std::string::npos)
            << lcout.ContentTmp;
    }
}

// The reservation reads on with a stream of its own as the field reads: the line
// it stores is the first line of the label that many labels later, across the
// returns to the first line; the next store gives the recorded line back. A
// pass through the file that the reservation reaches around (no longer than
// the labels counted + 1) stores the line a pass starts at instead.
TEST_F(VFTextFileTest, ReservationLandsWhereTheFieldWillBe) {
    // Cases cover wrapping, steps, LineMax, position 0, the 50-line limit, an empty file and a
    // start beyond the end, each run with several drawn and reserved counts.
    struct Case {
        const char* name;
        std::string content;
        std::string attrs;
    };
    const std::vector<Case> cases = {
        {"3 of 7 lines without final line feed", Lines(1, 7, false), "LineCount=\"3\" LineStartVal=\"1\""},
        {"one line of 3 with final line feed", Lines(1, 3, true), "LineCount=\"1\" LineStartVal=\"1\""},
        {"step larger than count", Lines(1, 15, false), "LineCount=\"2\" LineStep=\"5\" LineStartVal=\"1\""},
        {"cut at LineMax", Lines(1, 9, true), "LineCount=\"3\" LineMax=\"4\" LineStartVal=\"2\""},
        {"position 0", Lines(1, 3, false), "LineCount=\"1\" LineStartVal=\"0\""},
        {"LineCount 0 means 50", Lines(1, 120, false), "LineCount=\"0\" LineStartVal=\"1\""},
        {"12 lines", Lines(1, 12, false), "LineCount=\"1\" LineStartVal=\"1\""},
        {"empty file", "", "LineCount=\"2\" LineStartVal=\"1\""},
        {"start beyond the end", Lines(1, 3, false), "LineCount=\"1\" LineStartVal=\"9\""},
    };
    int shortPasses = 0, longPasses = 0;
    for (const auto& c : cases) {
        WriteFile(dir + "/data/lines.txt", c.content);
        // One pass: the labels until the first line of a label is the first one's again.
        int pass = 0, passStart = 0;
        {
            Owner owner;
            QVariableFTxtFile field(&owner);
            Load(field, "data/lines.txt", c.attrs);
            field.VF_First();
            // The first label is shown in preview mode and its first line taken as the start of a
            // pass.
            Labels(field, owner, 1, 0);
            passStart = field.CurrentLineStart_buffered;
            // Counts labels until the first line comes round to passStart again; the cap of 100
            // ends the loop in a file where it never does.
            for (pass = 1; pass < 100 && field.CurrentLineStart != passStart; ++pass) Labels(field, owner, 1, 0);
        }
        // 3 drawn counts times 5 reserved counts give 15 combinations per case and 135 in all.
        for (int drawn : {0, 1, 3})
            for (int ahead : {1, 2, 4, 7, 11}) {
                std::filesystem::remove(storeFile);
                Owner owner;
                QVariableFTxtFile field(&owner);
                Load(field, "data/lines.txt", c.attrs);
                field.VF_First();
                Labels(field, owner, drawn);
                // The reservation is counted ahead and stored before those labels are shown, and
                // storing must return 0.
                const std::unique_ptr<QStoreAhead> counted = field.VF_Ahead();
                counted->CountAhead(ahead);
                ASSERT_EQ(field.VF_StoreAhead(*counted), 0);
                // A pass of at most ahead + 1 labels means the reservation's own reading reaches
                // the start of a pass, so the stored line is passStart instead of where the field
                // ends up.
                const bool reachedAround = pass <= ahead + 1;
                (reachedAround ? shortPasses : longPasses)++;
                // Showing the reserved labels in preview mode moves the field to where the
                // reservation should have landed without storing anything.
                Labels(field, owner, ahead, 0);
                EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"),
                          std::to_string(reachedAround ? passStart : field.CurrentLineStart))
                    << c.name << ", " << drawn << " drawn, " << ahead << " ahead, pass " << pass;
                // A normal store afterwards replaces the reservation with the line the field
                // recorded, LineLastVal.
                field.VF_Store();
                EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), std::to_string(field.LineLastVal)) << c.name;
                QVariableFieldsManager::StoreXmlDocDestruct();
            }
    }
    // Both outcomes must occur more than 20 times each, so neither branch of the check goes
    // untested.
    EXPECT_GT(shortPasses, 20);
    EXPECT_GT(longPasses, 20);
    // No file configured: the field stays where it is, and so does the reservation.
    Owner owner;
    QVariableFTxtFile field(&owner);
    // Without a file the reservation of 7 labels moves nothing, and the stored value stays
    // LineStartVal 4.
    Load(field, "", "LineCount=\"1\" LineStartVal=\"4\"");
    field.VF_First();
    const std::unique_ptr<QStoreAhead> counted = field.VF_Ahead();
    counted->CountAhead(7);
    ASSERT_EQ(field.VF_StoreAhead(*counted), 0);
    EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), "4");
}
