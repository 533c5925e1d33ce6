// Text objects inside a project: made by the project's factory, linked to
// another object's text, fed by a variable field, drawn by the render cycle.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Project.h"
#include "TextObject.h"
#include "text_test_support.h"

using texttest::Art;
using texttest::ObjectXml;
using texttest::TextRoot;

namespace {

class TextInProject : public TextRoot {
protected:
    void SetUp() override
    {
        TextRoot::SetUp();
        project_.reset(static_cast<QProject*>(
            Project::NewProject(root_ + "/", root_ + "/StorageDiskVar/", root_ + "/tmp/",
                                root_ + "/etc/", 0, 128, 64, 1, nullptr)));
    }
    void TearDown() override
    {
        project_.reset();
        TextRoot::TearDown();
    }

    TextObject* AddText(const std::string& attributes)
    {
        ObjectXml xml(attributes + ">");
        Renderable* o = project_->newTextObject(xml.node(), static_cast<int>(project_->objects.size()));
        EXPECT_NE(o, nullptr) << attributes;
        project_->objects.push_back(o);
        project_->RefreshObjectIDs();
        return static_cast<TextObject*>(o);
    }

    std::unique_ptr<QProject> project_;
};

TEST_F(TextInProject, NewObjectMakesATextObject)
{
    const int id = project_->NewObject(OBJECT_TYPE_TEXT, 10, 20, 0, 0, 0);
    ASSERT_EQ(id, 0);
    auto* o = dynamic_cast<TextObject*>(project_->objects[0]);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->ObjectType, "TextObject");
    EXPECT_EQ(o->ObjectName, "Text 1");
    EXPECT_EQ(o->Box(), (QBox{10, 20, 64, 32}));
    EXPECT_EQ(o->FontSizeX, 30);
    EXPECT_EQ(o->FontSizeY, 30);
    EXPECT_EQ(o->Font, "");
    EXPECT_EQ(o->IRenderer, project_->InternalFont);
    EXPECT_EQ(o->Renderer, project_->renderer);
    EXPECT_EQ(o->ParentBitmap, &project_->CurrentBitmap);
    // Without a font nothing is drawn.
    EXPECT_EQ(project_->RenderProject(1), 0);
    EXPECT_EQ(project_->CurrentBitmap->PixelCounter(1), 0u);
}

TEST_F(TextInProject, FactoryLoadsOrRefusesTheElement)
{
    ObjectXml good(R"(ObjectName="Text 3" x="5" FontName="fonts/art_5.xml" Text="F">)");
    std::unique_ptr<Renderable> o(project_->newTextObject(good.node(), 4));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->ObjectID, 4);
    EXPECT_EQ(o->ObjectName, "Text 3");
    EXPECT_EQ(o->xpos, 5);

    ObjectXml bad(R"(ObjectName="Text 3">)");
    xmlSetProp(bad.node(), BAD_CAST "Text", BAD_CAST "\xFF");
    EXPECT_EQ(project_->newTextObject(bad.node(), 5), nullptr);
}

TEST_F(TextInProject, TheBoxStaysOnThePrintBitmap)
{
    // 30 glyphs of 3 columns with spacing: wider than the 128 dots.
    auto* o = AddText(R"(FontName="fonts/art_5.xml" AutoSize="1" x="100" LetterSpacing="1" )"
                      R"(Text="FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")");
    ASSERT_EQ(project_->RenderProject(1), 0);
    EXPECT_LE(o->xpos + o->width, 128);
    EXPECT_EQ(o->height, 5);
}

TEST_F(TextInProject, LinkedTextShowsItsSource)
{
    auto* source = AddText(R"(ObjectName="Text 1" FontName="fonts/art_5.xml" AutoSize="1" )"
                           R"(LetterSpacing="1" Text="FLF")");
    auto* linked = AddText(R"(ObjectName="Text 2" FontName="fonts/art_5.xml" AutoSize="1" )"
                           R"(LetterSpacing="1" y="20" IsLinked="1" LinkedToObject="Text 1" )"
                           R"(Text="L")");
    ASSERT_NE(dynamic_cast<QTextLinkData*>(project_->objects[1]), nullptr);
    ASSERT_EQ(project_->RenderProject(1), 0);
    EXPECT_EQ(linked->Text, u"FLF");
    EXPECT_EQ(linked->TextParameter, u"L") << "the saved text stays";
    EXPECT_EQ(Art(linked->CasheBitmap), Art(source->CasheBitmap));
    // Both drawn into the print bitmap at their places.
    const PrinterBitmap* page = project_->CurrentBitmap;
    for (int x = 0; x < source->width; ++x)
        for (int y = 0; y < source->height; ++y)
            ASSERT_EQ(page->image[x][y], page->image[x][y + 20]) << x << "," << y;
    EXPECT_GT(page->PixelCounter(1), 0u);
}

TEST_F(TextInProject, VariableFieldTextIsDrawn)
{
    auto* counter = AddText(R"(ObjectName="Counter 1" FontName="fonts/Default/Font_5x5.xml" )"
                            R"(AutoSize="1" LetterSpacing="1" Text="unused"><VariableFManager )"
                            R"(VarFManType="Counter" UniqeID="VF1" Min_1="0" Max_1="999" )"
                            R"(StartVal_1="41" Step_1="1" StartMode_1="2" Visible_1="1" )"
                            R"(FormattingString_1="No %03d"/)");
    ASSERT_NE(counter->VarFieldsManager, nullptr);
    project_->VF_First();
    for (const std::u16string want : {u"No 041", u"No 042"}) {
        SCOPED_TRACE(std::string(want.begin(), want.end()));
        ASSERT_EQ(project_->RenderProject(1), 0);
        ASSERT_EQ(counter->Text, want);
        EXPECT_EQ(counter->TextParameter, u"unused") << "the saved text stays";
        // The same text drawn by a plain text object, box and dots.
        auto plain = Load(R"(FontName="fonts/Default/Font_5x5.xml" AutoSize="1" LetterSpacing="1")");
        plain->Text = want;
        EXPECT_EQ(Art(Draw(*plain)), Art(counter->CasheBitmap));
        EXPECT_EQ(counter->width, plain->width);
        EXPECT_GT(counter->CasheBitmap->PixelCounter(1), 0u);
        project_->VF_Next(0);
    }
}

// A counter's value that outgrows its fixed box is named as the value that
// does not fit, in a full render and in the partial redraw, as is a linked
// text that shows it in a box of its own; a text without a field is not.
TEST_F(TextInProject, AValueCutByItsOwnBoxIsNamed)
{
    // Font_5x5 digits of 3 columns and a column of spacing: "99" fits 7 columns,
    // "100" does not.
    auto* counter = AddText(R"(ObjectName="Counter" FontName="fonts/Default/Font_5x5.xml" )"
                            R"(AutoSize="0" w="7" h="5" LetterSpacing="1" Text=""><VariableFManager )"
                            R"(VarFManType="Counter" UniqeID="VF1" Min_1="0" Max_1="999" )"
                            R"(StartVal_1="98" Step_1="1" StartMode_1="2" Visible_1="1" )"
                            R"(FormattingString_1="%d"/)");
    AddText(R"(ObjectName="Plain" FontName="fonts/Default/Font_5x5.xml" AutoSize="0" y="30" )"
            R"(w="3" h="5" LetterSpacing="1" Text="1000")");
    project_->VF_First();
    ASSERT_EQ(project_->RenderProject(1), 0);
    EXPECT_EQ(counter->Text, u"98");
    EXPECT_EQ(project_->UnfitField[0], "");
    project_->VF_Next(1);
    ASSERT_EQ(project_->RenderProject(2), 0);
    EXPECT_EQ(counter->Text, u"99");
    EXPECT_EQ(project_->UnfitField[0], "");
    project_->VF_Next(1);
    ASSERT_EQ(project_->RenderProject(2), 0);
    EXPECT_EQ(counter->Text, u"100");
    EXPECT_EQ(project_->UnfitField[0], "Counter");
    ASSERT_EQ(project_->RenderProject(1), 0);
    EXPECT_EQ(project_->UnfitField[0], "Counter");

    // Shown by a linked text in a box of its own, wide enough for "100" in the
    // counter's box but not in the linked one.
    counter->width = 40;
    counter->Refresh = true;
    AddText(R"(ObjectName="Linked" FontName="fonts/Default/Font_5x5.xml" AutoSize="0" y="10" )"
            R"(w="7" h="5" LetterSpacing="1" IsLinked="1" LinkedToObject="Counter" Text="")");
    ASSERT_EQ(project_->RenderProject(1), 0);
    EXPECT_EQ(project_->UnfitField[0], "Linked");
}

}  // namespace
