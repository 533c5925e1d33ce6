// Symbols drawn by the built-in linear engines, read back by an outside
// decoder (zbarimg) at each rotation.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "barcode_test_support.h"

namespace {

// Draws linear symbols with the built-in engines and checks that zbarimg reads them back, with any
// check digit or add-on the encoder adds. Each DecodeCase gives a BarcodeID, the data text, extra
// object attributes, decoder options and the "TYPE:data" lines the decoder must print. The one
// test places each case in a fixed box at four rotations, checks that the raster fits the box, and
// looks for every expected line in the decoder's output.
struct DecodeCase {
    const char* name;
    // The BarcodeID attribute; the part in parentheses picks the EAN variant, for example
    // "In:13(8+5)".
    std::string id;
    std::string data;
    std::string attributes;            // further object attributes
    std::vector<std::string> options;  // zbarimg options
    std::vector<std::string> symbols;  // "TYPE:data" lines expected
};

// Lowers zbar's minimum length for interleaved 2 of 5, so that two-digit symbols such as "07" are
// still reported.
const std::string I25 = "-Si25.min-length=2";

std::vector<DecodeCase> Cases()
{
    // An odd-length interleaved text gets a leading zero ("12345" reads "012345"). GS1
    // variable-length fields are followed by the 0x1D separator, while the fixed-length field 01
    // is not. The separator literal is split ("\x1D" "215") so the hex escape does not swallow the
    // digits after it. "590123412345999" has no '+': its 13th digit is replaced by the check digit
    // 7, and the last two digits become the add-on.
    return {
        {"EAN-13", "In:13(13)", "590123412345", "", {}, {"EAN-13:5901234123457"}},
        {"EAN-13 check 0", "In:13(13)", "000000000000", "", {}, {"EAN-13:0000000000000"}},
        {"EAN-13 leading 9", "In:13(13)", "978014300723", "", {}, {"EAN-13:9780143007234"}},
        {"EAN-8", "In:13(8)", "9638507", "", {}, {"EAN-8:96385074"}},
        {"EAN-8 check 7", "In:13(8)", "0000001", "", {}, {"EAN-8:00000017"}},
        {"EAN-8 + 2", "In:13(8+2)", "1234567+12", "", {"-Sean2.enable"},
         {"EAN-8:12345670", "EAN-2:12"}},
        {"EAN-8 + 5", "In:13(8+5)", "1234567+54321", "", {"-Sean5.enable"},
         {"EAN-8:12345670", "EAN-5:54321"}},
        {"EAN-13 + 2 digit in the separator place", "In:13(13+2)", "590123412345999", "",
         {"-Sean2.enable"}, {"EAN-13:5901234123457", "EAN-2:99"}},
        {"EAN-13 + 5", "In:13(13+5)", "590123412345+52495", "", {"-Sean5.enable"},
         {"EAN-13:5901234123457", "EAN-5:52495"}},
        {"Code 128 set B", "In:20", "Hello, World!", "", {}, {"CODE-128:Hello, World!"}},
        {"Code 128 set C with odd end", "In:20", "12345", "", {}, {"CODE-128:12345"}},
        {"Code 128 switches", "In:20", "AB1234CD5678x9", "", {}, {"CODE-128:AB1234CD5678x9"}},
        {"GS1-128 fixed length", "In:16", "[01]12345678901231", "", {},
         {"CODE-128:0112345678901231"}},
        {"GS1-128 variable length", "In:16", "[10]ABC[21]5", "", {},
         {"CODE-128:10ABC\x1D" "215"}},
        {"GS1-128 fixed then variable", "In:16", "[01]12345678901231[10]X1[17]250101", "", {},
         {"CODE-128:011234567890123110X1\x1D" "17250101"}},
        {"Interleaved odd length", "In:3", "12345", "", {I25}, {"I2/5:012345"}},
        {"Interleaved short", "In:3", "7", "", {I25}, {"I2/5:07"}},
        {"Interleaved even", "In:3", "9876543210", "", {I25}, {"I2/5:9876543210"}},
        {"ITF-14 no border", "In:72", "1234567890123", "", {}, {"I2/5:12345678901231"}},
        {"ITF-14 bearer bars", "In:72", "0000000000000", "BorderType=\"1\" BorderSize=\"4\" ", {},
         {"I2/5:00000000000000"}},
        {"ITF-14 box", "In:72", "9501101530003", "BorderType=\"2\" BorderSize=\"4\" ", {},
         {"I2/5:95011015300038"}},
    };
}

// No fixture state of its own; Load, Picture and Decode are all used as they come.
class BarcodeDecode : public barcodetest::BarcodeRoot {};

}  // namespace

TEST_F(BarcodeDecode, EveryRotationReadsBackTheEncodedText)
{
    for (const DecodeCase& c : Cases()) {
        for (int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rotation));
            const bool quarter = rotation == 90 || rotation == 270;
            // Quarter turns swap w and h, so the bars always run across 160 dots and the symbol
            // spans 700.
            const int along = 700, across = 160;
            const std::string box = "w=\"" + std::to_string(quarter ? across : along) +
                                    "\" h=\"" + std::to_string(quarter ? along : across) + "\" ";
            // AutoSize is 0, so the raster must stay inside the box, as the two EXPECT_LE lines
            // check.
            auto o = Load(box + "AutoSize=\"0\" ObjectRotate=\"" + std::to_string(rotation) +
                          "\" BarcodeID=\"" + c.id + "\" " + c.attributes + "Text=\"" + c.data +
                          "\"");
            const std::string png = Picture(*o, 30, "symbol.png");
            ASSERT_FALSE(png.empty());
            EXPECT_LE(o->CasheBitmap->width, o->width);
            EXPECT_LE(o->CasheBitmap->height, o->height);
            const std::string read = Decode(png, c.options);
            for (const std::string& s : c.symbols)
                EXPECT_NE(read.find(s + "\n"), std::string::npos) << "read: " << read;
        }
    }
}
