#pragma once
// PNG encoding of gd palette pictures, deflated with libdeflate in one call.
//
// The file holds what gd's own writer puts in it: the bit depth from the number of
// colours in use (1, 2, 4 or 8), the palette with the (semi-)transparent entries first
// and their alpha in a tRNS chunk (gd's alpha 0..127 as 255..0), no filter, and the
// image data deflated at the given level (libdeflate's levels; 1 is the fastest
// and marks itself in the zlib header as such, as zlib's level 1 does).

#include <gd.h>

#include <string>

// The PNG file of the picture, or an empty string when it cannot be encoded (a
// true-colour picture, no colour in use, or a level libdeflate has no compressor for).
std::string EncodePalettePng(gdImagePtr im, int level);
