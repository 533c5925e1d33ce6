/*
 * Two glyph sources over FreeType. FTRenderer opens a new face on every setup and hands each glyph
 * to the caller as a copy. FTCachingRenderer gets its faces and glyph images from a cache manager,
 * under one face id per font path and rotation, and the cache keeps ownership of what it returns.
 * Both open font files through NewFace. setup must come before getGlyph. After a failed setup,
 * face stays null and getGlyph gives a null glyph.
 */
#include "FTRenderer.h"

#include <fcntl.h>
#include <unistd.h>

#include "Files.h"
#include "RootFiles.h"

#include FT_TRIGONOMETRY_H

#include <algorithm>

#include "DebugLevel.h"
#include "LogSystem.h"

FT_Matrix MakeRotationMatrix(int R)
{
    // FT_Angle is in 16.16 degrees, so R * 65536 is R degrees. It is negated so that positive R
    // turns clockwise. Example: R = 90 gives a = -90 degrees, so xx = 0, xy = 0x10000, yx =
    // -0x10000 and yy = 0.
    const FT_Angle a = -static_cast<FT_Angle>(R) * 65536;
    FT_Matrix m;
    m.xx = FT_Cos(a);
    m.xy = -FT_Sin(a);
    m.yx = FT_Sin(a);
    m.yy = FT_Cos(a);
    return m;
}

namespace {

bool IsIdentity(const FT_Matrix& m)
{
    // 0x10000 is 1.0 in 16.16 fixed point.
    return m.xx == 0x10000 && m.xy == 0 && m.yx == 0 && m.yy == 0x10000;
}

}  // namespace

// ---- FTRenderer

FTRenderer::FTRenderer()
{
    // A failed init leaves library null, and every later use of library tests it first.
    if (FT_Init_FreeType(&library))
        library = nullptr;
}

FTRenderer::~FTRenderer()
{
    // DestroyFace is true only for a face this object opened itself. A face owned by the cache
    // manager must not be freed here.
    if (DestroyFace && face)
        FT_Done_Face(face);
    face = nullptr;
    // The library goes after the face because the face belongs to it.
    if (library)
        FT_Done_FreeType(library);
}

namespace {

// Opens the font beneath the data root (when it lies there) and hands FreeType the
// opened file, never the name again.
FT_Error NewFace(FT_Library library, const std::string& path, FT_Face* face)
{
    const int fd = OpenProjectFile(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return FT_Err_Cannot_Open_Resource;
    // The descriptor is closed only after FT_New_Face has opened the file by the descriptor's
    // path.
    const FT_Error err = FT_New_Face(library, FdPath(fd).c_str(), 0, face);
    close(fd);
    return err;
}

}  // namespace

int FTRenderer::setup(const char* fontPath, int fontSizeX, int fontSizeY, FT_Matrix* Amatrix)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager) FTRenderer::setup" << std::endl;
    // The old face is released and face is cleared before any early return, so a failed setup
    // never leaves a stale face for getGlyph.
    if (DestroyFace && face)
        FT_Done_Face(face);
    face = nullptr;
    DestroyFace = false;
    // Returns 0 even when no face was set up; callers only see the failure as getGlyph's -1.
    if (!library || !fontPath)
        return 0;
    FT_Error err = NewFace(library, fontPath, &face);
    if (DebugLevel > 101)
        lcout << "(Project Manager) FTRenderer::setup: FT_New_Face - result:" << err << std::endl;
    if (err) {
        face = nullptr;
        return 0;
    }
    DestroyFace = true;
    // Negative sizes are clamped to 0. The error is only logged, and the face is kept.
    err = FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(std::max(fontSizeX, 0)),
                             static_cast<FT_UInt>(std::max(fontSizeY, 0)));
    if (DebugLevel > 101)
        lcout << "(Project Manager) FTRenderer::setup: FT_Set_Pixel_Sizes - result:" << err << std::endl;
    // Each setup opens a new face, so a null matrix leaves it unrotated rather than keeping an
    // earlier rotation.
    if (Amatrix)
        FT_Set_Transform(face, Amatrix, nullptr);
    return 0;
}

int FTRenderer::getGlyph(int chr, FT_Glyph* glyph)
{
    *glyph = nullptr;
    if (!face)
        return -1;
    // GlyphLoadFlags makes FreeType render the glyph, so the slot holds a 1-bit bitmap.
    FT_Error err = FT_Load_Char(face, static_cast<FT_ULong>(chr), GlyphLoadFlags);
    if (err) {
        if (DebugLevel > 109)
            lcout << "(Project Manager) FTRenderer::setup: FT_Load_Char - result:" << err << std::endl;
        return -1;
    }
    // FT_Get_Glyph makes a separate copy that the caller must release. -2 tells a failed copy
    // apart from -1 (no face or no such character).
    if (FT_Get_Glyph(face->glyph, glyph)) {
        *glyph = nullptr;
        return -2;
    }
    return 0;
}

// ---- FTCachingRenderer

FT_Error ftcRequester(FTC_FaceID face_id, FT_Library library, FT_Pointer, FT_Face* aface)
{
    // The face id is the address of a FaceKey held in faceKeys, so it stays valid as long as the
    // renderer does.
    const auto* key = static_cast<const FTCachingRenderer::FaceKey*>(face_id);
    FT_Face f = nullptr;
    const FT_Error err = NewFace(library, key->path, &f);
    if (err)
        return err;
    // Only when FreeType selected no character map on its own is Apple Roman tried.
    if (!f->charmap)
        FT_Select_Charmap(f, FT_ENCODING_APPLE_ROMAN);
    FT_Matrix m = key->matrix;
    // The key's matrix goes into the face's own transform, so every glyph image cached for this
    // face id is already rotated. The identity is passed as null.
    FT_Set_Transform(f, IsIdentity(m) ? nullptr : &m, nullptr);
    *aface = f;
    return 0;
}

FTCachingRenderer::FTCachingRenderer(char AMode)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager) FTRenderer::FTCachingRenderer" << std::endl;
    const FT_ULong bytes = AMode == 0 ? 4194304 : 1048576;
    // The manager keeps at most 2 open faces and 5 sizes, within the byte budget chosen above.
    if (!library || FTC_Manager_New(library, 2, 5, bytes, ftcRequester, nullptr, &manager)) {
        manager = nullptr;
        return;
    }
    if (FTC_ImageCache_New(manager, &imCache))
        imCache = nullptr;
}

FTCachingRenderer::~FTCachingRenderer()
{
    if (DebugLevel > 101)
        lcout << "(Project Manager) FTRenderer::~FTCachingRenderer" << std::endl;
    // The manager owns the faces it opened.
    face = nullptr;
    // The base destructor runs after this body and would otherwise free a face owned by the
    // manager.
    DestroyFace = false;
    if (manager)
        FTC_Manager_Done(manager);
}

int FTCachingRenderer::setup(const char* fontPath, int fontSizeX, int fontSizeY, FT_Matrix* Amatrix)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager) FTRenderer::FTCachingRenderer::setup" << std::endl;
    // face and imType are reset first, so after a failed setup getGlyph returns a null glyph.
    face = nullptr;
    imType = FTC_ImageTypeRec{};
    if (!manager || !imCache || !fontPath)
        return -1;

    FT_Matrix m{0x10000, 0, 0, 0x10000};
    if (Amatrix)
        m = *Amatrix;
    // Path and all four matrix values form the key. The same font under another rotation gets its
    // own FaceKey, face id and cached images.
    auto& slot = faceKeys[std::make_tuple(std::string(fontPath), m.xx, m.xy, m.yx, m.yy)];
    if (!slot) {
        slot = std::make_unique<FaceKey>();
        slot->path = fontPath;
        slot->matrix = m;
    }
    if (FTC_Manager_LookupFace(manager, slot.get(), &face)) {
        face = nullptr;
        return -1;
    }
    imType.face_id = slot.get();
    // The image type's width and height are the pixel sizes; negative values become 0.
    imType.width = static_cast<FT_UInt>(std::max(fontSizeX, 0));
    imType.height = static_cast<FT_UInt>(std::max(fontSizeY, 0));
    imType.flags = GlyphLoadFlags;
    return 0;
}

int FTCachingRenderer::getGlyph(int chr, FT_Glyph* glyph)
{
    *glyph = nullptr;
    if (!face || !imCache)
        return 0;
    // A character the font lacks maps to index 0, and the cache returns that glyph's image.
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(chr));
    // Returns 0 in every case, so callers must test the glyph for null.
    if (FTC_ImageCache_Lookup(imCache, &imType, index, glyph, nullptr))
        *glyph = nullptr;
    return 0;
}
