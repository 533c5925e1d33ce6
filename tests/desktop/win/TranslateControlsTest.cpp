/*
 * Checks QULangTranslate on a form of labels, a button, combo boxes and a menu, using the language
 * fixtures copied into a scratch folder. Texts are found by caption or by TransID; QU controls
 * receive the Unicode hex form, other controls ANSI text, and missing entries keep their text
 * except on menu items.
 */
#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "Menus.h"
#include "QUButtons.h"
#include "QUComboBoxes.h"
#include "QULabel.h"
#include "QULangTranslate.h"

using desktoptest::U;

namespace {

// Captions may be in the hex form; turning them back into QUnicode lets U compare the wide text.
QUnicode Decoded(const AnsiString& s)
{
    return QUnicode(s);
}

}  // namespace

TEST(TranslateControls, CaptionsItemsAndMenus)
{
    desktoptest::ScratchDir dir;
    desktoptest::CopyLangFixtures(dir.Folder());
    TForm form(nullptr);
    auto* tr = new QULangTranslate(&form);
    tr->ExecuteTranslation = false;
    auto* byCaption = new QULabel(&form);
    byCaption->SetCaption("Next steps");
    auto* missing = new QULabel(&form);
    missing->SetCaption("Unknown text");
    auto* byId = new QULabel(&form);
    byId->SetCaption("keep");
    byId->TransID = "Stop Editor";
    auto* byMissingId = new QULabel(&form);
    byMissingId->SetCaption("keep too");
    byMissingId->TransID = "Nothing";
    auto* button = new QUBitBtn(&form);
    button->SetCaption("Wide");
    auto* ucombo = new QUComboBox(&form);
    ucombo->Items().Add("Next steps");
    ucombo->Items().Add("Other");
    auto* combo = new TComboBox(&form);
    combo->Items().Add("Next steps");

    // Folder, wild card and file name are all set before Execute reads the file.
    tr->SetLocFilesPath(dir.Folder());
    tr->SetLocFilesWildCard("*.txt");
    tr->SetLocFileName("LangTest.txt");
    tr->Execute();

    EXPECT_EQ(byCaption->Caption(), QUnicode("Weiter").ToHexString());
    EXPECT_EQ(missing->Caption(), QUnicode("Unknown text").ToHexString()) << "kept, in the hex form";
    EXPECT_EQ(U(Decoded(byId->Caption())), u"Stop editor");
    // A TransID that has an entry wins over the caption, as byId shows.
    EXPECT_EQ(byMissingId->Caption(), "keep too") << "a TransID without entry changes nothing";
    EXPECT_EQ(U(Decoded(button->GetCaption())), u"\u4e2d\u6587 \U0001F600");
    EXPECT_EQ(ucombo->Items().Strings(0), QUnicode("Weiter").ToHexString());
    EXPECT_EQ(ucombo->Items().Strings(1), QUnicode("Other").ToHexString());
    EXPECT_EQ(combo->Items().Strings(0), "Weiter") << "other combo boxes keep ANSI items";

    // With label translation off, a label keeps the plain caption just set.
    tr->TransQULabel = false;
    byCaption->SetCaption("Next steps");
    tr->Execute();
    EXPECT_EQ(byCaption->Caption(), "Next steps");

    TMenuItem root(nullptr);
    auto* known = new TMenuItem(nullptr);
    known->Caption = "Next steps";
    auto* unknown = new TMenuItem(nullptr);
    unknown->Caption = "Close program";
    root.Add(known);
    root.Add(unknown);
    tr->TranslateMenu(&root);
    EXPECT_EQ(U(Decoded(known->Caption)), u"Weiter");
    EXPECT_EQ(unknown->Caption, "FEFF") << "a menu item without entry goes blank";
    // The root item, holding the others, keeps its empty caption.
    EXPECT_EQ(root.Caption, "");
}
