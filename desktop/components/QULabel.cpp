/*
 * Implements the two texts of QULabel.h on a shared mouse-tracking base. MouseMove marks entry and
 * starts a 100 ms timer that polls the cursor until it leaves the control's bounds. MouseDown and
 * MouseUp pass events on and apply a click rule. On paint, each control fills its background via
 * PrepareCanvas, measures its text with the canvas, and hands the numbers to PlaceLabel or
 * LayOutTextBox. It then draws the result with wide text output and resizes itself when the layout
 * asks for a different size.
 */
#include "QULabel.h"

#include "QUnicode.h"

namespace {

bool TakesParentFont(TWinControl* parent)
{
    // Forms and the container controls pass their font on.
    return dynamic_cast<TForm*>(parent) != nullptr;
}

}  // namespace

QUMouseTracking::QUMouseTracking(TComponent* owner) : TGraphicControl(owner), timer_(new TTimer(this))
{
    timer_->SetEnabled(false);
    timer_->SetInterval(100);
    // The timer starts disabled and runs only between entry and leave.
    timer_->OnTimer = [this](TObject* sender) { TimerEvent(sender); };
}

void QUMouseTracking::PrepareCanvas(TColor background, TBrushStyle style, bool parentFont, TFont& font)
{
    TCanvas* c = Canvas();
    c->Brush.Color = background;
    c->Brush.Style = style;
    RECT r = ClientRect();
    c->FillRect(r);
    // With parentFont set, the parent's font is copied into the caller's font object, so it
    // replaces the stored font as well.
    if (parentFont && TakesParentFont(Parent()))
        font.Assign(Parent()->Font());
    c->Font.Assign(font);
    // The brush is cleared after the fill so text is drawn without a background box.
    c->Brush.Style = bsClear;
}

void QUMouseTracking::MouseMove(TShiftState, int, int)
{
    if (!inside_) {
        inside_ = true;
        timer_->SetEnabled(true);
        if (OnMouseEnter)
            OnMouseEnter(this);
    }
}

void QUMouseTracking::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
    pressed_ = shift;
}

void QUMouseTracking::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
    // A click needs the left button held at press and released at release. pressed_ holds the
    // shift state from MouseDown.
    if (OnClick && (pressed_ & ssLeft) && !(shift & ssLeft))
        OnClick(this);
    pressed_ = 0;
}

void QUMouseTracking::TimerEvent(TObject*)
{
    POINT p;
    GetCursorPos(&p);
    // Leave is detected by polling because a graphic control gets no message when the pointer
    // exits.
    p = ScreenToClient(p);
    // Any coordinate outside 0 to width-1 or 0 to height-1 counts as outside. For a 100-wide
    // control, x 100 is outside.
    if ((p.x < 0 || p.x >= Width() || p.y < 0 || p.y >= Height()) && inside_) {
        inside_ = false;
        timer_->SetEnabled(false);
        if (OnMouseLeave)
            OnMouseLeave(this);
    }
}

// ------------------------------------------------------------------ QULabel

QULabel::QULabel(TComponent* owner) : QUMouseTracking(owner)
{
    width_ = 100;
    height_ = 20;
}

void QULabel::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    Invalidate();
}

void QULabel::SetFont(const TFont& font)
{
    font_.Assign(font);
    Repaint();
}

void QULabel::SetBackgroundColor(TColor color)
{
    bgnd_ = color;
    Invalidate();
}

void QULabel::SetFXScaled(bool on)
{
    xScaled_ = on;
    Invalidate();
}

void QULabel::SetFYScaled(bool on)
{
    yScaled_ = on;
    Invalidate();
}

void QULabel::SetParentFont(bool on)
{
    parentFont_ = on;
    Invalidate();
}

void QULabel::SetAlgin(TQULabelAlgin algin)
{
    algin_ = algin;
    Invalidate();
}

void QULabel::SetStyle(TBrushStyle style)
{
    style_ = style;
    Repaint();
}

void QULabel::UScaledLabel()
{
    // Without a canvas handle nothing can be measured or drawn.
    if (Canvas()->Handle() == nullptr)
        return;
    const QUnicode text(caption_);
    PrepareCanvas(bgnd_, style_, parentFont_, font_);
    const SIZE e = Canvas()->TextExtentW(text.View());
    // PlaceLabel returns the text position and the control size. The size may grow to fit the text
    // when scaling is on.
    const LabelPlacement p = PlaceLabel(width_, height_, {e.cx, e.cy}, algin_, xScaled_, yScaled_);
    // The bounds are set only when the size changes.
    if (p.width != width_ || p.height != height_)
        SetBounds(left_, top_, p.width, p.height);
    Canvas()->TextOutW(p.x, p.y, text.View());
}

// ---------------------------------------------------------------- QUTextBox

QUTextBox::QUTextBox(TComponent* owner) : QUMouseTracking(owner)
{
    width_ = 200;
    height_ = 100;
}

void QUTextBox::SetText(const AnsiString& text)
{
    text_ = text;
    Repaint();
}

void QUTextBox::SetFont(const TFont& font)
{
    font_.Assign(font);
    Repaint();
}

void QUTextBox::SetBackgroundColor(TColor color)
{
    bgnd_ = color;
    Invalidate();
}

void QUTextBox::SetParentFont(bool on)
{
    parentFont_ = on;
    Invalidate();
}

void QUTextBox::SetWrapLines(bool on)
{
    wrap_ = on;
    Invalidate();
}

void QUTextBox::SetWordBreak(bool on)
{
    wordBreak_ = on;
    // Turning word breaking on also turns wrapping on. Turning it off leaves wrapping as it was.
    if (on)
        wrap_ = true;
    Invalidate();
}

void QUTextBox::SetAlginWidth(bool on)
{
    alginWidth_ = on;
    Invalidate();
}

void QUTextBox::SetAlginHeight(bool on)
{
    alginHeight_ = on;
    Invalidate();
}

void QUTextBox::SetStyle(TBrushStyle style)
{
    style_ = style;
    Repaint();
}

void QUTextBox::MouseMove(TShiftState shift, int x, int y)
{
    // The base runs first, so OnMouseEnter fires before OnMouseMove.
    QUMouseTracking::MouseMove(shift, x, y);
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void QUTextBox::UScaledLabel()
{
    if (Canvas()->Handle() == nullptr)
        return;
    // The extents are cleared before layout and hold the latest layout's reach afterwards.
    extentRight_ = 0;
    extentBottom_ = 0;
    const QUnicode text(text_);
    PrepareCanvas(bgnd_, style_, parentFont_, font_);
    TextBoxSettings s;
    s.width = width_;
    s.height = height_;
    s.fontHeight = font_.Height;
    s.wrapLines = wrap_;
    s.wordBreak = wordBreak_;
    s.alginWidth = alginWidth_;
    s.alginHeight = alginHeight_;
    TCanvas* c = Canvas();
    // Layout measures each piece of text through this canvas, after PrepareCanvas has set the
    // font.
    const TextBoxLayout layout = LayOutTextBox(text.View(), s, shifts_, [c](std::u16string_view units) {
        const SIZE e = c->TextExtentW(units);
        return TextExtent{e.cx, e.cy};
    });
    for (const TextLine& line : layout.lines)
        c->TextOutW(line.x, line.y, line.text);
    extentRight_ = layout.extentRight;
    extentBottom_ = layout.extentBottom;
    if (layout.width != width_ || layout.height != height_)
        SetBounds(left_, top_, layout.width, layout.height);
}
