#pragma once
// PNG output of print rasters through gd palette pictures: a raster byte is the
// palette index of its dot.

#include <gd.h>

#include "PrinterBitmap.h"

// Indexes of the editor palette (also of the save palette) ...
extern int white, black, white2, blue, teal, green, aqua, lime, red, orange, yellow, purple,
    fuchsia, gray, gray1, gray2, clHighlight;
// ... and of the transparent palette.
extern int A_transparent, A_black, A_transparent2;

constexpr int BasicPaletteSize = 17;

// The 17 editor colours (index 2 white).
void AllocateBasicPalette(gdImagePtr im);
// The same with index 2 green, for pictures beside saved projects.
void AllocatePaletteToSavePng(gdImagePtr im);
// Transparent white, opaque black, transparent white.
void AllocateAdditionalPalette(gdImagePtr im);
// Release colour indexes 0..16 of the picture.
void DeallocateBasicPallete(gdImagePtr im);
void DeallocateToSavePngPallete(gdImagePtr im);

// A raster that writes itself as a PNG file of its full size.
class PNG_Bitmap : public PrinterBitmap {
public:
    PNG_Bitmap(int WidthParam, int HeightParam, TCustomMemMgr ACustomMemMgr = nullptr);
    ~PNG_Bitmap() override;

    // Palette 1: the save palette for this one file; any other value: the
    // editor palette. 0 written; -1 no storage or the file could not be written.
    int SaveToImage(const char* fname, char Palette) override;

    gdImagePtr im = nullptr;
};

// A raster with a transparent canvas that writes a rectangle of itself.
class PNG_Bitmap_EM : public PrinterBitmap {
public:
    PNG_Bitmap_EM(int WidthParam, int HeightParam, TCustomMemMgr ACustomMemMgr = nullptr);
    ~PNG_Bitmap_EM() override;

    // Colour copy without size limits; 0 copied, -1 nothing copied.
    int PNG_CopyImage(const PrinterBitmap* APNG_Bitmap, int dstX, int dstY, char Color_Back,
                      char Color_Text, char AMode);
    // Writes the rectangle on the transparent palette with the colours in the
    // order first met. 0 written; -1 no canvas or storage, an empty rectangle,
    // or the file could not be written.
    int PNG_SaveBigImage(const char* fname, int destX, int destY, int destW, int destH);

    gdImagePtr Big = nullptr;
};
