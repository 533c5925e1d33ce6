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

// For i < n and j < m: op(to[x0 + j][y0 + i], from[a0 + i][b0 + j]), the two sides
// lines of bytes in crossing directions; on words of 8 dots (op(uint64_t& to,
// uint64_t from)) in whole tiles and on single bytes at the edges (op(unsigned char&
// to, unsigned char from)).
template <typename Op>
void Transfer(unsigned char* const* from, int64_t a0, int64_t b0, unsigned char* const* to, int64_t x0,
              int64_t y0, int64_t n, int64_t m, Op op)
{
    const int64_t n8 = n - n % 8, m8 = m - m % 8;
    for (int64_t i = 0; i < n8; i += 8) {
        for (int64_t j = 0; j < m8; j += 8) {
            uint64_t t[8];
            for (int q = 0; q < 8; ++q)
                t[q] = Load8(from[a0 + i + q] + b0 + j);
            Transpose8x8(t);
            for (int q = 0; q < 8; ++q) {
                unsigned char* p = to[x0 + j + q] + y0 + i;
                uint64_t v = Load8(p);
                op(v, t[q]);
                Store8(p, v);
            }
        }
    }
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = (i < n8 ? m8 : 0); j < m; ++j)
            op(to[x0 + j][y0 + i], from[a0 + i][b0 + j]);
}

// For every dot of a w x h rectangle: op(columns[k0 + c][j0 + r], rows[r0 + r][c0 + c]).
// rows: row pointers of the row-major side; columns: column pointers of the other.
template <typename Op>
void RowsToColumns(unsigned char* const* rows, int64_t r0, int64_t c0, unsigned char* const* columns,
                   int64_t k0, int64_t j0, int64_t w, int64_t h, Op op)
{
    Transfer(rows, r0, c0, columns, k0, j0, h, w, op);
}

// The other way: op(rows[r0 + r][c0 + c], columns[k0 + c][j0 + r]), the row side
// written.
template <typename Op>
void ColumnsToRows(unsigned char* const* columns, int64_t k0, int64_t j0, unsigned char* const* rows,
                   int64_t r0, int64_t c0, int64_t w, int64_t h, Op op)
{
    Transfer(columns, k0, j0, rows, r0, c0, w, h, op);
}

}  // namespace rastertiles
