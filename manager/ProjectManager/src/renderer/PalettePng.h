#pragma once
// PNG encoding of gd palette pictures, written with zlib directly.
//
// The file holds the picture as gd's own writer does: the bit depth from the number of
// colours in use (1, 2, 4 or 8), the palette with the (semi-)transparent entries first
// and their alpha in a tRNS chunk (gd's alpha 0..127 as 255..0), and the image data
// deflated at the given zlib level. Rows are unfiltered, as gd writes them, except a
// row equal to the one above, which takes the filter "up" (all zeros): a label's blank
// rows and bars cost deflate next to nothing then.

#include <gd.h>

#include <string>

// The PNG file of the picture, or an empty string when it cannot be encoded (a
// true-colour picture, no colour in use, a picture beyond 1 GB, or a zlib failure).
std::string EncodePalettePng(gdImagePtr im, int level);
