/*
 * Three combo boxes draw their own items. QUComboBox paints each item as wide or ANSI text,
 * depending on its form. QUFontComboBox1 enumerates the installed font families when its window is
 * created and keeps one QFontRecord per face, attached to its sorted item. It draws each family in
 * its own face with a glyph marking TrueType, and on change it copies the chosen name and charset
 * into chosen_. QKeyboardLayouts fills itself from the system's layout list, switches the thread's
 * layout on selection, and a timer keeps the selection in step with the active layout.
 */
#include "QUComboBoxes.h"

#include <imm.h>

#include <algorithm>

#include "QUnicode.h"

// ----------------------------------------------------------------- QUComboBox

QUComboBox::QUComboBox(TComponent* owner) : TComboBox(owner)
{
    // With a fixed owner-draw style the list calls DrawItem for every row at ItemHeight.
    Style = csOwnerDrawFixed;
    ItemHeight = 16;
}

void QUComboBox::DrawItem(int index, RECT rect, TOwnerDrawState state)
{
    TCanvas* c = Canvas();
    c->Font.Assign(Font());
    TColor fill = Color;
    if (state & odSelected) {
        fill = clHighlight;
        c->Font.Color = clHighlightText;
    }
    if (state & odDisabled)
        c->Font.Color = clInactiveCaption;
    c->Brush.Color = fill;
    c->Brush.Style = bsSolid;
    // The rectangle is filled before the index check, so the edit area with no selection (index
    // -1) is still cleared.
    c->FillRect(rect);
    c->Brush.Color = Color;
    c->Brush.Style = bsClear;
    if (index < 0 || index >= Items().Count())
        return;
    const QUnicode item(Items().Strings(index));
    const bool wide = item.IsUnicode() != 0;
    const SIZE e = wide ? c->TextExtentW(item.View()) : c->TextExtentA(item.Ansi());
    // Centres the text vertically. A 16-high row with a 13-high text gives (16-13)/2 = 1, so the
    // text sits at rect.top + 1.
    const int y = (rect.bottom - rect.top - e.cy) / 2 + rect.top;
    if (wide)
        c->TextOutW(rect.left + 1, y, item.View());
    else
        c->TextOutA(rect.left + 1, y, item.Ansi());
}

// ------------------------------------------------------------ QUFontComboBox1

namespace {

// Enumeration callback that keeps the first record seen for each face name. The same family comes
// back once per charset, and later duplicates are skipped. Returning 1 lets the enumeration
// continue.
int CALLBACK AddFamily(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD, LPARAM data)
{
    auto* list = reinterpret_cast<std::vector<QFontRecord*>*>(data);
    for (QFontRecord* r : *list) {
        if (lstrcmpA(r->font.lfFaceName, lf->lfFaceName) == 0)
            return 1;
    }
    auto* record = new QFontRecord;
    record->metrics = *tm;
    record->font = *lf;
    list->push_back(record);
    return 1;
}

// Collects each TrueType face name once, for TrueTypeNames.
int CALLBACK AddTrueType(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD, LPARAM data)
{
    auto* list = reinterpret_cast<TStringList*>(data);
    if ((tm->tmPitchAndFamily & TMPF_TRUETYPE) && list->IndexOf(lf->lfFaceName) < 0)
        list->Add(lf->lfFaceName);
    return 1;
}

}  // namespace

QUFontComboBox1::QUFontComboBox1(TComponent* owner) : TComboBox(owner)
{
    // The variable style makes the list ask MeasureItem for each row's height.
    Style = csOwnerDrawVariable;
    DropDownCount = 15;
    listFont_.SetSize(12);
}

QUFontComboBox1::~QUFontComboBox1()
{
    for (QFontRecord* r : records_)
        delete r;
}

void QUFontComboBox1::AfterCreate()
{
    // Fonts are listed before the inherited AfterCreate runs, so the items exist once the window
    // is set up.
    ListFonts();
    TComboBox::AfterCreate();
}

void QUFontComboBox1::ListFonts()
{
    // A zero-initialised LOGFONTA with DEFAULT_CHARSET and an empty face name asks for every
    // family in every charset.
    HDC dc = GetDC(Handle());
    LOGFONTA all{};
    all.lfCharSet = DEFAULT_CHARSET;
    std::vector<QFontRecord*> found;
    EnumFontFamiliesExA(dc, &all, reinterpret_cast<FONTENUMPROCA>(&AddFamily), reinterpret_cast<LPARAM>(&found), 0);
    // Old records are freed only after the new enumeration, and the records are replaced before
    // families_ is rebuilt, so every item object points at a live record.
    for (QFontRecord* r : records_)
        delete r;
    records_ = found;
    families_.Clear();
    for (QFontRecord* r : records_)
        families_.AddObject(r->font.lfFaceName, r);
    families_.Sort();
    // Items receive both the sorted names and their record objects, so an item's text finds its
    // record through families_.IndexOf.
    Items().Assign(families_);
    trueType_.Clear();
    EnumFontFamiliesExA(dc, &all, reinterpret_cast<FONTENUMPROCA>(&AddTrueType), reinterpret_cast<LPARAM>(&trueType_),
                        0);
    trueType_.Sort();
    ReleaseDC(Handle(), dc);
}

void QUFontComboBox1::MeasureItem(int index, int& height)
{
    if (index < 0)
        return;
    // A negative index leaves the height as passed. Otherwise the list font's size is scaled, e.g.
    // 12 × 2.5 = 30 pixels.
    height = static_cast<int>(listFont_.Size() * ItemHeightMult);
}

void QUFontComboBox1::DrawItem(int index, RECT rect, TOwnerDrawState state)
{
    TCanvas* c = Canvas();
    const bool edit = (state & odComboBoxEdit) != 0;
    // The item's text is looked up in families_. Text that names no family is drawn in the
    // control's font as wide text.
    const AnsiString text = index >= 0 && index < Items().Count() ? Items().Strings(index) : AnsiString();
    const int familyIndex = families_.IndexOf(text);
    const auto* record = familyIndex >= 0 ? static_cast<const QFontRecord*>(families_.Objects(familyIndex)) : nullptr;
    int x;
    if (edit) {
        c->Font.Assign(edFieldFont_);
        x = rect.left + 2;
    } else {
        // List rows start text at x 18 to leave room for the TrueType glyph drawn at rect.left +
        // 2.
        x = 18;
        if (record != nullptr) {
            c->Font.Assign(listFont_);
            // Each family row is drawn in that family's own face and charset.
            c->Font.Name = text;
            c->Font.Charset = record->font.lfCharSet;
        } else {
            c->Font.Assign(Font());
        }
    }
    if (state & odSelected) {
        c->Brush.Color = 0xDEB0B1;
        c->Font.Color = clWhite;
    } else {
        c->Brush.Color = Color;
    }
    c->Brush.Style = bsSolid;
    c->FillRect(rect);
    c->Brush.Style = bsClear;
    if (record != nullptr) {
        const SIZE e = c->TextExtentA(text);
        c->TextOutA(x, (rect.bottom - rect.top - e.cy) / 2 + rect.top, text);
    } else {
        const QUnicode item(text);
        const SIZE e = c->TextExtentW(item.View());
        c->TextOutW(x, (rect.bottom - rect.top - e.cy) / 2 + rect.top, item.View());
    }
    if (edit)
        return;
    // A marked row gets two separator lines, at rect.bottom - 3 and rect.bottom - 1.
    if ((SepIndex >= 0 && index == SepIndex) || (SepIndex2 >= 0 && index == SepIndex2)) {
        c->Pen.Color = SepColor;
        c->MoveTo(rect.left, rect.bottom - 3);
        c->LineTo(rect.right, rect.bottom - 3);
        c->MoveTo(rect.left, rect.bottom - 1);
        c->LineTo(rect.right, rect.bottom - 1);
    }
    if (record != nullptr && (record->metrics.tmPitchAndFamily & TMPF_TRUETYPE))
        DrawTT(rect.left + 2, (rect.bottom - rect.top - 12) / 2 + rect.top);
}

void QUFontComboBox1::DrawT(int x, int y, TColor color)
{
    TCanvas* c = Canvas();
    c->Pen.Color = color;
    // Draws an outlined capital T, 8 pixels wide and 9 high, from single-pixel lines.
    auto line = [c](int x1, int y1, int x2, int y2) {
        c->MoveTo(x1, y1);
        c->LineTo(x2, y2);
    };
    line(x, y, x + 7, y);
    line(x + 7, y, x + 7, y + 3);
    line(x, y, x, y + 3);
    line(x + 1, y, x + 1, y + 1);
    line(x + 6, y, x + 6, y + 1);
    line(x + 3, y, x + 3, y + 8);
    line(x + 4, y, x + 4, y + 8);
    line(x + 1, y + 8, x + 6, y + 8);
}

void QUFontComboBox1::DrawTT(int x, int y)
{
    // Two overlapping Ts, a grey one and a black one offset by (4, 3).
    DrawT(x, y, clGray);
    DrawT(x + 4, y + 3, clBlack);
}

void QUFontComboBox1::Change()
{
    const int i = ItemIndex();
    if (i >= 0 && i < Items().Count()) {
        chosen_.Name = Items().Strings(i);
        const int f = families_.IndexOf(chosen_.Name);
        // A name that is missing from families_ falls back to DEFAULT_CHARSET.
        chosen_.Charset = f >= 0 ? static_cast<const QFontRecord*>(families_.Objects(f))->font.lfCharSet
                                 : DEFAULT_CHARSET;
    }
    TComboBox::Change();
}

void QUFontComboBox1::SetTxt(const AnsiString& text)
{
    // Selects the first item equal to text. With no match the selection stays unchanged.
    for (int i = 0; i < Items().Count(); ++i) {
        if (Items().Strings(i) == text) {
            SetItemIndex(i);
            return;
        }
    }
}

// ----------------------------------------------------------- QKeyboardLayouts

AnsiString LanguageName(LANGID id)
{
    char name[128] = {};
    // The language ID is combined with the default sort order to make a locale ID. On failure an
    // empty name is returned.
    if (GetLocaleInfoA(MAKELCID(id, SORT_DEFAULT), LOCALE_SLANGUAGE, name, sizeof name) > 0)
        return name;
    return {};
}

QKeyboardLayouts::QKeyboardLayouts(TComponent* owner) : TComboBox(owner), timer_(new TTimer(this))
{
    Style = csDropDownList;
    // The parent is taken from the owner only when the owner is a windowed control.
    if (auto* parent = dynamic_cast<TWinControl*>(owner))
        SetParent(parent);
    timer_->OnTimer = [this](TObject* sender) { OnTimer(sender); };
}

void QKeyboardLayouts::AfterCreate()
{
    TComboBox::AfterCreate();
    Items().Clear();
    // The first call returns the count and the second fills the buffer. A zero count leaves the
    // list empty.
    const int n = GetKeyboardLayoutList(0, nullptr);
    layouts_.assign(n > 0 ? n : 0, nullptr);
    if (n > 0)
        GetKeyboardLayoutList(n, layouts_.data());
    for (HKL layout : layouts_)
        Items().Add(LanguageName(LOWORD(reinterpret_cast<UINT_PTR>(layout))));
    active_ = GetKeyboardLayout(0);
    const auto at = std::find(layouts_.begin(), layouts_.end(), active_);
    // Item i corresponds to layouts_[i]. If the active layout is not in the list, nothing is
    // selected.
    SetItemIndex(at == layouts_.end() ? -1 : static_cast<int>(at - layouts_.begin()));
}

AnsiString QKeyboardLayouts::GetCurrentLayout()
{
    HKL layout = GetKeyboardLayout(0);
    return layout == nullptr ? AnsiString() : LanguageName(LOWORD(reinterpret_cast<UINT_PTR>(layout)));
}

void QKeyboardLayouts::Change()
{
    // Focus moves to the edit control before the layout is switched.
    if (EditControl != nullptr)
        EditControl->SetFocus();
    const int i = ItemIndex();
    if (i >= 0 && i < static_cast<int>(layouts_.size())) {
        active_ = layouts_[i];
        ActivateKeyboardLayout(active_, 0);
    }
    TComboBox::Change();
}

void QKeyboardLayouts::OnTimer(TObject*)
{
    // Skipped while the list is open, so a row the user is browsing is not replaced.
    if (DroppedDown())
        return;
    HKL current = GetKeyboardLayout(0);
    // std::find returns end when there is no match, which maps to -1. The selection is set only
    // when it differs.
    const int at = static_cast<int>(std::find(layouts_.begin(), layouts_.end(), current) - layouts_.begin());
    const int select = at < static_cast<int>(layouts_.size()) ? at : -1;
    if (select != ItemIndex())
        SetItemIndex(select);
}

bool QKeyboardLayouts::ConfigureIME()
{
    // Falls back to the thread's current layout when none has been chosen through Change.
    return ImmConfigureIMEA(active_ != nullptr ? active_ : GetKeyboardLayout(0), Handle(), IME_CONFIG_GENERAL,
                            nullptr) != FALSE;
}
