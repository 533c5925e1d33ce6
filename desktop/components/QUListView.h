#pragma once
// A report-style list view whose column captions, item captions and
// sub-item texts may be in the "FEFF" hex form: it draws the header items
// and, once loaded from its form (which hooks the parent's window procedure,
// where the item notifications arrive), the items itself, with check boxes
// and highlight colours of its own.

#include <windows.h>
#include <commctrl.h>

#include "ComCtrls.h"
#include "Graphics.h"

class QUListView : public TListView {
public:
    explicit QUListView(TComponent* owner);
    ~QUListView() override;
    TFont& TabFont() { return tabFont_; }
    void SetTabFont(const TFont& font);
    void Loaded() override;
    void WndProc(TMessage& message) override;

private:
    static LRESULT CALLBACK SubClassWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    bool WMNotify(TMessage& message);
    LRESULT DrawHeaderItem(NMCUSTOMDRAW& draw);
    LRESULT DrawItem(NMLVCUSTOMDRAW& draw);
    LRESULT DrawSubItem(NMLVCUSTOMDRAW& draw);
    void DrawText(TCanvas& canvas, int x, int y, const RECT& clip, const AnsiString& text);
    void DrawCheckBox(TCanvas& canvas, int x, int y, bool checked);

    TFont tabFont_;
    HWND hookedParent_ = nullptr;
    bool hooked_ = false;
};
