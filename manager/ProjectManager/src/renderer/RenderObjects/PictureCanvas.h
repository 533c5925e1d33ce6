#pragma once
// Canvases of the image, shape and special objects: gd palette pictures with
// the editor palette whose pixels are the raster values 0 (no dot) and 1 (dot),
// or 2 for the editor's marker bar. Made, read from PNG files, turned, and
// merged into a print raster.

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gd.h>

class PrinterBitmap;
class Renderable;

struct GdImageFree {
    void operator()(gdImagePtr im) const {
        if (im != nullptr) gdImageDestroy(im);
    }
};
using GdImage = std::unique_ptr<gdImage, GdImageFree>;

// Longest side of a picture read from a file.
constexpr int MaxPictureSide = 8192;
// Most pixels of a canvas: a picture of the longest sides.
constexpr long long MaxCanvasPixels = static_cast<long long>(MaxPictureSide) * MaxPictureSide;

// A canvas of w by h with the editor palette, every pixel 0; null when a side
// is below 1 or it would be larger than MaxCanvasPixels.
GdImage NewCanvas(int w, int h);

// A dot is a pixel at least half opaque (gd alpha below 64) and dark
// (luminance 0.299 R + 0.587 G + 0.114 B below 128).
bool IsDot(int red, int green, int blue, int alpha);

// Why a picture file was not read.
enum class EPictureRead { Ok, Unreadable, TooLarge, OverBound };

// Reads the PNG file open for reading at its start as a canvas of dots (IsDot).
// The size in the file's header is checked before the picture is decoded: a
// side above MaxPictureSide is TooLarge, more than maxPixels dots OverBound. A
// file that is not a PNG gd can read (or null) is Unreadable.
EPictureRead ReadPngCanvas(FILE* file, GdImage& canvas, long long maxPixels = MaxCanvasPixels);

// A canvas shared by the objects that draw it.
using SharedCanvas = std::shared_ptr<gdImage>;

// What a picture file holds, as far as loading goes: the same file, unchanged.
struct PictureFileId {
    dev_t device = 0;
    ino_t inode = 0;
    long long size = 0;
    long long mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const PictureFileId&) const = default;
};

// How a prepared picture was made from its file: turned by rotation (0: not
// turned), then at its own size (width and height 0) or scaled to width by height.
struct PictureFit {
    int rotation = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PictureFit&) const = default;
};

// The pictures read from files and prepared from them, shared by every object
// that draws the same file the same way; an entry lives while an object holds
// it. Their dots together stay within MaxPixels: what would pass it is not made.
class QPictureCache {
public:
    static inline long long MaxPixels = 4 * MaxCanvasPixels;   // tests may lower it

    // The canvas as a shared one, its dots counted while it lives.
    static SharedCanvas Share(GdImage canvas);
    // Dots of the living shared canvases.
    static long long LivePixels();
    // Dots that may still be made.
    static long long FreePixels();

    static SharedCanvas Decoded(const PictureFileId& AFile);
    static void KeepDecoded(const PictureFileId& AFile, const SharedCanvas& ACanvas);
    static SharedCanvas Prepared(const PictureFileId& AFile, const PictureFit& AFit);
    static void KeepPrepared(const PictureFileId& AFile, const PictureFit& AFit,
                             const SharedCanvas& ACanvas);

    // Picture files decoded so far (for tests and traces).
    static unsigned long DecodeCount();
    static void CountDecode();
};

// A copy of the canvas.
GdImage CopyCanvas(gdImagePtr src);

// The canvas turned clockwise by angle degrees (0 < angle < 360): by 90, 180
// and 270 exactly, dot for dot; by other angles with gd's gdImageCopyRotated
// about the centre of a canvas of the source's size, its corners cut.
GdImage TurnCanvas(gdImagePtr src, int angle);

// The object's box takes the canvas's size (unless the canvas is null), then
// is fitted to the print bitmap (SetConstraints).
void FollowCanvas(Renderable& object, gdImagePtr canvas);

enum class EMerge { Copy, Or, Xor };

// Merges the canvas's top-left w by h pixels into the raster with pixel (c, r)
// at column x + c, row y + r. Pixels that fall outside the raster or the
// canvas are skipped.
void MergeCanvas(PrinterBitmap* raster, gdImagePtr canvas, int x, int y, int w, int h,
                 EMerge mode);
