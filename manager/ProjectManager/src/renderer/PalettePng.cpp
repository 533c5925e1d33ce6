#include "PalettePng.h"

#include <libdeflate.h>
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

// What one thread keeps between pictures: the compressor of the last level and the
// buffers of the filtered rows and of the deflated data, grown as needed, so that
// the next preview of the same size allocates nothing and touches no fresh page.
struct Workspace {
    int level = -1;
    libdeflate_compressor* compressor = nullptr;
    std::vector<unsigned char> raw, deflated;
    ~Workspace() { libdeflate_free_compressor(compressor); }
    // Buffers larger than this (a picture far beyond a print bitmap) are not kept.
    static constexpr size_t KeepBytes = 16u << 20;
    void Trim()
    {
        for (std::vector<unsigned char>* b : {&raw, &deflated})
            if (b->capacity() > KeepBytes)
                std::vector<unsigned char>().swap(*b);
    }
};

Workspace& ThreadWorkspace(int level)
{
    thread_local Workspace w;
    if (w.level != level) {
        libdeflate_free_compressor(w.compressor);
        w.compressor = libdeflate_alloc_compressor(level);
        w.level = w.compressor ? level : -1;
    }
    return w;
}

}  // namespace

std::string EncodePalettePng(gdImagePtr im, int level)
{
    if (im == nullptr || gdImageTrueColor(im))
        return {};
    const PaletteMap map = MapPalette(im);
    if (map.colours == 0)
        return {};
    Workspace& work = ThreadWorkspace(level);
    if (work.compressor == nullptr)
        return {};
    const int width = gdImageSX(im), height = gdImageSY(im);
    const int depth = BitDepth(map.colours);
    const size_t rowBytes = 1 + (static_cast<size_t>(width) * depth + 7) / 8;
    const size_t rawSize = rowBytes * static_cast<size_t>(height);

    // The filtered rows (filter byte 0, then the indexes, packed or remapped where
    // the file needs it), whole, for a one-call deflate.
    std::vector<unsigned char>& raw = work.raw;
    if (raw.size() < rawSize)
        raw.resize(rawSize);
    const bool asTheyAre = depth == 8 && map.identity;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = raw.data() + rowBytes * static_cast<size_t>(y);
        if (asTheyAre) {
            row[0] = 0;
            std::memcpy(row + 1, im->pixels[y], rowBytes - 1);
        } else {
            PackRow(im->pixels[y], width, depth, map, row);
        }
    }
    std::vector<unsigned char>& deflated = work.deflated;
    const size_t bound = libdeflate_zlib_compress_bound(work.compressor, rawSize);
    if (deflated.size() < bound)
        deflated.resize(bound);
    const size_t written = libdeflate_zlib_compress(work.compressor, raw.data(), rawSize, deflated.data(), bound);
    if (written == 0) {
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
