/*
 * Runs png_decode.py under python3 on a written PNG and parses the decoder's line-based text into
 * a Decoded. Each output line starts with a key, one of size, mode, palette, trns or pixels,
 * followed by space-separated words, and lines with any other key are ignored. Decoder failures
 * are reported as non-fatal gtest failures and parsing continues, so a failed decode yields a
 * Decoded with width and height still at -1 and empty lists.
 */
#pragma once
// What an outside PNG decoder (Pillow, through png_decode.py) reads from a file.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Process.h"
#include "TempDir.h"

namespace pngtest {

struct Decoded {
    int width = -1, height = -1;
    std::string mode;
    std::vector<std::string> palette;  // RRGGBB
    std::vector<int> trns;             // empty: no transparency table
    std::vector<std::string> pixels;   // RRGGBBAA, row by row
    // The index is row-major, y * width + x. at() throws std::out_of_range for a coordinate
    // outside the decoded image, so a wrong size fails the test instead of reading stray memory.
    std::string Pixel(int x, int y) const { return pixels.at(static_cast<size_t>(y * width + x)); }
    int Count(const std::string& rgba) const
    {
        // The number of pixels whose RRGGBBAA string equals rgba exactly.
        return static_cast<int>(std::count(pixels.begin(), pixels.end(), rgba));
    }
};

inline Decoded Decode(const std::string& png, const tvqtest::TempDir& dir)
{
    // Every call writes the same decoded.txt in the given directory, replacing the previous
    // decoder output.
    const std::string out = dir / "decoded.txt";
    int status = -1;
    const int r = QExecArgv({"/usr/bin/python3", std::string(TVQ_TEST_DIR) + "/png_decode.py", png}, 60,
                            &status, out.c_str());
    Decoded d;
    // EXPECT rather than ASSERT lets the function still return a Decoded after a failed run, so
    // the calling test reports its own mismatches as well.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(status, 0) << "the outside decoder failed on " << png;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key, word;
        s >> key;
        if (key == "size")
            s >> d.width >> d.height;
        else if (key == "mode")
            s >> d.mode;
        else if (key == "palette")
            while (s >> word)
                d.palette.push_back(word);
        else if (key == "trns")
            while (s >> word)
                if (word != "none")
                    d.trns.push_back(std::stoi(word));
        // A plain if, not else if. This is harmless because key can match only one of the strings.
        if (key == "pixels")
            while (s >> word)
                d.pixels.push_back(word);
    }
    return d;
}

}  // namespace pngtest
