/*
 * Standard controls over the Windows EDIT, BUTTON and progress classes, plus a page control and an
 * image drawn by the class library. Each windowed control sets its default size in its
 * constructor, names its window class and styles in CreateParams, and in AfterCreate pushes into
 * the new window the state kept in its fields. Fields hold the values while hwnd_ is null; setters
 * update the field and, when a window exists, the window too. The page control keeps its pages in
 * a list and shows one at a time by switching their visibility.
 */
#include "StdCtrls.h"

#include <commctrl.h>

// ------------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* owner) : TWinControl(owner)
{
    width_ = 121;
    height_ = 21;
    Color = clWindow;
}

void TEdit::CreateParams(CreateParamsRec& params)
{
    params.windowClass = L"EDIT";
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | ES_AUTOHSCROLL;
    params.exStyle = WS_EX_CLIENTEDGE;
}

void TEdit::AfterCreate()
{
    // Text set before the window existed is copied into it here.
    SetWindowTextA(hwnd_, text_.c_str());
}

AnsiString TEdit::Text()
{
    if (hwnd_ == nullptr)
        return text_;
    // With a window, the live text is read: n + 1 leaves room for the terminating null, and the
    // resize keeps only the characters actually copied. Typing does not update text_.
    const int n = GetWindowTextLengthA(hwnd_);
    std::string text(n + 1, '\0');
    text.resize(GetWindowTextA(hwnd_, text.data(), n + 1));
    return text;
}

void TEdit::SetText(const AnsiString& text)
{
    text_ = text;
    if (hwnd_ != nullptr)
        SetWindowTextA(hwnd_, text.c_str());
}

// ------------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* owner) : TWinControl(owner)
{
    width_ = 185;
    height_ = 89;
    Color = clWindow;
    // Any change to Lines rewrites the whole window text.
    lines_.OnChange = [this] { Show(); };
}

void TMemo::CreateParams(CreateParamsRec& params)
{
    params.windowClass = L"EDIT";
    // Without WordWrap, horizontal scrolling is added and lines run past the edge; with it, lines
    // wrap. WordWrap is read only here, when the styles are chosen.
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                   ES_WANTRETURN | (WordWrap ? 0 : (WS_HSCROLL | ES_AUTOHSCROLL));
    params.exStyle = WS_EX_CLIENTEDGE;
}

void TMemo::AfterCreate()
{
    Show();
}

void TMemo::Show()
{
    if (hwnd_ == nullptr)
        return;
    AnsiString text;
    // Each line, the last one too, ends in "\r\n", the line break the edit control shows; an empty
    // list gives empty text.
    for (int i = 0; i < lines_.Count(); ++i)
        text += lines_.Strings(i) + "\r\n";
    SetWindowTextA(hwnd_, text.c_str());
}

// ----------------------------------------------------- Check and radio buttons

TCheckBox::TCheckBox(TComponent* owner) : TButton(owner)
{
    width_ = 97;
    height_ = 17;
}

void TCheckBox::CreateParams(CreateParamsRec& params)
{
    params.windowClass = L"BUTTON";
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | BS_AUTOCHECKBOX;
}

void TCheckBox::AfterCreate()
{
    SetWindowTextA(hwnd_, caption_.c_str());
    SendMessageW(hwnd_, BM_SETCHECK, checked_ ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TCheckBox::Checked()
{
    // The user can change the check without the field knowing, so a live window is asked first and
    // checked_ is refreshed.
    if (hwnd_ != nullptr)
        checked_ = SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    return checked_;
}

void TCheckBox::SetChecked(bool checked)
{
    checked_ = checked;
    if (hwnd_ != nullptr)
        SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TRadioButton::CreateParams(CreateParamsRec& params)
{
    TCheckBox::CreateParams(params);
    // BS_AUTOCHECKBOX is swapped for a radio button that does not check itself, so clicks are
    // handled in WndProc.
    params.style = (params.style & ~BS_AUTOCHECKBOX) | BS_RADIOBUTTON;
}

void TRadioButton::SetChecked(bool checked)
{
    // was is taken before the change, so Click runs only when an unchecked button becomes checked.
    const bool was = Checked();
    TCheckBox::SetChecked(checked);
    // Unchecking, or a button without a parent, affects no other button.
    if (!checked || parent_ == nullptr)
        return;
    for (TControl* c : parent_->Controls()) {
        auto* other = dynamic_cast<TRadioButton*>(c);
        // Siblings are cleared through TCheckBox::SetChecked, so they neither repeat the grouping
        // nor run their own Click.
        if (other != nullptr && other != this)
            other->TCheckBox::SetChecked(false);
    }
    // Checking runs the click handler, as the user's click does.
    if (!was)
        Click();
}

void TRadioButton::WndProc(TMessage& m)
{
    // A click on a button already checked does nothing; otherwise SetChecked(true) does the
    // grouping and the Click. The message is not passed on to TCheckBox::WndProc.
    if (m.Msg == CN_COMMAND && HIWORD(m.WParam) == BN_CLICKED) {
        if (!Checked())
            SetChecked(true);
        return;
    }
    TCheckBox::WndProc(m);
}

// ------------------------------------------------------------ TProgressBar

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner)
{
    width_ = 150;
    height_ = 16;
}

void TProgressBar::CreateParams(CreateParamsRec& params)
{
    // The class is registered by the common-controls library.
    static const bool registered = [] {
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)registered;
    params.windowClass = PROGRESS_CLASSW;
    params.style = WS_CHILD | WS_CLIPSIBLINGS;
}

void TProgressBar::AfterCreate()
{
    // Min and Max are sent to the window only here.
    SendMessageW(hwnd_, PBM_SETRANGE32, Min, Max);
    SendMessageW(hwnd_, PBM_SETPOS, position_, 0);
}

void TProgressBar::SetPosition(int position)
{
    // Clamped to Min..Max: with 0..100, SetPosition(150) stores 100 and SetPosition(-5) stores 0.
    position_ = position < Min ? Min : (position > Max ? Max : position);
    if (hwnd_ != nullptr)
        SendMessageW(hwnd_, PBM_SETPOS, position_, 0);
}

// ------------------------------------------------------- Page control and pages

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner)
{
    // Pages start hidden until SetActivePageIndex shows one.
    visible_ = false;
}

void TTabSheet::SetPageControl(TPageControl* control)
{
    // The page joins the control's list and fills its whole area from (0, 0).
    control->pages_.push_back(this);
    SetParent(control);
    SetBounds(0, 0, control->Width(), control->Height());
}

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner)
{
    width_ = 289;
    height_ = 193;
}

void TPageControl::SetBounds(int left, int top, int width, int height)
{
    TWinControl::SetBounds(left, top, width, height);
    // Resizing keeps every page covering the whole control.
    for (TTabSheet* page : pages_)
        page->SetBounds(0, 0, width, height);
}

void TPageControl::SetActivePageIndex(int index)
{
    // An index outside 0..PageCount()-1 changes nothing.
    if (index < 0 || index >= PageCount())
        return;
    active_ = index;
    for (int i = 0; i < PageCount(); ++i) {
        // The other pages are hidden before the new one is shown. OnShow runs on every call, even
        // when the page was already active.
        if (i != index)
            pages_[i]->SetVisible(false);
    }
    pages_[index]->SetVisible(true);
    if (pages_[index]->OnShow)
        pages_[index]->OnShow(pages_[index]);
}

// ------------------------------------------------------------------ TImage

void TImage::Paint()
{
    // The picture is drawn unscaled at the top-left corner.
    Canvas()->Draw(0, 0, picture_);
}
