#pragma once
// Bit button and push button whose captions (ANSI or the "FEFF" hex form)
// are drawn over the face by the component itself.

#include "Controls.h"
#include "QUnicode.h"

// Draws a caption centred in an owner-drawn button, embossed when disabled.
void DrawButtonCaption(TWinControl& button, const DRAWITEMSTRUCT& item, const QUnicode& caption);

// The caption handling both buttons share; Base draws the face.
template <class Base>
class QUCaptionButton : public Base {
public:
    explicit QUCaptionButton(TComponent* owner) : Base(owner) {}
    // The inherited caption stays empty; the component keeps its own.
    void SetCaption(const AnsiString& caption)
    {
        Base::SetCaption("");
        stored_ = caption;
        Invalidate();
    }
    AnsiString GetCaption() const { return stored_; }
    AnsiString TransID;
    void Dispatch(TMessage& message) override
    {
        if (message.Msg == CN_DRAWITEM) {
            CNDrawItem(message);
            return;
        }
        Base::Dispatch(message);
    }
    // The face first, then the caption over it.
    void CNDrawItem(TMessage& message)
    {
        Base::Dispatch(message);
        DrawCaption(reinterpret_cast<DRAWITEMSTRUCT*>(message.LParam), QUnicode(stored_));
    }
    void DrawCaption(DRAWITEMSTRUCT* item, const QUnicode& caption) { DrawButtonCaption(*this, *item, caption); }
    void Invalidate() override { TWinControl::Invalidate(); }
    void Repaint() override { TWinControl::Repaint(); }

private:
    AnsiString stored_;
};

class QUBitBtn : public QUCaptionButton<TBitBtn> {
public:
    using QUCaptionButton::QUCaptionButton;
};

// Created owner-drawn, so that it receives the owner-draw notification as
// the bit button does.
class QUButton : public QUCaptionButton<TButton> {
public:
    explicit QUButton(TComponent* owner) : QUCaptionButton(owner) { ownerDraw_ = true; }
};
