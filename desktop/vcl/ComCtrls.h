#pragma once
// Common controls of the class library beyond the standard ones: the track
// bar (its position changes reach Changed through the parent's reflected
// scroll notification).

#include <windows.h>

#include "Controls.h"

constexpr UINT CN_HSCROLL = CN_BASE + WM_HSCROLL;
constexpr UINT CN_VSCROLL = CN_BASE + WM_VSCROLL;

class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent* owner);
    int Min = 0;
    int Max = 10;
    // The slider's position (read from the window once it exists).
    int Position() const;
    void SetPosition(int position);
    TNotifyEvent OnChange;
    void WndProc(TMessage& message) override;

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;
    // The position changed (by the user or the program).
    virtual void Changed();
    int position_ = 0;
};

class TCustomImageList;

// One column of a report-style list view.
struct TListColumn {
    AnsiString Caption;
    int Width = 50;
};

class TListView;

class TListItem {
public:
    AnsiString Caption;
    TStringList SubItems;
    int ImageIndex = -1;
    int OverlayIndex = -1;
    int Index() const { return index_; }
    bool Checked() const;
    void SetChecked(bool checked);
    bool Selected() const;
    void SetSelected(bool selected);

private:
    friend class TListView;
    TListView* owner_ = nullptr;
    int index_ = 0;
    bool checked_ = false;
    bool selected_ = false;
};

// A report-style list view: columns, items with sub-items, check boxes and
// small images. Items and columns are given to the window when it exists.
class TListView : public TWinControl {
public:
    explicit TListView(TComponent* owner);
    ~TListView() override;
    bool Checkboxes = false;
    bool HideSelection = true;
    TCustomImageList* SmallImages = nullptr;
    TListColumn& AddColumn(const AnsiString& caption, int width);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    const TListColumn& Column(int index) const { return columns_.at(index); }
    TListItem* AddItem(const AnsiString& caption);
    int ItemCount() const { return static_cast<int>(items_.size()); }
    TListItem* Item(int index) const { return items_.at(index); }
    int SelCount() const;
    // The first selected item, or null.
    TListItem* Selected() const;
    TCanvas* Canvas() { return &canvas_; }

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;

private:
    friend class TListItem;
    void InsertItem(TListItem* item);
    std::vector<TListColumn> columns_;
    std::vector<TListItem*> items_;
    TCanvas canvas_;
};
