/*
 * Works out where owner-drawn menu items and the track bar caption place their parts, using the
 * measure callback for every text width. The drawing code combines the item size, the position of
 * each glyph, vertical centring and the check-mark points for each item.
 */
#include "OwnerDrawLayout.h"

#include <algorithm>

MenuItemSize MeasureMenuItem(std::u16string_view caption, std::u16string_view shortcut, int imageHeight,
                             const MeasureText& measure)
{
    std::u16string text(caption);
    // Only the first "&" is removed, so "A&&B" is measured as "A&B".
    if (const auto amp = text.find(u'&'); amp != std::u16string::npos)
        text.erase(amp, 1);
    const TextExtent c = measure(text);
    const int shortcutWidth = shortcut.empty() ? 0 : measure(shortcut).cx;
    MenuItemSize size;
    size.width = c.cx + shortcutWidth + kMenuExtraWidth;
    size.height = c.cy + kMenuExtraHeight;
    // The image can only raise the height. Text 16 high gives 20; an image 20 high raises that to
    // 24, while an image 10 high leaves it at 20.
    if (imageHeight >= 0 && imageHeight + kMenuExtraHeight > size.height)
        size.height = imageHeight + kMenuExtraHeight;
    return size;
}

std::vector<MenuGlyph> MenuCaptionGlyphs(std::u16string_view caption, const MeasureText& measure)
{
    std::u16string text(caption);
    std::vector<MenuGlyph> glyphs;
    bool underline = false;
    for (size_t i = 0; i < text.size();) {
        // Once an "&" has set the underline flag, a second "&" right behind it is drawn as an
        // underlined "&" rather than dropped.
        if (text[i] == u'&' && !underline) {
            underline = true;
            text.erase(i, 1);
            continue;  // the same place again: the character that followed
        }
        // The prefix is measured after the dropped "&" has been erased. A prefix 20 wide puts the
        // glyph at 36 + 20 + 5 = 61.
        const int before = i == 0 ? 0 : measure(std::u16string_view(text).substr(0, i)).cx;
        glyphs.push_back(MenuGlyph{text[i], kMenuCaptionX + before + kMenuGlyphGap, underline});
        underline = false;
        ++i;
    }
    return glyphs;
}

int MenuItemTextY(int top, int bottom, int imageHeight, int textHeight)
{
    const int h = imageHeight >= 0 ? imageHeight : textHeight;
    // With top 10, bottom 40 and height 16, the result is (40 - 10 - 16) / 2 + 10 = 17.
    return (bottom - top - h) / 2 + top;
}

int MenuItemMiddle(int top, int bottom) { return (bottom - top) / 2 + top; }

std::vector<MenuPoint> MenuCheckMark(int top, int bottom)
{
    const int m = MenuItemMiddle(top, bottom);
    // With top 0 and bottom 20 the middle is 10, and the points are (31,12), (33,16) and (40,3).
    return {{kMenuCheckX + 2, m + 2}, {kMenuCheckX + 4, m + 6}, {kMenuCheckX + 11, m - 7}};
}

std::string TrackBarCaption(int position, std::string_view text, int textPos)
{
    std::string caption = std::to_string(position);
    const long length = static_cast<long>(caption.size());
    // For position 123, textPos 0 gives place 4, after the digits, and textPos -1 gives place 3,
    // which yields "12x3" for the text "x".
    long place = textPos > 0 ? textPos : length + textPos + 1;  // 1-based
    // Out-of-range places stick to the ends. On "123", textPos 9 appends the text and -9 prepends
    // it.
    place = std::clamp(place, 1L, length + 1);
    caption.insert(static_cast<size_t>(place - 1), text);
    return caption;
}
