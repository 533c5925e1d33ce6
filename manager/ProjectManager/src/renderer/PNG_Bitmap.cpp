/*
 * Turns PrinterBitmap rasters into gd palette pictures and writes them as PNG work files. Raster
 * values are used directly as palette indexes. A basic palette of 17 colours takes indexes 0 ..
 * 16, and each index is stored in a global. The save variant changes only the colour of index 2.
 * PNG_Bitmap creates one picture on its first save, then copies the raster into it and writes it
 * on every save. PNG_Bitmap_EM keeps a canvas, Big, with a three-colour palette that includes
 * transparency, and writes a chosen rectangle of it into a new picture.
 */
#include "PNG_Bitmap.h"

#include <algorithm>
#include <array>
#include <string>

#include "DebugLevel.h"
#include "Files.h"
#include "RootFiles.h"
#include "LogSystem.h"
#include "PalettePng.h"
#include "RasterTiles.h"

// Every palette allocation overwrites these, so they hold the indexes of the picture allocated
// last.
int white, black, white2, blue, teal, green, aqua, lime, red, orange, yellow, purple, fuchsia, gray,
    gray1, gray2, clHighlight;
int A_transparent, A_black, A_transparent2;

namespace {

struct PaletteEntry {
    int* index;
    int rgb;
};

// The order matters: on a fresh picture, entry i gets index i, which is the raster value that
// draws it.
const std::array<PaletteEntry, BasicPaletteSize> BasicPalette{{
    {&white, 0xFFFFFF}, {&black, 0x000000}, {&white2, 0xFFFFFF}, {&blue, 0xACBFF1},
    {&teal, 0x87BEBF},  {&green, 0x87BE89}, {&aqua, 0x7EE4E5},   {&lime, 0x7DE294},
    {&red, 0xECB4B4},   {&orange, 0xD9B08B}, {&yellow, 0xE0E18D}, {&purple, 0xB68BB8},
    {&fuchsia, 0xA799C8}, {&gray, 0xCACBCC}, {&gray1, 0x969696}, {&gray2, 0xDCDCDC},
    {&clHighlight, 0xF5F5FF},
}};

// Colour of index 2 in the pictures written beside saved projects.
constexpr int SaveWhite2 = 0x0FB189;

void AllocatePalette(gdImagePtr im, bool save)
{
    for (size_t i = 0; i < BasicPalette.size(); ++i) {
        // The save palette differs only at index 2.
        const int rgb = (save && i == 2) ? SaveWhite2 : BasicPalette[i].rgb;
        *BasicPalette[i].index = gdImageColorAllocate(im, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
}

void DeallocatePalette(gdImagePtr im)
{
    // Freeing indexes 0 .. BasicPaletteSize - 1 lets the next allocation reuse the same slots, so
    // the indexes stay the same.
    for (int i = 0; i < BasicPaletteSize; ++i)
        gdImageColorDeallocate(im, i);
}

// Copies the raster's dots into a palette picture of at most its size, in 8 x 8
// tiles. Values with no palette entry are written as a dot.
void CopyRasterToPicture(const PrinterBitmap& bmp, gdImagePtr im)
{
    const int w = std::min(bmp.width, gdImageSX(im));
    const int h = std::min(bmp.height, gdImageSY(im));
    if (w <= 0 || h <= 0)
        return;
    const int colours = gdImageColorsTotal(im);
    const auto entry = [colours](unsigned char v) {
        // A value with no palette entry is drawn with index 1.
        return v < colours ? v : static_cast<unsigned char>(1);
    };
    // A word of 8 dots holds a value beyond the palette where bit 7 of a byte of
    // ((v & Low7) + offset) | v is set (no carry crosses bytes; up to 127 colours).
    const uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full, High = 0x8080808080808080ull;
    // Example: with 17 colours the offset is 111 per byte. Value 16 gives 127, so bit 7 stays
    // clear and the value is kept. Value 17 gives 128, so bit 7 is set and the word takes the slow
    // path. Values of 128 or more set bit 7 through the "| v" term.
    const uint64_t offset = 0x0101010101010101ull * static_cast<uint64_t>(128 - std::min(colours, 128));
    // The callback gets either a single dot (1-byte v) or a word of 8 dots, and writes the palette
    // index back through dot.
    rastertiles::ColumnsToRows(bmp.image, 0, 0, im->pixels, 0, 0, w, h, [&](auto& dot, auto v) {
        if constexpr (sizeof v == 1) {
            dot = entry(v);
        } else if (colours >= 128 || ((((v & Low7) + offset) | v) & High) != 0) {
            for (int i = 0; i < 8; ++i) {
                const unsigned char b = entry(static_cast<unsigned char>(v >> (8 * i)));
                // Replaces byte i of the word with its checked value and keeps the other bytes.
                v = (v & ~(uint64_t{0xFF} << (8 * i))) | (uint64_t{b} << (8 * i));
            }
            dot = v;
        } else {
            dot = v;
        }
    });
}

// Encodes the picture as PNG (zlib level 1) and writes it whole in place of fname.
// Every picture written here is a preview, made again from the project when lost.
bool WritePng(gdImagePtr im, const char* fname)
{
    const std::string png = EncodePalettePng(im, 1);
    // False when encoding gave nothing or the write failed.
    return !png.empty() && WriteProjectFile(fname, png, false, EFileKind::Work) == 0;
}

}  // namespace

void AllocateBasicPalette(gdImagePtr im)
{
    AllocatePalette(im, false);
}

void AllocatePaletteToSavePng(gdImagePtr im)
{
    AllocatePalette(im, true);
}

void AllocateAdditionalPalette(gdImagePtr im)
{
    // gd's fully transparent alpha; the file gets the transparency value 0.
    A_transparent = gdImageColorAllocateAlpha(im, 0xFF, 0xFF, 0xFF, gdAlphaTransparent);
    A_black = gdImageColorAllocateAlpha(im, 0x00, 0x00, 0x00, gdAlphaOpaque);
    A_transparent2 = gdImageColorAllocateAlpha(im, 0xFF, 0xFF, 0xFF, gdAlphaTransparent);
}

void DeallocateBasicPallete(gdImagePtr im)
{
    DeallocatePalette(im);
}

void DeallocateToSavePngPallete(gdImagePtr im)
{
    DeallocatePalette(im);
}

// ---- PNG_Bitmap

PNG_Bitmap::PNG_Bitmap(int WidthParam, int HeightParam, TCustomMemMgr ACustomMemMgr)
    : PrinterBitmap(WidthParam, HeightParam, ACustomMemMgr)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PNG_Bitmap::PNG_Bitmap - WidthParam:" << WidthParam
              << ", HeightParam:" << HeightParam << std::endl;
}

PNG_Bitmap::~PNG_Bitmap()
{
    if (im) {
        if (DebugLevel > 101)
            lcout << "(Project Manager)PNG_Bitmap::~PNG_Bitmap-gdImageDestroy, im=0x" << std::hex
                  << reinterpret_cast<uintptr_t>(im) << std::dec << std::endl;
        gdImageDestroy(im);
    }
}

int PNG_Bitmap::SaveToImage(const char* fname, char Palette)
{
    if (DebugLevel > 101 || DebugLevel == 62)
        lcout << "(Project Manager)PNG_Bitmap::SaveToImage - width:" << width << ", height:" << height
              << " Palette:" << static_cast<int>(Palette) << std::endl;
    if (!image || !fname)
        return -1;
    // The picture is made at the raster's size on the first save and kept for later saves; the
    // copy covers the overlap of raster and picture.
    if (!im) {
        im = gdImageCreate(width, height);
        if (!im)
            return -1;
        if (DebugLevel > 101)
            lcout << "(Project Manager)PNG_Bitmap::SaveToImage - gdImageCreate, im=0x" << std::hex
                  << reinterpret_cast<uintptr_t>(im) << std::dec << std::endl;
        AllocateBasicPalette(im);
    }
    // Palette 1 swaps in the save palette for this write only. The same slots are reused, so the
    // indexes do not change.
    if (Palette == 1) {
        if (DebugLevel > 61)
            lcout << "(Project Manager)Alocate Palette to save PNG" << std::endl;
        DeallocateBasicPallete(im);
        AllocatePaletteToSavePng(im);
    }
    CopyRasterToPicture(*this, im);
    const bool written = WritePng(im, fname);
    // The basic palette comes back even when the write failed.
    if (Palette == 1) {
        DeallocateToSavePngPallete(im);
        AllocateBasicPalette(im);
    }
    if (!written) {
        lcout << "(Project Manager)PNG_Bitmap::SaveToImage - cannot write " << fname << std::endl;
        return -1;
    }
    return 0;
}

// ---- PNG_Bitmap_EM

PNG_Bitmap_EM::PNG_Bitmap_EM(int WidthParam, int HeightParam, TCustomMemMgr ACustomMemMgr)
    : PrinterBitmap(WidthParam, HeightParam, ACustomMemMgr)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PNG_Bitmap_EM::PNG_Bitmap_EM - WidthParam:" << WidthParam
              << ", HeightParam:" << HeightParam << std::endl;
    // Without storage Big stays null, and PNG_SaveBigImage then returns -1.
    if (image) {  // a canvas only for a raster that could be stored
        Big = gdImageCreate(WidthParam, HeightParam);
        if (Big)
            AllocateAdditionalPalette(Big);
    }
}

PNG_Bitmap_EM::~PNG_Bitmap_EM()
{
    if (Big) {
        if (DebugLevel > 101)
            lcout << "(Project Manager)PNG_Bitmap_EM::~PNG_Bitmap_EM-gdImageDestroy, Big=0x" << std::hex
                  << reinterpret_cast<uintptr_t>(Big) << std::dec << std::endl;
        gdImageDestroy(Big);
    }
}

int PNG_Bitmap_EM::PNG_CopyImage(const PrinterBitmap* APNG_Bitmap, int dstX, int dstY, char Color_Back,
                                 char Color_Text, char AMode)
{
    return CopyBitmap(APNG_Bitmap, dstX, dstY, Color_Back, Color_Text, AMode, -1, -1);
}

int PNG_Bitmap_EM::PNG_SaveBigImage(const char* fname, int destX, int destY, int destW, int destH)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PNG_Bitmap::PNG_SaveImage - width:" << width << ", height:" << height
              << std::endl;
    if (!Big || !image || !fname)
        return -1;
    if (destW <= 0 || destH <= 0) {
        lcout << "(Project Manager)PNG_Bitmap::PNG_SaveImage - empty rectangle " << destW << " x "
              << destH << std::endl;
        return -1;
    }
    // Big is filled from the raster first. Its palette is index 0 transparent, 1 black, 2
    // transparent, so raster 0 is transparent, 1 is black, and any value above 2 is drawn as 1.
    CopyRasterToPicture(*this, Big);

    gdImagePtr out = gdImageCreate(destW, destH);
    if (!out)
        return -1;
    // Colours of Big in the order first met, row by row from the rectangle's
    // top-left; points outside Big read as index 0; equal colours share an entry.
    const int bigW = gdImageSX(Big), bigH = gdImageSY(Big);
    // Maps each index of Big to the index of the same colour in out; -1 means not yet allocated.
    int map[gdMaxColors];
    std::fill(std::begin(map), std::end(map), -1);
    for (int y = 0; y < destH; ++y) {
        const long long sy = static_cast<long long>(destY) + y;
        const bool rowInside = sy >= 0 && sy < bigH;
        unsigned char* row = out->pixels[y];
        for (int x = 0; x < destW; ++x) {
            const long long sx = static_cast<long long>(destX) + x;
            // Points outside Big read as index 0, which is transparent in Big's palette.
            const int c = (rowInside && sx >= 0 && sx < bigW) ? Big->pixels[sy][sx] : 0;
            // gdImageColorResolveAlpha returns an existing exact match, so two Big indexes of one
            // colour share a single entry in out.
            if (map[c] < 0)
                map[c] = gdImageColorResolveAlpha(out, gdImageRed(Big, c), gdImageGreen(Big, c),
                                                  gdImageBlue(Big, c), gdImageAlpha(Big, c));
            row[x] = static_cast<unsigned char>(map[c]);
        }
    }
    const bool written = WritePng(out, fname);
    // The picture is freed whether or not it was written.
    gdImageDestroy(out);
    if (!written) {
        lcout << "(Project Manager)PNG_Bitmap::PNG_SaveImage - cannot write " << fname << std::endl;
        return -1;
    }
    return 0;
}
