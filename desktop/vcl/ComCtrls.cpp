/*
 * Implements the track bar and the report-style list view on top of the platform's common
 * controls. Each keeps its values in fields while it has no window and hands them over in
 * AfterCreate when the window is made; after that, reads go to the window through messages. The
 * list view owns its items, and each item reaches the window through its owner's handle and its
 * own index.
 */
#include "ComCtrls.h"

#include <commctrl.h>

#include "Menus.h"

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner)
{
    width_ = 150;
    height_ = 45;
}

void TTrackBar::CreateParams(CreateParamsRec& params)
{
    params.windowClass = TRACKBAR_CLASSW;
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS;
}

void TTrackBar::AfterCreate()
{
    // The range is set before the position, so the position sent next is clamped by the control to
    // Min..Max.
    SendMessageW(hwnd_, TBM_SETRANGEMIN, FALSE, Min);
    SendMessageW(hwnd_, TBM_SETRANGEMAX, FALSE, Max);
    SendMessageW(hwnd_, TBM_SETPOS, TRUE, position_);
}

int TTrackBar::Position() const
{
    return hwnd_ != nullptr ? static_cast<int>(SendMessageW(hwnd_, TBM_GETPOS, 0, 0)) : position_;
}

void TTrackBar::SetPosition(int position)
{
    // Clamps to the range: with Min 0 and Max 10, a value of 14 becomes 10 and -3 becomes 0.
    position = position < Min ? Min : (position > Max ? Max : position);
    // The comparison is made before storing, against the window's position when there is a window,
    // so Changed fires only on a real move; setting the current value fires nothing.
    const bool moved = position != Position();
    position_ = position;
    if (hwnd_ != nullptr)
        SendMessageW(hwnd_, TBM_SETPOS, TRUE, position);
    if (moved)
        Changed();
}

void TTrackBar::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TTrackBar::WndProc(TMessage& m)
{
    // The parent reflects scroll notifications here when the user drags the slider. The position
    // is read back from the window before OnChange runs.
    if (m.Msg == CN_HSCROLL || m.Msg == CN_VSCROLL) {
        position_ = Position();
        Changed();
        m.Result = 0;
        return;
    }
    TWinControl::WndProc(m);
}

// --------------------------------------------------------------- list view


bool TListItem::Checked() const
{
    // The state image index sits in bits 12 to 15 of the item state; index 2 is the checked box
    // and index 1 the unchecked one.
    if (owner_ != nullptr && owner_->HandleAllocated())
        return ((SendMessageW(owner_->WindowHandle(), LVM_GETITEMSTATE, index_, LVIS_STATEIMAGEMASK) >> 12) & 0xF) ==
               2;
    return checked_;
}

void TListItem::SetChecked(bool checked)
{
    // The flag is cached even while there is a window, so InsertItem can reapply it if the item is
    // inserted later.
    checked_ = checked;
    if (owner_ != nullptr && owner_->HandleAllocated()) {
        LVITEMW item{};
        item.stateMask = LVIS_STATEIMAGEMASK;
        item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
        SendMessageW(owner_->WindowHandle(), LVM_SETITEMSTATE, index_, reinterpret_cast<LPARAM>(&item));
    }
}

bool TListItem::Selected() const
{
    if (owner_ != nullptr && owner_->HandleAllocated())
        return (SendMessageW(owner_->WindowHandle(), LVM_GETITEMSTATE, index_, LVIS_SELECTED) & LVIS_SELECTED) != 0;
    return selected_;
}

void TListItem::SetSelected(bool selected)
{
    selected_ = selected;
    if (owner_ != nullptr && owner_->HandleAllocated()) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED;
        item.state = selected ? LVIS_SELECTED : 0;
        SendMessageW(owner_->WindowHandle(), LVM_SETITEMSTATE, index_, reinterpret_cast<LPARAM>(&item));
    }
}

TListView::TListView(TComponent* owner) : TWinControl(owner)
{
    width_ = 250;
    height_ = 150;
    Color = clWindow;
}

TListView::~TListView()
{
    // The view owns its items and deletes each one; columns are held by value.
    for (TListItem* item : items_)
        delete item;
}

TListColumn& TListView::AddColumn(const AnsiString& caption, int width)
{
    columns_.push_back(TListColumn{caption, width});
    if (HandleAllocated()) {
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = const_cast<char*>(columns_.back().Caption.c_str());
        c.cx = width;
        SendMessageA(hwnd_, LVM_INSERTCOLUMNA, columns_.size() - 1, reinterpret_cast<LPARAM>(&c));
    }
    return columns_.back();
}

TListItem* TListView::AddItem(const AnsiString& caption)
{
    auto* item = new TListItem;
    item->Caption = caption;
    item->owner_ = this;
    // Items are only ever appended, so the index equals the item's position in items_ and its row
    // in the window.
    item->index_ = static_cast<int>(items_.size());
    items_.push_back(item);
    if (HandleAllocated())
        InsertItem(item);
    return item;
}

void TListView::InsertItem(TListItem* item)
{
    LVITEMA li{};
    li.mask = LVIF_TEXT | LVIF_IMAGE;
    li.iItem = item->index_;
    li.pszText = const_cast<char*>(item->Caption.c_str());
    li.iImage = item->ImageIndex;
    SendMessageA(hwnd_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&li));
    // Sub-items fill columns 1, 2 and onward: SubItems entry 0 goes to the second column.
    for (int s = 0; s < item->SubItems.Count(); ++s) {
        LVITEMA sub{};
        sub.iSubItem = s + 1;
        sub.pszText = const_cast<char*>(item->SubItems.Strings(s).c_str());
        SendMessageA(hwnd_, LVM_SETITEMTEXTA, item->index_, reinterpret_cast<LPARAM>(&sub));
    }
    // The checked state is sent only when check boxes are on; without that style the state image
    // has no meaning.
    if (Checkboxes)
        item->SetChecked(item->checked_);
    if (item->selected_)
        item->SetSelected(true);
}

int TListView::SelCount() const
{
    // With no window, the count comes from the cached selected flags.
    if (!HandleAllocated()) {
        int n = 0;
        for (TListItem* item : items_)
            n += item->selected_ ? 1 : 0;
        return n;
    }
    return static_cast<int>(SendMessageW(hwnd_, LVM_GETSELECTEDCOUNT, 0, 0));
}

TListItem* TListView::Selected() const
{
    // Scans in item order; once the window exists, each Selected call is one message to it.
    for (TListItem* item : items_)
        if (item->Selected())
            return item;
    return nullptr;
}

void TListView::CreateParams(CreateParamsRec& params)
{
    params.windowClass = WC_LISTVIEWW;
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | LVS_REPORT | (HideSelection ? 0 : LVS_SHOWSELALWAYS);
    params.exStyle = WS_EX_CLIENTEDGE;
}

void TListView::AfterCreate()
{
    // The extended style, image list and font are set before any column or item is inserted.
    // Columns come next, then the items that were added before the window existed, each through
    // InsertItem.
    if (Checkboxes)
        SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    if (SmallImages != nullptr)
        SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(SmallImages->Handle()));
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), FALSE);
    for (size_t i = 0; i < columns_.size(); ++i) {
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = const_cast<char*>(columns_[i].Caption.c_str());
        c.cx = columns_[i].Width;
        SendMessageA(hwnd_, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&c));
    }
    for (TListItem* item : items_)
        InsertItem(item);
}
