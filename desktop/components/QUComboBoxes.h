#pragma once
// Combo boxes: items in the "FEFF" hex form or ANSI; the installed font
// families drawn in their own faces; the user's keyboard layouts.

#include <vector>

#include "Controls.h"

class TImageList;

class QUComboBox : public TComboBox {
public:
    explicit QUComboBox(TComponent* owner);
    void DrawItem(int index, RECT rect, TOwnerDrawState state) override;
};

// Metrics and description of one font family, attached to its item.
struct QFontRecord : TObject {
    TEXTMETRICA metrics{};
    LOGFONTA font{};
};

class QUFontComboBox1 : public TComboBox {
public:
    explicit QUFontComboBox1(TComponent* owner);
    ~QUFontComboBox1() override;

    TFont& EdFieldFont() { return edFieldFont_; }
    TFont& ListFont() { return listFont_; }
    void SetEditFieldFont(const TFont& font) { edFieldFont_.Assign(font); Invalidate(); }
    void SetListFont(const TFont& font) { listFont_.Assign(font); Invalidate(); }
    TColor SepColor = clGray;
    int SepIndex = 0;
    int SepIndex2 = 0;
    int ImageIndex = 0;
    int ImageIndex2 = 0;
    float ItemHeightMult = 2.5f;
    AnsiString GetTxt() { return Text(); }
    void SetTxt(const AnsiString& text);
    TFont& ChosenFont() { return chosen_; }
    const TStringList& TrueTypeNames() const { return trueType_; }

    void DrawItem(int index, RECT rect, TOwnerDrawState state) override;
    void MeasureItem(int index, int& height) override;
    void Change() override;
    void DrawT(int x, int y, TColor color);
    void DrawTT(int x, int y);

protected:
    void AfterCreate() override;

private:
    void ListFonts();
    TFont edFieldFont_;
    TFont listFont_;
    TFont chosen_;
    TStringList families_;
    TStringList trueType_;
    std::vector<QFontRecord*> records_;
};

class QKeyboardLayouts : public TComboBox {
public:
    explicit QKeyboardLayouts(TComponent* owner);
    TWinControl* EditControl = nullptr;
    void Change() override;
    bool ConfigureIME();
    void OnTimer(TObject* sender);
    AnsiString GetCurrentLayout();
    const std::vector<HKL>& Layouts() const { return layouts_; }

protected:
    void AfterCreate() override;

private:
    std::vector<HKL> layouts_;
    HKL active_ = nullptr;
    TTimer* timer_;
};

// The display name of a language identifier.
AnsiString LanguageName(LANGID id);
