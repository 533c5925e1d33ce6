#include "PalettePng.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void PutU32(std::string& out, uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

// Appends a chunk whose data the caller already appended at `start` (after room for
// the length and type), then its CRC over type and data.
void CloseChunk(std::string& out, size_t start)
{
    const size_t length = out.size() - start - 8;
    for (int i = 0; i < 4; ++i)
        out[start + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start + 4),
                            static_cast<uInt>(length + 4));
    PutU32(out, static_cast<uint32_t>(crc));
}

size_t OpenChunk(std::string& out, const char type[4])
{
    const size_t start = out.size();
    out.append(4, '\0');
    out.append(type, 4);
    return start;
}

struct PaletteMap {
    std::array<unsigned char, gdMaxColors> index{};  // file index of each picture index
    int colours = 0;                                   // entries in use
    int transparent = 0;                               // entries with alpha, first in the file
    std::array<unsigned char, gdMaxColors * 3> rgb{};
    std::array<unsigned char, gdMaxColors> alpha{};
    bool identity = true;
};

// As gd orders it: entries not in use are left out; when any entry has alpha, the
// (semi-)transparent ones come first in picture order and the opaque ones fill the
// rest from the top down.
PaletteMap MapPalette(gdImagePtr im)
{
    PaletteMap map;
    const int total = gdImageColorsTotal(im);
    for (int i = 0; i < total; ++i) {
        if (im->open[i])
            continue;
        if (im->alpha[i] != gdAlphaOpaque)
            ++map.transparent;
        ++map.colours;
    }
    int next = 0, top = map.colours - 1, low = 0;
    for (int i = 0; i < total; ++i) {
        if (im->open[i]) {
            map.identity = false;
            continue;
        }
        int to;
        if (map.transparent == 0) {
            to = next++;
        } else if (im->alpha[i] != gdAlphaOpaque) {
            to = low++;
            const int a = im->alpha[i];
            map.alpha[to] = static_cast<unsigned char>(255 - ((a << 1) + (a >> 6)));
        } else {
            to = top--;
        }
        if (to != i)
            map.identity = false;
        map.index[i] = static_cast<unsigned char>(to);
        map.rgb[to * 3] = static_cast<unsigned char>(im->red[i]);
        map.rgb[to * 3 + 1] = static_cast<unsigned char>(im->green[i]);
        map.rgb[to * 3 + 2] = static_cast<unsigned char>(im->blue[i]);
    }
    return map;
}

int BitDepth(int colours)
{
    if (colours <= 2)
        return 1;
    if (colours <= 4)
        return 2;
    if (colours <= 16)
        return 4;
    return 8;
}

// One filtered row (filter byte 0, then the packed indexes) into `row`.
void PackRow(const unsigned char* pixels, int width, int depth, const PaletteMap& map, unsigned char* row)
{
    row[0] = 0;
    unsigned char* out = row + 1;
    if (depth == 8) {  // remapped: indexes as they are go to deflate in place
        for (int x = 0; x < width; ++x)
            out[x] = map.index[pixels[x]];
        return;
    }
    const int perByte = 8 / depth;
    const int bytes = (width + perByte - 1) / perByte;
    std::memset(out, 0, static_cast<size_t>(bytes));
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - depth * (x % perByte + 1);
        out[x / perByte] |= static_cast<unsigned char>(map.index[pixels[x]] << shift);
    }
}

// What one thread keeps between pictures: a deflate stream of the last level and the
// buffers of the filtered rows and of the deflated data, grown as needed, so that
// the next preview of the same size allocates nothing and touches no fresh page.
struct Workspace {
    int level = -2;
    bool ready = false;
    z_stream z{};
    std::vector<unsigned char> raw, deflated;
    ~Workspace()
    {
        if (ready)
            deflateEnd(&z);
    }
    // Buffers larger than this (a picture far beyond a print bitmap) are not kept.
    static constexpr size_t KeepBytes = 16u << 20;
    void Trim()
    {
        for (std::vector<unsigned char>* b : {&raw, &deflated})
            if (b->capacity() > KeepBytes)
                std::vector<unsigned char>().swap(*b);
    }
};

// The thread's stream, reset for a new picture at the level; null when zlib refuses.
z_stream* ThreadStream(Workspace& w, int level)
{
    if (w.ready && w.level == level)
        return deflateReset(&w.z) == Z_OK ? &w.z : nullptr;
    if (w.ready)
        deflateEnd(&w.z);
    w.z = z_stream{};
    // zlib's default memory level: its hash table stays in the cache.
    w.ready = deflateInit2(&w.z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    w.level = level;
    return w.ready ? &w.z : nullptr;
}

}  // namespace

std::string EncodePalettePng(gdImagePtr im, int level)
{
    if (im == nullptr || gdImageTrueColor(im))
        return {};
    const PaletteMap map = MapPalette(im);
    if (map.colours == 0)
        return {};
    thread_local Workspace work;
    z_stream* z = ThreadStream(work, level);
    if (z == nullptr)
        return {};
    const int width = gdImageSX(im), height = gdImageSY(im);
    const int depth = BitDepth(map.colours);
    const size_t rowBytes = 1 + (static_cast<size_t>(width) * depth + 7) / 8;
    const size_t rawSize = rowBytes * static_cast<size_t>(height);
    if (rawSize > (1u << 30))  // far beyond any print bitmap; one deflate call takes 4 GB at most
        return {};

    // The filtered rows, whole, for one deflate call: the indexes (packed or remapped
    // where the file needs it) after filter byte 0; a row equal to the one above
    // gets the filter "up" instead (all its bytes 0), which deflate passes fastest.
    std::vector<unsigned char>& raw = work.raw;
    if (raw.size() < rawSize)
        raw.resize(rawSize);
    const bool asTheyAre = depth == 8 && map.identity;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = raw.data() + rowBytes * static_cast<size_t>(y);
        if (y > 0 && std::memcmp(im->pixels[y], im->pixels[y - 1], static_cast<size_t>(width)) == 0) {
            row[0] = 2;
            std::memset(row + 1, 0, rowBytes - 1);
        } else if (asTheyAre) {
            row[0] = 0;
            std::memcpy(row + 1, im->pixels[y], rowBytes - 1);
        } else {
            PackRow(im->pixels[y], width, depth, map, row);
        }
    }
    std::vector<unsigned char>& deflated = work.deflated;
    const uLong bound = deflateBound(z, static_cast<uLong>(rawSize));
    if (deflated.size() < bound)
        deflated.resize(bound);
    z->next_in = raw.data();
    z->avail_in = static_cast<uInt>(rawSize);
    z->next_out = deflated.data();
    z->avail_out = static_cast<uInt>(bound);
    const bool ok = deflate(z, Z_FINISH) == Z_STREAM_END;
    const size_t written = z->total_out;
    if (!ok) {
        work.Trim();
        return {};
    }

    std::string out;
    out.reserve(written + 1024);
    static const unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.append(reinterpret_cast<const char*>(Signature), sizeof Signature);

    size_t chunk = OpenChunk(out, "IHDR");
    PutU32(out, static_cast<uint32_t>(width));
    PutU32(out, static_cast<uint32_t>(height));
    const char header[5] = {static_cast<char>(depth), 3 /* palette */, 0, 0, 0};
    out.append(header, 5);
    CloseChunk(out, chunk);

    chunk = OpenChunk(out, "PLTE");
    out.append(reinterpret_cast<const char*>(map.rgb.data()), static_cast<size_t>(map.colours) * 3);
    CloseChunk(out, chunk);
    if (map.transparent > 0) {
        chunk = OpenChunk(out, "tRNS");
        out.append(reinterpret_cast<const char*>(map.alpha.data()), static_cast<size_t>(map.transparent));
        CloseChunk(out, chunk);
    }
    chunk = OpenChunk(out, "IDAT");
    out.append(reinterpret_cast<const char*>(deflated.data()), written);
    work.Trim();
    CloseChunk(out, chunk);
    CloseChunk(out, OpenChunk(out, "IEND"));
    return out;
}
