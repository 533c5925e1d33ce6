/*
 * Makes and transforms the two-level canvases that image, shape and marker objects draw. NewCanvas
 * gives a blank palette picture. ReadPngCanvas checks a PNG's header size before gd decodes it,
 * then reduces every pixel to 0 or 1 through IsDot. CopyCanvas and TurnCanvas derive new canvases,
 * and MergeCanvas writes one into a print raster. A process-wide cache, guarded by one mutex, lets
 * objects that show the same file the same way share one canvas through weak references, and an
 * atomic total of the pixels of living shared canvases lets callers check a budget before making
 * more.
 */
#include "PictureCanvas.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "PNG_Bitmap.h"
#include "PrinterBitmap.h"
#include "RasterTiles.h"
#include "Renderable.h"

GdImage NewCanvas(int w, int h) {
    // The product is taken in long long so that two large sides, such as 50000 by 50000, are
    // compared with the limit instead of overflowing int.
    if (w < 1 || h < 1 || static_cast<long long>(w) * h > MaxCanvasPixels) return nullptr;
    GdImage im(gdImageCreate(w, h));
    if (im) AllocateBasicPalette(im.get());   // index 0 (white) is the background
    return im;
}

bool IsDot(int red, int green, int blue, int alpha) {
    // Luminance is scaled by 1000. Grey 127,127,127 gives 127000 and is a dot; 128,128,128 gives
    // exactly 128000 and is not. gd alpha runs from 0 (opaque) to 127 (transparent).
    return alpha < 64 && 299 * red + 587 * green + 114 * blue < 128000;
}

namespace {

uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The picture's size from the PNG signature and the IHDR chunk that must follow it.
bool PngHeaderSize(FILE* f, uint32_t& w, uint32_t& h) {
    static constexpr unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[24];
    // The first 24 bytes hold the 8-byte signature, the IHDR chunk's 4-byte length and 4-byte
    // type, then the width and height as big-endian 32-bit values.
    if (std::fread(head, 1, sizeof head, f) != sizeof head) return false;
    if (!std::equal(Signature, Signature + 8, head)) return false;
    if (!std::equal(head + 12, head + 16, reinterpret_cast<const unsigned char*>("IHDR")))
        return false;
    w = BigEndian32(head + 16);
    h = BigEndian32(head + 20);
    // Rewinding lets gd decode the whole file from its signature; a stream that cannot seek counts
    // as unreadable.
    return std::fseek(f, 0, SEEK_SET) == 0;
}

// The picture reduced to dots on an editor-palette canvas. A palette picture
// is judged once per palette entry, not once per pixel.
GdImage DotsOf(gdImagePtr picture) {
    GdImage dots = NewCanvas(gdImageSX(picture), gdImageSY(picture));
    if (!dots) return nullptr;
    const int w = gdImageSX(picture), h = gdImageSY(picture);
    if (gdImageTrueColor(picture)) {
        for (int y = 0; y < h; ++y) {
            unsigned char* out = dots->pixels[y];
            const int* in = picture->tpixels[y];
            for (int x = 0; x < w; ++x) {
                const int c = in[x];
                out[x] = IsDot(gdTrueColorGetRed(c), gdTrueColorGetGreen(c), gdTrueColorGetBlue(c),
                               gdTrueColorGetAlpha(c)) ? 1 : 0;
            }
        }
        return dots;
    }
    // Indices past the palette's colour count stay 0, and the transparent index is never a dot,
    // whatever its colour.
    unsigned char dot[256] = {};
    for (int c = 0; c < gdImageColorsTotal(picture) && c < 256; ++c)
        dot[c] = c != gdImageGetTransparent(picture) &&
                         IsDot(gdImageRed(picture, c), gdImageGreen(picture, c),
                               gdImageBlue(picture, c), gdImageAlpha(picture, c))
                     ? 1 : 0;
    for (int y = 0; y < h; ++y) {
        unsigned char* out = dots->pixels[y];
        const unsigned char* in = picture->pixels[y];
        for (int x = 0; x < w; ++x) out[x] = dot[in[x]];
    }
    return dots;
}

}  // namespace

EPictureRead ReadPngCanvas(FILE* file, GdImage& canvas, long long maxPixels) {
    // Cleared first so that every failing return leaves the caller's canvas null.
    canvas.reset();
    if (file == nullptr) return EPictureRead::Unreadable;
    uint32_t w = 0, h = 0;
    if (!PngHeaderSize(file, w, h)) return EPictureRead::Unreadable;
    // The side check comes first, so a picture over MaxPictureSide is TooLarge even when maxPixels
    // would also refuse it. Since the sides are unsigned, a header value beyond int is caught here
    // too.
    if (w > MaxPictureSide || h > MaxPictureSide) return EPictureRead::TooLarge;
    if (static_cast<long long>(w) * h > maxPixels) return EPictureRead::OverBound;
    GdImage picture(gdImageCreateFromPng(file));
    if (!picture) return EPictureRead::Unreadable;
    // DotsOf gives null when NewCanvas refuses the size, which is reported as Unreadable.
    canvas = DotsOf(picture.get());
    return canvas ? EPictureRead::Ok : EPictureRead::Unreadable;
}

GdImage CopyCanvas(gdImagePtr src) {
    GdImage copy = NewCanvas(gdImageSX(src), gdImageSY(src));
    if (copy) gdImageCopy(copy.get(), src, 0, 0, 0, 0, gdImageSX(src), gdImageSY(src));
    return copy;
}

GdImage TurnCanvas(gdImagePtr src, int angle) {
    const int w = gdImageSX(src), h = gdImageSY(src);
    const bool quarter = angle == 90 || angle == 270;
    // A quarter turn swaps the sides, so a 30 by 10 canvas turned by 90 gives one of 10 by 30.
    GdImage turned = quarter ? NewCanvas(h, w) : NewCanvas(w, h);
    if (!turned) return nullptr;
    gdImagePtr dst = turned.get();
    switch (angle) {
        case 90:   // the source's top row becomes the right column
            // Destination row y takes source column y read bottom to top: for a source of height
            // 10, destination (y, 0) comes from source row 9.
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < h; ++x) dst->pixels[y][x] = src->pixels[h - 1 - x][y];
            break;
        case 180:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) dst->pixels[y][x] = src->pixels[h - 1 - y][w - 1 - x];
            break;
        case 270:
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < h; ++x) dst->pixels[y][x] = src->pixels[x][w - 1 - y];
            break;
        default:
            // gd turns counter-clockwise for a positive angle.
            gdImageCopyRotated(dst, src, w / 2, h / 2, 0, 0, w, h, -angle);
            break;
    }
    return turned;
}

void FollowCanvas(Renderable& object, gdImagePtr canvas) {
    if (canvas != nullptr) {
        object.width = gdImageSX(canvas);
        object.height = gdImageSY(canvas);
    }
    object.SetConstraints();
}

void MergeCanvas(PrinterBitmap* raster, gdImagePtr canvas, int x, int y, int w, int h,
                 EMerge mode) {
    if (raster == nullptr || !raster->HasStorage() || canvas == nullptr) return;
    // Columns and rows of the canvas that land on the raster.
    const int64_t c0 = std::max<int64_t>(0, -int64_t{x});
    const int64_t r0 = std::max<int64_t>(0, -int64_t{y});
    const int64_t c1 = std::min<int64_t>({w, gdImageSX(canvas), int64_t{raster->width} - x});
    const int64_t r1 = std::min<int64_t>({h, gdImageSY(canvas), int64_t{raster->height} - y});
    if (c1 <= c0 || r1 <= r0) return;
    // Each operation gets a reference to a raster value and the matching canvas value.
    auto merge = [&](auto op) {
        rastertiles::RowsToColumns(canvas->pixels, r0, c0, raster->image, x + c0, y + r0, c1 - c0,
                                   r1 - r0, op);
    };
    switch (mode) {
        case EMerge::Copy: merge([](auto& dot, auto v) { dot = v; }); break;
        case EMerge::Or: merge([](auto& dot, auto v) { dot |= v; }); break;
        case EMerge::Xor: merge([](auto& dot, auto v) { dot ^= v; }); break;
    }
}

// ---------------------------------------------------------------- shared pictures

namespace {

// One cached canvas. Decoded entries match on the file alone, prepared ones on the file and the
// fit. The weak reference does not keep the canvas alive, so a dead entry stays only until the
// next Find.
struct CacheEntry {
    PictureFileId file;
    bool prepared = false;
    PictureFit fit;
    std::weak_ptr<gdImage> canvas;
};

std::mutex cacheLock;
std::vector<CacheEntry> cacheEntries;   // few: one per file and fit in use
// Raised in Share and lowered by each shared canvas's deleter.
std::atomic<long long> livePixels{0};
std::atomic<unsigned long> decodes{0};

SharedCanvas Find(const PictureFileId& file, bool prepared, const PictureFit& fit) {
    std::lock_guard<std::mutex> hold(cacheLock);
    // Dead entries are dropped on every lookup, which keeps the vector to the canvases still in
    // use.
    std::erase_if(cacheEntries, [](const CacheEntry& e) { return e.canvas.expired(); });
    for (const CacheEntry& e : cacheEntries)
        if (e.file == file && e.prepared == prepared && (!prepared || e.fit == fit))
            if (SharedCanvas c = e.canvas.lock()) return c;
    return nullptr;
}

void Keep(const PictureFileId& file, bool prepared, const PictureFit& fit, const SharedCanvas& c) {
    if (!c) return;
    std::lock_guard<std::mutex> hold(cacheLock);
    // Duplicates are not checked; Find returns the first living match.
    cacheEntries.push_back({file, prepared, fit, c});
}

}  // namespace

SharedCanvas QPictureCache::Share(GdImage canvas) {
    if (!canvas) return nullptr;
    // The count is fixed here and captured by the deleter, so the same number is taken off when
    // the last owner lets go.
    const long long pixels = static_cast<long long>(gdImageSX(canvas.get())) * gdImageSY(canvas.get());
    livePixels += pixels;
    return SharedCanvas(canvas.release(), [pixels](gdImagePtr im) {
        livePixels -= pixels;
        gdImageDestroy(im);
    });
}

long long QPictureCache::LivePixels() { return livePixels.load(); }

// Clamped at 0: a MaxPixels lowered below what is alive gives no budget rather than a negative
// one.
long long QPictureCache::FreePixels() { return std::max(0LL, MaxPixels - livePixels.load()); }

SharedCanvas QPictureCache::Decoded(const PictureFileId& AFile) { return Find(AFile, false, {}); }

void QPictureCache::KeepDecoded(const PictureFileId& AFile, const SharedCanvas& ACanvas) {
    Keep(AFile, false, {}, ACanvas);
}

SharedCanvas QPictureCache::Prepared(const PictureFileId& AFile, const PictureFit& AFit) {
    return Find(AFile, true, AFit);
}

void QPictureCache::KeepPrepared(const PictureFileId& AFile, const PictureFit& AFit,
                                 const SharedCanvas& ACanvas) {
    Keep(AFile, true, AFit, ACanvas);
}

unsigned long QPictureCache::DecodeCount() { return decodes.load(); }

void QPictureCache::CountDecode() { ++decodes; }
