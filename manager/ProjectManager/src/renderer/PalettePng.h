#pragma once
// PNG encoding of gd palette pictures, written with zlib directly.
//
// The file holds what gd's own writer puts in it: the bit depth from the number of
// colours in use (1, 2, 4 or 8), the palette with the (semi-)transparent entries first
// and their alpha in a tRNS chunk (gd's alpha 0..127 as 255..0), no filter, and the
// image data deflated at the given zlib level.

#include <gd.h>

#include <string>

// The PNG file of the picture, or an empty string when it cannot be encoded (a
// true-colour picture, no colour in use, or a zlib failure).
std::string EncodePalettePng(gdImagePtr im, int level);
