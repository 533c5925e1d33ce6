#pragma once
// Glyph sources for outline fonts: set up a font file, a pixel size and a
// rotation, then get one monochrome glyph per character code.

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_CACHE_H

// Load flags of every glyph: rendered, 1 bit per dot (0x1004).
constexpr FT_Int32 GlyphLoadFlags = FT_LOAD_RENDER | FT_LOAD_MONOCHROME;

// Rotation of a text by R whole degrees, clockwise on the page for positive R.
FT_Matrix MakeRotationMatrix(int R);

// Measurements of one measured or drawn text line.
struct TextMetricsDim {
    int width = 0;
    int height = 0;
    int xOffset = 0;
    int yOffset = 0;
    int DeltaX = 0;        // advance of the last glyph, 16.16, y up
    int DeltaY = 0;
    int MaxWidth = 0;
    int MaxHeight = 0;
    int CurrentTxtPos = 0; // index of the line feed that ended the line, else 0
    char16_t CurrentChar = 0;
};

class FTRenderer {
public:
    FTRenderer();
    virtual ~FTRenderer();
    FTRenderer(const FTRenderer&) = delete;
    FTRenderer& operator=(const FTRenderer&) = delete;

    // Face, pixel size and rotation (null: none) of the following getGlyph calls.
    virtual int setup(const char* fontPath, int fontSizeX, int fontSizeY, FT_Matrix* Amatrix);
    // The glyph of a character code; null glyph when none can be had. The
    // caching renderer keeps ownership; the base renderer hands it over.
    virtual int getGlyph(int chr, FT_Glyph* glyph);

    int size = 0;
    bool DestroyFace = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

class FTCachingRenderer : public FTRenderer {
public:
    // AMode 0: 4 MiB of glyph images, otherwise 1 MiB.
    explicit FTCachingRenderer(char AMode);
    ~FTCachingRenderer() override;

    int setup(const char* fontPath, int fontSizeX, int fontSizeY, FT_Matrix* Amatrix) override;
    // The glyph stays owned by the cache and valid until the next cache call.
    int getGlyph(int chr, FT_Glyph* glyph) override;

    // Identifies a face in the cache: the font path's content and the rotation
    // (the identity when there is none), so that glyph images of one font and
    // size under different rotations are kept apart.
    struct FaceKey {
        std::string path;
        FT_Matrix matrix{0x10000, 0, 0, 0x10000};
    };

    FTC_Manager manager = nullptr;
    FTC_ImageCache imCache = nullptr;
    FTC_ImageTypeRec imType{};

private:
    // One stable key per (path, rotation); its address is the cache's face id.
    std::map<std::tuple<std::string, FT_Fixed, FT_Fixed, FT_Fixed, FT_Fixed>,
             std::unique_ptr<FaceKey>>
        faceKeys;
};

// Face requester of the cache manager: opens the face that the key names,
// selects a character map and applies the key's rotation.
FT_Error ftcRequester(FTC_FaceID face_id, FT_Library library, FT_Pointer request_data,
                      FT_Face* aface);
