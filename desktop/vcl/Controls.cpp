/*
 * Implements the window layer of the class library. Controls without a window of their own
 * (graphic controls) are painted and given mouse input by their windowed parent. Windowed controls
 * create their platform window on the first call to Handle, with parents created before children.
 * Each window carries a property pointing back to its control, which StaticWndProc uses to pass
 * every message to Dispatch and the virtual WndProc. The parent reflects owner-draw, scroll and
 * command notifications to the child as CN_ messages, and forms, buttons, combo boxes, timers and
 * the application's message loop build on this.
 */
#include "Controls.h"

#include <algorithm>
#include <map>
#include <string>

#include "Threads.h"


namespace {

// Name of the window property that holds the control pointer; SetPropW stores it and FromHandle
// reads it.
constexpr wchar_t kControlProp[] = L"TvqControl";

// Maps child window ids to their controls. WM_MEASUREITEM is routed through this map because its
// structure carries only the id.
std::map<int, TWinControl*>& ControlIds()
{
    static std::map<int, TWinControl*> ids;
    return ids;
}

int NextControlId()
{
    // Ids start at 1001 and only grow, so no two controls in the process ever share an id.
    static int next = 1000;
    return ++next;
}

std::wstring Widen(const AnsiString& s)
{
    // Each byte becomes one UTF-16 unit with the same value from 0 to 255.
    std::wstring out;
    for (char c : s)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

TShiftState ShiftFromKeys(WPARAM keys)
{
    TShiftState s = 0;
    if (keys & MK_SHIFT)
        s |= ssShift;
    if (keys & MK_CONTROL)
        s |= ssCtrl;
    if (keys & MK_LBUTTON)
        s |= ssLeft;
    if (keys & MK_RBUTTON)
        s |= ssRight;
    if (keys & MK_MBUTTON)
        s |= ssMiddle;
    // The mouse-message key flags do not include Alt, so it is read from the keyboard state, where
    // a negative value means the key is down.
    if (GetKeyState(VK_MENU) < 0)
        s |= ssAlt;
    return s;
}

}  // namespace

TApplication* Application = nullptr;

AnsiString ApplicationTitle()
{
    // Returns an empty title while no application object exists.
    return Application != nullptr ? Application->Title : AnsiString();
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl()
{
    if (parent_ != nullptr)
        parent_->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent_ == parent)
        return;
    // The control leaves the old parent's list before joining the new one, so it is never in two
    // lists at once.
    if (parent_ != nullptr)
        parent_->RemoveControl(this);
    parent_ = parent;
    if (parent_ != nullptr)
        parent_->AddControl(this);
    Invalidate();
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // Unchanged bounds do nothing. Otherwise both the old and the new rectangle are invalidated,
    // so the parent clears the old spot and paints the new one.
    if (left == left_ && top == top_ && width == width_ && height == height_)
        return;
    Invalidate();
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    Invalidate();
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    if (parent_ != nullptr && parent_->HandleAllocated()) {
        RECT r{left_, top_, left_ + width_, top_ + height_};
        InvalidateRect(parent_->WindowHandle(), &r, TRUE);
    }
}

void TControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Invalidate();
}

void TControl::Invalidate()
{
    if (parent_ != nullptr && parent_->HandleAllocated()) {
        RECT r{left_, top_, left_ + width_, top_ + height_};
        InvalidateRect(parent_->WindowHandle(), &r, TRUE);
    }
}

void TControl::Repaint()
{
    Invalidate();
    if (parent_ != nullptr && parent_->HandleAllocated())
        UpdateWindow(parent_->WindowHandle());
}

HWND TControl::WindowHandle() const
{
    return parent_ != nullptr ? parent_->WindowHandle() : nullptr;
}

POINT TControl::ScreenToClient(POINT p) const
{
    HWND h = WindowHandle();
    if (h != nullptr)
        ::ScreenToClient(h, &p);
    if (h != nullptr && h != static_cast<const TControl*>(this)->WindowHandle())
        return p;
    // A control without its own window gets the point relative to its own corner. For example, a
    // graphic control at left 10 under a point at parent x 25 receives x 15.
    if (dynamic_cast<const TWinControl*>(this) == nullptr) {
        p.x -= left_;
        p.y -= top_;
    }
    return p;
}

POINT TControl::ClientToScreen(POINT p) const
{
    // The inverse of ScreenToClient: the offset within the parent is added first, then the parent
    // window converts to screen coordinates.
    if (dynamic_cast<const TWinControl*>(this) == nullptr) {
        p.x += left_;
        p.y += top_;
    }
    HWND h = WindowHandle();
    if (h != nullptr)
        ::ClientToScreen(h, &p);
    return p;
}

void TControl::Click()
{
    if (OnClick)
        OnClick(this);
}

void TGraphicControl::PaintOn(HDC dc)
{
    // Moves the viewport origin to the control's corner and clips to its size, so Paint draws from
    // 0,0. SaveDC and RestoreDC undo both changes. The canvas holds the DC only while Paint runs.
    const int saved = SaveDC(dc);
    POINT old;
    OffsetViewportOrgEx(dc, left_, top_, &old);
    IntersectClipRect(dc, 0, 0, width_, height_);
    canvas_.SetHandle(dc);
    Paint();
    canvas_.SetHandle(nullptr);
    RestoreDC(dc, saved);
}

// -------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl()
{
    // Removes every id entry that points at this control, so WM_MEASUREITEM cannot reach it
    // afterwards.
    for (auto it = ControlIds().begin(); it != ControlIds().end();) {
        if (it->second == this)
            it = ControlIds().erase(it);
        else
            ++it;
    }
    if (hwnd_ != nullptr) {
        // The property is removed and the subclassed procedure restored before DestroyWindow, so
        // messages sent during destruction no longer find this object through StaticWndProc.
        RemovePropW(hwnd_, kControlProp);
        if (oldProc_ != nullptr)
            SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    // Children are not deleted here, since ownership runs through TComponent. They only lose their
    // parent pointer, so their own destructors do not call back into this control.
    for (TControl* c : controls_)
        c->parent_ = nullptr;
}

TWinControl* TWinControl::FromHandle(HWND hwnd)
{
    return static_cast<TWinControl*>(GetPropW(hwnd, kControlProp));
}

void TWinControl::AddControl(TControl* c)
{
    controls_.push_back(c);
    // A windowed child added to a parent that already has a window gets its own window at once;
    // otherwise CreateChildren makes it later.
    if (auto* w = dynamic_cast<TWinControl*>(c); w != nullptr && hwnd_ != nullptr)
        w->Handle();
}

void TWinControl::RemoveControl(TControl* c)
{
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
    // Clears the capture and hover references, so mouse routing never targets a control that has
    // been removed.
    if (mouseCapture_ == c)
        mouseCapture_ = nullptr;
    if (mouseOver_ == c)
        mouseOver_ = nullptr;
}

void TWinControl::SetParent(TWinControl* parent)
{
    TControl::SetParent(parent);
    if (hwnd_ != nullptr && parent != nullptr && parent->HandleAllocated())
        ::SetParent(hwnd_, parent->WindowHandle());
}

HWND TWinControl::Handle()
{
    if (hwnd_ == nullptr)
        CreateWnd();
    return hwnd_;
}

void TWinControl::CreateParams(CreateParamsRec& params)
{
    params.ownClass = L"TvqWinControl";
    params.style = WS_CHILD | WS_CLIPSIBLINGS;
}

void TWinControl::CreateWnd()
{
    CreateParamsRec params;
    CreateParams(params);
    if (visible_)
        params.style |= WS_VISIBLE;
    if (!enabled_)
        params.style |= WS_DISABLED;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    HWND parentWnd = nullptr;
    // A child window needs its parent's window, which Handle creates first, recursively. With no
    // parent, nothing is created, hwnd_ stays null and Handle returns null.
    if (params.style & WS_CHILD) {
        if (parent_ == nullptr)
            return;
        parentWnd = parent_->Handle();
    }
    int id = 0;
    // Only child windows get an id; a top-level window passes 0 in the menu parameter.
    if (params.style & WS_CHILD) {
        id = NextControlId();
        ControlIds()[id] = this;
    }
    const wchar_t* cls = params.windowClass;
    // Controls without a platform class use their own class. It is registered once per name, with
    // StaticWndProc as its procedure and double-click messages enabled.
    if (cls == nullptr) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        if (!GetClassInfoExW(inst, params.ownClass.c_str(), &wc)) {
            wc = WNDCLASSEXW{};
            wc.cbSize = sizeof wc;
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = &TWinControl::StaticWndProc;
            wc.hInstance = inst;
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            wc.lpszClassName = params.ownClass.c_str();
            RegisterClassExW(&wc);
        }
        cls = params.ownClass.c_str();
    }
    RECT r{left_, top_, left_ + width_, top_ + height_};
    // this is passed as the creation parameter, so StaticWndProc can attach the control at
    // WM_NCCREATE, before CreateWindowExW returns.
    hwnd_ = CreateWindowExW(params.exStyle, cls, L"", params.style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, parentWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst,
                            this);
    if (hwnd_ == nullptr)
        throw Exception("Error creating window");
    SetPropW(hwnd_, kControlProp, this);
    // Windows of a platform class, such as a button or combo box, are subclassed: their original
    // procedure is kept in oldProc_ and called by DefaultHandler.
    if (params.windowClass != nullptr)
        oldProc_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWinControl::StaticWndProc)));
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), FALSE);
    // AfterCreate runs before the children's windows exist.
    AfterCreate();
    CreateChildren();
}

void TWinControl::CreateChildren()
{
    // Iterates a copy, so controls added while a child window is being created do not break the
    // loop.
    for (TControl* c : std::vector<TControl*>(controls_)) {
        if (auto* w = dynamic_cast<TWinControl*>(c))
            w->Handle();
    }
}

void TWinControl::SetBounds(int left, int top, int width, int height)
{
    TControl::SetBounds(left, top, width, height);
    // Only child windows are moved here; a top-level window keeps the position the platform gave
    // it.
    if (hwnd_ != nullptr && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_CHILD))
        MoveWindow(hwnd_, left, top, width, height, TRUE);
}

void TWinControl::SetVisible(bool visible)
{
    visible_ = visible;
    if (hwnd_ != nullptr)
        ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
}

void TWinControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    if (hwnd_ != nullptr) {
        EnableWindow(hwnd_, enabled);
        InvalidateRect(hwnd_, nullptr, TRUE);
    }
}

void TWinControl::Invalidate()
{
    if (hwnd_ != nullptr)
        InvalidateRect(hwnd_, nullptr, TRUE);
}

void TWinControl::Repaint()
{
    if (hwnd_ != nullptr) {
        InvalidateRect(hwnd_, nullptr, TRUE);
        UpdateWindow(hwnd_);
    }
}

void TWinControl::SetFocus()
{
    if (hwnd_ != nullptr)
        ::SetFocus(hwnd_);
}

void TWinControl::DefaultHandler(TMessage& m)
{
    if (hwnd_ == nullptr) {
        m.Result = 0;
        return;
    }
    // Unhandled messages go to the original procedure of a subclassed window, or to the default
    // procedure for this library's own classes.
    m.Result = oldProc_ != nullptr ? CallWindowProcW(oldProc_, hwnd_, m.Msg, m.WParam, m.LParam)
                                   : DefWindowProcW(hwnd_, m.Msg, m.WParam, m.LParam);
}

void TWinControl::Dispatch(TMessage& message)
{
    WndProc(message);
}

void TWinControl::PaintGraphicChildren(HDC dc, const RECT& update)
{
    for (TControl* c : std::vector<TControl*>(controls_)) {
        auto* g = dynamic_cast<TGraphicControl*>(c);
        if (g == nullptr || !g->Visible())
            continue;
        RECT r{g->Left(), g->Top(), g->Left() + g->Width(), g->Top() + g->Height()};
        RECT hit;
        if (IntersectRect(&hit, &r, &update))
            g->PaintOn(dc);
    }
}

bool TWinControl::RouteMouse(TMessage& m)
{
    // Coordinates are read as signed 16-bit values, so points left of or above the window during
    // capture are negative.
    const int x = static_cast<short>(LOWORD(m.LParam));
    const int y = static_cast<short>(HIWORD(m.LParam));
    // While a mouse button is held, the capturing control receives every mouse message, even
    // outside its bounds. Otherwise the target is the last added visible graphic control under the
    // point, which is the one painted on top.
    TGraphicControl* target = mouseCapture_;
    if (target == nullptr) {
        for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
            auto* g = dynamic_cast<TGraphicControl*>(*it);
            if (g != nullptr && g->Visible() && x >= g->Left() && x < g->Left() + g->Width() && y >= g->Top() &&
                y < g->Top() + g->Height()) {
                target = g;
                break;
            }
        }
    }
    // With no enabled target, false is returned and the parent handles the message itself.
    if (target == nullptr || !target->Enabled())
        return false;
    const TShiftState shift = ShiftFromKeys(m.WParam);
    // Coordinates are made relative to the target: a control at (20,30) clicked at (25,40)
    // receives (5,10).
    const int cx = x - target->Left();
    const int cy = y - target->Top();
    switch (m.Msg) {
    case WM_MOUSEMOVE:
        target->MouseMove(shift, cx, cy);
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: {
        const TMouseButton b = m.Msg == WM_RBUTTONDOWN || m.Msg == WM_RBUTTONDBLCLK ? mbRight
                               : m.Msg == WM_MBUTTONDOWN                           ? mbMiddle
                                                                                   : mbLeft;
        mouseCapture_ = target;
        SetCapture(hwnd_);
        target->MouseDown(b, shift, cx, cy);
        break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        const TMouseButton b = m.Msg == WM_RBUTTONUP ? mbRight : m.Msg == WM_MBUTTONUP ? mbMiddle : mbLeft;
        // Capture is released only when the key flags of the button-up message show no mouse
        // button still held.
        if ((shift & (ssLeft | ssRight | ssMiddle)) == 0) {
            mouseCapture_ = nullptr;
            ReleaseCapture();
        }
        target->MouseUp(b, shift, cx, cy);
        break;
    }
    default:
        return false;
    }
    m.Result = 0;
    return true;
}

void TWinControl::WndProc(TMessage& m)
{
    switch (m.Msg) {
    case WM_ERASEBKGND:
        // Only this library's own classes fill the background with Color; subclassed platform
        // windows paint their own.
        if (oldProc_ == nullptr) {
            RECT r;
            GetClientRect(hwnd_, &r);
            HBRUSH b = CreateSolidBrush(ColorToRGB(Color));
            FillRect(reinterpret_cast<HDC>(m.WParam), &r, b);
            DeleteObject(b);
            m.Result = 1;
            return;
        }
        break;
    case WM_PAINT:
        if (oldProc_ == nullptr) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            // Own-class windows paint only the graphic children that meet the update rectangle.
            PaintGraphicChildren(dc, ps.rcPaint);
            EndPaint(hwnd_, &ps);
            m.Result = 0;
            return;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        if (RouteMouse(m))
            return;
        break;
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
        // Owner-draw requests from child controls are reflected to the child, found by its window
        // handle, as CN_DRAWITEM. Menu items go to the default handler.
        if (item->CtlType != ODT_MENU) {
            if (TWinControl* child = FromHandle(item->hwndItem)) {
                TMessage reflected{CN_DRAWITEM, m.WParam, m.LParam, 0};
                child->Dispatch(reflected);
                m.Result = TRUE;
                return;
            }
        }
        break;
    }
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
        if (item->CtlType != ODT_MENU) {
            // Looked up by control id because the measure structure carries no window handle.
            auto found = ControlIds().find(static_cast<int>(item->CtlID));
            if (found != ControlIds().end()) {
                TMessage reflected{CN_MEASUREITEM, m.WParam, m.LParam, 0};
                found->second->Dispatch(reflected);
                m.Result = TRUE;
                return;
            }
        }
        break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        // A scroll notification from a child control (a track bar) goes to it.
        if (m.LParam != 0) {
            if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(m.LParam))) {
                TMessage reflected{CN_BASE + m.Msg, m.WParam, m.LParam, 0};
                child->Dispatch(reflected);
                m.Result = 0;
                return;
            }
        }
        break;
    case WM_COMMAND:
        // Command notifications from child controls carry the child's window in lParam and are
        // reflected as CN_COMMAND. Menu and accelerator commands have 0 there and go to
        // DefaultHandler.
        if (m.LParam != 0) {
            if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(m.LParam))) {
                TMessage reflected{CN_COMMAND, m.WParam, m.LParam, 0};
                child->Dispatch(reflected);
                m.Result = 0;
                return;
            }
        }
        break;
    default:
        break;
    }
    DefaultHandler(m);
}

LRESULT CALLBACK TWinControl::StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    TWinControl* control = FromHandle(hwnd);
    // Messages that arrive before WM_NCCREATE find no control and go to the default procedure. At
    // WM_NCCREATE the control from the creation parameters is attached, and hwnd_ is set before
    // CreateWindowExW returns.
    if (control == nullptr && msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        control = static_cast<TWinControl*>(cs->lpCreateParams);
        if (control != nullptr) {
            control->hwnd_ = hwnd;
            SetPropW(hwnd, kControlProp, control);
        }
    }
    if (control == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    TMessage m{msg, wp, lp, 0};
    // Exceptions are stopped here, at the platform callback, and shown through the application;
    // the message result stays whatever was set before the throw.
    try {
        control->Dispatch(m);
    } catch (const std::exception& e) {
        if (Application != nullptr)
            Application->ShowException(e);
    }
    return m.Result;
}

// ------------------------------------------------------------------- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner)
{
    width_ = 320;
    height_ = 240;
    // CW_USEDEFAULT lets the platform choose where the form first appears.
    left_ = CW_USEDEFAULT;
    top_ = CW_USEDEFAULT;
}

void TForm::CreateParams(CreateParamsRec& params)
{
    // Each form type registers a window class named after ClassName, for example "TForm1".
    params.ownClass = Widen(ClassName());
    DWORD style = WS_CLIPCHILDREN;
    if (BorderStyle != bsNone) {
        style |= WS_CAPTION;
        if (BorderIcons & biSystemMenu)
            style |= WS_SYSMENU;
        if ((BorderIcons & biMinimize) && BorderStyle != bsDialog)
            style |= WS_MINIMIZEBOX;
        if ((BorderIcons & biMaximize) && BorderStyle != bsDialog)
            style |= WS_MAXIMIZEBOX;
    } else {
        style |= WS_POPUP;
    }
    if (BorderStyle == bsSizeable)
        style |= WS_THICKFRAME;
    if (BorderStyle == bsDialog)
        params.exStyle |= WS_EX_DLGMODALFRAME;
    params.style = style;
}

void TForm::SetClientSize(int width, int height)
{
    clientWidth_ = width;
    clientHeight_ = height;
    CreateParamsRec params;
    CreateParams(params);
    RECT r{0, 0, width, height};
    // Converts the wanted client size to a window size using the same styles the window gets, so
    // the caption and borders are added on top of the requested client area.
    AdjustWindowRectEx(&r, params.style, FALSE, params.exStyle);
    width_ = r.right - r.left;
    height_ = r.bottom - r.top;
    if (hwnd_ != nullptr)
        SetWindowPos(hwnd_, nullptr, 0, 0, width_, height_, SWP_NOMOVE | SWP_NOZORDER);
}

AnsiString TForm::Caption() const
{
    if (hwnd_ == nullptr)
        return caption_;
    char text[1024] = {};
    // Reads at most 1023 characters; a longer caption comes back cut.
    GetWindowTextA(hwnd_, text, sizeof text);
    return text;
}

void TForm::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    if (hwnd_ != nullptr)
        SetWindowTextA(hwnd_, caption.c_str());
}

void TForm::Show()
{
    const bool fresh = hwnd_ == nullptr;
    const bool wasVisible = visible_;
    // visible_ is false while Handle runs, so the window is created without WS_VISIBLE, and
    // centring and OnCreate happen before it appears. OnCreate runs only on the first show; OnShow
    // runs on every show.
    visible_ = false;
    Handle();
    visible_ = wasVisible;
    if (fresh) {
        SetWindowTextA(hwnd_, caption_.c_str());
        if (PositionCentred) {
            RECT r;
            GetWindowRect(hwnd_, &r);
            const int w = r.right - r.left, h = r.bottom - r.top;
            // Centres on the primary screen: a 1920-pixel-wide screen and a 400-pixel window give
            // left 760.
            left_ = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
            top_ = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
            SetWindowPos(hwnd_, nullptr, left_, top_, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
        if (OnCreate)
            OnCreate(this);
    }
    if (OnShow)
        OnShow(this);
    visible_ = true;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
}

void TForm::Close()
{
    if (hwnd_ != nullptr)
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void TForm::WndProc(TMessage& m)
{
    // Closing first asks OnCloseQuery. When allowed, the window is only hidden, not destroyed, and
    // hiding the main form ends the application's message loop.
    if (m.Msg == WM_CLOSE) {
        bool canClose = true;
        if (OnCloseQuery)
            OnCloseQuery(this, canClose);
        if (canClose) {
            ShowWindow(hwnd_, SW_HIDE);
            if (Application != nullptr && Application->MainForm() == this)
                Application->Terminate();
        }
        m.Result = 0;
        return;
    }
    TWinControl::WndProc(m);
    // OnMinimize runs after the default handling of WM_SIZE.
    if (m.Msg == WM_SIZE && m.WParam == SIZE_MINIMIZED && OnMinimize)
        OnMinimize(this);
}

// ----------------------------------------------------------------- Buttons

TButton::TButton(TComponent* owner) : TWinControl(owner)
{
    width_ = 75;
    height_ = 25;
}

void TButton::CreateParams(CreateParamsRec& params)
{
    params.windowClass = L"BUTTON";
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | (ownerDraw_ ? BS_OWNERDRAW : BS_PUSHBUTTON);
}

void TButton::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    if (HandleAllocated())
        SetWindowTextA(hwnd_, caption.c_str());
    Invalidate();
}

void TButton::WndProc(TMessage& m)
{
    if (m.Msg == CN_DRAWITEM && ownerDraw_) {
        // An owner-drawn push button: the platform's face.
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
        RECT r = item->rcItem;
        DrawFrameControl(item->hDC, &r, DFC_BUTTON,
                         DFCS_BUTTONPUSH | ((item->itemState & ODS_SELECTED) ? DFCS_PUSHED : 0));
        m.Result = TRUE;
        return;
    }
    if (m.Msg == CN_COMMAND) {
        // A click reaches the button as BN_CLICKED, reflected by the parent; other command codes
        // are dropped.
        if (HIWORD(m.WParam) == BN_CLICKED)
            Click();
        return;
    }
    if (m.Msg == WM_LBUTTONDBLCLK && ownerDraw_)
        m.Msg = WM_LBUTTONDOWN;  // owner-drawn buttons take a double click as a press
    TWinControl::WndProc(m);
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner)
{
    ownerDraw_ = true;
}

void TBitBtn::CNDrawFace(DRAWITEMSTRUCT& item)
{
    RECT r = item.rcItem;
    UINT state = DFCS_BUTTONPUSH;
    if (item.itemState & ODS_SELECTED)
        state |= DFCS_PUSHED;
    if (item.itemState & ODS_DISABLED)
        state |= DFCS_INACTIVE;
    DrawFrameControl(item.hDC, &r, DFC_BUTTON, state);
    // Centres the caption in the item rectangle: a width of 75 and a text width of 35 put the text
    // at x 20.
    if (!caption_.empty()) {
        TCanvas canvas(item.hDC);
        canvas.Font.Assign(font_);
        canvas.Brush.Style = bsClear;
        const SIZE s = canvas.TextExtentA(caption_);
        canvas.TextOutA((r.right - s.cx) / 2, (r.bottom - s.cy) / 2, caption_);
    }
}

void TBitBtn::WndProc(TMessage& m)
{
    if (m.Msg == CN_DRAWITEM) {
        CNDrawFace(*reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam));
        m.Result = TRUE;
        return;
    }
    TButton::WndProc(m);
}

// -------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner)
{
    width_ = 145;
    height_ = 21;
    Color = clWindow;
    // Any change to the item list rebuilds the list in the window.
    items_.OnChange = [this] { SyncItems(); };
}

void TComboBox::CreateParams(CreateParamsRec& params)
{
    params.windowClass = L"COMBOBOX";
    DWORD style = WS_CHILD | WS_TABSTOP | WS_VSCROLL | WS_CLIPSIBLINGS | CBS_HASSTRINGS;
    switch (Style) {
    case csDropDown:
        style |= CBS_DROPDOWN | CBS_AUTOHSCROLL;
        break;
    case csDropDownList:
        style |= CBS_DROPDOWNLIST;
        break;
    case csOwnerDrawFixed:
        style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED;
        break;
    case csOwnerDrawVariable:
        style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE;
        break;
    }
    params.style = style;
}

void TComboBox::AfterCreate()
{
    // The window's height includes the dropped-down list.
    MoveWindow(hwnd_, left_, top_, width_, height_ + ItemHeight * DropDownCount + 4, FALSE);
    if (Style == csOwnerDrawFixed) {
        // -1 sets the height of the selection field and 0 the height of the list items.
        SendMessageW(hwnd_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), ItemHeight);
        SendMessageW(hwnd_, CB_SETITEMHEIGHT, 0, ItemHeight);
    }
    SyncItems();
    if (pendingIndex_ >= 0)
        SendMessageW(hwnd_, CB_SETCURSEL, pendingIndex_, 0);
}

void TComboBox::SyncItems()
{
    if (hwnd_ == nullptr)
        return;
    // The selection is kept across the rebuild only while it is still in range: with item 3
    // selected and the list shrunk to 2 items, nothing stays selected.
    const int keep = static_cast<int>(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0));
    SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < items_.Count(); ++i)
        SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items_.Strings(i).c_str()));
    if (keep >= 0 && keep < items_.Count())
        SendMessageW(hwnd_, CB_SETCURSEL, keep, 0);
}

int TComboBox::ItemIndex()
{
    // Before the window exists, the index last set through SetItemIndex is returned.
    if (hwnd_ == nullptr)
        return pendingIndex_;
    return static_cast<int>(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index)
{
    pendingIndex_ = index;
    if (hwnd_ != nullptr)
        SendMessageW(hwnd_, CB_SETCURSEL, index, 0);
}

AnsiString TComboBox::Text()
{
    const int i = ItemIndex();
    // Returns the selected item's text from the item list; otherwise the window's own text, up to
    // 511 characters.
    if (i >= 0 && i < items_.Count())
        return items_.Strings(i);
    if (hwnd_ == nullptr)
        return {};
    char text[512] = {};
    GetWindowTextA(hwnd_, text, sizeof text);
    return text;
}

bool TComboBox::DroppedDown()
{
    return hwnd_ != nullptr && SendMessageW(hwnd_, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void TComboBox::DrawItem(int index, RECT rect, TOwnerDrawState state)
{
    canvas_.Brush.Color = (state & odSelected) ? clHighlight : Color;
    canvas_.Font.Assign(font_);
    if (state & odSelected)
        canvas_.Font.Color = clHighlightText;
    canvas_.FillRect(rect);
    if (index >= 0 && index < items_.Count())
        canvas_.TextOutA(rect.left + 2, rect.top, items_.Strings(index));
}

void TComboBox::MeasureItem(int, int&) {}

void TComboBox::Change()
{
    if (OnChange)
        OnChange(this);
}

void TComboBox::WndProc(TMessage& m)
{
    switch (m.Msg) {
    case CN_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
        TOwnerDrawState state = 0;
        if (item->itemState & ODS_SELECTED)
            state |= odSelected;
        if (item->itemState & ODS_DISABLED)
            state |= odDisabled;
        if (item->itemState & ODS_FOCUS)
            state |= odFocused;
        if (item->itemState & ODS_COMBOBOXEDIT)
            state |= odComboBoxEdit;
        // The DC is saved and restored around DrawItem, so changes the canvas makes to it do not
        // carry over to the control.
        const int saved = SaveDC(item->hDC);
        canvas_.SetHandle(item->hDC);
        canvas_.Brush.Style = bsSolid;
        DrawItem(static_cast<int>(item->itemID), item->rcItem, state);
        canvas_.SetHandle(nullptr);
        RestoreDC(item->hDC, saved);
        m.Result = TRUE;
        return;
    }
    case CN_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
        int height = ItemHeight;
        // Only the variable style asks MeasureItem per item; every other style uses ItemHeight.
        if (Style == csOwnerDrawVariable)
            MeasureItem(static_cast<int>(item->itemID), height);
        item->itemHeight = height;
        m.Result = TRUE;
        return;
    }
    case CN_COMMAND:
        // Only selection changes raise OnChange; other notifications are dropped without reaching
        // DefaultHandler.
        if (HIWORD(m.WParam) == CBN_SELCHANGE)
            Change();
        return;
    default:
        break;
    }
    TWinControl::WndProc(m);
}

// ------------------------------------------------------------------ TTimer

namespace {

std::map<UINT_PTR, TTimer*>& Timers()
{
    static std::map<UINT_PTR, TTimer*> timers;
    return timers;
}

UINT_PTR NextTimerId()
{
    // Timer ids start at 1 and are never reused; Timers maps each id to its TTimer.
    static UINT_PTR next = 0;
    return ++next;
}

LRESULT CALLBACK TimerWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TIMER) {
        // wParam carries the timer id. An id no longer in the map, or a timer without OnTimer, is
        // ignored.
        auto found = Timers().find(wp);
        if (found != Timers().end() && found->second->OnTimer) {
            try {
                found->second->OnTimer(found->second);
            } catch (const std::exception& e) {
                if (Application != nullptr)
                    Application->ShowException(e);
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND TimerWindow()
{
    // A single hidden message-only window is created on first use and serves every timer.
    static HWND window = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = TimerWndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TvqTimerWindow";
        RegisterClassW(&wc);
        return CreateWindowW(L"TvqTimerWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }();
    return window;
}

}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner), id_(NextTimerId())
{
    Timers()[id_] = this;
    Update();
}

TTimer::~TTimer()
{
    KillTimer(TimerWindow(), id_);
    Timers().erase(id_);
}

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(unsigned ms)
{
    interval_ = ms;
    Update();
}

void TTimer::Update()
{
    // The timer is always killed first, so a new interval restarts the count. It stays stopped
    // while disabled or while the interval is 0.
    KillTimer(TimerWindow(), id_);
    if (enabled_ && interval_ > 0)
        SetTimer(TimerWindow(), id_, interval_, nullptr);
}

// ------------------------------------------------------------ TApplication

TApplication::TApplication() : TComponent(nullptr)
{
    // The most recently constructed application becomes the global one.
    Application = this;
}

void TApplication::Run()
{
    if (mainForm_ != nullptr)
        mainForm_->Show();
    MSG msg;
    // The loop ends on Terminate, on WM_QUIT (GetMessageW returns 0) or on an error (-1).
    while (!terminated_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Thread messages, which have no window, run CheckSynchronize, so work queued by worker
        // threads runs on this thread.
        if (msg.hwnd == nullptr)
            TThread::CheckSynchronize();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::ProcessMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is taken off the queue here, so terminated_ is set to stop Run's loop as well.
        if (msg.message == WM_QUIT) {
            terminated_ = true;
            break;
        }
        if (msg.hwnd == nullptr)
            TThread::CheckSynchronize();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::ShowException(const std::exception& e)
{
    AnsiString text = e.what();
    // Adds a final period when there is none: "Disk full" becomes "Disk full.".
    if (!text.empty() && text.back() != '.')
        text += '.';
    MessageBoxA(nullptr, text.c_str(), Title.c_str(), MB_OK | MB_ICONSTOP);
}
