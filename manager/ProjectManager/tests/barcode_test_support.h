#pragma once
// Helpers of the barcode tests: a data root with the shipped barcode
// configuration and the line font, objects loaded from their attributes, and
// an outside decoder (zbarimg) run on a rendered symbol.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BarcodeObject.h"
#include "GlobalPrefs.h"
#include "PNG_Bitmap.h"
#include "PrinterBitmap.h"
#include "Process.h"
#include "TempDir.h"
#include "XmlAccess.h"
#include "raster_test_support.h"
#include "text_test_support.h"

namespace barcodetest {

namespace fs = std::filesystem;

// Modules as a text of "1" and "0".
inline std::string Bits(const std::vector<int>& modules)
{
    std::string s;
    for (int m : modules) s += m ? '1' : '0';
    return s;
}

// A data root with "etc/static/Barcode-config.xml" and the line font, in
// editor mode.
class BarcodeRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = GlobalPrefs;
        root_ = dir_.path() + "/root";
        fs::create_directories(root_ + "/etc/static");
        fs::create_directories(root_ + "/fonts/Default");
        fs::create_directories(root_ + "/tmp");
        fs::copy_file(std::string(TVQ_DATA_DIR) + "/etc/static/Barcode-config.xml",
                      root_ + "/etc/static/Barcode-config.xml");
        fs::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf",
                      root_ + "/fonts/Default/FreeSans.ttf");
        GlobalPrefs.RootDir = root_ + "/";
        GlobalPrefs.SettingsDir = root_ + "/etc/";
        GlobalPrefs.TmpDir = root_ + "/tmp/";
        GlobalPrefs.Mode = 1;
    }
    void TearDown() override { GlobalPrefs = saved_; }

    // A barcode object loaded from the attributes (without the closing ">").
    std::unique_ptr<QBarcodeObject> Load(const std::string& attributes)
    {
        auto o = std::make_unique<QBarcodeObject>(0, 0, 200, 200);
        texttest::ObjectXml xml(attributes + ">");
        EXPECT_EQ(o->XML_Load(xml.node()), 0) << attributes;
        return o;
    }

    // The object's symbol in a white frame of `margin` dots, each dot drawn
    // `zoom` times as wide and high, written as a PNG file; empty when the
    // object drew nothing.
    std::string Picture(QBarcodeObject& o, int margin, const std::string& name, int zoom = 1)
    {
        o.RenderObject(nullptr, 0);
        const PrinterBitmap* c = o.CasheBitmap;
        if (c == nullptr) return "";
        PNG_Bitmap png(c->width * zoom + 2 * margin, c->height * zoom + 2 * margin);
        for (int x = 0; x < c->width; ++x)
            for (int y = 0; y < c->height; ++y)
                if (c->image[x][y] != 0) png.FillRect(margin + x * zoom, margin + y * zoom, zoom, zoom);
        const std::string path = dir_ / name;
        EXPECT_EQ(png.SaveToImage(path.c_str(), 0), 0);
        return path;
    }

    // What zbarimg reads from the picture, one "TYPE:data" line per symbol.
    std::string Decode(const std::string& path, std::vector<std::string> options = {})
    {
        std::vector<std::string> argv{"zbarimg", "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path);
        const std::string out = dir_ / "zbar.out";
        const std::string err = dir_ / "zbar.err";
        int status = -1;
        EXPECT_EQ(QExecArgv(argv, 20, &status, out.c_str(), err.c_str()), 0);
        return tvqtest::ReadFile(out);
    }

    tvqtest::TempDir dir_{"barcode"};
    std::string root_;

private:
    QGlobalPrefs saved_;
};

}  // namespace barcodetest
