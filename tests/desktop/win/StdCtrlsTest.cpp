/*
 * Tests the control wrappers on real windows. Each test builds a TForm, adds children with
 * SetParent, then calls form.Handle() to create the windows, and checks both the wrapper's own
 * state and what the window reports through messages and styles. Settings made before Handle()
 * must therefore reach the windows when they are made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "StdCtrls.h"

#include <windows.h>
#include <commctrl.h>

TEST(StdCtrls, RadioButtonsCheckOneAndRunTheirClick)
{
    TForm form(nullptr);
    std::vector<int> clicks;
    TRadioButton* radios[3];
    for (int i = 0; i < 3; ++i) {
        radios[i] = new TRadioButton(&form);
        radios[i]->SetParent(&form);
        radios[i]->SetBounds(10, 10 + 20 * i, 80, 17);
        // i is captured by value, so each handler records its own index.
        radios[i]->OnClick = [&clicks, i](TObject*) { clicks.push_back(i); };
    }
    // The three radios share one parent, so checking one unchecks the others, as the checks below
    // expect.
    form.Handle();
    radios[0]->SetChecked(true);
    radios[2]->SetChecked(true);
    radios[2]->SetChecked(true);  // already checked: no second click
    EXPECT_FALSE(radios[0]->Checked());
    EXPECT_FALSE(radios[1]->Checked());
    EXPECT_TRUE(radios[2]->Checked());
    EXPECT_EQ(clicks, (std::vector<int>{0, 2}));
    // A click on the window itself checks it.
    SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(radios[1]->Handle()));
    EXPECT_TRUE(radios[1]->Checked());
    EXPECT_FALSE(radios[2]->Checked());
    EXPECT_EQ(clicks, (std::vector<int>{0, 2, 1}));
}

TEST(StdCtrls, PagesShownOneAtATime)
{
    TForm form(nullptr);
    auto* pages = new TPageControl(&form);
    pages->SetParent(&form);
    pages->SetBounds(10, 10, 200, 100);
    std::vector<int> shown;
    for (int i = 0; i < 3; ++i) {
        auto* sheet = new TTabSheet(&form);
        sheet->SetPageControl(pages);
        sheet->OnShow = [&shown, i](TObject*) { shown.push_back(i); };
    }
    form.Handle();
    pages->SetActivePageIndex(2);
    pages->SetActivePageIndex(0);
    // An index past the last page is ignored: the active page stays 0 and no OnShow runs.
    pages->SetActivePageIndex(7);
    EXPECT_EQ(pages->ActivePageIndex(), 0);
    EXPECT_EQ(shown, (std::vector<int>{2, 0}));
    // The page is only visible on screen if the form is, and the form may not be shown in a test,
    // so either holds.
    EXPECT_TRUE(IsWindowVisible(pages->Pages(0)->Handle()) || !IsWindowVisible(form.Handle()));
    // The style bit is checked because it does not depend on the parent being shown.
    EXPECT_EQ(GetWindowLongW(pages->Pages(2)->Handle(), GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_NE(GetWindowLongW(pages->Pages(0)->Handle(), GWL_STYLE) & WS_VISIBLE, 0);
    // A sheet that was never shown still takes the page control's width of 200.
    EXPECT_EQ(pages->Pages(1)->Width(), 200);
}

TEST(StdCtrls, EditMemoCheckAndProgress)
{
    TForm form(nullptr);
    auto* edit = new TEdit(&form);
    edit->SetParent(&form);
    // Set before the window exists, so the check below proves the text survives window creation.
    edit->SetText("C:\\Program Files\\TVQ Printers\\");
    auto* memo = new TMemo(&form);
    memo->SetParent(&form);
    memo->Lines().Add("one");
    memo->Lines().Add("two");
    auto* check = new TCheckBox(&form);
    check->SetParent(&form);
    auto* bar = new TProgressBar(&form);
    bar->SetParent(&form);
    form.Handle();
    EXPECT_EQ(edit->Text(), "C:\\Program Files\\TVQ Printers\\");
    edit->SetText("D:\\x");
    EXPECT_EQ(edit->Text(), "D:\\x");
    char text[64] = {};
    GetWindowTextA(memo->Handle(), text, sizeof text);
    // Every line, the last one too, ends with CR LF in the window text.
    EXPECT_EQ(std::string(text), "one\r\ntwo\r\n");
    EXPECT_FALSE(check->Checked());
    check->SetChecked(true);
    EXPECT_TRUE(check->Checked());
    bar->SetPosition(140);
    // 140 is clamped to 100, both in the wrapper and in the window.
    EXPECT_EQ(bar->Position(), 100);
    EXPECT_EQ(SendMessageW(bar->Handle(), PBM_GETPOS, 0, 0), 100);
    bar->SetPosition(37);
    EXPECT_EQ(SendMessageW(bar->Handle(), PBM_GETPOS, 0, 0), 37);
}
