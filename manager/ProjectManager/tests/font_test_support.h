#pragma once
// Helpers shared by the bitmap-font tests.

#include <string>
#include <vector>

#include "IFRenderer.h"
#include "PrinterBitmap.h"

namespace fonttest {

inline std::string Fixture(const std::string& name)
{
    return std::string(TVQ_TEST_DIR) + "/fixtures/fonts/" + name;
}

inline std::string Shipped(const std::string& name)
{
    return std::string(TVQ_DATA_DIR) + "/fonts/Default/" + name;
}

// The raster as rows of text: "#" for 1, "." for 0, "-" for any other value
// (a dot no drawing touched when the raster was filled with 7 first).
inline std::vector<std::string> Art(const PrinterBitmap& b)
{
    std::vector<std::string> rows;
    for (int y = 0; y < b.height; ++y) {
        std::string row;
        for (int x = 0; x < b.width; ++x) {
            const unsigned char v = b.image[x][y];
            row += v == 1 ? '#' : v == 0 ? '.' : '-';
        }
        rows.push_back(row);
    }
    return rows;
}

inline void Fill(PrinterBitmap& b, unsigned char v)
{
    for (int x = 0; x < b.width; ++x)
        for (int y = 0; y < b.height; ++y)
            b.image[x][y] = v;
}

}  // namespace fonttest
