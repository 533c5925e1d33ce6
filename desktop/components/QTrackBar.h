#pragma once
// A track bar with the position drawn above the slider as a caption, a
// fixed text inserted at a chosen place (a unit after the number, say).

#include "ComCtrls.h"
#include "Graphics.h"

class QTrackBar : public TTrackBar {
public:
    explicit QTrackBar(TComponent* owner);
    TFont& Font() { return font_; }
    void SetFont(const TFont& font);
    int QTopTxt() const { return topTxt_; }
    void SetFTopTxt(int y);
    const AnsiString& QText() const { return text_; }
    void SetFQText(const AnsiString& text);
    int QTextPos() const { return textPos_; }
    void SetFQTextPos(int place);
    void WndProc(TMessage& message) override;

protected:
    void Changed() override;

private:
    TFont font_;
    TCanvas canvas_;
    int topTxt_ = 4;
    AnsiString text_;
    int textPos_ = 0;
    int drawnPosition_ = -1;
};
