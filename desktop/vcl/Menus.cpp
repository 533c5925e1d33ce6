/*
 * Turns shortcut codes into menu text, wraps a Windows image list that can draw an image greyed,
 * and shows a popup menu built from a tree of TMenuItem. Popup makes a hidden tool window to own
 * the menu and walks the item tree through Append into a native popup menu. Append numbers each
 * leaf item by its place in ids_, so the number TrackPopupMenuEx returns leads back to the item.
 * With OwnerDraw, each item carries its TMenuItem pointer as item data, and OwnerProc passes
 * WM_MEASUREITEM and WM_DRAWITEM to that item's events through a temporary TCanvas. The chosen
 * item's Click runs only after the menu and its window are gone.
 */
#include "Menus.h"

namespace {

const wchar_t kOwnerClass[] = L"TPopupMenuOwner";

// Only the first call registers the class; later calls return at once, so the class keeps the
// first procedure it was given.
void RegisterOwnerClass(WNDPROC proc)
{
    static bool done = false;
    if (done)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kOwnerClass;
    RegisterClassW(&wc);
    done = true;
}

// Digits and capital letters name themselves, and F1 to F24 become "F1" to "F24" (VK_F5 gives 5 -
// 1 + 1 = "F5"). Any key not listed gives an empty string, which ShortCutToText treats as no
// shortcut.
AnsiString KeyName(unsigned key)
{
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return AnsiString(1, static_cast<char>(key));
    if (key >= VK_F1 && key <= VK_F24)
        return "F" + std::to_string(key - VK_F1 + 1);
    switch (key) {
    case VK_BACK: return "BkSp";
    case VK_TAB: return "Tab";
    case VK_RETURN: return "Enter";
    case VK_ESCAPE: return "Esc";
    case VK_SPACE: return "Space";
    case VK_PRIOR: return "PgUp";
    case VK_NEXT: return "PgDn";
    case VK_END: return "End";
    case VK_HOME: return "Home";
    case VK_LEFT: return "Left";
    case VK_UP: return "Up";
    case VK_RIGHT: return "Right";
    case VK_DOWN: return "Down";
    case VK_INSERT: return "Ins";
    case VK_DELETE: return "Del";
    default: return "";
    }
}

}  // namespace

AnsiString ShortCutToText(TShortCut shortCut)
{
    // The low byte is the key, and an unnamed key (including 0) gives empty text even when
    // modifier bits are set. Modifiers come in the fixed order Shift, Ctrl, Alt: scCtrl | scShift
    // | 'S' = 0x6053 gives "Shift+Ctrl+S".
    const AnsiString key = KeyName(shortCut & 0xFF);
    if (key.empty())
        return "";
    AnsiString text;
    if (shortCut & scShift)
        text += "Shift+";
    if (shortCut & scCtrl)
        text += "Ctrl+";
    if (shortCut & scAlt)
        text += "Alt+";
    return text + key;
}

// ------------------------------------------------------------- image list

TCustomImageList::TCustomImageList(TComponent* owner, int width, int height)
    : TComponent(owner), width_(width), height_(height)
{
    // A 24-bit list without a mask that starts with room for 4 images and grows by 4. If creation
    // fails, handle_ stays null, so Count gives 0, Add gives -1 and Draw draws nothing.
    handle_ = ImageList_Create(width, height, ILC_COLOR24, 4, 4);
}

TCustomImageList::~TCustomImageList()
{
    if (handle_ != nullptr)
        ImageList_Destroy(handle_);
}

int TCustomImageList::Count() const { return handle_ ? ImageList_GetImageCount(handle_) : 0; }

int TCustomImageList::Add(HBITMAP bitmap)
{
    return handle_ ? ImageList_Add(handle_, bitmap, nullptr) : -1;
}

void TCustomImageList::Draw(TCanvas* canvas, int x, int y, int index, bool enabled)
{
    // A missing list or an index outside 0..Count()-1 draws nothing.
    if (handle_ == nullptr || index < 0 || index >= Count())
        return;
    if (enabled) {
        ImageList_Draw(handle_, index, canvas->Handle(), x, y, ILD_NORMAL);
        return;
    }
    // Disabled: the image in light greys (each pixel's luminance halved
    // towards white), drawn through a 32-bit copy.
    IMAGEINFO info{};
    if (!ImageList_GetImageInfo(handle_, index, &info))
        return;
    void* bits = nullptr;
    // The image is drawn into a 32-bit section selected into a memory DC, so its pixels can be
    // read and changed through bits.
    HDC mem = CreateCompatibleDC(canvas->Handle());
    HBITMAP copy = CreatePixelSection(mem, width_, height_, &bits);
    if (copy == nullptr) {
        DeleteDC(mem);
        return;
    }
    HGDIOBJ old = SelectObject(mem, copy);
    ImageList_Draw(handle_, index, mem, 0, 0, ILD_NORMAL);
    // GDI has to finish drawing into the section before the loop reads bits; otherwise the pixels
    // read may not hold the image yet.
    GdiFlush();
    auto* pixel = static_cast<unsigned char*>(bits);
    for (int i = 0; i < width_ * height_; ++i, pixel += 4) {
        // Each pixel's bytes are blue, green, red, so pixel[2] is red, weighted 30/59/11 percent.
        // Pure red gives 255*30/100 = 76 and grey 128 + 38 = 166; black gives 128 and white 255,
        // so every result lies in 128..255.
        const int luminance = (pixel[2] * 30 + pixel[1] * 59 + pixel[0] * 11) / 100;
        const auto grey = static_cast<unsigned char>(128 + luminance / 2);
        pixel[0] = pixel[1] = pixel[2] = grey;
    }
    // The whole width_ by height_ block is copied opaquely, so the canvas under the image is
    // covered as well.
    BitBlt(canvas->Handle(), x, y, width_, height_, mem, 0, 0, SRCCOPY);
    // The section is deselected before it is deleted, because a bitmap still selected into a DC
    // cannot be deleted.
    SelectObject(mem, old);
    DeleteObject(copy);
    DeleteDC(mem);
}

// ------------------------------------------------------------- popup menu

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner) {}

TPopupMenu::~TPopupMenu()
{
    // owner_ is non-null only while Popup is tracking the menu.
    if (owner_ != nullptr)
        DestroyWindow(owner_);
}

// Recursive: an item with children becomes a submenu whose handle stands in place of an id, so it
// is never put in ids_. With OwnerDraw, the TMenuItem pointer is passed as the item data that
// OwnerProc reads back, and a "-" caption is then left to the item's events instead of becoming a
// separator.
void TPopupMenu::Append(HMENU menu, TMenuItem* item)
{
    UINT flags = 0;
    if (!item->Enabled)
        flags |= MF_GRAYED;
    if (item->Checked)
        flags |= MF_CHECKED;
    if (item->Count() > 0) {
        HMENU sub = CreatePopupMenu();
        for (int i = 0; i < item->Count(); ++i)
            Append(sub, item->Items(i));
        if (OwnerDraw)
            AppendMenuW(menu, flags | MF_POPUP | MF_OWNERDRAW, reinterpret_cast<UINT_PTR>(sub),
                        reinterpret_cast<LPCWSTR>(item));
        else
            AppendMenuA(menu, flags | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), item->Caption.c_str());
        return;
    }
    // The item is pushed before the size is read, so ids start at 1 and 0 stays free for "nothing
    // chosen".
    ids_.push_back(item);
    const UINT_PTR id = ids_.size();
    if (OwnerDraw) {
        AppendMenuW(menu, flags | MF_OWNERDRAW, id, reinterpret_cast<LPCWSTR>(item));
    } else if (item->Caption == "-") {
        // A separator takes none of the grey or check flags.
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
        AnsiString text = item->Caption;
        const AnsiString shortcut = ShortCutToText(item->ShortCut);
        if (!shortcut.empty())
            text += "\t" + shortcut;
        AppendMenuA(menu, flags | MF_STRING, id, text.c_str());
    }
}

// Messages for owner-drawn items (itemData set to a TMenuItem) go to that item's events;
// everything else goes to DefWindowProcW.
LRESULT CALLBACK TPopupMenu::OwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_MEASUREITEM) {
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (m->CtlType == ODT_MENU && m->itemData != 0) {
            auto* item = reinterpret_cast<TMenuItem*>(m->itemData);
            HDC dc = GetDC(hwnd);
            // Width and height start at 0, so an item without OnMeasureItem measures 0 by 0.
            int width = 0, height = 0;
            {
                // The inner block ends the canvas before ReleaseDC hands back the DC it wraps.
                TCanvas canvas(dc);
                if (item->OnMeasureItem)
                    item->OnMeasureItem(item, &canvas, width, height);
            }
            ReleaseDC(hwnd, dc);
            m->itemWidth = static_cast<UINT>(width);
            m->itemHeight = static_cast<UINT>(height);
            return TRUE;
        }
    }
    if (msg == WM_DRAWITEM) {
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        if (d->CtlType == ODT_MENU && d->itemData != 0) {
            auto* item = reinterpret_cast<TMenuItem*>(d->itemData);
            // SaveDC and RestoreDC undo whatever the handler or canvas selected into or set on the
            // DC that Windows passed in.
            const int saved = SaveDC(d->hDC);
            {
                TCanvas canvas(d->hDC);
                if (item->OnDrawItem)
                    item->OnDrawItem(item, &canvas, d->rcItem, (d->itemState & ODS_SELECTED) != 0);
            }
            RestoreDC(d->hDC, saved);
            return TRUE;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void TPopupMenu::Popup(int x, int y)
{
    // Popup does not run again for a menu that is already being tracked, for example from an event
    // raised during tracking.
    if (owner_ != nullptr)
        return;  // already shown
    RegisterOwnerClass(OwnerProc);
    // The owner window is never made visible; it exists only to own the menu and receive the
    // owner-draw messages.
    owner_ = CreateWindowExW(WS_EX_TOOLWINDOW, kOwnerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    // ids_ is rebuilt for every showing, because the numbers belong to this build of the menu.
    ids_.clear();
    HMENU menu = CreatePopupMenu();
    for (int i = 0; i < root_.Count(); ++i)
        Append(menu, root_.Items(i));
    SetForegroundWindow(owner_);
    // With TPM_RETURNCMD the chosen id comes back as the result instead of as a WM_COMMAND, and 0
    // means the menu was dismissed.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, x, y, owner_, nullptr));
    // Posting a harmless message to the owner after tracking, together with the foreground call
    // before it, is the usual pairing for menus shown from a notification-area icon.
    PostMessageW(owner_, WM_NULL, 0, 0);
    // DestroyMenu also destroys the submenus that Append attached.
    DestroyMenu(menu);
    DestroyWindow(owner_);
    owner_ = nullptr;
    // Ids 1..ids_.size() map to ids_[id - 1]. Click runs last, after the window and ids_ are
    // cleared, so a handler may call Popup again.
    if (chosen > 0 && chosen <= ids_.size()) {
        TMenuItem* item = ids_[chosen - 1];
        ids_.clear();
        item->Click();
    }
}
