/*
 * Declares the control hierarchy. TControl keeps a rectangle, visibility, enabled state and font
 * under a TWinControl parent. TWinControl adds a window handle, a list of child controls and the
 * message path from Dispatch through WndProc to DefaultHandler. Windowless TGraphicControl
 * children have no window of their own, so their parent paints them in PaintGraphicChildren and
 * routes mouse messages to them in RouteMouse, tracking mouseCapture_ and mouseOver_. Subclasses
 * choose their window through CreateParams and handle their own messages by overriding WndProc.
 * TApplication makes the first form created through CreateForm the main form.
 */
#pragma once
// Controls, forms, buttons, combo boxes, timers and the application object
// of the class library, on the Windows API. Windowless controls are painted
// and given mouse input by their windowed parent; owner-draw notifications
// that a parent receives are reflected to the child as CN_ messages.

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

// Each CN_ number is the parent's notification number plus CN_BASE, so a child can tell a
// reflected notification from the same message sent to its own window.
constexpr UINT CN_BASE = 0xBC00;
constexpr UINT CN_DRAWITEM = CN_BASE + WM_DRAWITEM;  // 0xBC2B
constexpr UINT CN_MEASUREITEM = CN_BASE + WM_MEASUREITEM;
constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND;

// Handlers take it by reference, so a Result they set is seen by whoever called Dispatch or
// WndProc.
struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };
// Shift state bits.
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = unsigned;

using TNotifyEvent = std::function<void(TObject*)>;
using TMouseEvent = std::function<void(TObject*, TMouseButton, TShiftState, int, int)>;
using TMouseMoveEvent = std::function<void(TObject*, TShiftState, int, int)>;

class TWinControl;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // SetWidth and SetHeight go through this virtual call, so an override such as TWinControl's
    // sees every size change.
    virtual void SetBounds(int left, int top, int width, int height);
    void SetWidth(int w) { SetBounds(left_, top_, w, height_); }
    void SetHeight(int h) { SetBounds(left_, top_, width_, h); }
    // Always anchored at 0,0 in the control's own coordinates: a control 80 wide and 24 high gives
    // {0, 0, 80, 24} whatever its Left and Top.
    RECT ClientRect() const { return RECT{0, 0, width_, height_}; }
    bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    TFont& Font() { return font_; }
    TColor Color = clBtnFace;
    TNotifyEvent OnClick;

    virtual void Invalidate();
    virtual void Repaint();
    POINT ScreenToClient(POINT p) const;
    POINT ClientToScreen(POINT p) const;
    // The windowed control that draws this one (itself when windowed).
    virtual HWND WindowHandle() const;

    virtual void Paint() {}
    virtual void MouseDown(TMouseButton, TShiftState, int, int) {}
    virtual void MouseUp(TMouseButton, TShiftState, int, int) {}
    virtual void MouseMove(TShiftState, int, int) {}
    virtual void Click();

protected:
    // The friendship lets TWinControl reach these protected fields on any TControl, not just
    // through its own base part, which C++ would otherwise forbid.
    friend class TWinControl;
    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    TFont font_;
};

// A windowless control, drawn on its parent's device context.
class TGraphicControl : public TControl {
public:
    using TControl::TControl;
    TCanvas* Canvas() { return &canvas_; }
    // Paints on dc, whose origin is moved to the control's corner.
    void PaintOn(HDC dc);

private:
    TCanvas canvas_;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    // Unlike HandleAllocated and WindowHandle, this is non-const; WindowHandle returns hwnd_ as it
    // stands, which may be null.
    HWND Handle();
    bool HandleAllocated() const { return hwnd_ != nullptr; }
    HWND WindowHandle() const override { return hwnd_; }
    void SetParent(TWinControl* parent) override;
    void SetBounds(int left, int top, int width, int height) override;
    void SetVisible(bool visible) override;
    void SetEnabled(bool enabled) override;
    void Invalidate() override;
    void Repaint() override;
    void SetFocus();
    // Returns the internal vector by reference; AddControl and RemoveControl change it, so
    // iterators held across those calls may be invalidated.
    const std::vector<TControl*>& Controls() const { return controls_; }

    // Message handling: Dispatch runs WndProc; DefaultHandler passes to the
    // window's original procedure.
    virtual void Dispatch(TMessage& message);
    virtual void WndProc(TMessage& message);
    void DefaultHandler(TMessage& message);
    // Calls TWinControl::WndProc non-virtually, so from a TBitBtn it skips TButton::WndProc as
    // well as TBitBtn's own.
    void Inherited(TMessage& message) { TWinControl::WndProc(message); }

    static TWinControl* FromHandle(HWND hwnd);

protected:
    struct CreateParamsRec {
        const wchar_t* windowClass = nullptr;  // system class to subclass, or null
        std::wstring ownClass;  // class registered for this control
        DWORD style = 0;
        DWORD exStyle = 0;
    };
    virtual void CreateParams(CreateParamsRec& params);
    virtual void CreateWnd();
    virtual void AfterCreate() {}
    void CreateChildren();
    // Lets TControl call the protected AddControl and RemoveControl.
    friend class TControl;
    void AddControl(TControl* c);
    void RemoveControl(TControl* c);
    void PaintGraphicChildren(HDC dc, const RECT& update);
    bool RouteMouse(TMessage& message);

    // Static because Windows calls a plain function pointer, not a member function.
    static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    HWND hwnd_ = nullptr;
    WNDPROC oldProc_ = nullptr;
    std::vector<TControl*> controls_;
    // Non-owning pointers into this control's windowless children, used by RouteMouse.
    TGraphicControl* mouseCapture_ = nullptr;
    TGraphicControl* mouseOver_ = nullptr;
};

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    // The window class name is the form's class name.
    virtual AnsiString ClassName() const { return "TForm"; }
    AnsiString Caption() const;
    void SetCaption(const AnsiString& caption);
    TFormBorderStyle BorderStyle = bsSizeable;
    unsigned BorderIcons = biSystemMenu | biMinimize | biMaximize;
    bool PositionCentred = false;
    void SetClientSize(int width, int height);
    void Show();
    void Close();
    TNotifyEvent OnCreate;
    TNotifyEvent OnMinimize;  // the window was minimized
    // Each time the form is shown.
    TNotifyEvent OnShow;
    // The bool is a reference, so the handler can change the caller's flag.
    std::function<void(TObject*, bool&)> OnCloseQuery;
    void WndProc(TMessage& message) override;

protected:
    void CreateParams(CreateParamsRec& params) override;
    AnsiString caption_;
    int clientWidth_ = -1, clientHeight_ = -1;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    void WndProc(TMessage& message) override;

protected:
    void CreateParams(CreateParamsRec& params) override;
    bool ownerDraw_ = false;
    AnsiString caption_;
};

// A button that draws its own face (and inherited caption).
class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* owner);
    void WndProc(TMessage& message) override;

protected:
    virtual void CNDrawFace(DRAWITEMSTRUCT& item);
};

enum TComboBoxStyle { csDropDown, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };
// Flags combine by bitwise or: a selected, focused item has state odSelected | odFocused, which is
// 5.
enum : unsigned { odSelected = 1, odDisabled = 2, odFocused = 4, odComboBoxEdit = 8 };
using TOwnerDrawState = unsigned;

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    TStringList& Items() { return items_; }
    TComboBoxStyle Style = csDropDown;
    int ItemHeight = 16;
    int DropDownCount = 8;
    int ItemIndex();
    void SetItemIndex(int index);
    AnsiString Text();
    bool DroppedDown();
    TCanvas* Canvas() { return &canvas_; }
    TNotifyEvent OnChange;
    virtual void DrawItem(int index, RECT rect, TOwnerDrawState state);
    virtual void MeasureItem(int index, int& height);
    virtual void Change();
    void WndProc(TMessage& message) override;

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;
    void SyncItems();
    TStringList items_;
    TCanvas canvas_;
    int pendingIndex_ = -1;
};

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    void SetInterval(unsigned ms);
    TNotifyEvent OnTimer;

private:
    void Update();
    bool enabled_ = true;
    unsigned interval_ = 1000;
    UINT_PTR id_ = 0;
};

class TApplication : public TComponent {
public:
    TApplication();
    void Initialize() {}
    template <class F>
    void CreateForm(F*& form)
    {
        // The application is passed as owner; only the first form created becomes MainForm, and F
        // must convert to TForm* for that assignment to compile.
        form = new F(this);
        if (mainForm_ == nullptr)
            mainForm_ = form;
    }
    void Run();
    // PostQuitMessage puts WM_QUIT on the calling thread's queue, which ends a GetMessage loop;
    // the flag records the request for Terminated.
    void Terminate() { terminated_ = true; PostQuitMessage(0); }
    bool Terminated() const { return terminated_; }
    void ProcessMessages();
    void ShowException(const std::exception& e);
    AnsiString Title;
    TForm* MainForm() const { return mainForm_; }

private:
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

extern TApplication* Application;
