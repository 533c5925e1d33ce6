#pragma once
// A rich-edit control (RichEdit 2.0) for one text in any language that finds
// where its ink lies by scanning its own pixels (black, value 0), can fit the
// box height to a sample text, warns with a blinking arrow when the text is
// taller than a limit, and reports the end of an edit with the text and its
// box (or one box per character).

#include <windows.h>

#include <functional>
#include <vector>

#include "Controls.h"
#include "QUnicode.h"

class QURichEdit;

class QREBoundaryRect : public TObject {
public:
    bool TxtBoundaryBox() const { return boundaryBox_; }
    void SetTxtBoundaryBox(bool on);
    int RectLeft = 0;
    int RectWidth = 0;
    int RectHeight = 0;
    int RectTop = 3;
    void SetRectWidth(int w);
    void SetRectHeight(int h);
    void SetRectTop(int t);
    bool TxtDetectHeight() const { return detectHeight_; }
    void SetTxtDetectHeight(bool on);
    bool TxtAssignHeight() const { return assignHeight_; }
    void SetTxtAssignHeight(bool on);
    const AnsiString& AssignText() const { return assignText_; }
    void SetAssignText(const AnsiString& text);
    bool TxtDetectWidth = false;
    bool TxtWidthLimit = false;
    int TxtMaxHeight = 0;
    TColor TxtBoundaryColor = 0xFF0000;  // blue

private:
    friend class QURichEdit;
    void Repaint();
    void Notify(WPARAM what);
    QURichEdit* edit_ = nullptr;
    bool boundaryBox_ = false;
    bool detectHeight_ = false;
    bool assignHeight_ = false;
    AnsiString assignText_ = "\xCA\xD3g";
};

enum TAligmentCharRotate { anTop, anCenter, anBottom };

using TEditFinishedEvent = std::function<void(TObject* sender, TMessage& message, QUnicode& text, RECT& box)>;

class QURichEdit : public TWinControl {
public:
    explicit QURichEdit(TComponent* owner);
    ~QURichEdit() override;

    bool QSingleLine = false;  // set before the window exists
    bool QEnterEvent = false;
    bool QKeyPressEvent = false;
    bool QEndIMECompEvent = false;
    bool QClearOnEditFinish = false;
    bool QEditFinishedEvent = false;
    bool QCharSeparation = false;
    TEditFinishedEvent OnEditFinished;
    QREBoundaryRect& QBoundaryRect() { return boundary_; }
    int CharAngle = 0;
    TAligmentCharRotate AligmentCharRotate = anTop;

    QUnicode UGetText();
    void USetText(const QUnicode& text);
    int GetTxtLength();
    // The lines: the ANSI text when it converts to one, else the hex form.
    AnsiString Lines();
    void SetLines(const AnsiString& text);
    // Applies a font to the text (the font-changed notification).
    void SetFont(const TFont& font);
    // The text's colour (the default character format).
    void SetTextColor(TColor color);

    void DetectTxtSize();
    void AssignBoundaryHeightToFont();
    void TxtEditFinished(TMessage& message);
    void Loaded() override;
    void WndProc(TMessage& message) override;

    // The arrow's state (for the blinking).
    TColor ArrowColor() const { return arrowColor_; }

protected:
    void CreateParams(CreateParamsRec& params) override;

private:
    friend class QREBoundaryRect;
    struct Region {
        int left = -1, right = -1, top = -1, bottom = -1;
    };
    Region DetectRegion(HDC dc, int width, int height);
    void DrawArrows(HDC dc, int x, int y, int half);
    void OnTimer();
    void WidthLimit();

    QREBoundaryRect boundary_;
    QUnicode text_;
    bool decorations_ = true;
    TColor arrowColor_ = 0xFF0000;
    int arrowHalf_ = 4;
    int rotatedX_ = 60;
    int maxLength_ = 0;
    TTimer* timer_ = nullptr;
};
