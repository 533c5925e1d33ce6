// Data Matrix ECC 200: codewords of worked examples, refusals, raster sizes,
// and symbols of every size and encodation read back byte for byte by two
// independent readers (dmtxread and ZXingReader).

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BarcodeEngine.h"
#include "DataMatrixEngine.h"
#include "MessageCodes.h"
#include "barcode_test_support.h"

namespace {

using rastertest::RecordingMsg;

// Tests the Data Matrix encoder in several ways: codewords against fixed expected values, inputs
// it must refuse, module layout against zint's dump, and rendered pictures read back by dmtxread
// and ZXingReader. DataMatrixTest builds a symbol object from XML attributes with Load, renders it
// to a PNG with Picture, and runs a reader through QExecArgv, sending its output to files under
// dir_. Resolved turns a data text's tilde escapes into the bytes a reader should print, and Attr
// makes the text fit inside a double-quoted attribute. Each test that makes a picture needs the
// outside readers installed.
std::vector<int> DataCodewords(const std::string& text, int size = datamatrix::AutomaticSize)
{
    const auto e = datamatrix::EncodeText(text, size);
    // A refused text gives an empty vector, so callers can compare it with EXPECT_EQ or test it
    // with empty() without unwrapping an optional.
    return e ? e->codewords : std::vector<int>{};
}

// Every reader run writes to the same fixed file names under dir_, so each call overwrites the
// last call's output.
class DataMatrixTest : public barcodetest::BarcodeRoot {
protected:
    // The bytes a reader gives for the picture: "dmtxread" or "ZXingReader".
    std::string Read(const std::string& reader, const std::string& png)
    {
        // Any reader name other than "dmtxread" runs ZXingReader.
        std::vector<std::string> argv;
        if (reader == "dmtxread")
            argv = {"dmtxread", "-N1", png};
        else
            argv = {"ZXingReader", "-bytes", "-format", "DataMatrix", png};
        const std::string out = dir_ / "reader.out";
        int status = -1;
        // Only the call's return value is checked, not the exit status written to status; the
        // tests then judge the result by comparing the output bytes.
        EXPECT_EQ(QExecArgv(argv, 60, &status, out.c_str(), (dir_ / "reader.err").c_str()), 0);
        return tvqtest::ReadFile(out);
    }
    // Codewords dmtxread reads from the picture ("d:" lines).
    std::vector<int> ReadCodewords(const std::string& png)
    {
        const std::string out = dir_ / "codewords.out";
        int status = -1;
        EXPECT_EQ(QExecArgv({"dmtxread", "-c", "-N1", png}, 60, &status, out.c_str(),
                            (dir_ / "reader.err").c_str()),
                  0);
        std::vector<int> cw;
        const std::string text = tvqtest::ReadFile(out);
        // Codewords are taken in the order their "d:" tags appear. std::stoi reads at most the
        // three characters after each tag and stops at the first non-digit, so "d:142" gives 142
        // and "d:70 " gives 70.
        for (size_t p = text.find("d:"); p != std::string::npos; p = text.find("d:", p + 1))
            cw.push_back(std::stoi(text.substr(p + 2, 3)));
        return cw;
    }
    // data goes into the attribute unescaped, so callers pass Attr(text) whenever the text may
    // hold a quote, '&' or '<'. subType is the size index, with -1 used for the automatic size;
    // box sets both w and h.
    std::unique_ptr<QBarcodeObject> Symbol(const std::string& data, int subType, int rotation,
                                           int box = 300)
    {
        return Load("w=\"" + std::to_string(box) + "\" h=\"" + std::to_string(box) +
                    "\" AutoSize=\"1\" BarcodeID=\"In:71\" SubType=\"" + std::to_string(subType) +
                    "\" ObjectRotate=\"" + std::to_string(rotation) + "\" Text=\"" + data + "\"");
    }
};

// The data text with its escapes resolved (for the readers' bytes).
std::string Resolved(const std::string& s)
{
    std::string out;
    // Escapes: "~~" gives '~'; "~d" plus three decimal digits gives that byte ("~d200" is 200);
    // "~h" plus two hex digits gives that byte; "~" plus any other character gives that character
    // minus 64 ("~A" is 1, "~J" is 10, "~@" is 0).
    for (size_t p = 0; p < s.size();) {
        if (s[p] != '~') {
            out += s[p++];
        } else if (s[p + 1] == '~') {
            out += '~';
            p += 2;
        } else if (s[p + 1] == 'd') {
            out += static_cast<char>(std::stoi(s.substr(p + 2, 3)));
            p += 5;
        } else if (s[p + 1] == 'h') {
            out += static_cast<char>(std::stoi(s.substr(p + 2, 2), nullptr, 16));
            p += 4;
        } else {
            out += static_cast<char>(s[p + 1] - 64);
            p += 2;
        }
    }
    return out;
}

// XML attribute form of a data text.
std::string Attr(const std::string& s)
{
    // Only '"', '&' and '<' are replaced, which is enough for a value inside double quotes.
    std::string out;
    for (char c : s) {
        if (c == '"') out += "&quot;";
        else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

}  // namespace

TEST(DataMatrixEncoder, CodewordsOfTheWorkedExamples)
{
    // ASCII encodation packs each digit pair as 130 plus its value: 12 gives 142, 34 gives 164, 56
    // gives 186. The three codewords exactly fill size index 0.
    EXPECT_EQ(DataCodewords("123456"), (std::vector<int>{142, 164, 186}));
    // For size index 0, five check codewords are appended after the three data codewords.
    EXPECT_EQ(datamatrix::AddCheckCodewords({142, 164, 186}, 0),
              (std::vector<int>{142, 164, 186, 114, 25, 5, 88, 102}));
    // A 1 gives 142 and fills one data place. The first pad is 129. The next pad is scrambled by
    // position: 129 + ((149 × 3) mod 253 + 1) = 324, and 324 − 254 = 70.
    EXPECT_EQ(DataCodewords("12"), (std::vector<int>{142, 129, 70}));
    // Only the leading codewords are checked. "~7000200" gives 241, then 128 + (200 − 127) / 254 =
    // 128, then (200 − 127) mod 254 + 1 = 74. "~hfF~h41" shows that hex digits of either case are
    // accepted: 255 becomes the upper shift 235 followed by 255 − 127 = 128. "~A~@~Z~~" maps each
    // byte to its value plus 1.
    const std::vector<std::pair<std::string, std::vector<int>>> starts = {
        {"~7000003", {241, 4}},
        {"~d255", {235, 128}},
        {"~11234", {232, 142, 164}},
        {"~A~@~Z~~", {2, 1, 27, 127}},
        {"~hfF~h41", {235, 128, 66}},
        {"~7000200", {241, 128, 74}},
    };
    for (const auto& [text, first] : starts) {
        const std::vector<int> cw = DataCodewords(text);
        // The ASSERT stops a refused or short result before the slice below reads past its end.
        ASSERT_GE(cw.size(), first.size()) << text;
        EXPECT_EQ(std::vector<int>(cw.begin(), cw.begin() + first.size()), first) << text;
    }
}

TEST(DataMatrixEncoder, RefusesWhatCannotBeEncoded)
{
    const std::string big(3200, '7');
    // Size 30 lets the encoder choose the size, while 31 and -1 are refused as indices. "1234567"
    // needs four codewords and "ABCD" needs four, but index 0 holds three. The 3200 digits make
    // 1600 codewords, more than the largest symbol holds. The "~2" texts each change one
    // three-digit field of the accepted "~2001001001" to 000, 256 or 255. "~3", "~5" and "~6" are
    // refused after other text.
    const std::vector<std::pair<std::string, int>> refused = {
        {"~", 30},           {"AB~", 30},          {"~d256", 30},       {"~d25", 30},
        {"~hZZ", 30},        {"~h4", 30},          {"~21234x6789", 30}, {"~2123", 30},
        {"~x", 30},          {"A~3", 30},          {"A~5", 30},         {"A~6", 30},
        {"A~2001001001", 30}, {"~2000001001", 30}, {"~2256001001", 30}, {"~2001255001", 30},
        {"~2001001000", 30}, {"~7123", 30},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA~7000003", 30},
        {"1234567", 0},      {"ABCD", 0},          {"1", 31},           {"1", -1},
        {big, 30},
    };
    for (const auto& [text, size] : refused)
        EXPECT_FALSE(datamatrix::EncodeText(text, size).has_value())
            << text.substr(0, 40) << " size " << size;
    // 3112 digits make 1556 digit-pair codewords, which still fit; the chosen size is index 23,
    // the largest.
    EXPECT_TRUE(datamatrix::EncodeText(std::string(3112, '7'), 30).has_value());
    EXPECT_EQ(datamatrix::EncodeText(std::string(3112, '7'), 30)->size, 23);
    EXPECT_TRUE(datamatrix::EncodeText("~2001001001ABC", 30).has_value());
    EXPECT_TRUE(datamatrix::EncodeText("~3ABC", 30).has_value());
    EXPECT_TRUE(datamatrix::EncodeText("123456", 0).has_value());
}

// zint's module dump as rows of "1"/"0", cut to the symbol's width.
std::vector<std::string> ZintMatrix(const std::string& data, int version, int width)
{
    // The dump writes each row as hex digits, so a row is padded to a multiple of four modules.
    // Cutting it to width removes that padding: a 10-module row is dumped as 12 bits and cut back
    // to 10.
    tvqtest::TempDir dir("zint");
    const std::string out = dir / "dump";
    int status = -1;
    EXPECT_EQ(QExecArgv({"/usr/bin/zint", "--barcode=71", "--vers=" + std::to_string(version),
                         "--dump", "-d" + data},
                        20, &status, out.c_str(), (dir / "err").c_str()),
              0);
    std::vector<std::string> rows;
    std::string row;
    // The appended newline ends the last row, so it is kept even when the file has no final
    // newline.
    for (char c : tvqtest::ReadFile(out) + "\n") {
        if (c == '\n') {
            if (!row.empty()) rows.push_back(row.substr(0, static_cast<size_t>(width)));
            row.clear();
        } else if (c != ' ') {
            // Only digits and upper-case A–F are expected here. Each digit expands most
            // significant bit first.
            const int v = c <= '9' ? c - '0' : c - 'A' + 10;
            for (int b = 3; b >= 0; --b) row += (v >> b) & 1 ? '1' : '0';
        }
    }
    return rows;
}

TEST(DataMatrixEncoder, LargestSymbolsFollowTheStandardLayout)
{
    // Digit pairs encode alike in any encoder, so the modules must agree.
    for (const auto& [index, digits] : {std::pair{23, 2700}, std::pair{22, 2000}, std::pair{14, 300}}) {
        std::string data;
        for (int k = 0; k < digits; ++k) data += static_cast<char>('0' + k % 10);
        const auto e = datamatrix::EncodeText(data, index);
        ASSERT_TRUE(e.has_value());
        // PlaceModules takes the data and check codewords and returns rows of module values, where
        // any nonzero value counts as dark.
        const auto m = datamatrix::PlaceModules(datamatrix::AddCheckCodewords(e->codewords, index), index);
        std::vector<std::string> ours;
        for (const auto& r : m) {
            std::string row;
            for (int v : r) row += v ? '1' : '0';
            ours.push_back(row);
        }
        // zint numbers its sizes from 1, so index 23 is passed as version 24.
        EXPECT_EQ(ours, ZintMatrix(data, index + 1, datamatrix::Sizes[index].cols)) << index;
    }
}

TEST_F(DataMatrixTest, WorkedExamplesAgreeWithDmtxread)
{
    for (const std::string text : {"123456", "12", "~7000003", "~d255", "~11234"}) {
        auto o = Symbol(Attr(text), -1, 0, 100);
        const std::string png = Picture(*o, 12, "cw.png");
        ASSERT_FALSE(png.empty()) << text;
        // dmtxread lists the codewords up to the first pad.
        std::vector<int> expected = DataCodewords(text);
        // The pad itself is kept and everything after it is dropped: "12" expects {142, 129},
        // while "123456" has no pad and keeps all three codewords.
        const auto pad = std::find(expected.begin(), expected.end(), 129);
        if (pad != expected.end()) expected.erase(pad + 1, expected.end());
        EXPECT_EQ(ReadCodewords(png), expected) << text;
    }
}

TEST_F(DataMatrixTest, EveryEncodationReadsBackAtEveryRotation)
{
    struct Case {
        const char* name;
        std::string data;
        int latch;   // codeword that must appear (0: none)
    };
    // The ending cases leave a partial C40 or Text triple. 25 letters are 8 triples plus one
    // value. 24 letters and '!' are 26 values, because '!' takes a shift plus its value, which
    // leaves two.
    const std::vector<Case> cases = {
        {"ASCII digit pairs", "12345678901234567890", 0},
        {"C40", "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123", 230},
        {"C40 ending with one value", "ABCDEFGHIJKLMNOPQRSTUVWXY", 230},
        {"C40 ending with two values", "ABCDEFGHIJKLMNOPQRSTUVWX!", 230},
        {"Text", "the quick brown fox jumps over the lazy dog", 239},
        {"Text ending with one value", "the quick brown fox jumps", 239},
        {"Base 256", "~d200~d201~d202~d203~d204~d205~d206~d207~d208~d209~hFF~h80", 231},
        {"mixed", "ABCDEFGHIJKL~d200~d201~d202~d203~d204~d205~d206~d207 hello there 12345678"
                  "90 ~~tilde~A", 0},
        {"control and shifted characters", "Line one~JLine two~J~M#$%{|}", 0},
    };
    for (const Case& c : cases) {
        const std::vector<int> cw = DataCodewords(c.data);
        ASSERT_FALSE(cw.empty()) << c.name;
        if (c.latch != 0) {
            // The latch may appear anywhere in the codewords; its position is not checked.
            EXPECT_NE(std::find(cw.begin(), cw.end(), c.latch), cw.end()) << c.name;
        }
        for (int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rotation));
            auto o = Symbol(Attr(c.data), -1, rotation);
            const std::string png = Picture(*o, 12, "enc.png");
            ASSERT_FALSE(png.empty());
            // Both readers must print exactly the resolved bytes, with no added newline or prefix.
            EXPECT_EQ(Read("dmtxread", png), Resolved(c.data));
            EXPECT_EQ(Read("ZXingReader", png), Resolved(c.data));
        }
    }
}

TEST_F(DataMatrixTest, EverySizeReadsBack)
{
    // Size -1 stands for the automatic size; 0 to SizeCount − 1 are the fixed sizes.
    for (int size = -1; size < datamatrix::SizeCount; ++size) {
        const int index = size < 0 ? datamatrix::AutomaticSize : size;
        // As much as the size holds (up to 480 characters): digit pairs and C40 runs.
        const std::string pattern = size < 0 ? "Automatic size ~d233" : "1234567XYZ";
        std::string data;
        // The loop keeps the longest prefix of the repeated pattern that the size accepts, up to
        // 480 characters. It stops at the first refusal.
        for (size_t k = 0; data.size() < 480; ++k) {
            const std::string next = data + pattern[k % pattern.size()];
            if (!datamatrix::EncodeText(next, index)) break;
            data = next;
        }
        // The automatic case throws away the text the loop grew and uses only the pattern itself.
        if (size < 0) data = "Automatic size ~d233";
        // Rotations cycle with the size: -1 gets 0, 0 gets 90, 1 gets 180, 2 gets 270, 3 gets 0
        // again.
        const int rotation = 90 * ((size + 1) % 4);
        SCOPED_TRACE("size " + std::to_string(size) + " at " + std::to_string(rotation));
        // Two dots a module at least: the readers miss one-dot modules.
        const int box = size < 0 ? 150 : std::max(150, 2 * datamatrix::Sizes[index].cols);
        auto o = Symbol(data, size, rotation, box);
        const std::string png = Picture(*o, 12, "size.png");
        ASSERT_FALSE(png.empty());
        if (size >= 0) {
            const datamatrix::SymbolSize& z = datamatrix::Sizes[index];
            const bool quarter = rotation % 180 != 0;
            // A quarter turn swaps rows and columns in the raster. For an 8 × 32 symbol at 90, a
            // width of 40 gives k = 5, and the height must be 32 × 5 = 160.
            const int k = o->CasheBitmap->width / (quarter ? z.rows : z.cols);
            EXPECT_EQ(o->CasheBitmap->width, (quarter ? z.rows : z.cols) * k);
            EXPECT_EQ(o->CasheBitmap->height, (quarter ? z.cols : z.rows) * k);
        }
        // libdmtx reads 144 x 144 only in its own block layout.
        if (index != 23) {
            EXPECT_EQ(Read("dmtxread", png), Resolved(data));
        }
        EXPECT_EQ(Read("ZXingReader", png), Resolved(data));
    }
}

TEST_F(DataMatrixTest, RasterSizesAndModulePositions)
{
    struct Case {
        const char* name;
        std::string box;   // w, h and AutoSize
        int subType, rotation;
        int width, height;   // 0: no raster
    };
    // Worked sizes. With AutoSize, 26 modules at 2 dots give 52, larger than the 10-dot box;
    // fixed, the box cannot hold 26 modules. A 100 × 40 box fixed gives 20 × 2 = 40, and with
    // AutoSize gives 20 × 5 = 100. 45 × 115 gives 20 × 6 = 120. 144 modules stop at 3 dots, so
    // 432, even in a 2000-dot box.
    const std::vector<Case> cases = {
        {"8x32 at 90, box follows", "w=\"40\" h=\"160\" AutoSize=\"1\"", 25, 90, 40, 160},
        {"26x26 in a 10-dot box grows to 2 dots", "w=\"10\" h=\"10\" AutoSize=\"1\"", 8, 0, 52, 52},
        {"26x26 in a fixed 10-dot box", "w=\"10\" h=\"10\" AutoSize=\"0\"", 8, 0, 0, 0},
        {"20x20 from the width", "w=\"100\" h=\"40\" AutoSize=\"1\"", 5, 0, 100, 100},
        {"20x20 in a fixed 100x40 box", "w=\"100\" h=\"40\" AutoSize=\"0\"", 5, 0, 40, 40},
        {"20x20 from the height", "w=\"45\" h=\"115\" AutoSize=\"1\"", 5, 0, 120, 120},
        {"144x144 at most 3 dots", "w=\"2000\" h=\"2000\" AutoSize=\"1\"", 23, 0, 432, 432},
        {"144x144 fixed", "w=\"2000\" h=\"2000\" AutoSize=\"0\"", 23, 270, 432, 432},
        {"size index out of range", "w=\"100\" h=\"100\" AutoSize=\"1\"", 31, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMsg msg;
        auto o = Load(c.box + " BarcodeID=\"In:71\" SubType=\"" + std::to_string(c.subType) +
                      "\" ObjectRotate=\"" + std::to_string(c.rotation) + "\" Text=\"AB\"");
        o->RenderObject(nullptr, 0);
        // No raster must come with exactly one message, E11031.
        if (c.width == 0) {
            EXPECT_EQ(o->CasheBitmap, nullptr);
            EXPECT_EQ(msg.codes, std::vector<int>{E11031});
            continue;
        }
        ASSERT_NE(o->CasheBitmap, nullptr);
        EXPECT_EQ(o->CasheBitmap->width, c.width);
        EXPECT_EQ(o->CasheBitmap->height, c.height);
        EXPECT_EQ(o->BParams.AsciiText, "AB");
        // Regenerating in the box autosize gave draws the same raster.
        o->RenderIt(nullptr);
        const auto first = texttest::Art(o->CasheBitmap);
        o->Refresh = true;
        o->RenderIt(nullptr);
        EXPECT_EQ(texttest::Art(o->CasheBitmap), first);
    }

    // Each rotation is the rotation-0 picture turned clockwise.
    std::vector<std::vector<std::string>> art;
    for (int rotation : {0, 90, 180, 270}) {
        const bool quarter = rotation % 180 != 0;
        // The box is turned with the symbol, so an 8 × 32 symbol gets the same dots at each
        // rotation.
        auto o = Load(std::string(quarter ? "w=\"16\" h=\"64\"" : "w=\"64\" h=\"16\"") +
                      " AutoSize=\"1\" BarcodeID=\"In:71\" SubType=\"25\" ObjectRotate=\"" +
                      std::to_string(rotation) + "\" Text=\"AB\"");
        o->RenderObject(nullptr, 0);
        ASSERT_NE(o->CasheBitmap, nullptr);
        art.push_back(texttest::Art(o->CasheBitmap));
    }
    // Turns clockwise: a[y][x] goes to row x, column H − 1 − y, so the top-left corner lands at
    // the top right.
    auto turn = [](const std::vector<std::string>& a) {
        std::vector<std::string> t(a[0].size(), std::string(a.size(), '.'));
        for (size_t y = 0; y < a.size(); ++y)
            for (size_t x = 0; x < a[0].size(); ++x) t[x][a.size() - 1 - y] = a[y][x];
        return t;
    };
    EXPECT_EQ(art[1], turn(art[0]));
    EXPECT_EQ(art[2], turn(art[1]));
    EXPECT_EQ(art[3], turn(art[2]));
    // Finder: solid left column and bottom row, dark top-left module.
    EXPECT_EQ(art[0].back(), std::string(art[0][0].size(), '#'));
    // The solid left column and bottom row form the L of the finder pattern at rotation 0.
    for (const std::string& row : art[0]) EXPECT_EQ(row[0], '#');
}
