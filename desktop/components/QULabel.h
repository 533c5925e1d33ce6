/*
 * Declares the two text controls and their shared base. QUMouseTracking owns the polling timer and
 * the pointer state that its mouse overrides update. QULabel and QUTextBox keep their properties
 * in private fields, and each setter invalidates or repaints. Their Paint overrides forward to
 * UScaledLabel, which does the measuring, placing and drawing.
 */
#pragma once
// One-line label and multi-line text box whose texts are ANSI or in the
// "FEFF" hex form, always drawn with the wide-character text output.

#include "Controls.h"
#include "TextLayout.h"

// Pointer enter/leave tracking and the click rule shared by the two controls.
class QUMouseTracking : public TGraphicControl {
public:
    explicit QUMouseTracking(TComponent* owner);
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void TimerEvent(TObject* sender);

protected:
    // Fills the client area and applies the parent's font when asked.
    void PrepareCanvas(TColor background, TBrushStyle style, bool parentFont, TFont& font);
    // Owned by the control; it polls the cursor to detect leave.
    TTimer* timer_;
    // True from the first MouseMove until the timer sees the cursor outside the control.
    bool inside_ = false;
    // The shift state from the last MouseDown, reset to 0 on MouseUp.
    TShiftState pressed_ = 0;
};

class QULabel : public QUMouseTracking {
public:
    explicit QULabel(TComponent* owner);
    const AnsiString& Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    void SetFont(const TFont& font);
    void SetBackgroundColor(TColor color);
    void SetFXScaled(bool on);
    void SetFYScaled(bool on);
    void SetParentFont(bool on);
    void SetAlgin(TQULabelAlgin algin);
    void SetStyle(TBrushStyle style);
    TBrushStyle GetStyle() const { return style_; }
    // Forwards to the inherited SetVisible.
    void SetVisible_(bool visible) { SetVisible(visible); }
    AnsiString TransID;
    TColor BgndColor() const { return bgnd_; }
    void Paint() override { UScaledLabel(); }
    void UScaledLabel();

private:
    AnsiString caption_;
    TColor bgnd_ = clBtnFace;
    bool xScaled_ = false;
    bool yScaled_ = false;
    bool parentFont_ = false;
    TBrushStyle style_ = bsSolid;
    TQULabelAlgin algin_ = qulLeft;
};

class QUTextBox : public QUMouseTracking {
public:
    explicit QUTextBox(TComponent* owner);
    const AnsiString& Text() const { return text_; }
    void SetText(const AnsiString& text);
    void SetFont(const TFont& font);
    void SetBackgroundColor(TColor color);
    void SetParentFont(bool on);
    void SetWrapLines(bool on);
    void SetWordBreak(bool on);
    void SetAlginWidth(bool on);
    void SetAlginHeight(bool on);
    void SetStyle(TBrushStyle style);
    TBrushStyle GetStyle() { return Canvas()->Brush.Style; }
    void SetVisible_(bool visible) { SetVisible(visible); }
    // Zeroes the shift table that LayOutTextBox reads on every paint.
    void ClearShiftTabs() { shifts_.fill(0); }
    ShiftTable& Shifts() { return shifts_; }
    // Right and bottom reach of the last layout, or 0 before one has run.
    int ExtentRight() const { return extentRight_; }
    int ExtentBottom() const { return extentBottom_; }
    TMouseMoveEvent OnMouseMove;
    void MouseMove(TShiftState shift, int x, int y) override;
    void Paint() override { UScaledLabel(); }
    void UScaledLabel();

private:
    AnsiString text_;
    TColor bgnd_ = clBtnFace;
    bool parentFont_ = false;
    bool wrap_ = false;
    bool wordBreak_ = false;
    bool alginWidth_ = false;
    bool alginHeight_ = false;
    TBrushStyle style_ = bsSolid;
    // Passed to LayOutTextBox on each paint; it can be changed through Shifts.
    ShiftTable shifts_{};
    int extentRight_ = 0;
    int extentBottom_ = 0;
};
