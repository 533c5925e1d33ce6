/*
 * Holds a label's text and renders it into the print raster with either a bitmap font, whose name
 * ends in "xml" and which is drawn through IFRenderer, or a font file drawn line by line through
 * FTRenderer. XML_Load checks the text first, then reads the attributes, resolves the font and
 * falls back to the default font file. RenderIt keeps a PrinterBitmap of the box, rebuilding and
 * redrawing it only when Refresh is set. AutoSizeObject fits the box to the measured text or the
 * font sizes to the box, using RenderTextBox with a null bitmap to measure. With GlobalPrefs.Mode
 * 0, an external script may replace the shown text before each rebuild.
 */
#include "TextObject.h"

#include "RootFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ostream>
#include <utility>
#include <vector>

#include "Conversions.h"
#include "DebugLevel.h"
#include "ExternalScript.h"
#include "Files.h"
#include "GlobalPrefs.h"
#include "IFRenderer.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PrinterBitmap.h"
#include "Stopwatch.h"
#include "TextRenderer.h"
#include "VariableFieldsManager.h"
#include "XmlAccess.h"

namespace {

// Line spacing used by the outline layout: beyond this every further line lies
// outside any raster, and the position arithmetic stays far from overflow.
constexpr long long MaxLayoutSpacing = 65535;

// The text in UTF-8 for log lines; a text that cannot be converted is named.
std::string LogText(const std::u16string& text) {
    // The conversion throws on invalid input, and a log line must not end the render.
    try {
        return UtfConverter::ToUtf8(text);
    } catch (const std::exception&) {
        return "<not valid UTF-16>";
    }
}

int ClampToInt(long long v) {
    // Negative values become 0 and values past int become INT32_MAX; for example, 3000000000 gives
    // 2147483647.
    return static_cast<int>(std::clamp<long long>(v, 0, INT32_MAX));
}

void WriteInt(xmlNodePtr node, const char* name, int value) {
    xmlWriteFormatAttribute(node, name, "%d", value);
}

void WriteText(xmlNodePtr node, const char* name, const std::string& value) {
    // The value is passed as an argument to "%s", so a percent sign in it is written as it stands.
    xmlWriteFormatAttribute(node, name, "%s", value.c_str());
}

}  // namespace

TextObject::TextObject(int x, int y, int w, int h, int Axoffset, int Ayoffset,
                       std::u16string AText, std::string AfontPath, int ASizeX, int ASizeY,
                       IFRenderer* AIFRenderer, FTRenderer* ARenderer)
    : Renderable(x, y, w, h) {
    (void)Axoffset;
    (void)Ayoffset;
    ObjectType = "TextObject";
    ObjectName = ObjectType;
    ObjectRotate = 0;
    // TextParameter keeps the text as saved, while Text is what is drawn and may be replaced by a
    // script.
    TextParameter = AText;
    Text = std::move(AText);
    Font = std::move(AfontPath);
    FontSizeX = ASizeX;
    FontSizeY = ASizeY;
    IRenderer = AIFRenderer;
    Renderer = ARenderer;
    matrix = MakeRotationMatrix(0);
    ResolveFont();
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) TextObject::TextObject" << GetObjectIDString() << std::endl;
}

TextObject::~TextObject() {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) TextObject::~TextObject" << GetObjectIDString()
              << std::endl;
}


namespace {

// True when the font file opens (beneath the data root when it lies there).
bool FileOpens(const std::string& APath) {
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO.
    const int fd = OpenProjectFile(APath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

void TextObject::ResolveFont() {
    const std::string& root = GlobalPrefs.RootDir;
    // The font name is joined to the data root as it stands, with no separator added.
    FullFontPath = root + Font;
    // A name ending in "xml", such as "small.xml", selects a bitmap font found by IRenderer. Any
    // other name is a font file, and FontIndex stays 0 for it.
    InternalFont = Font.size() >= 3 && Font.compare(Font.size() - 3, 3, "xml") == 0;
    FontIndex = 0;
    if (!InternalFont) return;
    // A font named by a file is read beneath the data root; one that leads out
    // of it is treated as a font that cannot be loaded.
    if (IRenderer != nullptr)
        FontIndex = IRenderer->FindFont(FullFontPath.c_str());
    else
        FontIndex = -1;
    if (DebugLevel == 65)
        lcout << "(Project Manager) Internal FONT:" << Font << " Index:" << FontIndex << std::endl;
}

// ---------------------------------------------------------------- files

int TextObject::XML_Load(xmlNodePtr ANode) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) TextObject::XML_Load" << GetObjectIDString() << std::endl;
    if (!XML_CheckObjectElement(ANode)) return -1;
    // The text is checked before anything changes, so that a malformed one
    // leaves the object as it was.
    std::u16string text;
    try {
        text = UtfConverter::FromUtf8(xml2string(ANode, "Text", ""));
    } catch (const std::exception&) {
        lcout << GetObjectIDString()
              << "(Project Manager) TextObject ERROR: the attribute Text is not valid UTF-8; "
                 "the object was not loaded"
              << std::endl;
        Msg->Add(E10000, ObjectID, "");
        return -1;
    }

    XML_LoadCommon(ANode);
    // Only the first load sets the remembered box that the autosize mode 2 scales from; later
    // loads keep it.
    if (old_width == 0 && old_height == 0) {
        old_width = width;
        old_height = height;
    }
    autosize = static_cast<char>(xml2int(ANode, "AutoSize", 0));
    transparent = xml2int(ANode, "Transparent", 0) != 0;

    FontSizeX = xml2int(ANode, "FontSize", 0);
    // Sizes above MaxFontSize are capped, with a warning for each axis capped; FontSizeY defaults
    // to the X size read just before.
    if (FontSizeX > MaxFontSize) {
        FontSizeX = MaxFontSize;
        Msg->Add(W11040, "");
    }
    FontSizeY = xml2int(ANode, "FontSizeY", FontSizeX);
    if (FontSizeY > MaxFontSize) {
        FontSizeY = MaxFontSize;
        Msg->Add(W11040, "");
    }
    Font = xml2string(ANode, "FontName", "");
    // Set only on the first load, like old_width; AutoSizeObject compares the current sizes
    // against these to detect an edited font.
    if (PrevFontX == 0 && PrevFontY == 0) {
        PrevFontX = FontSizeX;
        PrevFontY = FontSizeY;
    }
    ResolveFont();

    FontBold = xml2int(ANode, "FontBold", 0);
    FontItalic = xml2int(ANode, "FontItalic", 0);
    FontRotate = xml2int(ANode, "FontRotate", 0);
    LineSpacing = xml2int(ANode, "LineSpacing", 0);
    // A RowMultiply of 0 is taken as 1, so every row is drawn at least once.
    LetterSpacing = std::clamp(xml2int(ANode, "LetterSpacing", 0), 0, MaxLetterSpacing);
    RowMultiply = xml2int(ANode, "RowMultiply", 1);
    if (RowMultiply == 0) RowMultiply = 1;
    ObjectRotate = xml2int(ANode, "ObjectRotate", 0);
    // Only the first load sets Prev_Angle, so that AutoSizeObject does not exchange the box's
    // sides for the saved rotation.
    if (Prev_Angle == -1) Prev_Angle = ObjectRotate;

    IsLinked = xml2int(ANode, "IsLinked", 0) != 0;
    LinkToObjName = xml2string(ANode, "LinkedToObject", "");
    ExternalScriptName = xml2string(ANode, "ExternalScript", ExternalScriptName);
    MustEdit = xml2int(ANode, "MustEdit", 0) != 0;
    Printable = xml2int(ANode, "Printable", 1) != 0;

    // The check runs for both font kinds when a name is given. A font that does not open is
    // replaced by DefaultFontPath when that file exists; otherwise the path is emptied.
    const bool confined = !Font.empty() && FileOpens(FullFontPath);
    if (!Font.empty() && !confined) {
        lcout << "(Project Manager)TextObject INFO: Missing font: " << FullFontPath
              << ". Trying to use default font: " << DefaultFontPath << GetObjectIDString()
              << std::endl;
        if (FileExists(DefaultFontPath)) {
            FullFontPath = DefaultFontPath;
        } else {
            lcout << "(Project Manager)TextObject INFO: Missing default font: " << DefaultFontPath
                  << ". Object can NOT be rendered!!!" << GetObjectIDString() << std::endl;
            // A path that leads out of the data root is never opened.
            FullFontPath.clear();
        }
    }

    // The text is applied only now, after every attribute has been read; OrgText is what the
    // script hook starts from again.
    TextParameter = std::move(text);
    Text = TextParameter;
    OrgText = TextParameter;

    // The first load creates the variable fields manager; later loads reload the existing one from
    // its child element.
    if (VarFieldsManager == nullptr)
        VarFieldsManager = XML_CreateVariableManager(this, ANode->children);
    else
        VarFieldsManager->XML_Load(XML_FindNode("VariableFManager", ANode->children, false));
    EditorData.XML_Load(ANode->children);

    Refresh = true;
    // Cleared so that a layout error of the newly loaded settings is logged once more.
    LayoutErrorReported = false;
    SetConstraints();
    matrix = MakeRotationMatrix(ObjectRotate);
    if (DebugLevel == 65)
        lcout << "(Project Manager) TextObject::XML_Load font:" << Font << " size:" << FontSizeX
              << "x" << FontSizeY << GetObjectIDString() << std::endl;
    return 0;
}

int TextObject::XML_Save(xmlNodePtr ANode, int AObjectIDinfo) {
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveName(node, AObjectIDinfo);
    XML_SaveBox(node);
    WriteInt(node, "AutoSize", autosize);
    WriteInt(node, "Transparent", transparent ? 1 : 0);
    // The same attribute names that XML_Load reads, so a saved object loads back with the same
    // settings.
    WriteText(node, "Text", UtfConverter::ToUtf8(TextParameter));
    WriteText(node, "FontName", Font);
    WriteInt(node, "FontSize", FontSizeX);
    WriteInt(node, "FontSizeY", FontSizeY);
    WriteInt(node, "FontBold", FontBold);
    WriteInt(node, "FontItalic", FontItalic);
    WriteInt(node, "FontRotate", FontRotate);
    WriteInt(node, "LineSpacing", LineSpacing);
    WriteInt(node, "LetterSpacing", LetterSpacing);
    WriteInt(node, "RowMultiply", RowMultiply);
    WriteInt(node, "ObjectRotate", ObjectRotate);
    WriteInt(node, "IsLinked", IsLinked ? 1 : 0);
    WriteText(node, "LinkedToObject", LinkToObjName);
    WriteText(node, "ExternalScript", ExternalScriptName);
    WriteInt(node, "MustEdit", MustEdit ? 1 : 0);
    WriteInt(node, "Printable", Printable ? 1 : 0);
    if (VarFieldsManager != nullptr) VarFieldsManager->XML_Save(node);
    EditorData.XML_Save(node, 0);
    return 0;
}

int TextObject::XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) {
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveName(node, -1);
    XML_SaveBox(node);
    WriteText(node, "LinkedToObject", LinkToObjName);
    if (VarFieldsManager != nullptr) VarFieldsManager->XML_SaveShortInfo(node);
    XML_SaveIDInfo(node, AObjectIDinfo);
    return 0;
}

// ---------------------------------------------------------------- render

void TextObject::RefreshIt() {
    // Paired with RenderingAfter at the end of RenderIt.
    if (VarFieldsManager != nullptr) VarFieldsManager->RenderingBefore();
}

void TextObject::RenderIt(PrinterBitmap* Abmp) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) TextObject::RenderIt" << GetObjectIDString() << std::endl;
    // A refresh discards the cached bitmap, because the box may have changed size.
    if (CasheBitmap != nullptr && Refresh) {
        delete CasheBitmap;
        CasheBitmap = nullptr;
    }
    if (CasheBitmap == nullptr) {
        if (GlobalPrefs.Mode == 0) GetDataFromExtScript();
        AutoSizeObject();
        // The new bitmap has the size of the box as AutoSizeObject left it, and Refresh is forced
        // so that the empty bitmap gets drawn.
        CasheBitmap = new PrinterBitmap(width, height, nullptr);
        Refresh = true;
    }
    if (Refresh) RenderObject(CasheBitmap, 0);
    if (Abmp != nullptr) {
        const bool timed = DebugLevel == 99;
        if (timed) QusPerformanceTest(0);
        // Every call copies the cached bitmap to the object's position; the text is drawn into the
        // cache only when Refresh is set.
        Abmp->CopyBitmap(CasheBitmap, xpos, ypos, Color_Back, Color_Text, transparent ? 1 : 0);
        if (timed)
            lcout << "(Project Manager) TextObject::RenderIt: CopyBitmap time [us]:"
                  << QusPerformanceTest(1) << std::endl;
    }
    // Cleared so that later renders only copy until something sets Refresh again.
    Refresh = false;
    if (VarFieldsManager != nullptr) VarFieldsManager->RenderingAfter();
}

int TextObject::RenderObject(PrinterBitmap* Abmp, char AMode) {
    (void)AMode;
    RenderTextBox(Abmp);
    return 0;
}

TextMetricsDim TextObject::RenderTextBox(PrinterBitmap* Abmp) {
    TextMetricsDim result;
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) TextObject::RenderTextBox" << GetObjectIDString()
              << std::endl;
    // A call with a null bitmap only measures, so it leaves CutInBox as the last drawing set it.
    if (Abmp != nullptr) CutInBox = false;
    if (Font.empty()) return result;

    if (InternalFont) {
        if (Abmp == nullptr || IRenderer == nullptr) return result;
        int w = 0, h = 0;
        if (IRenderer->MeasureText(Text, FontIndex, LineSpacing, RowMultiply, LetterSpacing, w,
                                   h) != 0) {
            // Logged once per load; the flag is cleared by XML_Load.
            if (!LayoutErrorReported) {
                LayoutErrorReported = true;
                const bool known =
                    FontIndex >= 0 && static_cast<size_t>(FontIndex) < IRenderer->IntFont.size();
                lcout << GetObjectIDString() << "(Project Manager) TextObject ERROR: "
                      << (known ? "line spacing, letter spacing or row multiply out of range "
                                  "for the bitmap font "
                                : "bitmap font not loaded: ")
                      << Font << std::endl;
            }
            return result;
        }
        // The bitmap font is drawn only at 0, 90, 180 or 270 degrees.
        if (Text.empty() || !RightAngle(ObjectRotate)) return result;
        // The turned copy takes only the drawing's top-left part that fits the
        // box, so nothing beyond it is drawn.
        const bool quarter = QuarterTurned(ObjectRotate);
        // CopyBitmap turns the drawing into Abmp, so for a quarter turn the drawing must fit
        // Abmp's sides swapped. Example: a 100 by 40 Abmp at 90 degrees with text measuring 60 by
        // 30 gives a 40 by 30 drawing, and because 60 > 40 the whole text is drawn again to see
        // whether any dot was cut.
        const int boxW = quarter ? Abmp->height : Abmp->width;
        const int boxH = quarter ? Abmp->width : Abmp->height;
        PrinterBitmap temp(std::min(w, boxW), std::min(h, boxH), nullptr);
        IRenderer->RenderText(Text, FontIndex, LineSpacing, RowMultiply, LetterSpacing, &temp);
        Abmp->CopyBitmap(&temp, ObjectRotate);
        if (w > boxW || h > boxH) {
            // Cut only where a glyph's dot lies beyond the box (not its spacing).
            PrinterBitmap whole(w, h, nullptr);
            IRenderer->RenderText(Text, FontIndex, LineSpacing, RowMultiply, LetterSpacing,
                                  &whole);
            CutInBox = whole.DotsBeyond(boxW, boxH);
        }
        return result;
    }

    // The face is set up on every call with the current sizes and rotation matrix.
    if (Renderer != nullptr) Renderer->setup(FullFontPath.c_str(), FontSizeX, FontSizeY, &matrix);
    const long long spacing = std::clamp<long long>(LineSpacing, -MaxLayoutSpacing,
                                                    MaxLayoutSpacing);
    FT_Vector pos{0, 0};
    // s is the index in Text where the next line starts; pos is the line's origin in 16.16 fixed
    // point.
    int s = 0;
    LineDotsCut = false;
    for (int line = 0; line < MaxLines; ++line) {
        // qy is taken from the negated y so that the far-side cases below use a whole-pixel offset
        // measured the other way.
        const long px = pos.x >> 16, py = pos.y >> 16, qy = (-pos.y) >> 16;
        TextMetricsDim m;
        bool drawn = false;
        if (Abmp != nullptr) {
            // For 90 and 180, x = -px - W marks a position counted from the right side; for 180
            // and 270, y = qy - H marks one counted from the bottom.
            const long W = width, H = height;
            long x = 0, y = 0;
            bool place = true;
            switch (ObjectRotate) {
                case 0: x = px; y = py; break;
                case 90: x = -px - W; y = py; break;
                case 180: x = -px - W; y = qy - H; break;
                case 270: x = px; y = qy - H; break;
                default: place = false; break;
            }
            // A position meant from the far side that is not negative would be
            // read from the near side: such a line lies wholly outside the box.
            if ((ObjectRotate == 90 || ObjectRotate == 180) && x >= 0) place = false;
            if ((ObjectRotate == 180 || ObjectRotate == 270) && y >= 0) place = false;
            if (place) {
                m = RenderTextLine_LeftToRight(Abmp, s, static_cast<int>(x), static_cast<int>(y));
                drawn = true;
            }
        }
        // A line not placed is still measured, so that s and pos advance and the box size counts
        // it.
        if (!drawn) {
            m = RenderTextLine_LeftToRight(nullptr, s, 0, 0);
            // A line placed wholly outside the box.
            if (Abmp != nullptr && RightAngle(ObjectRotate) && m.width > 0 && m.height > 0)
                LineDotsCut = true;
        }
        if (Abmp != nullptr) CutInBox = LineDotsCut;

        result.width = ClampToInt(std::max<long long>(result.width, m.width + std::labs(px)));
        result.height = ClampToInt(std::max<long long>(result.height, m.height + std::labs(py)));
        // CurrentChar 0 means the text has ended; otherwise the next line starts past the
        // character that ended this one.
        if (m.CurrentChar == 0) return result;
        s = m.CurrentTxtPos + 1;
        pos.x += FT_MulFix(static_cast<FT_Long>((m.width + spacing) * 65536), matrix.yx);
        pos.y += FT_MulFix(static_cast<FT_Long>((m.height + spacing) * 65536), matrix.yy);
    }
    return result;
}

TextMetricsDim TextObject::RenderTextLine_LeftToRight(PrinterBitmap* Abmp, int AParam, int APosX,
                                                      int APosY) {
    TextMetricsDim result;
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    if (DebugLevel > 101) {
        TraceTextLine(AParam, Abmp);
        lcout << "TEXT:" << LogText(Text) << std::endl;
    }
    // Every return goes through finish, so the timing is logged once whichever way the line ends.
    auto finish = [&]() -> TextMetricsDim {
        if (timed)
            lcout << "(Project Manager)RenderTextObject_LeftToRight time[ms]:"
                  << QmsPerformanceTest(1) << std::endl;
        return result;
    };
    if (Renderer == nullptr || Renderer->face == nullptr) {
        DisplayRenderableError("No font Renderer! Cannot render this object!");
        return finish();
    }
    TextLineLayout how;
    // LayoutTextLine can measure a later line from any index by calling back with a null bitmap,
    // which draws nothing.
    how.MeasureLine = [this](int AStart) {
        return RenderTextLine_LeftToRight(nullptr, AStart, 0, 0);
    };
    how.GlyphMissing = [this] {
        lcout << "(Project Manager) TextObject::RenderTextObject_LeftToRight: getGlyph "
                 "returned NULL. Canceling operation!"
              << GetObjectIDString() << std::endl;
    };
    // A blank widens the line by its advance.
    how.BlankWidensLine = true;
    // Cut dots are recorded only when drawing, so measuring calls cannot set LineDotsCut.
    if (Abmp != nullptr) how.DotsCut = &LineDotsCut;
    result = LayoutTextLine(*Renderer, Text, Abmp, AParam, APosX, APosY, how);
    return finish();
}

// ---------------------------------------------------------------- box and font fit

void TextObject::ScaleFontSizes() {
    // Truncated toward zero, kept within the sizes a file may hold; a size of
    // 0 would never grow again.
    auto scaled = [](float scale, int size) {
        // With a scale of 1.5, size 10 becomes 15. A scale of 0.05 gives 0.5, truncated to 0 and
        // raised to 1, and a NaN scale also gives 1.
        const float v = std::trunc(scale * static_cast<float>(size));
        if (!(v >= 1.0f)) return 1;
        return v >= static_cast<float>(MaxFontSize) ? MaxFontSize : static_cast<int>(v);
    };
    // At 90 or 270 the box's width runs along the glyphs' height, so each font axis takes the
    // other side's scale.
    if (QuarterTurned(ObjectRotate)) {
        FontSizeX = scaled(ScaleY, FontSizeX);
        FontSizeY = scaled(ScaleX, FontSizeY);
    } else {
        FontSizeX = scaled(ScaleX, FontSizeX);
        FontSizeY = scaled(ScaleY, FontSizeY);
    }
}

void TextObject::AutoSizeObject() {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) TextObject::AutoSizeObject" << GetObjectIDString()
              << std::endl;
    const int L = static_cast<int>(std::min<size_t>(Text.size(), INT32_MAX));
    bool angleChanged = false;
    // Moving between the {0, 180} and {90, 270} groups exchanges both the box and the remembered
    // box; any change of angle makes mode 2 measure again.
    if (Prev_Angle != ObjectRotate) {
        if ((HalfGroup(Prev_Angle) && QuarterTurned(ObjectRotate)) ||
            (QuarterTurned(Prev_Angle) && HalfGroup(ObjectRotate))) {
            std::swap(width, height);
            std::swap(old_width, old_height);
        }
        Prev_Angle = ObjectRotate;
        angleChanged = true;
    }
    // Both start as the box's sides and become ratios only in mode 2.
    ScaleX = static_cast<float>(width);
    ScaleY = static_cast<float>(height);

    // Divides a scale by a side; a side that is not positive leaves the scale 1.
    auto over = [](float scale, int side) {
        return side > 0 ? scale / static_cast<float>(side) : 1.0f;
    };
    auto takeMeasured = [&](const TextMetricsDim& m) {
        if (m.width != 0) width = m.width;
        if (m.height != 0) height = m.height;
    };

    if (!Text.empty()) {
        if (autosize == 1) {
            if (InternalFont) {
                int w = 0, h = 0;
                if (IRenderer != nullptr &&
                    IRenderer->MeasureText(Text, FontIndex, LineSpacing, RowMultiply,
                                           LetterSpacing, w, h) == 0) {
                    width = w;
                    height = h;
                    // The bitmap font is measured unturned, so a quarter turn swaps the measured
                    // sides.
                    if (QuarterTurned(ObjectRotate)) std::swap(width, height);
                }
            } else {
                // A measured side of 0 keeps the box's side, and the measured box becomes the
                // remembered one.
                takeMeasured(RenderTextBox(nullptr));
                old_width = width;
                old_height = height;
                PrevFontX = FontSizeX;
                PrevFontY = FontSizeY;
            }
        } else if (autosize == 2 && !InternalFont) {
            // Mode 2 has three cases. Box, text length and angle unchanged: an edited font size is
            // set back. Box unchanged but text length or angle changed: the fonts scale by box
            // over measured text, so a 200 by 50 box around text measuring 100 by 25 doubles them.
            // Box resized: they scale by new over remembered box, so 300 over 200 turns a 20 font
            // into 30, unless the font itself was edited.
            if (old_width == width && old_height == height) {
                if (L == Prev_Length && !angleChanged) {
                    // The font follows the box: an edited font size is set back.
                    if (FontSizeX != PrevFontX || FontSizeY != PrevFontY) {
                        FontSizeX = PrevFontX;
                        FontSizeY = PrevFontY;
                    }
                } else {
                    takeMeasured(RenderTextBox(nullptr));
                    ScaleX = over(ScaleX, width);
                    ScaleY = over(ScaleY, height);
                    // The measurement only gave the ratio; the box itself stays as it was.
                    width = old_width;
                    height = old_height;
                    Prev_Length = L;
                    ScaleFontSizes();
                }
            } else {
                ScaleX = over(ScaleX, old_width);
                ScaleY = over(ScaleY, old_height);
                if (FontSizeX == PrevFontX && FontSizeY == PrevFontY) ScaleFontSizes();
                takeMeasured(RenderTextBox(nullptr));
            }
            // Whatever the case, the box and fonts reached become the reference for the next call.
            old_width = width;
            old_height = height;
            PrevFontX = FontSizeX;
            PrevFontY = FontSizeY;
        }
    }
    SetConstraints();
    if (DebugLevel == 65 || DebugLevel == 89 || DebugLevel == 90)
        lcout << "(Project Manager) TextObject::AutoSizeObject w:" << width << " h:" << height
              << " font:" << FontSizeX << "x" << FontSizeY << GetObjectIDString() << std::endl;
}

// ---------------------------------------------------------------- script hook

int TextObject::GetDataFromExtScript() {
    // Returns 0 whenever the script is not run; 1 once it has run.
    if (isPrintStart) return 0;
    if (ExternalScriptName.empty()) {
        if (DebugLevel == 90) lcout << "### Brak skryptu " << GetObjectIDString() << std::endl;
        return 0;
    }
    // Only a bare file name is passed on to RunCustomDataScript.
    if (!IsPlainFileName(ExternalScriptName)) {
        lcout << GetObjectIDString()
              << "(Project Manager) TextObject ERROR: the external script must be a file name "
                 "without a folder: "
              << ExternalScriptName << std::endl;
        return 0;
    }
    DoubleBuffering = false;
    // Without a variable fields manager the script gets the text as loaded, not a previous script
    // result.
    if (VarFieldsManager == nullptr) Text = OrgText;

    std::string utf8;
    try {
        utf8 = UtfConverter::ToUtf8(Text);
    } catch (const std::exception&) {
        lcout << GetObjectIDString()
              << "(Project Manager) TextObject ERROR: the text cannot be passed to the external "
                 "script (not valid UTF-16)"
              << std::endl;
        return 0;
    }
    if (DebugLevel == 90)
        lcout << "### OrgText:|" << utf8 << "| Len:" << Text.size() << std::endl;
    const std::string resultPath = ScriptResultPath("ExternalScriptData");
    const QScriptRun run =
        RunCustomDataScript(ExternalScriptName, utf8, resultPath, static_cast<size_t>(-1));
    // The run does not go ahead when the result file from an earlier run cannot be removed.
    if (run.Result == EScriptResult::NotRemovable) {
        lcout << GetObjectIDString() << "(Project Manager) TextObject ERROR: cannot remove "
              << resultPath << ": " << run.Detail << std::endl;
        return 0;
    }
    if (run.TimedOut)
        lcout << GetObjectIDString() << "(Project Manager) TextObject ERROR: the external script "
              << ExternalScriptName << " ran past its limit of " << ScriptTimeLimit
              << " s and was ended" << std::endl;
    // Any outcome other than a result leaves Text unchanged but still counts as a run.
    if (run.Result != EScriptResult::Result) return 1;
    try {
        // A result that is not valid UTF-8 leaves Text as it was before the script.
        Text = UtfConverter::FromUtf8(run.Data);
        if (DebugLevel == 90)
            lcout << "### TempVal:|" << run.Data << "| Len:" << Text.size() << std::endl;
    } catch (const std::exception&) {
        lcout << GetObjectIDString()
              << "(Project Manager) TextObject ERROR: the result of the external script is "
                 "not valid UTF-8; the text is left as it was"
              << std::endl;
    }
    return 1;
}
