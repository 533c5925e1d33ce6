/*
 * Loads XML bitmap fonts into IntFont, then measures and draws UTF-16 text with them.
 * GenerateFonts reads the sizes, then the alternative character as glyph 0, then one code range
 * per Font element. For each range it builds a conversion list that maps each code to a glyph
 * index, with skipped codes pointing to 0. Glyph resolves a code through the ranges and falls back
 * to glyph 0. MeasureText checks the arguments and computes the raster size. RenderText measures
 * first, then writes each glyph's column bits as dots, RowMultiply dots wide and clipped to the
 * raster.
 */
#include "IFRenderer.h"

#include <fcntl.h>
#include <unistd.h>

#include "RootFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "Conversions.h"
#include "DebugLevel.h"
#include "Files.h"
#include "LogSystem.h"
#include "XmlAccess.h"

namespace {

constexpr char16_t LineFeed = 10;

bool IsElement(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A character code attribute: hexadecimal, "0x" prefix and leading blanks
// allowed, missing or not a number reads as 0. False when the value lies
// outside 0 .. IFRenderer::MaxCharCode.
bool ReadCharCode(xmlNodePtr node, const char* prop, unsigned int& code) {
    code = 0;
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(prop));
    // A missing attribute reads as code 0 and is accepted.
    if (!value) return true;
    const char* text = reinterpret_cast<const char*>(value);
    char* end = nullptr;
    errno = 0;
    // strtoll in base 16 skips leading blanks and takes an optional "0x". Text that is no number
    // reads as 0, and trailing characters are ignored. Examples: "0x41" gives 65, "zz" gives 0,
    // and "-1" gives -1, which is refused below.
    const long long v = std::strtoll(text, &end, 16);
    const bool overflow = errno == ERANGE;
    xmlFree(value);
    if (overflow || v < 0 || v > IFRenderer::MaxCharCode) return false;
    code = static_cast<unsigned int>(v);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One comma-separated piece of glyph bytes: leading blanks and line breaks
// skipped, optional "0x", hexadecimal digits up to the first other character;
// the low 8 bits of the number. An empty piece reads as 0.
unsigned char ParseBytePiece(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    // The prefix is only skipped when at least two characters remain.
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    unsigned int v = 0;
    for (; p < end; ++p) {
        const int d = HexDigit(*p);
        if (d < 0) break;
        // Masking at every step keeps only the last two digits. Example: "123" gives 0x01, then
        // 0x12, then 0x123 & 0xFF = 0x23.
        v = ((v << 4) | static_cast<unsigned int>(d)) & 0xFF;
    }
    return static_cast<unsigned char>(v);
}

unsigned int Columns(const QGenTable* g, unsigned int bytesPerColumn) {
    if (!g) return 0;
    // Number of columns is the byte count divided by bytes per column, rounded up. Example: 5
    // bytes at 2 per column give 3 columns, the last one partial. A null glyph has 0 columns.
    return (static_cast<unsigned int>(g->CharRow.size()) + bytesPerColumn - 1) / bytesPerColumn;
}

bool ArgumentsAllowed(const QFontStruct& f, int SpaceLine, int RowMultiply, int LetterSpace) {
    // SpaceLine may go down to -FontSizeY, so the line step is never negative, though lines may
    // overlap fully. The cast avoids negating an unsigned value.
    return RowMultiply >= 1 && RowMultiply <= IFRenderer::MaxRowMultiply &&
           SpaceLine >= -static_cast<long long>(f.FontSizeY) && SpaceLine <= IFRenderer::MaxSpacing &&
           LetterSpace >= -IFRenderer::MaxSpacing && LetterSpace <= IFRenderer::MaxSpacing;
}

int Refuse(const char* FileName, const char* reason) {
    lcout << "FONT: " << FileName << ": " << reason << ", font not loaded" << std::endl;
    return -1;
}

}  // namespace

IFRenderer::IFRenderer() = default;

IFRenderer::~IFRenderer() { IntFont.clear(); }

int IFRenderer::FindFont(const char* FileName) {
    if (!FileName) return -1;
    if (DebugLevel == 65) {
        lcout << "Try to Find Font:" << FileName << std::endl;
        lcout << "InternalFonts:" << IntFont.size() << std::endl;
    }
    int index = -1;
    for (size_t i = 0; i < IntFont.size(); ++i) {
        // Paths are compared as plain strings, so one file reached by two different paths is
        // loaded twice.
        if (IntFont[i].Name == FileName) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        // GenerateFonts appends only on success, so the new font's index is the current size.
        const int next = static_cast<int>(IntFont.size());
        if (DebugLevel == 65) lcout << "Add New Font: Index:" << next << std::endl;
        if (GenerateFonts(FileName) == 0) index = next;
    }
    if (DebugLevel == 65) {
        lcout << "FindFont: Index:" << index << std::endl;
        if (index >= 0) lcout << "Font Name:" << IntFont[index].Name << std::endl;
    }
    return index;
}

int IFRenderer::GenerateFonts(const char* FileName) {
    if (!FileName) return -1;
    if (DebugLevel == 65) lcout << "IFRenderer::GenerateFontsr() Font:" << FileName << std::endl;
    // Read beneath the data root through the descriptor.
    const int fd = OpenProjectFile(FileName, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    xmlDocPtr doc = XML_ReadFd(fd);
    close(fd);
    if (!doc) {
        lcout << "FONT: ->XML_ReadFile: Could not parse XML file" << std::endl;
        return -1;
    }
    // The guard frees the document on every return below.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> guard(doc, xmlFreeDoc);

    xmlNodePtr root = XML_FindNode("TVQ_Font", xmlDocGetRootElement(doc), false);
    if (!root) return Refuse(FileName, "no TVQ_Font root element");
    xmlNodePtr settings = XML_FindNode("FontSetings", root->children, false);
    if (!settings) return Refuse(FileName, "no FontSetings element");

    QFontStruct font;
    font.Name = FileName;
    // A missing setting reads as 0, which the height check then refuses.
    const int ySize = xml2int(settings, "YFontSize", 0);
    const int yBytes = xml2int(settings, "YByteSize", 0);
    const int xSize = xml2int(settings, "XFontSize", 0);
    // Each column's rows must fit its bytes; a column can be no longer than a glyph.
    if (yBytes < 1 || static_cast<unsigned int>(yBytes) > MaxColumnBytes || ySize < 1 ||
        ySize > 8 * yBytes)
        return Refuse(FileName, "YFontSize must lie in 1 .. 8 x YByteSize and YByteSize in 1 .. 255");
    font.FontSizeY = static_cast<unsigned int>(ySize);
    font.ByteFontSizeY = static_cast<unsigned int>(yBytes);
    font.FontSizeX_VF = static_cast<unsigned int>(std::max(xSize, 0));

    xmlNodePtr alternative = XML_FindNode("AlternativeChar", root->children, false);
    if (!alternative) return Refuse(FileName, "no AlternativeChar element");
    // Only -3 is refused. An empty AlternativeChar adds nothing, and the first glyph read later
    // becomes index 0.
    if (AddContentFromNode(alternative, font, 0) == -3)
        return Refuse(FileName, "a glyph holds more than 255 bytes");

    // Counted over all ranges together, so the cap bounds the total size of the conversion lists.
    size_t entries = 0;
    for (xmlNodePtr range = root->children; range; range = range->next) {
        if (!IsElement(range, "Font")) continue;
        xmlNodePtr params = XML_FindNode("FontParams", range->children, false);
        if (!params) return Refuse(FileName, "a Font element has no FontParams");
        QCodeRange codes;
        if (!ReadCharCode(params, "FirstCharCode", codes.FCC) ||
            !ReadCharCode(params, "LastCharCode", codes.LCC))
            return Refuse(FileName, "a character code lies outside 0 .. 0xFFFF");
        font.RangeTable.push_back(codes);

        std::vector<unsigned int> list;
        // previous starts one below FCC, so an El at FCC leaves no gap.
        long long previous = static_cast<long long>(codes.FCC) - 1;
        for (xmlNodePtr el = range->children; el; el = el->next) {
            if (!IsElement(el, "El")) continue;
            unsigned int code = 0;
            if (!ReadCharCode(el, "Char", code))
                return Refuse(FileName, "a character code lies outside 0 .. 0xFFFF");
            // Codes skipped since the previous glyph draw the alternative character.
            const long long gap = code > previous + 1 ? code - previous - 1 : 0;
            // Example: with FCC 0x20 and Els 0x20 then 0x23, the first El adds no gap. The second
            // adds 0x23 - 0x20 - 1 = 2 zero entries, giving [g0, 0, 0, g1]. An El whose code is
            // not above the previous one gets no gap and takes the next position.
            entries += static_cast<size_t>(gap) + 1;
            if (entries > MaxConversionEntries) return Refuse(FileName, "too many character codes");
            list.insert(list.end(), static_cast<size_t>(gap), 0u);
            // GenTableAddress is the index AddContentFromNode gives the glyph it is about to
            // append. When that glyph has no text, nothing is appended and the entry names the
            // next glyph read.
            list.push_back(font.GenTableAddress);
            previous = code;
            if (AddContentFromNode(el, font, 0) == -3)
                return Refuse(FileName, "a glyph holds more than 255 bytes");
        }
        // Lists stay at the same positions as their ranges in RangeTable.
        font.ConversionTable.push_back(std::move(list));
    }

    IntFont.push_back(std::move(font));
    return 0;
}

int IFRenderer::AddContentFromNode(xmlNodePtr node, QFontStruct& DefaultFont, int /*size*/) {
    if (!node || !node->children) return -1;
    xmlNodePtr first = node->children;
    // Only the first child is read. An element whose first child is no text or CDATA node counts
    // as empty.
    const bool isText = first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE;
    const char* text = isText && first->content ? reinterpret_cast<const char*>(first->content) : "";
    const size_t length = std::strlen(text);
    if (length == 0) return -2;

    QGenTable glyph;
    const char* p = text;
    const char* end = text + length;
    while (true) {
        // Pieces are split at commas. Example: "0x01,0x02," yields three bytes 1, 2 and 0, because
        // the empty piece after the last comma reads as 0.
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
        const char* pieceEnd = comma ? comma : end;
        // The check comes before the push, so 255 bytes pass and a 256th is refused.
        if (glyph.CharRow.size() == MaxGlyphBytes) return -3;
        glyph.CharRow.push_back(ParseBytePiece(p, pieceEnd));
        if (!comma) break;
        p = comma + 1;
    }
    glyph.Len = static_cast<unsigned char>(glyph.CharRow.size());
    DefaultFont.GenTable.push_back(std::move(glyph));
    // Keeps GenTableAddress equal to the number of glyphs in GenTable.
    ++DefaultFont.GenTableAddress;
    return 0;
}

const QFontStruct* IFRenderer::Font(int FontIndex) const {
    if (FontIndex < 0 || static_cast<size_t>(FontIndex) >= IntFont.size()) return nullptr;
    return &IntFont[static_cast<size_t>(FontIndex)];
}

const QGenTable* IFRenderer::Glyph(const QFontStruct& F, unsigned int Code) {
    unsigned int index = 0;
    for (size_t r = 0; r < F.RangeTable.size(); ++r) {
        // The first range containing the code wins when ranges overlap.
        if (F.RangeTable[r].FCC <= Code && Code <= F.RangeTable[r].LCC) {
            const std::vector<unsigned int>& list = F.ConversionTable[r];
            const size_t i = Code - F.RangeTable[r].FCC;
            // A code inside its range but past the end of the list resolves to glyph 0.
            if (i < list.size()) index = list[i];
            break;
        }
    }
    // An entry left by a glyph without text can name a glyph that was never read.
    if (index >= F.GenTable.size()) index = 0;
    // Null only when the font holds no glyph at all.
    return F.GenTable.empty() ? nullptr : &F.GenTable[index];
}

int IFRenderer::FindGlyph(int FontIndex, unsigned int Code) const {
    const QFontStruct* f = Font(FontIndex);
    if (!f) return -1;
    const QGenTable* g = Glyph(*f, Code);
    // The index comes from the pointer's position in GenTable; 0 when the font has no glyphs.
    return g ? static_cast<int>(g - f->GenTable.data()) : 0;
}

int IFRenderer::MeasureText(const std::u16string& Temp, int FontIndex, int SpaceLine, int RowMultiply,
                            int LetterSpace, int& w, int& h) const {
    w = 0;
    h = 0;
    const QFontStruct* f = Font(FontIndex);
    if (!f || !ArgumentsAllowed(*f, SpaceLine, RowMultiply, LetterSpace)) return -1;

    const long long lineStep = static_cast<long long>(f->FontSizeY) + SpaceLine;
    // A negative letter space counts as 1 dot here, so overlapping glyphs never shrink the
    // measured width.
    const long long spacing = LetterSpace < 0 ? 1 : LetterSpace;
    long long width = 0;
    // Height starts at one line, so empty text measures 0 wide and FontSizeY high.
    long long height = f->FontSizeY;
    long long x = 0;
    for (size_t i = 0; i < Temp.size();) {
        // The code point is read at i and i moves past it; the loop has no other increment.
        const unsigned int c = NextCodePoint(Temp, i);
        if (c == LineFeed) {
            height += lineStep;
            x = 0;
        } else {
            // Example: glyphs of 6 columns with LetterSpace 2 move x by 8 each, so "AB" is 16 wide
            // before multiplying. The spacing after the last glyph is included.
            x += Columns(Glyph(*f, c), f->ByteFontSizeY) + spacing;
            width = std::max(width, x);
        }
    }
    // Each glyph column is RowMultiply dots wide, and the whole width is multiplied by it, spacing
    // included.
    width *= RowMultiply;
    // The limits are checked in long long before narrowing to int.
    if (width > MaxTextSide || height > MaxTextSide || width * height > MaxTextArea) return -1;
    w = static_cast<int>(width);
    h = static_cast<int>(height);
    return 0;
}

int IFRenderer::RenderText(const std::u16string& Temp, int FontIndex, int SpaceLine, int RowMultiply,
                           int LetterSpace, PrinterBitmap* Abmp) const {
    int w = 0;
    int h = 0;
    // Measuring here only validates the font and arguments; w and h are not used further.
    if (MeasureText(Temp, FontIndex, SpaceLine, RowMultiply, LetterSpace, w, h) != 0) return -1;
    if (!Abmp || !Abmp->HasStorage()) return 1;

    // Cannot be null, because MeasureText has just found this font.
    const QFontStruct& f = *Font(FontIndex);
    const long long rows = f.FontSizeY;
    const unsigned int bytes = f.ByteFontSizeY;
    // A column's rows sit in its last FontSizeY bits, so the first unusedBits bits are skipped.
    // Example: FontSizeY 12 with 2 bytes per column leaves 4 unused bits, so row 0 is bit 4,
    // counted from the high bit of the first byte.
    const unsigned int unusedBits = 8 * bytes - f.FontSizeY;
    const long long lineStep = rows + SpaceLine;
    long long x = 0;
    long long v = 0;
    for (size_t i = 0; i < Temp.size();) {
        const unsigned int c = NextCodePoint(Temp, i);
        if (c == LineFeed) {
            v += lineStep;
            x = 0;
            continue;
        }
        const QGenTable* g = Glyph(f, c);
        const unsigned int columns = Columns(g, bytes);
        // Rows of the glyph cell that lie inside the raster.
        const long long r0 = std::max(0LL, -v);
        const long long r1 = std::min(rows, static_cast<long long>(Abmp->height) - v);
        for (unsigned int col = 0; col < columns; ++col, x += RowMultiply) {
            const long long x0 = std::max(x, 0LL);
            // One glyph column covers RowMultiply dots, clipped to the raster width.
            const long long x1 = std::min(x + RowMultiply, static_cast<long long>(Abmp->width));
            if (x0 >= x1) continue;
            for (long long r = r0; r < r1; ++r) {
                const unsigned int bit = unusedBits + static_cast<unsigned int>(r);
                // Example: col 1, 2 bytes per column, r = 5 and 4 unused bits give bit 9. That is
                // byte 2 + 1 = 3, shifted right by 7 - 1 = 6.
                const size_t byte = static_cast<size_t>(col) * bytes + bit / 8;
                const unsigned char dot =
                    byte < g->CharRow.size() ? (g->CharRow[byte] >> (7 - bit % 8)) & 1 : 0;
                // The raster is indexed [x][y]. Both 0 and 1 are written, so the glyph cell
                // replaces what lay beneath it.
                for (long long dx = x0; dx < x1; ++dx) Abmp->image[dx][v + r] = dot;
            }
        }
        // LetterSpace is added once per glyph, unmultiplied; a negative value makes the next glyph
        // overlap this one.
        x += LetterSpace;
    }
    return 1;
}
