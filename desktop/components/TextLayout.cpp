/*
 * Computes the label's text origin, the line breaking of the text box and the title rectangle as
 * plain functions. Text sizes come only through the MeasureText callback or a given extent, and
 * the title works from system metrics passed in as numbers.
 */
#include "TextLayout.h"

#include <algorithm>
#include <cstdlib>

LabelPlacement PlaceLabel(int width, int height, TextExtent text, TQULabelAlgin algin, bool xScaled, bool yScaled)
{
    LabelPlacement p;
    // A scaled side takes the text extent plus a 2-pixel margin.
    p.width = xScaled ? text.cx + 2 : width;
    p.height = yScaled ? text.cy + 2 : height;
    p.x = 1;
    // Text as wide as the label or wider keeps x at 1 whatever the alignment; width 100 and text
    // 40 give x 30 centred and 60 right-aligned.
    if (text.cx < p.width) {
        if (algin == qulCenter)
            p.x = (p.width - text.cx) / 2;
        else if (algin == qulRight)
            p.x = p.width - text.cx;
    }
    // Centred vertically; y goes negative when the text is taller than the label.
    p.y = (p.height - text.cy) / 2;
    return p;
}

namespace {

bool IsBreak(char16_t u)
{
    return u == u'\r' || u == u'\n';
}

}  // namespace

TextBoxLayout LayOutTextBox(std::u16string_view text, const TextBoxSettings& s, const ShiftTable& shifts,
                            const MeasureText& measure)
{
    TextBoxLayout out;
    out.width = s.width;
    out.height = s.height;
    // Only the first line steps by the font height; later lines step by the cy of the last
    // measurement.
    int advance = std::abs(s.fontHeight);
    int line = 0;
    int y = 0;
    size_t pos = 0;
    size_t bufferStart = 0;  // text position of the buffer's first unit
    std::u16string buffer;
    long blank = -1;  // index in the buffer of its last blank
    // Lines past the 50th reuse the last shift entry.
    auto shift = [&] { return shifts[std::min(line, kShiftEntries - 1)]; };
    auto draw = [&](std::u16string_view units) {
        if (!units.empty())
            out.lines.push_back({shift(), y, std::u16string(units)});
    };
    auto nextLine = [&] {
        buffer.clear();
        blank = -1;
        y += advance;
        ++line;
    };

    while (pos < text.size()) {
        // Stops once the pen is below the box, while a line starting exactly at its height is
        // still laid out.
        if (y > out.height)
            return out;
        const char16_t unit = text[pos];
        if (IsBreak(unit)) {
            draw(buffer);
            ++pos;
            // CR LF counts as one break; LF CR counts as two.
            if (pos < text.size() && text[pos] == u'\n')
                ++pos;
            nextLine();
            bufferStart = pos;
            continue;
        }
        if (buffer.empty())
            bufferStart = pos;
        if (unit == u' ')
            blank = static_cast<long>(buffer.size());
        buffer.push_back(unit);
        ++pos;
        const TextExtent e = measure(buffer);
        advance = e.cy;
        const int x = shift();
        if (s.alginWidth && x + e.cx > out.width)
            out.width = x + e.cx;
        if (s.alginHeight && y + e.cy > out.height)
            out.height = y + e.cy;
        out.extentRight = std::max(out.extentRight, x + e.cx);
        out.extentBottom = std::max(out.extentBottom, y + e.cy);
        // A single unit that does not fit ends the whole layout. With word break, "ab cd"
        // overflowing at "d" has its blank at 2: "ab" is drawn and pos restarts at "c". A blank at
        // index 0 is not used, and otherwise the last unit moves to the next line.
        if (x + e.cx > out.width && s.wrapLines) {
            if (buffer.size() == 1)
                return out;
            if (s.wordBreak && blank > 0) {
                draw(std::u16string_view(buffer).substr(0, blank));
                pos = bufferStart + blank + 1;
            } else {
                draw(std::u16string_view(buffer).substr(0, buffer.size() - 1));
                pos = pos - 1;
            }
            nextLine();
            bufferStart = pos;
        }
    }
    // The last partial line is drawn only while still inside the box height.
    if (y <= out.height)
        draw(buffer);
    return out;
}

TitleRect PlaceTitle(const TitleMetrics& m, TitleBorder border, int windowWidth, bool systemMenu, bool minMaxBox)
{
    int fw = m.frameWidth;
    int fh = m.frameHeight;
    TitleRect r;
    if (border == TitleBorder::Single || border == TitleBorder::Dialog) {
        fw -= m.borderWidth;
        fh -= m.borderHeight;
    }
    r.left = m.captionButtonWidth + fw;
    if (border == TitleBorder::Dialog)
        r.left = fw;
    else
        r.left += 2;
    r.top = fh;
    r.bottom = r.top + m.captionButtonHeight;
    if (systemMenu) {
        // The right edge subtracts the unreduced frame width: window 400, frame 4 and button 18
        // give 400 - 24 = 376, and a min/max box takes 34 more, giving 342.
        r.right = windowWidth - (m.frameWidth + m.captionButtonWidth + 2);
        if (minMaxBox)
            r.right -= 2 * m.captionButtonWidth - 2;
    } else {
        r.left = fw;
        r.right = windowWidth - fw;
    }
    return r;
}

int TitleTextY(const TitleRect& rect, int captionButtonHeight, int textHeight)
{
    // The division truncates before the absolute value: (18 - 25) / 2 is -3, giving top + 3.
    return rect.top + std::abs((captionButtonHeight - textHeight) / 2);
}
