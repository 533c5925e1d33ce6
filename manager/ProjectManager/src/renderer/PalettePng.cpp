#include "PalettePng.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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

}  // namespace

std::string EncodePalettePng(gdImagePtr im, int level)
{
    if (im == nullptr || gdImageTrueColor(im))
        return {};
    const PaletteMap map = MapPalette(im);
    if (map.colours == 0)
        return {};
    const int width = gdImageSX(im), height = gdImageSY(im);
    const int depth = BitDepth(map.colours);
    const size_t rowBytes = 1 + (static_cast<size_t>(width) * depth + 7) / 8;

    z_stream z{};
    // memLevel 9: the largest hash table and block buffer, as common PNG encoders use.
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    const uLong rawSize = static_cast<uLong>(rowBytes * static_cast<size_t>(height));
    std::string out;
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

    // Deflate writes into a buffer of its bound, left uninitialised; rows whose
    // indexes go to the file as they are (8 bits, no remapping) are fed to it in
    // place, each after its filter byte, the others packed a row at a time.
    const uLong bound = deflateBound(&z, rawSize);
    std::unique_ptr<Bytef[]> deflated(new Bytef[bound]);
    z.next_out = deflated.get();
    z.avail_out = static_cast<uInt>(bound);
    const bool inPlace = depth == 8 && map.identity;
    std::vector<unsigned char> packed(inPlace ? 0 : rowBytes);
    static const Bytef NoFilter = 0;
    bool ok = true;
    auto feed = [&](const Bytef* data, size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        const int rc = deflate(&z, flush);
        return flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    };
    for (int y = 0; ok && y < height; ++y) {
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        if (inPlace) {
            ok = feed(&NoFilter, 1, Z_NO_FLUSH) && feed(im->pixels[y], rowBytes - 1, flush);
        } else {
            PackRow(im->pixels[y], width, depth, map, packed.data());
            ok = feed(packed.data(), rowBytes, flush);
        }
    }
    if (height == 0)
        ok = feed(nullptr, 0, Z_FINISH);
    const size_t written = z.total_out;
    deflateEnd(&z);
    if (!ok)
        return {};
    chunk = OpenChunk(out, "IDAT");
    out.append(reinterpret_cast<const char*>(deflated.get()), written);
    CloseChunk(out, chunk);
    CloseChunk(out, OpenChunk(out, "IEND"));
    return out;
}
