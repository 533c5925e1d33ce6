#pragma once
// Helpers of the image, shape and special object tests: a temporary data root
// with the fixture pictures under "images/", objects loaded from "Object"
// elements onto a print raster, rasters as rows of text, and saved elements as
// attribute lists.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gd.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "GlobalPrefs.h"
#include "PrinterBitmap.h"
#include "Renderable.h"
#include "TempDir.h"
#include "XmlAccess.h"
#include "raster_test_support.h"
#include "text_test_support.h"

namespace picturetest {

namespace fs = std::filesystem;
using Attrs = std::vector<std::pair<std::string, std::string>>;

inline std::string Fixture(const std::string& name)
{
    return std::string(TVQ_TEST_DIR) + "/fixtures/image/" + name;
}

// Rows of the raster: "." 0, "#" 1, other values as their digit or letter.
inline std::vector<std::string> Rows(const PrinterBitmap& b)
{
    static const char Glyph[] = ".#23456789abcdefg";
    std::vector<std::string> rows;
    for (int y = 0; y < b.height; ++y) {
        std::string row;
        for (int x = 0; x < b.width; ++x) {
            const unsigned v = b.image[x][y];
            row += v < sizeof Glyph - 1 ? Glyph[v] : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A PNG file read with gd as rows of "#" (dark) and "." (light): how an
// independent program drew it.
inline std::vector<std::string> PngRows(const std::string& path)
{
    std::vector<std::string> rows;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return rows;
    gdImagePtr im = gdImageCreateFromPng(f);
    std::fclose(f);
    if (im == nullptr) return rows;
    for (int y = 0; y < gdImageSY(im); ++y) {
        std::string row;
        for (int x = 0; x < gdImageSX(im); ++x) {
            const int c = gdImageGetTrueColorPixel(im, x, y);
            row += gdTrueColorGetRed(c) < 128 ? '#' : '.';
        }
        rows.push_back(row);
    }
    gdImageDestroy(im);
    return rows;
}

// The w by h block of the rows at (x, y).
inline std::vector<std::string> Crop(const std::vector<std::string>& rows, int x, int y, int w,
                                     int h)
{
    std::vector<std::string> out;
    for (int r = y; r < y + h; ++r) out.push_back(rows.at(r).substr(x, w));
    return out;
}

inline int Count(const std::vector<std::string>& rows, char c)
{
    int n = 0;
    for (const std::string& r : rows)
        for (char ch : r) n += ch == c;
    return n;
}

// The "Object" element that the object's full save (AObjectIDinfo 3) or short
// save writes, as text, and its attributes in the order written.
struct SavedElement {
    std::string text;
    Attrs attrs;
};
inline SavedElement Save(Renderable& o, bool full)
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "Root");
    xmlDocSetRootElement(doc, root);
    if (full)
        o.XML_Save(root, 3);
    else
        o.XML_SaveShortInfo(root, 3);
    SavedElement out;
    xmlNodePtr node = XML_FindNode("Object", root->children, false);
    out.attrs = texttest::Attributes(node);
    xmlBufferPtr buf = xmlBufferCreate();
    if (node != nullptr) xmlNodeDump(buf, doc, node, 0, 0);
    out.text = reinterpret_cast<const char*>(xmlBufferContent(buf));
    xmlBufferFree(buf);
    xmlFreeDoc(doc);
    return out;
}

// Loads the object from an element's text.
inline int LoadElement(Renderable& o, const std::string& element)
{
    xmlDocPtr doc = XML_ReadMemory("<Root>" + element + "</Root>");
    EXPECT_NE(doc, nullptr) << element;
    if (doc == nullptr) return -2;
    const int r = o.XML_Load(XML_FindNode("Object", xmlDocGetRootElement(doc)->children, false));
    xmlFreeDoc(doc);
    return r;
}

inline std::vector<std::string> Names(const Attrs& attrs)
{
    std::vector<std::string> out;
    for (const auto& a : attrs) out.push_back(a.first);
    return out;
}

// A data root with the fixture pictures, in editor mode, and a print raster
// that the objects are fitted to.
class PictureRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = GlobalPrefs;
        root_ = dir_.path() + "/root";
        fs::create_directories(root_ + "/images");
        for (const auto& e : fs::directory_iterator(std::string(TVQ_TEST_DIR) + "/fixtures/image"))
            if (e.path().extension() == ".png")
                fs::copy_file(e.path(), root_ + "/images/" + e.path().filename().string());
        GlobalPrefs.RootDir = root_ + "/";
        GlobalPrefs.Mode = 1;
        UseRaster(200, 100);
    }
    void TearDown() override { GlobalPrefs = saved_; }

    void UseRaster(int w, int h)
    {
        raster_ = std::make_unique<PrinterBitmap>(w, h);
        parent_ = raster_.get();
    }

    // An object of the class, on the raster, loaded from the attributes.
    template <class T, class... Args>
    std::unique_ptr<T> Load(const std::string& attributes, Args&&... args)
    {
        auto o = std::make_unique<T>(std::forward<Args>(args)...);
        o->ParentBitmap = &parent_;
        o->ObjectID = 7;
        texttest::ObjectXml xml(attributes + ">");
        EXPECT_EQ(o->XML_Load(xml.node()), 0) << attributes;
        return o;
    }

    std::vector<std::string> Draw(Renderable& o)
    {
        o.RenderIt(raster_.get());
        return Rows(*raster_);
    }

    tvqtest::TempDir dir_{"picture"};
    std::string root_;
    std::unique_ptr<PrinterBitmap> raster_;
    PrinterBitmap* parent_ = nullptr;

private:
    QGlobalPrefs saved_;
};

}  // namespace picturetest
