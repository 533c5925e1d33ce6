#pragma once
// Helpers of the text object tests: a temporary data root holding the fonts
// the tests name, objects loaded from an "Object" element, rasters as art.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "FTRenderer.h"
#include "GlobalPrefs.h"
#include "IFRenderer.h"
#include "PrinterBitmap.h"
#include "TextObject.h"
#include "XmlAccess.h"
#include "raster_test_support.h"

namespace texttest {

namespace fs = std::filesystem;

inline std::string Fixture(const std::string& name)
{
    return std::string(TVQ_TEST_DIR) + "/fixtures/text/" + name;
}

// The raster as rows of text: "#" a dot, "." background.
inline std::vector<std::string> Art(const PrinterBitmap* b)
{
    std::vector<std::string> rows;
    if (b == nullptr || !b->HasStorage())
        return rows;
    for (int y = 0; y < b->height; ++y) {
        std::string row;
        for (int x = 0; x < b->width; ++x)
            row += b->image[x][y] != 0 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// An "Object" element parsed from the text of its attributes (and children).
class ObjectXml {
public:
    explicit ObjectXml(const std::string& inner)
    {
        doc_ = XML_ReadMemory("<Root><Object " + inner + "</Object></Root>");
        EXPECT_NE(doc_, nullptr) << inner;
    }
    ~ObjectXml() { xmlFreeDoc(doc_); }
    ObjectXml(const ObjectXml&) = delete;
    ObjectXml& operator=(const ObjectXml&) = delete;
    xmlNodePtr node() const
    {
        return doc_ ? XML_FindNode("Object", xmlDocGetRootElement(doc_)->children, false)
                    : nullptr;
    }

private:
    xmlDocPtr doc_ = nullptr;
};

// Attribute names and values of an element, in document order.
inline std::vector<std::pair<std::string, std::string>> Attributes(xmlNodePtr node)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlAttrPtr a = node ? node->properties : nullptr; a != nullptr; a = a->next) {
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        out.emplace_back(reinterpret_cast<const char*>(a->name),
                         v ? reinterpret_cast<const char*>(v) : "");
        xmlFree(v);
    }
    return out;
}

// A data root with "fonts/art_5.xml", "fonts/Default/Font_5x5.xml" and
// "fonts/FreeMono.ttf", in editor mode; the project's two glyph renderers.
class TextRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = GlobalPrefs;
        savedPrintStart_ = isPrintStart;
        savedDoubleBuffering_ = DoubleBuffering;
        root_ = dir_.path() + "/root";
        fs::create_directories(root_ + "/fonts/Default");
        fs::copy_file(Fixture("art_5.xml"), root_ + "/fonts/art_5.xml");
        fs::copy_file(std::string(TVQ_DATA_DIR) + "/fonts/Default/Font_5x5.xml",
                      root_ + "/fonts/Default/Font_5x5.xml");
        fs::copy_file(TextObject::DefaultFontPath, root_ + "/fonts/FreeMono.ttf");
        GlobalPrefs.RootDir = root_ + "/";
        GlobalPrefs.Mode = 1;
        isPrintStart = false;
        DoubleBuffering = true;
    }
    void TearDown() override
    {
        GlobalPrefs = saved_;
        isPrintStart = savedPrintStart_;
        DoubleBuffering = savedDoubleBuffering_;
    }

    // A text object of a 1 by 1 box loaded from the attributes.
    std::unique_ptr<TextObject> Load(const std::string& attributes)
    {
        auto o = New();
        ObjectXml xml(attributes + ">");
        EXPECT_EQ(o->XML_Load(xml.node()), 0) << attributes;
        return o;
    }
    std::unique_ptr<TextObject> New()
    {
        return std::make_unique<TextObject>(0, 0, 1, 1, 0, 0, std::u16string(), std::string(),
                                            30, 30, &ifr_, &ftr_);
    }
    // Builds the object's cached drawing (a render into no print bitmap).
    static const PrinterBitmap* Draw(TextObject& o)
    {
        o.Refresh = true;
        o.RenderIt(nullptr);
        return o.CasheBitmap;
    }

    tvqtest::TempDir dir_;
    std::string root_;
    IFRenderer ifr_;
    FTCachingRenderer ftr_{1};

private:
    QGlobalPrefs saved_;
    bool savedPrintStart_ = false;
    bool savedDoubleBuffering_ = true;
};

}  // namespace texttest
