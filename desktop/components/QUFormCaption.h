#pragma once
// Paints a Unicode title (ANSI or the "FEFF" hex form) into its form's
// title bar. Where desktop composition draws the frame (always so since
// Windows 8) a title painted on WM_NCPAINT is not shown; there the decoded
// title becomes the window's own wide text instead.

#include "Controls.h"
#include "QUnicode.h"

class QUFormCaption : public TComponent {
public:
    explicit QUFormCaption(TComponent* owner);
    ~QUFormCaption() override;

    void SetCaption(const AnsiString& caption);
    AnsiString GetCaption() const;
    TFont& Font() { return font_; }
    void SetFont(const TFont& font);
    void SetParentFont(bool on);
    void SetCustomColors(bool on);
    void SetActiveColor(TColor color);
    void SetInActiveColor(TColor color);
    void SetUseBrush(bool on);
    void SetBitmap(const TBitmap& bitmap);
    TBitmap& GetBitmap() { return bitmap_; }
    void SetBrush(const TBrush& brush);
    const QUnicode& Title() const { return title_; }

    // Whether desktop composition draws the frames; tests may replace it.
    static bool (*CompositionEnabled)();

private:
    static LRESULT CALLBACK SubClassWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Paint(UINT msg, WPARAM wp);
    void Refresh();
    void Apply();

    TForm* form_ = nullptr;
    WNDPROC oldProc_ = nullptr;
    TFont font_;
    bool parentFont_ = false;
    bool customColors_ = false;
    TColor activeColor_ = clCaptionText;
    TColor inactiveColor_ = clInactiveCaption;
    bool useBrush_ = false;
    TBitmap bitmap_;
    TBrush brush_;
    QUnicode title_;
};
