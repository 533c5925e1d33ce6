#pragma once
// Draws the items of a popup menu itself: Unicode captions (hex form or
// ANSI), a grey image stripe, a white text area, a framed light-blue
// highlight, a drawn check mark, grey separator lines and the accelerator
// letter underlined.

#include "Graphics.h"
#include "Menus.h"

class CMenu {
public:
    CMenu(TPopupMenu* popupMenu, TFont* itemFont);
    void HookItems(TMenuItem* item);
    void MeasureItem(TObject* sender, TCanvas* canvas, int& width, int& height);
    void DrawItem(TObject* sender, TCanvas* canvas, RECT rect, bool selected);

private:
    unsigned char flag = 0;
    TPopupMenu* menu = nullptr;
    TFont* font = nullptr;
    TCustomImageList* images = nullptr;
};
