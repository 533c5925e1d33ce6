#pragma once
// Geometry of the owner-drawn popup menu items and the track bar's caption,
// as functions over a measuring callback so that they are the same on
// screen and in tests.

#include <string>
#include <string_view>
#include <vector>

#include "TextLayout.h"

// ---- Popup menu items (x from the menu window's left edge)
constexpr int kMenuStripeRight = 28;      // the image stripe ends here
constexpr int kMenuHighlightInset = 4;    // the highlight starts this far right of the item
constexpr int kMenuCaptionX = 36;         // caption origin
constexpr int kMenuGlyphGap = 5;          // each character's extra offset
constexpr int kMenuCheckX = 29;
constexpr int kMenuSeparatorX = 30;
constexpr int kMenuShortcutGap = 8;       // a shortcut ends this far before the right edge
constexpr int kMenuExtraWidth = 44;
constexpr int kMenuExtraHeight = 4;

struct MenuItemSize {
    int width = 0;
    int height = 0;
};

// The caption loses its first "&" before it is measured; imageHeight < 0:
// the menu has no image list.
MenuItemSize MeasureMenuItem(std::u16string_view caption, std::u16string_view shortcut, int imageHeight,
                             const MeasureText& measure);

struct MenuGlyph {
    char16_t ch = 0;
    int x = 0;
    bool underlined = false;
    bool operator==(const MenuGlyph&) const = default;
};

// The characters of a caption as they are drawn, one by one: an "&" is
// dropped and underlines the character after it; every character stands at
// kMenuCaptionX + the width of the (current) text before it + kMenuGlyphGap.
std::vector<MenuGlyph> MenuCaptionGlyphs(std::u16string_view caption, const MeasureText& measure);

// Vertical position of the image and the text of an item in [top, bottom).
int MenuItemTextY(int top, int bottom, int imageHeight, int textHeight);

struct MenuPoint {
    int x = 0;
    int y = 0;
    bool operator==(const MenuPoint&) const = default;
};

// The middle line of an item and the three points of its check mark.
int MenuItemMiddle(int top, int bottom);
std::vector<MenuPoint> MenuCheckMark(int top, int bottom);

// ---- Track bar caption: the decimal position with text inserted at the
// 1-based place textPos (above 0), else at length + textPos + 1.
std::string TrackBarCaption(int position, std::string_view text, int textPos);
