#pragma once
// Edit, memo, check box, radio button, progress bar, page control with
// hidden tabs and image: the standard controls of the class library.

#include <vector>

#include "Controls.h"

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    AnsiString Text();
    void SetText(const AnsiString& text);

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;
    AnsiString text_;
};

// A multi-line edit whose lines are kept in Lines and shown in the window.
class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* owner);
    TStringList& Lines() { return lines_; }
    bool WordWrap = true;

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;
    void Show();
    TStringList lines_;
};

class TCheckBox : public TButton {
public:
    explicit TCheckBox(TComponent* owner);
    bool Checked();
    void SetChecked(bool checked);

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;
    bool checked_ = false;
};

// Checking one radio button unchecks the others of the same parent.
class TRadioButton : public TCheckBox {
public:
    explicit TRadioButton(TComponent* owner) : TCheckBox(owner) {}
    void SetChecked(bool checked);
    void WndProc(TMessage& message) override;

protected:
    void CreateParams(CreateParamsRec& params) override;
};

class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* owner);
    int Min = 0;
    int Max = 100;
    int Position() const { return position_; }
    void SetPosition(int position);

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;
    int position_ = 0;
};

class TPageControl;

class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* owner);
    void SetPageControl(TPageControl* control);
    TNotifyEvent OnShow;
};

// Pages shown one at a time; the tabs themselves are hidden.
class TPageControl : public TWinControl {
public:
    explicit TPageControl(TComponent* owner);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet* Pages(int index) const { return pages_.at(index); }
    int ActivePageIndex() const { return active_; }
    void SetActivePageIndex(int index);
    void SetBounds(int left, int top, int width, int height) override;

private:
    friend class TTabSheet;
    std::vector<TTabSheet*> pages_;
    int active_ = -1;
};

class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* owner) : TGraphicControl(owner) {}
    TBitmap& Picture() { return picture_; }
    void Paint() override;

private:
    TBitmap picture_;
};
