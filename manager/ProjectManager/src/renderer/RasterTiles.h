#pragma once
// Copying between a column-major raster and a row-major gd picture in 8 x 8 tiles:
// eight 8-byte loads, a transposition in registers, eight 8-byte stores, instead of
// 64 single bytes that step through memory across the other side's lines.

#include <cstdint>
#include <cstring>

namespace rastertiles {

inline uint64_t Load8(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store8(unsigned char* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Byte j of word i becomes byte i of word j.
inline void Transpose8x8(uint64_t w[8])
{
    for (int i = 0; i < 4; ++i) {
        const uint64_t t = ((w[i] >> 32) ^ w[i + 4]) & 0x00000000FFFFFFFFull;
        w[i] ^= t << 32;
        w[i + 4] ^= t;
    }
    for (int i : {0, 1, 4, 5}) {
        const uint64_t t = ((w[i] >> 16) ^ w[i + 2]) & 0x0000FFFF0000FFFFull;
        w[i] ^= t << 16;
        w[i + 2] ^= t;
    }
    for (int i = 0; i < 8; i += 2) {
        const uint64_t t = ((w[i] >> 8) ^ w[i + 1]) & 0x00FF00FF00FF00FFull;
        w[i] ^= t << 8;
        w[i + 1] ^= t;
    }
}

// For every dot of a w x h rectangle: op(rows[r0 + r][c0 + c], columns[k0 + c][j0 + r])
// on words of 8 dots of one column (op(uint64_t& column, uint64_t row)) in whole tiles
// and on single bytes at the edges (op(unsigned char& column, unsigned char row)).
// rows: row pointers of the row-major side; columns: column pointers of the other.
template <typename Op>
void RowsToColumns(unsigned char* const* rows, int64_t r0, int64_t c0, unsigned char* const* columns,
                   int64_t k0, int64_t j0, int64_t w, int64_t h, Op op)
{
    const int64_t w8 = w - w % 8, h8 = h - h % 8;
    for (int64_t r = 0; r < h8; r += 8) {
        for (int64_t c = 0; c < w8; c += 8) {
            uint64_t t[8];
            for (int i = 0; i < 8; ++i)
                t[i] = Load8(rows[r0 + r + i] + c0 + c);
            Transpose8x8(t);
            for (int i = 0; i < 8; ++i) {
                unsigned char* p = columns[k0 + c + i] + j0 + r;
                uint64_t v = Load8(p);
                op(v, t[i]);
                Store8(p, v);
            }
        }
    }
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = (r < h8 ? w8 : 0); c < w; ++c)
            op(columns[k0 + c][j0 + r], rows[r0 + r][c0 + c]);
}

// The other way: op(rows[r0 + r][c0 + c], columns[k0 + c][j0 + r]), the row side
// written.
template <typename Op>
void ColumnsToRows(unsigned char* const* columns, int64_t k0, int64_t j0, unsigned char* const* rows,
                   int64_t r0, int64_t c0, int64_t w, int64_t h, Op op)
{
    const int64_t w8 = w - w % 8, h8 = h - h % 8;
    for (int64_t c = 0; c < w8; c += 8) {
        for (int64_t r = 0; r < h8; r += 8) {
            uint64_t t[8];
            for (int i = 0; i < 8; ++i)
                t[i] = Load8(columns[k0 + c + i] + j0 + r);
            Transpose8x8(t);
            for (int i = 0; i < 8; ++i) {
                unsigned char* p = rows[r0 + r + i] + c0 + c;
                uint64_t v = Load8(p);
                op(v, t[i]);
                Store8(p, v);
            }
        }
    }
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = (r < h8 ? w8 : 0); c < w; ++c)
            op(rows[r0 + r][c0 + c], columns[k0 + c][j0 + r]);
}

}  // namespace rastertiles
