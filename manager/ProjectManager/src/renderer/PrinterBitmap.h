#pragma once
// The print raster: one byte per dot (0 background, 1 dot, 2..16 editor palette
// indexes), stored column after column. Column x starts at image[x]; every
// column is height_real bytes long, of which the first height belong to the
// picture (the rest are spare rows that clipped drawing never touches).

#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

class FTRenderer;

// Memory provider of the print bitmaps in printer mode: operation 1 with a size
// returns a block (or null), operation 0 with a size and the block releases it.
using TCustomMemMgr = void* (*)(int operation, int size, void* pointer);

// Longest column a raster with an allocator callback can store.
constexpr int MaxAllocatedColumn = 4096;

class PrinterBitmap {
public:
    PrinterBitmap(int WidthParam, int HeightParam, TCustomMemMgr ACustomMemMgr = nullptr);
    virtual ~PrinterBitmap();
    PrinterBitmap(const PrinterBitmap&) = delete;
    PrinterBitmap& operator=(const PrinterBitmap&) = delete;

    // The raster has a pixel block; without one every operation does nothing.
    bool HasStorage() const { return image != nullptr; }

    // Each returns 0, or -1 when nothing could be done (no storage).
    int Clear();
    int ClearRect(int AXpos, int AYpos, int AWidth, int AHeight);
    int FillRect(int AXpos, int AYpos, int AWidth, int AHeight);

    // Whole source turned by 0, 90, 180 or 270 degrees (clockwise on the page).
    // 0 copied; -1 when either raster has no storage or the angle is another.
    int CopyBitmap(const PrinterBitmap* ASourceBmp, int Angle);
    // Source at (AXpos, AYpos) through the two-entry colour table: every
    // non-zero source value counts as a dot. AMode 0 replaces, 1 combines.
    // AWidth/AHeight limit the copied size when not negative.
    // 0 copied; -1 when either raster has no storage or the mode is unknown.
    int CopyBitmap(const PrinterBitmap* ASourceBmp, int AXpos, int AYpos, char Color_Back,
                   char Color_Text, char AMode, int AWidth = -1, int AHeight = -1);

    // Bytes of the pixel block (spare rows included) equal to AColor.
    unsigned int PixelCounter(unsigned char AColor) const;

    // ORs an 8-bit glyph bitmap (rows Bitmap.width bytes apart) into the raster
    // with its top-left corner at (x, y), clipped. 0, or -1 without storage.
    int blitFTBitmap(const FT_Bitmap& Bitmap, int x, int y);
    // Whether the glyph bitmap placed as blitFTBitmap places it sets a dot
    // outside the raster (a dot that the clipped blit drops).
    bool DotsOutside(const FT_Bitmap& Bitmap, int x, int y) const;
    // Whether a dot is set outside the top-left AWidth by AHeight of the picture.
    bool DotsBeyond(int AWidth, int AHeight) const;

    // A plain raster writes nothing; PNG_Bitmap writes a PNG file.
    virtual int SaveToImage(const char* fname, char Palette);

    int width = 0;
    int height = 0;
    int height_real = 0;
    unsigned char** image = nullptr;
    unsigned char ColorTab[2] = {0, 1};
    TCustomMemMgr CustomMemMgr = nullptr;
};

// Glyph source of the barcode engines' human-readable lines; made by the first
// raster built while it is null, deleted by DeleteGlobalRenderer.
extern FTRenderer* GlobalRenderer;
void DeleteGlobalRenderer();
