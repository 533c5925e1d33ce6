/*
 * Tests QULangTranslate against copies of the language fixtures. Each test builds a translator,
 * points it at a folder and file pattern, selects a file, and calls Execute to load it. It then
 * looks up texts, parameters and integers, shares text between translators, logs missing texts or
 * exports entries. Messages the translator shows go through ShowMessageHook into g_messages, which
 * the fixture resets for each test. Setting a file name or source name after loading drops the
 * loaded text until the next Execute.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "DesktopTestSupport.h"
#include "LangFile.h"
#include "QULangTranslate.h"

using desktoptest::U;

namespace {

// Collects every message passed to ShowMessageHook, so a test can count and compare them.
std::vector<std::string> g_messages;
void RecordMessage(const AnsiString& text)
{
    g_messages.push_back(text);
}

// A translator over a copy of the fixtures, loading one file.
struct Loaded {
    // Members are destroyed in reverse order, so the form and any translator it owns are gone
    // before the scratch folder is removed.
    desktoptest::ScratchDir dir;
    // Its name, Form1, is the prefix of the log lines the owned translator writes.
    TComponent form{nullptr};
    QULangTranslate* tr;

    explicit Loaded(const std::string& file, bool withOwner = true)
    {
        desktoptest::CopyLangFixtures(dir.Folder());
        form.SetName("Form1");
        // Without an owner, the translator belongs to this struct, and the destructor relies on
        // that.
        tr = new QULangTranslate(withOwner ? &form : nullptr);
        tr->SetName("Translator");
        tr->SetLocFilesPath(dir.Folder());
        tr->SetLocFilesWildCard("*.txt");
        tr->SetLocFileName(file);
        tr->Execute();
    }
    // An owned translator is left to its form. Tests that delete tr themselves put a fresh unowned
    // one back, so this delete stays valid.
    ~Loaded()
    {
        if (tr->Owner() == nullptr)
            delete tr;
    }
};

class LangTranslate : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_messages.clear();
        ShowMessageHook = &RecordMessage;
    }
    // Clearing the hook keeps later tests from writing into g_messages.
    void TearDown() override { ShowMessageHook = nullptr; }
};

struct LookUpCase {
    const char* name;
    std::u16string key;
    // nullopt means the key must not be found and the default comes back.
    std::optional<std::u16string> expected;
};

}  // namespace

TEST_F(LangTranslate, LooksTextsUpByTheirSourceText)
{
    Loaded l("LangTest.txt");
    ASSERT_GT(l.tr->LoadedLength(), 0);
    const LookUpCase cases[] = {
        {"plain entry", u"Next steps", u"Weiter"},
        {"key must be followed by a backslash", u"Next step", std::nullopt},
        {"translation differs from the key", u"Stop Editor", u"Stop editor"},
        {"empty translation is not found", u"Empty", std::nullopt},
        {"entry without identifier", u"NoId", std::nullopt},
        {"first of two entries", u"Dup", u"First"},
        {"wide translation with a surrogate pair", u"Wide", u"\u4e2d\u6587 \U0001F600"},
        {"one-unit translation", u"X", u"y"},
        {"quotes pair across lines: opened in a comment", u"Alpha", std::nullopt},
        {"quotes pair across lines: outside every entry", u"Beta", std::nullopt},
        {"unknown", u"Nothing", std::nullopt},
        {"a parameter line is no entry", u"LocLangName", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUnicode got = l.tr->GetString(QUnicode(c.key.c_str()), QUnicode("FEFF0064"));
        // Found reports whether the last lookup hit an entry with a non-empty translation.
        EXPECT_EQ(l.tr->Found(), c.expected.has_value());
        EXPECT_EQ(U(got), c.expected.value_or(u"d"));
    }
}

TEST_F(LangTranslate, ReadsParameters)
{
    Loaded l("LangTest.txt");
    EXPECT_EQ(U(l.tr->GetParam(QUnicode("LocLangName"), QUnicode("-"))), u"Testish");
    EXPECT_TRUE(l.tr->Found());
    EXPECT_EQ(U(l.tr->GetParam(QUnicode("LocaleID"), QUnicode("-"))), u"4DA8F9");
    // A parameter on the file's last line, with no break after it, is not found, and Found turns
    // false.
    EXPECT_EQ(U(l.tr->GetParam(QUnicode("Tail"), QUnicode("-"))), u"-") << "last line without a break";
    EXPECT_FALSE(l.tr->Found());
    EXPECT_EQ(U(l.tr->GetParam(QUnicode("Missing"), QUnicode("-"))), u"-");
    // GetInt reads the parameter as an integer and falls back to the default when it is missing or
    // not a number.
    EXPECT_EQ(l.tr->GetInt(QUnicode("LastID"), -1), 42);
    EXPECT_EQ(l.tr->GetInt(QUnicode("LocLangName"), -1), -1) << "no integer";
    EXPECT_EQ(l.tr->GetInt(QUnicode("Missing"), 7), 7);
}

TEST(LangFileParam, LinesAndBreaks)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::optional<std::u16string> value;
    };
    // Param returns what follows the first A= in a line, even mid-line, with any later = signs
    // kept. A line only counts when a later non-empty line follows it.
    const Case cases[] = {
        {"first line", u"A=1\r\nB=2\r\n", u"1"},
        {"empty lines skipped", u"\r\n\r\nA=1\n\nB", u"1"},
        {"only line without break", u"A=1", std::nullopt},
        {"line followed only by breaks", u"B=2\r\nA=1\r\n\r\n", std::nullopt},
        {"name anywhere in the line", u"xxA=yy=z\r\nB", u"yy=z"},
        {"empty value", u"A=\r\nB", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(langfile::Param(c.text, u"A"), c.value);
    }
}

TEST_F(LangTranslate, NothingLoadedGivesDefaultsAndNoLog)
{
    desktoptest::ScratchDir dir;
    // Execute is never called, so nothing is loaded: every lookup falls back, and misses without
    // loaded text create no log file.
    QULangTranslate tr(nullptr);
    tr.LogFileName = dir / "missing.log";
    EXPECT_EQ(U(tr.GetString(QUnicode("Next steps"), QUnicode("dflt"))), u"dflt");
    EXPECT_EQ(U(tr.GetParam(QUnicode("LocLangName"), QUnicode("p"))), u"p");
    EXPECT_EQ(tr.GetInt(QUnicode("LastID"), 9), 9);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.log"));
}

TEST_F(LangTranslate, RejectsFilesThatAreNoLanguageFiles)
{
    struct Case {
        const char* file;
        const char* message;
    };
    // NoMark and Short fail the language-file check, and OddLength fails the length check. Each
    // shows exactly one message and leaves LoadedLength at -1.
    const Case cases[] = {
        {"NoMark.txt", "Inproper language file!!!"},
        {"Short.txt", "Inproper language file!!!"},
        {"OddLength.txt", "Incorrect file length!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        g_messages.clear();
        Loaded l(c.file);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0], c.message);
        EXPECT_EQ(l.tr->LoadedLength(), -1);
        EXPECT_EQ(U(l.tr->GetString(QUnicode("Next steps"), QUnicode("d"))), u"d");
        // Opening a rejected file directly returns 0 rather than throwing; only a missing file
        // throws, as the last check shows.
        EXPECT_EQ(l.tr->OpenLocaleFile(l.dir / c.file), 0);
    }
    g_messages.clear();
    Loaded good("OnlyMark.txt");
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(good.tr->LoadedLength(), 0) << "a file of the mark alone loads";
    EXPECT_EQ(U(good.tr->GetString(QUnicode("Next steps"), QUnicode("d"))), u"d");
    EXPECT_THROW(good.tr->OpenLocaleFile(good.dir / "absent.txt"), EFOpenError);
}

TEST_F(LangTranslate, ListsFilesInReverseOrderAndPicksTheLastMatch)
{
    Loaded l("Lang.txt");
    const TStringList& list = l.tr->LocFileList();
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.Strings(i));
    // The pattern's matches are listed in reverse name order.
    const std::vector<std::string> expected = {"Short.txt", "OnlyMark.txt", "OddLength.txt", "NoMark.txt",
                                               "LangTest.txt", "LangDE.txt", "Lang.txt"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(l.tr->LocFileIndex(), 6) << "Lang.txt, not LangDE.txt";
    EXPECT_EQ(U(l.tr->GetParam(QUnicode("LocLangName"), QUnicode(""))), u"English");

    // A name selects the listed file that begins with it, here LangDE.txt at index 5. A name that
    // matches nothing keeps the old index but is still stored.
    l.tr->SetLocFileName("LangD");
    EXPECT_EQ(l.tr->LocFileIndex(), 5);
    EXPECT_EQ(l.tr->LoadedLength(), -1) << "choosing a file drops the loaded text";
    l.tr->SetLocFileName("NoSuchName");
    EXPECT_EQ(l.tr->LocFileIndex(), 5);
    EXPECT_EQ(l.tr->LocFileName(), "NoSuchName");

    // Changing the pattern rebuilds the list, leaving Lang.txt, LangDE.txt and LangTest.txt.
    l.tr->SetLocFilesWildCard("Lang*.txt");
    EXPECT_EQ(l.tr->LocFileList().Count(), 3);
    l.tr->SetLocFileIndex(10);
    // An index past the list makes Execute throw, while a negative one just loads nothing.
    EXPECT_THROW(l.tr->Execute(), EStringListError);
    l.tr->SetLocFileIndex(-1);
    l.tr->Execute();
    EXPECT_EQ(l.tr->LoadedLength(), -1) << "a negative index loads nothing";

    QULangTranslate noSlash(nullptr);
    // An empty path is stored as a single path delimiter.
    noSlash.SetLocFilesPath("");
    EXPECT_EQ(noSlash.LocFilesPath(), std::string(1, PathDelimiter()));
}

TEST_F(LangTranslate, SharesTheTextOfTheNamedTranslator)
{
    Loaded l("LangTest.txt");
    QULangTranslate other(&l.form);
    // The source is found by name among the components of the same owner; Execute then takes its
    // index, list and loaded text.
    other.SetSrcObjName("Translator");
    other.Execute();
    EXPECT_EQ(other.LocFileIndex(), l.tr->LocFileIndex());
    EXPECT_EQ(other.LocFileList().Count(), l.tr->LocFileList().Count());
    EXPECT_EQ(U(other.GetString(QUnicode("Next steps"), QUnicode(""))), u"Weiter");
    // A change of file in the shared translator does not touch the sharer's text.
    other.SetLocFileIndex(0);
    EXPECT_EQ(other.LoadedLength(), l.tr->LoadedLength());
    // The source drops and reloads: the sharer follows on its next Execute.
    l.tr->SetLocFileName("LangDE.txt");
    l.tr->Execute();
    other.Execute();
    // Next step is an entry of LangDE.txt, so finding it shows the sharer now reads the reloaded
    // text.
    EXPECT_EQ(U(other.GetString(QUnicode("Next step"), QUnicode(""))), u"Weiter");
    // Setting the name drops the pointer to the shared text.
    other.SetSrcObjName("");
    EXPECT_EQ(other.LoadedLength(), -1);
}

TEST_F(LangTranslate, LogsMissingTextsWithTheOwnersName)
{
    Loaded owned("LangTest.txt");
    // The log is opened for appending, so the line written beforehand must survive.
    owned.tr->LogFileName = owned.dir / "missing.log";
    {
        std::ofstream(owned.tr->LogFileName, std::ios::binary) << "earlier\r\n";
    }
    // Of these four calls, only the two GetString misses are logged: Empty counts as missing, Next
    // steps is found, and GetParam never logs.
    owned.tr->GetString(QUnicode("Nothing"), QUnicode(""));
    owned.tr->GetString(QUnicode("Empty"), QUnicode(""));
    owned.tr->GetString(QUnicode("Next steps"), QUnicode(""));
    owned.tr->GetParam(QUnicode("Absent"), QUnicode(""));

    const AnsiString log = owned.tr->LogFileName;
    delete owned.tr;  // closes its stream, which denies other writers
    // The replacement has no owner, so ~Loaded deletes it.
    owned.tr = new QULangTranslate(nullptr);
    Loaded orphan("LangTest.txt", false);
    orphan.tr->LogFileName = log;
    // An unowned translator logs under Unknown module instead of an owner name.
    orphan.tr->GetString(QUnicode("FEFF00E9"), QUnicode(""));
    delete orphan.tr;
    orphan.tr = new QULangTranslate(nullptr);
    EXPECT_EQ(desktoptest::ReadFile(owned.dir / "missing.log"),
              "earlier\r\nForm1: \"Nothing\"\r\nForm1: \"Empty\"\r\nUnknown module: \"\xE9\"\r\n");
}

TEST_F(LangTranslate, SkipsAReadOnlyLogFile)
{
    Loaded l("LangTest.txt");
    const std::string log = l.dir / "ro.log";
    {
        std::ofstream(log, std::ios::binary) << "keep";
    }
    // While the log is read-only, the miss of Nothing leaves no line. Once write access returns,
    // Later is appended directly after keep, with no break added before it.
    std::filesystem::permissions(log, std::filesystem::perms::owner_read);
    l.tr->LogFileName = log;
    l.tr->GetString(QUnicode("Nothing"), QUnicode(""));
    std::filesystem::permissions(log, std::filesystem::perms::owner_all);
    l.tr->GetString(QUnicode("Later"), QUnicode(""));
    l.tr->LogFileName.clear();
    delete l.tr;
    l.tr = new QULangTranslate(nullptr);
    EXPECT_EQ(desktoptest::ReadFile(log), "keepForm1: \"Later\"\r\n");
}

TEST_F(LangTranslate, ExportsTheEntriesAsATable)
{
    Loaded l("LangDE.txt");
    const int index = l.tr->LocFileIndex();
    l.tr->SetLocFileName("Lang.txt");
    // SaveManualListToFile takes the index of the file to export, not the currently chosen name,
    // and writes a _List.txt file named after that file.
    l.tr->SaveManualListToFile(index);
    const std::string bytes = desktoptest::ReadFile(l.dir / "LangDE_List.txt");
    const std::u16string expected = u"ID0005\tNext step\tWeiter\r\n";
    // The expected bytes are the FE FF mark, then each UTF-16 unit high byte first. Each entry
    // becomes one line of identifier, source and translation separated by tabs and ended by CR LF.
    std::string be = "\xFE\xFF";
    for (char16_t u : expected) {
        be.push_back(static_cast<char>(u >> 8));
        be.push_back(static_cast<char>(u & 0xFF));
    }
    EXPECT_EQ(bytes, be);
    // Exporting leaves the selection unchanged.
    EXPECT_EQ(l.tr->LocFileIndex(), index);
}
