#pragma once
// Placement of the Unicode label, text box and form title, as functions over
// a measuring callback so that they are the same on screen and in tests.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TextExtent {
    int cx = 0;
    int cy = 0;
};

using MeasureText = std::function<TextExtent(std::u16string_view)>;

// ---- Label
enum TQULabelAlgin { qulLeft, qulCenter, qulRight };

struct LabelPlacement {
    int width = 0;  // the label's size after scaling
    int height = 0;
    int x = 0;  // text origin
    int y = 0;
};

LabelPlacement PlaceLabel(int width, int height, TextExtent text, TQULabelAlgin algin, bool xScaled, bool yScaled);

// ---- Text box
constexpr int kShiftEntries = 50;
using ShiftTable = std::array<int, kShiftEntries>;

struct TextBoxSettings {
    int width = 0;
    int height = 0;
    int fontHeight = 0;  // the font's height (its absolute value is the first line advance)
    bool wrapLines = false;
    bool wordBreak = false;
    bool alginWidth = false;
    bool alginHeight = false;
};

struct TextLine {
    int x = 0;
    int y = 0;
    std::u16string text;
    bool operator==(const TextLine&) const = default;
};

struct TextBoxLayout {
    std::vector<TextLine> lines;  // in drawing order
    int width = 0;  // the box's size after the grow switches
    int height = 0;
    int extentRight = 0;  // largest x + extent width measured
    int extentBottom = 0;  // largest y + extent height measured
};

TextBoxLayout LayOutTextBox(std::u16string_view text, const TextBoxSettings& settings, const ShiftTable& shifts,
                            const MeasureText& measure);

// ---- Form title
enum class TitleBorder { None, Single, Dialog, Other };

struct TitleMetrics {
    int captionButtonWidth = 0;  // SM_CXSIZE
    int captionButtonHeight = 0;  // SM_CYSIZE
    int frameWidth = 0;  // SM_CXFRAME
    int frameHeight = 0;  // SM_CYFRAME
    int borderWidth = 0;  // SM_CXBORDER
    int borderHeight = 0;  // SM_CYBORDER
};

struct TitleRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const TitleRect&) const = default;
};

TitleRect PlaceTitle(const TitleMetrics& m, TitleBorder border, int windowWidth, bool systemMenu, bool minMaxBox);
// The title's baseline-free top: top + |(caption-button height - text height) / 2|.
int TitleTextY(const TitleRect& rect, int captionButtonHeight, int textHeight);
