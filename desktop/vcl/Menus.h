#pragma once
// Menu items, popup menus and image lists of the class library. A popup menu
// is shown as a Windows popup menu; with OwnerDraw its items are measured
// and painted by their OnMeasureItem and OnDrawItem events.

#include <functional>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "Classes.h"
#include "Graphics.h"

// Virtual-key code in the low byte, scShift / scCtrl / scAlt above it.
using TShortCut = unsigned short;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;

class TCustomImageList;
using TMenuMeasureItemEvent = std::function<void(TObject* sender, TCanvas* canvas, int& width, int& height)>;
using TMenuDrawItemEvent = std::function<void(TObject* sender, TCanvas* canvas, RECT rect, bool selected)>;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
    ~TMenuItem() override
    {
        for (TMenuItem* child : items_)
            delete child;
    }
    AnsiString Caption;
    bool Enabled = true;
    bool Checked = false;
    int ImageIndex = -1;
    TShortCut ShortCut = 0;
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Items(int index) const { return items_.at(index); }
    void Add(TMenuItem* child)
    {
        child->parent_ = this;
        items_.push_back(child);
    }
    TMenuItem* Parent() const { return parent_; }
    TCustomImageList* SubMenuImages = nullptr;
    std::function<void(TObject*)> OnClick;
    TMenuMeasureItemEvent OnMeasureItem;
    TMenuDrawItemEvent OnDrawItem;
    // Runs OnClick (also for a disabled item, as a program's call does).
    void Click()
    {
        if (OnClick)
            OnClick(this);
    }

private:
    TMenuItem* parent_ = nullptr;
    std::vector<TMenuItem*> items_;
};

// "Ctrl+C" and the like; empty for no shortcut.
AnsiString ShortCutToText(TShortCut shortCut);

// Images of one size, kept in a Windows image list (not masked).
class TCustomImageList : public TComponent {
public:
    explicit TCustomImageList(TComponent* owner, int width = 16, int height = 16);
    ~TCustomImageList() override;
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const;
    // Adds a copy of the bitmap; its index, or -1.
    int Add(HBITMAP bitmap);
    // Draws image index at (x, y); disabled: in light greys.
    void Draw(TCanvas* canvas, int x, int y, int index, bool enabled = true);
    HIMAGELIST Handle() const { return handle_; }

private:
    int width_, height_;
    HIMAGELIST handle_ = nullptr;
};
class TImageList : public TCustomImageList {
public:
    using TCustomImageList::TCustomImageList;
};

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* owner);
    ~TPopupMenu() override;
    TMenuItem* Items() { return &root_; }
    TCustomImageList* Images = nullptr;
    bool OwnerDraw = false;
    bool AutoHotkeys = false;
    bool AutoLineReduction = false;
    // Shows the menu at the screen point and runs the chosen item's OnClick.
    // The menu's window is brought to the foreground first (a tray menu then
    // closes when the user clicks elsewhere).
    void Popup(int x, int y);
    // The menu's window while it is shown (null otherwise).
    HWND MenuOwner() const { return owner_; }

private:
    static LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Append(HMENU menu, TMenuItem* item);
    TMenuItem root_{nullptr};
    HWND owner_ = nullptr;
    std::vector<TMenuItem*> ids_;
};
