/*
 * Checks the shipped language files through the langfile functions. Each file must decode, use CR
 * LF breaks, carry the shared LocaleID and a LastID, and give every program text a non-empty
 * translation. It must also use the same six-unit identifier for a source as the English file
 * does. Entries turns ManualList's table back into source and identifier pairs, and Load reads and
 * checks a file before use. The index file LngInstal.txt must list the language files in a fixed
 * order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "DesktopTestSupport.h"
#include "LangFile.h"
#include "QULangTranslate.h"

namespace {

// Every text the Launcher and the Installer look up, and every caption
// that their forms and the tray menu translate.
const char* const kProgramKeys[] = {
    "Start Editor", "Stop Editor", "Close program", "TVQ Editor", "Next step", "Previous step",
    "Starting... Please wait...", "Open browser", "Stopping... Please wait...",
    "Are you sure you want to close this program ?", "Message", "TVQ Editor Installer v",
    "Welcome in TVQ Editor Installer", "The %s Version of software will be installed on your computer.",
    "Choose language:", "Install", "Browse", "Destination directory:", "Installation progress:",
    "Installation complete", "Close installer",
    "Please note that some files will be also installed in 'All Users' directory.",
    "Installer will install the TVQ Editor Software in following directory. Click 'Install' button to continue "
    "installation. You can change the destination directory by choosing any other location in the window below.",
    "Please wait while installer will install TVQ Editor Software.", "Cancel",
    "TVQ Editor installed successfully on your computer. You can now click 'Start Editor' button to open Editor.",
    "Previous version of software are already installed. Do you want to uninstall this version ?",
    "Remove all projects", "Uninstall", "Please select a destination folder", "Closing TVQ Editor...",
    "Installing files...", "Configuring...",
    "Can't access to destination directory. Please select different path or contact with system administrator.",
    "Error", "Installation failed:",
};

// Lang.txt must stay first, since the other files are compared against the identifiers it records.
const char* const kLanguageFiles[] = {"Lang.txt", "LangDE.txt", "LangPL.txt", "LangCH.txt", "LangRU.txt"};

// source -> identifier of every entry, in file order.
std::vector<std::pair<std::u16string, std::u16string>> Entries(const std::u16string& text)
{
    std::vector<std::pair<std::u16string, std::u16string>> out;
    // The table has one line per entry: identifier, tab, source, tab, translation, ended by CR LF,
    // which the loop assumes when it steps past two units.
    const std::u16string table = langfile::ManualList(text);
    size_t pos = 0;
    while (pos < table.size()) {
        const size_t end = table.find(u"\r\n", pos);
        const std::u16string line = table.substr(pos, end - pos);
        const size_t tab = line.find(u'\t');
        const size_t tab2 = line.find(u'\t', tab + 1);
        // Each pair is stored source first, identifier second.
        out.emplace_back(line.substr(tab + 1, tab2 - tab - 1), line.substr(0, tab));
        pos = end + 2;
    }
    return out;
}

std::u16string Load(const std::string& file)
{
    std::u16string text;
    const std::string bytes = desktoptest::ReadFile(std::string(TVQ_DESKTOP_LANG_DIR) + "/" + file);
    EXPECT_EQ(langfile::Decode(bytes, text), langfile::ReadResult::Loaded) << file;
    size_t breaks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') {
            // Every LF must follow a CR, and more than two breaks shows the file is not a single
            // line.
            EXPECT_TRUE(i > 0 && text[i - 1] == u'\r') << "CR LF line breaks";
            ++breaks;
        }
    }
    EXPECT_GT(breaks, 2u);
    return text;
}

}  // namespace

TEST(LanguageFiles, EveryKeyTranslatedWithAUniqueIdentifier)
{
    std::map<std::u16string, std::u16string> englishIds;
    for (const char* file : kLanguageFiles) {
        SCOPED_TRACE(file);
        const std::u16string text = Load(file);
        EXPECT_EQ(langfile::Param(text, u"LocaleID"), std::u16string(u"4DA8F9"));
        ASSERT_TRUE(langfile::Param(text, u"LastID").has_value());
        std::set<std::u16string> ids;
        std::set<std::u16string> sources;
        for (const auto& [source, id] : Entries(text)) {
            // A repeated identifier or source fails because insert returns false.
            EXPECT_TRUE(ids.insert(id).second) << "identifier repeated";
            EXPECT_TRUE(sources.insert(source).second) << "source repeated";
            EXPECT_EQ(id.size(), 6u);
        }
        for (const char* key : kProgramKeys) {
            const std::u16string k = desktoptest::Utf8To16(key);
            // LookUp returns nullopt when the key has no entry.
            const auto translation = langfile::LookUp(text, k);
            ASSERT_TRUE(translation.has_value()) << key;
            EXPECT_FALSE(translation->empty()) << key;
        }
        if (std::string(file) == "Lang.txt") {
            for (const auto& [source, id] : Entries(text))
                englishIds[source] = id;
            for (const char* key : kProgramKeys) {
                const std::u16string k = desktoptest::Utf8To16(key);
                // The English file translates each key to itself, with Stop Editor as the one
                // exception.
                const std::u16string expected = k == u"Stop Editor" ? u"Stop editor" : k;
                EXPECT_EQ(langfile::LookUp(text, k), expected) << key;
            }
        } else {
            for (const auto& [source, id] : Entries(text))
                EXPECT_EQ(englishIds[source], id) << "one identifier per source in every file";
        }
    }
}

TEST(LanguageFiles, IndexNamesTheLanguages)
{
    const std::u16string index = Load("LngInstal.txt");
    EXPECT_EQ(langfile::Param(index, u"LocLangName"), std::u16string(u"Universal"));
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"Lang.txt", u"English"},   {u"LangPL.txt", u"Polski"},   {u"LangDE.txt", u"German"},
        {u"LangES.txt", u"Espanol"}, {u"LangFR.txt", u"French"},   {u"LangRU.txt", u"Russian"},
        {u"LangCH.txt", u"Chinese"}, {u"LangIT.txt", u"Italiano"}, {u"LangDK.txt", u"Dansk"},
        {u"LangFI.txt", u"Finnish"}, {u"LangNL.txt", u"Dutch"},    {u"LangPT.txt", u"Portugu\u00EAs"},
    };
    const auto entries = Entries(index);
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].first, expected[i].first);
        // Identifiers are ID01 plus a two-digit position: index 3 gives ID0103 and index 11 gives
        // ID0111.
        EXPECT_EQ(entries[i].second, u"ID01" + std::u16string(i < 10 ? u"0" : u"") + desktoptest::Utf8To16(std::to_string(i)));
        // Looking up a file name gives the language name.
        EXPECT_EQ(langfile::LookUp(index, expected[i].first), expected[i].second);
    }
}
