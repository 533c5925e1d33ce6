#pragma once
// Bit button and push button whose captions (ANSI or the "FEFF" hex form)
// are drawn over the face by the component itself.

#include "Controls.h"
#include "QUnicode.h"

// Draws a caption centred in an owner-drawn button, embossed when disabled.
void DrawButtonCaption(TWinControl& button, const DRAWITEMSTRUCT& item, const QUnicode& caption);

class QUBitBtn : public TBitBtn {
public:
    explicit QUBitBtn(TComponent* owner) : TBitBtn(owner) {}
    void SetCaption(const AnsiString& caption);
    AnsiString GetCaption() const { return stored_; }
    AnsiString TransID;
    void Dispatch(TMessage& message) override;
    void CNDrawItem(TMessage& message);
    void DrawCaption(DRAWITEMSTRUCT* item, const QUnicode& caption);
    void Invalidate() override { TWinControl::Invalidate(); }
    void Repaint() override { TWinControl::Repaint(); }

private:
    AnsiString stored_;
};

class QUButton : public TButton {
public:
    explicit QUButton(TComponent* owner) : TButton(owner) { ownerDraw_ = true; }
    void SetCaption(const AnsiString& caption);
    AnsiString GetCaption() const { return stored_; }
    AnsiString TransID;
    void Dispatch(TMessage& message) override;
    void CNDrawItem(TMessage& message);
    void DrawCaption(DRAWITEMSTRUCT* item, const QUnicode& caption);
    void Invalidate() override { TWinControl::Invalidate(); }
    void Repaint() override { TWinControl::Repaint(); }

private:
    AnsiString stored_;
};
