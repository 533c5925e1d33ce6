// The external barcode generator: the argument vector built from the row's
// template, the time limit and exit status, the pictures it leaves, and
// symbols made by Debian's zint read back by zbarimg.

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "BarcodeObject.h"
#include "ExtEngine.h"
#include "MessageCodes.h"
#include "PNG_Bitmap.h"
#include "barcode_test_support.h"

namespace {

using rastertest::RecordingMsg;
namespace fs = std::filesystem;

// One recorded run of the stand-in: its process id and argument vector.
struct GeneratorRun {
    long pid = 0;
    std::vector<std::string> argv;
};

// Splits the log into runs: one line a run, fields separated by NUL, the first field the process
// id and the rest the argument vector. For example, "42\0gen\0-dX\n" gives pid 42 and argv {"gen",
// "-dX"}. std::stol throws if the first field is not a number.
std::vector<GeneratorRun> Runs(const std::string& log)
{
    std::vector<GeneratorRun> runs;
    const std::string text = tvqtest::ReadFile(log);
    size_t start = 0;
    // Only text ended by a newline is taken, so a last line with no newline is never turned into a
    // run.
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        const std::string line = text.substr(start, nl - start);
        start = nl + 1;
        GeneratorRun r;
        size_t p = 0;
        // The inner loop runs at least once per line; when no NUL is left, z is npos and the rest
        // of the line is the last field.
        for (size_t z = line.find('\0'); ; z = line.find('\0', p)) {
            const std::string part = line.substr(p, z == std::string::npos ? std::string::npos : z - p);
            // p is 0 only for the first field, which is why it alone is read as the pid.
            if (p == 0) r.pid = std::stol(part);
            else r.argv.push_back(part);
            if (z == std::string::npos) break;
            p = z + 1;
        }
        runs.push_back(r);
    }
    return runs;
}

// Fixture for the external generator. SetUp writes a 12 x 6 picture and points the
// TVQ_STANDIN_LOG, TVQ_STANDIN_PICTURE and TVQ_STANDIN_MODE variables at the log, that picture and
// mode "ok". Tests call StandInRows before loading objects, so that the configuration the engine
// reads runs the TVQ_STANDIN program. They read each recorded run back with Runs or LastArgs.
class ExternalBarcode : public barcodetest::BarcodeRoot {
protected:
    void SetUp() override
    {
        BarcodeRoot::SetUp();
        // A sanitizer build on a busy machine can take a second to start a child;
        // the stand-in that sleeps still outlasts this limit.
        QBarcodeExtEngine::TimeLimit = 8;
        // Both paths sit in the fixture's own directory, so each test starts with its own log and
        // picture.
        log_ = dir_ / "standin.log";
        picture_ = dir_ / "standin.png";
        // Bars fill columns 2 to 4 and column 8 over the full height of 6. The scaling and cutting
        // tests below count on exactly these columns.
        PNG_Bitmap png(12, 6);
        png.FillRect(2, 0, 3, 6);
        png.FillRect(8, 0, 1, 6);
        ASSERT_EQ(png.SaveToImage(picture_.c_str(), 0), 0);
        // The ScopedEnv objects live in env_ until TearDown clears it, so the variables hold for
        // the whole test.
        env_.push_back(std::make_unique<tvqtest::ScopedEnv>("TVQ_STANDIN_LOG", log_.c_str()));
        env_.push_back(std::make_unique<tvqtest::ScopedEnv>("TVQ_STANDIN_PICTURE", picture_.c_str()));
        Mode("ok");
    }
    void TearDown() override
    {
        // TimeLimit is a static of the engine class, so the 8 set in SetUp would otherwise stay
        // for every later test in the process.
        QBarcodeExtEngine::TimeLimit = 1;
        // The variables end before the base TearDown runs; mode_ ends later, with the fixture
        // itself.
        env_.clear();
        BarcodeRoot::TearDown();
    }
    void Mode(const char* mode)
    {
        // Resetting first ends the old ScopedEnv before the new one is made. With a plain
        // assignment the new one would be built first and the old one's destructor would run after
        // the new value was set.
        mode_.reset();
        mode_ = std::make_unique<tvqtest::ScopedEnv>("TVQ_STANDIN_MODE", mode);
    }
    // The configuration's rows with the stand-in as their program, plus a row
    // "Ex:T" with the given template.
    void StandInRows(const std::string& extraTemplate = "gen --output=%O -d%T")
    {
        // Starts from the installed configuration, so the standard rows keep their own templates;
        // only their program changes.
        std::string config = tvqtest::ReadFile(std::string(TVQ_DATA_DIR) +
                                               "/etc/static/Barcode-config.xml");
        // 22 is the length of Engine="/usr/bin/zint". The search starts over from the top after
        // each replacement and stops once no row names that program.
        for (size_t p; (p = config.find("Engine=\"/usr/bin/zint\"")) != std::string::npos;)
            config.replace(p, 22, "Engine=\"" + std::string(TVQ_STANDIN) + "\"");
        // 15 is the length of "</TVQ_Barcodes>". The extra "Ex:T" row goes just before it, with
        // "--box" and "--bind" as its box and bearer-bar words.
        config.replace(config.find("</TVQ_Barcodes>"), 15,
                       "<Barcode Name=\"T\" BarcodeID=\"Ex:T\" DataLen=\"variable\" "
                       "DataScope=\"[0x01-0x7F]\" Engine=\"" + std::string(TVQ_STANDIN) +
                           "\" Cmd=\"" + extraTemplate +
                           "\" BBoxCmd=\"--box\" BBindCmd=\"--bind\">!--Item--</Barcode>"
                           "</TVQ_Barcodes>");
        // Written under root_, where Load will read it, so this must run before the objects of a
        // test are loaded.
        tvqtest::WriteFile(root_ + "/etc/static/Barcode-config.xml", config);
    }
    // The argument vector of the last run, the engine's picture path shown as "<png>".
    std::vector<std::string> LastArgs(const QBarcodeObject& o)
    {
        // Returns empty when no run was logged, which makes a comparison with an expected vector
        // fail instead of crashing.
        const std::vector<GeneratorRun> runs = Runs(log_);
        if (runs.empty()) return {};
        std::vector<std::string> argv = runs.back().argv;
        // The picture path differs for each engine, so it is replaced by "<png>" to make
        // expectations fixed. If the engine is not external, the arguments are left unchanged.
        const auto* e = dynamic_cast<const QBarcodeExtEngine*>(o.BEngine.get());
        for (std::string& a : argv)
            if (e != nullptr && a.find(e->ImagePath) != std::string::npos)
                a.replace(a.find(e->ImagePath), e->ImagePath.size(), "<png>");
        return argv;
    }

    std::string log_, picture_;
    std::vector<std::unique_ptr<tvqtest::ScopedEnv>> env_;
    std::unique_ptr<tvqtest::ScopedEnv> mode_;
};

}  // namespace

// Each case rewrites the rows, clears the log, loads an object and renders it once. The last
// logged argument vector must match the expected one. Argument zero is "zint" for the standard
// rows even though their program is TVQ_STANDIN, so it comes from the template's first word. In
// this table the same 300 x 100 box gives --height 39, 37 and 35 for borders 1, 2 and 3.
TEST_F(ExternalBarcode, ArgumentVectorsOfTheTemplates)
{
    struct Case {
        const char* name;
        std::string attributes;   // id, box, rotation, line, border
        std::string data;
        std::vector<std::string> argv;
        // Only the "Ex:T" row gets this template; rows such as "Ex:1" keep the one from the
        // installed configuration.
        std::string rowTemplate = "gen -d%T";
    };
    const std::string A = "BarcodeID=\"Ex:1\" ";
    // The last three cases test markers in the template. "%0" splits arguments where there is no
    // space. "%s" becomes "--notext" when Signature is 0 and disappears when the line is on. "%E"
    // becomes the program path, and "%q" gives no argument in that case.
    const std::vector<Case> cases = {
        {"form A, line on", A + "w=\"300\" h=\"100\" BorderSize=\"2\"", "123",
         {"zint", "--output=<png>", "--barcode=1", "--height=37", "--border=2", "-d123"}},
        {"form A, line off", A + "w=\"300\" h=\"100\" BorderSize=\"2\" Signature=\"0\"", "123",
         {"zint", "--output=<png>", "--barcode=1", "--height=46", "--border=2", "-d123"}},
        {"form A, tall box", A + "w=\"300\" h=\"1000\"", "9",
         {"zint", "--output=<png>", "--barcode=1", "--height=200", "--border=0", "-d9"}},
        {"form A, low box", A + "w=\"300\" h=\"10\" BorderSize=\"2\"", "9",
         {"zint", "--output=<png>", "--barcode=1", "--height=0", "--border=2", "-d9"}},
        {"form A, rotation 90 takes the width", A + "w=\"100\" h=\"300\" ObjectRotate=\"90\" "
                                                    "BorderSize=\"2\"",
         "1", {"zint", "--output=<png>", "--barcode=1", "--height=37", "--border=2", "-d1"}},
        {"form A, bearer bars", A + "w=\"300\" h=\"100\" BorderType=\"1\" BorderSize=\"3\"", "1",
         {"zint", "--output=<png>", "--barcode=1", "--height=35", "--bind", "--border=3", "-d1"}},
        {"form A, box", A + "w=\"300\" h=\"100\" BorderType=\"2\" BorderSize=\"1\"", "1",
         {"zint", "--output=<png>", "--barcode=1", "--height=39", "--box", "--border=1", "-d1"}},
        {"form B", "BarcodeID=\"Ex:23\" w=\"300\" h=\"90\"", "AB CD",
         {"zint", "--output=<png>", "--barcode=23", "--height=45", "-dAB CD"}},
        {"form C with a leading dash", "BarcodeID=\"Ex:55\" w=\"300\" h=\"90\"", "-x --y",
         {"zint", "--output=<png>", "--barcode=55", "-d-x --y"}},
        {"form Q", "BarcodeID=\"Ex:58\" w=\"300\" h=\"90\"", "Q",
         {"zint", "--output=<png>", "--scale=0.5", "--barcode=58", "-dQ"}},
        {"three pieces markers", "BarcodeID=\"Ex:T\" w=\"30\" h=\"30\"", "D",
         {"gen", "--output=<png>", "-dD", "--x"}, "gen%0--output=%O%0-d%T%0--x"},
        {"line off gives --notext", "BarcodeID=\"Ex:T\" w=\"30\" h=\"30\" Signature=\"0\"", "D",
         {"gen", "--notext", "-dD", "--output=<png>"}, "gen %s -d%T --output=%O"},
        {"line on drops the word", "BarcodeID=\"Ex:T\" w=\"30\" h=\"30\"", "D",
         {"gen", "-dD", "--output=<png>", "E=" TVQ_STANDIN}, "gen %s -d%T --output=%O E=%E %q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInRows(c.rowTemplate);
        // The log is removed before each render so that LastArgs sees only this case's run.
        std::filesystem::remove(log_);
        auto o = Load(c.attributes + " AutoSize=\"0\" Cmd=\"/usr/bin/touch " + (dir_ / "planted") +
                      "\" Text=\"" + c.data + "\"");
        o->RenderObject(nullptr, 0);
        EXPECT_NE(o->CasheBitmap, nullptr);
        EXPECT_EQ(LastArgs(*o), c.argv);
        // The object's own Cmd names another program: only the row's runs.
        EXPECT_FALSE(fs::exists(dir_ / "planted"));
    }
}

// Each mode makes the program end differently. A run that fails, overruns TimeLimit or is killed
// reports E11036 then E11031. Mode "none" reports only E11031. Mode "warn" still counts as drawn.
TEST_F(ExternalBarcode, GeneratorEndsAreJudged)
{
    StandInRows();
    struct Case {
        const char* mode;
        bool drawn;
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        {"ok", true, {}},
        {"warn", true, {}},
        {"fail", false, {E11036, E11031}},
        {"sleep", false, {E11036, E11031}},
        {"kill", false, {E11036, E11031}},
        {"none", false, {E11031}},
    };
    // One object serves all cases, so the engine's picture file from the earlier "ok" render is
    // still on disk during the tested run.
    auto o = Load("BarcodeID=\"Ex:T\" w=\"30\" h=\"30\" AutoSize=\"0\" Text=\"X\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A picture from the run before is there: it must never be shown again.
        Mode("ok");
        o->RenderObject(nullptr, 0);
        ASSERT_NE(o->CasheBitmap, nullptr);
        Mode(c.mode);
        // Made after the "ok" render, so the codes checked are those of the tested render alone.
        RecordingMsg msg;
        o->RenderObject(nullptr, 0);
        EXPECT_EQ(o->CasheBitmap != nullptr, c.drawn);
        EXPECT_EQ(msg.codes, c.codes);
        // No child is left running (or unreaped).
        const std::vector<GeneratorRun> runs = Runs(log_);
        ASSERT_FALSE(runs.empty());
        // Signal 0 sends nothing and only checks whether the process exists. A child not yet
        // reaped still exists, so ESRCH shows it was both ended and reaped.
        EXPECT_EQ(kill(static_cast<pid_t>(runs.back().pid), 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    // An empty program: E11036, nothing runs.
    tvqtest::WriteFile(root_ + "/etc/static/Barcode-config.xml",
                       "<TVQ_Barcodes><Barcode BarcodeID=\"Ex:E\" DataLen=\"9\" "
                       "DataScope=\"[0x01-0x7F]\" Cmd=\"gen -d%T\"/></TVQ_Barcodes>");
    // With the log gone, its absence at the end proves no process was started for a row with no
    // program.
    std::filesystem::remove(log_);
    RecordingMsg msg;
    auto empty = Load("BarcodeID=\"Ex:E\" w=\"30\" h=\"30\" Text=\"X\"");
    empty->RenderObject(nullptr, 0);
    EXPECT_EQ(empty->CasheBitmap, nullptr);
    EXPECT_EQ(msg.codes, (std::vector<int>{E11036, E11031}));
    EXPECT_FALSE(fs::exists(log_));
}

// With AutoSize 0 the picture keeps its 12 x 6 size, swapped at 90. With AutoSize 1 the scale
// follows the box across the symbol: 30 / 6 = 5 gives 60 x 30, whether w is 54 or 1000.
TEST_F(ExternalBarcode, PictureIsTurnedScaledAndThresholded)
{
    StandInRows();
    struct Case {
        int rotation, w, h, autosize;
        int width, height;
    };
    // The stand-in's picture is 12 x 6 with bars at x 2-4 and x 8.
    for (const Case& c : {Case{0, 30, 30, 0, 12, 6}, Case{90, 30, 30, 0, 6, 12},
                          Case{0, 54, 30, 1, 60, 30}, Case{90, 30, 54, 1, 30, 60},
                          Case{0, 1000, 30, 1, 60, 30}, Case{180, 30, 30, 0, 12, 6}}) {
        SCOPED_TRACE(std::to_string(c.rotation) + " " + std::to_string(c.w));
        auto o = Load("BarcodeID=\"Ex:T\" w=\"" + std::to_string(c.w) + "\" h=\"" +
                      std::to_string(c.h) + "\" ObjectRotate=\"" + std::to_string(c.rotation) +
                      "\" AutoSize=\"" + std::to_string(c.autosize) + "\" Text=\"X\"");
        o->RenderObject(nullptr, 0);
        ASSERT_NE(o->CasheBitmap, nullptr);
        EXPECT_EQ(o->CasheBitmap->width, c.width);
        EXPECT_EQ(o->CasheBitmap->height, c.height);
        // k is the scale: the size along the symbol divided by the picture's 12 columns. For
        // example, 60 / 12 = 5, and at 90 the width 30 across the symbol gives 30 / 6 = 5.
        const int k = c.width / (c.rotation % 180 ? 6 : 12);
        const auto art = texttest::Art(o->CasheBitmap);
        const std::string bars = "..###...#...";
        for (int i = 0; i < 12; ++i) {
            // At 180 the bars are read from the far end, so column i shows source column 11 - i.
            const char want = bars[static_cast<size_t>(c.rotation == 180 ? 11 - i : i)];
            if (c.rotation == 90)
                EXPECT_EQ(art[static_cast<size_t>(i * k)][0], want) << i;
            else
                EXPECT_EQ(art[0][static_cast<size_t>(i * k)], want) << i;
        }
        // After scaling, every cell is one of the two values, with no grey left.
        for (const std::string& row : art)
            for (char v : row) EXPECT_TRUE(v == '#' || v == '.');
    }
}

// A generator's picture larger than the fixed box is cut where it sets a dot
// beyond the box along the symbol; its bars made shorter by the box stay
// whole; a box that follows the picture never cuts it.
TEST_F(ExternalBarcode, PictureLargerThanTheFixedBoxIsCut)
{
    // The bars end at column 8, so a box 9 wide holds every dot, while 8 cuts. A box 5 high only
    // shortens the bars. At 180 the bars move to columns 3 and 7 to 9, so 10 holds them and 9
    // cuts. At 90 the box's height runs along the symbol. An autosized box is never cut, even at 5
    // x 5.
    StandInRows();
    struct Case {
        int rotation, w, h, autosize;
        bool cut;
    };
    // The stand-in's picture is 12 x 6 with bars at x 2-4 and x 8.
    for (const Case& c : {Case{0, 12, 6, 0, false}, Case{0, 9, 6, 0, false},
                          Case{0, 8, 6, 0, true}, Case{0, 12, 5, 0, false},
                          Case{90, 6, 9, 0, false}, Case{90, 6, 8, 0, true},
                          Case{180, 10, 6, 0, false}, Case{180, 9, 6, 0, true},
                          Case{0, 5, 5, 1, false}}) {
        SCOPED_TRACE(::testing::Message() << c.rotation << " in " << c.w << "x" << c.h
                                          << " autosize " << c.autosize);
        auto o = Load("BarcodeID=\"Ex:T\" w=\"" + std::to_string(c.w) + "\" h=\"" +
                      std::to_string(c.h) + "\" ObjectRotate=\"" + std::to_string(c.rotation) +
                      "\" AutoSize=\"" + std::to_string(c.autosize) + "\" Text=\"X\"");
        o->RenderIt(nullptr);
        ASSERT_NE(o->CasheBitmap, nullptr);
        EXPECT_EQ(o->CutInBox, c.cut);
    }
}

namespace {

// A raster from rows of "#" and ".", drawn at rotation 0 and turned clockwise
// by `rotation`, as the engine turns the generator's picture.
std::unique_ptr<PrinterBitmap> Turned(const std::vector<std::string>& art, int rotation)
{
    // Cells are indexed image[x][y]. Quarter turns swap the two sizes, and every rotation other
    // than 0, 90 and 180 is turned as 270. For example, the top-left dot of an 8 x 10 picture
    // lands at x 9, y 0 at 90, the top-right of the 10-wide raster.
    const int w = static_cast<int>(art[0].size()), h = static_cast<int>(art.size());
    const bool quarter = rotation % 180 != 0;
    auto raster = std::make_unique<PrinterBitmap>(quarter ? h : w, quarter ? w : h);
    PrinterBitmap& b = *raster;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (art[static_cast<size_t>(y)][static_cast<size_t>(x)] != '#') continue;
            switch (rotation) {
                case 0: b.image[x][y] = 1; break;
                case 90: b.image[h - 1 - y][x] = 1; break;
                case 180: b.image[w - 1 - x][h - 1 - y] = 1; break;
                default: b.image[y][w - 1 - x] = 1; break;
            }
        }
    return raster;
}

}  // namespace

// What a fixed box shows of the generator's picture decides whether it is
// cut: the picture's top-left part the box holds, at each rotation.
TEST_F(ExternalBarcode, BoxJudgedByWhatItShows)
{
    // The linear picture has bars in rows 0 to 4, a blank row 5, glyph rows 6 to 8 and a blank row
    // 9. A box across 3 keeps part of every bar and passes unless the line is shown. A box across
    // 7 reaches into the glyphs and always cuts. At 90 and 180 the box keeps the bottom of the
    // source. So across 7 keeps rows 3 to 9, while across 3 or 4 keeps only the line and cuts.
    StandInRows();
    // Rotation-0 pictures: bars, a blank gap, the digits line under them; and
    // a stacked symbol of two rows.
    const std::vector<std::string> linear = {
        "#.##.#.#", "#.##.#.#", "#.##.#.#", "#.##.#.#", "#.##.#.#",
        "........",
        ".#...#..", ".##.###.", ".#...#..",
        "........"};
    const std::vector<std::string> stacked = {
        "##.#..##", "##.#..##", "##.#..##",
        "##..#.##", "##..#.##", "##..#.##"};
    struct Case {
        const char* name;
        const std::vector<std::string>* picture;
        int rotation;
        int along, across;   // the box in the symbol's frame
        bool line;           // the object shows its digits line
        bool cut;
    };
    const std::vector<Case> cases = {
        {"fits exactly", &linear, 0, 8, 10, true, false},
        {"one column short", &linear, 0, 7, 10, false, true},
        {"bars shorter, the line it does not show dropped", &linear, 0, 8, 3, false, false},
        {"bars shorter, its line dropped", &linear, 0, 8, 3, true, true},
        {"the gap kept, the line dropped", &linear, 0, 8, 6, false, false},
        {"the line cut across its glyphs", &linear, 0, 8, 7, false, true},
        {"the line cut across, shown", &linear, 0, 8, 7, true, true},
        {"a row of bars only", &linear, 0, 8, 1, false, false},
        {"a stacked row made shorter", &stacked, 0, 8, 4, false, false},
        {"a stacked row lost", &stacked, 0, 8, 3, false, true},
        {"at 270 the box drops the bottom side too", &linear, 270, 8, 3, false, false},
        {"at 270 a column short", &linear, 270, 7, 10, false, true},
        {"at 270 the line shown is dropped", &linear, 270, 8, 3, true, true},
        {"at 90 the bars' tops dropped", &linear, 90, 8, 7, true, false},
        {"at 90 the bars lost, the line kept", &linear, 90, 8, 3, false, true},
        {"at 180 the bars' tops dropped", &linear, 180, 8, 7, true, false},
        {"at 180 the bars lost, the line kept", &linear, 180, 8, 4, false, true},
        {"at 180 a stacked row lost", &stacked, 180, 8, 3, false, true},
    };
    // Only the object's engine and parameters are used; CutByBox is called directly, with no
    // render.
    auto o = Load("BarcodeID=\"Ex:T\" w=\"30\" h=\"30\" Text=\"X\"");
    ASSERT_NE(o->BEngine, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameters are changed in place between calls, with no reload.
        o->BParams.ObjectRotate = c.rotation;
        o->BParams.Signature = c.line;
        const auto picture = Turned(*c.picture, c.rotation);
        const bool quarter = c.rotation % 180 != 0;
        // The box is given in the raster's own frame, so quarter turns swap along and across, as
        // Turned swaps the picture.
        EXPECT_EQ(o->BEngine->CutByBox(*picture, quarter ? c.across : c.along,
                                       quarter ? c.along : c.across),
                  c.cut);
    }
}

// A postal code's bars carry its data in their heights: a box that makes any
// bar shorter, at any rotation, changes what it reads as.
TEST_F(ExternalBarcode, HeightCodedBarsMadeShorterAreCut)
{
    // The "Ex:T" template now carries --barcode=70. Here dropping any part of a bar counts as a
    // cut, unlike the plain template's bars above.
    StandInRows("gen --output=%O --barcode=70 -d%T");
    // Ascender, full bar, tracker, descender, with a blank row below.
    const std::vector<std::string> fourState = {
        "#.#.....", "#.#.....", "#.#.#.#.", "#.#.#.#.", "..#...#.", "..#...#.", "........"};
    struct Case {
        const char* name;
        int rotation;
        int across;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"fits", 0, 7, false},
        {"only the blank row dropped", 0, 6, false},
        {"descenders made shorter", 0, 5, true},
        {"at 270 descenders made shorter", 270, 5, true},
        {"at 180 ascenders made shorter", 180, 5, true},
        {"at 90 ascenders made shorter", 90, 5, true},
    };
    auto o = Load("BarcodeID=\"Ex:T\" w=\"30\" h=\"30\" Text=\"X\"");
    ASSERT_NE(o->BEngine, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o->BParams.ObjectRotate = c.rotation;
        o->BParams.Signature = false;
        const auto picture = Turned(fourState, c.rotation);
        const bool quarter = c.rotation % 180 != 0;
        EXPECT_EQ(o->BEngine->CutByBox(*picture, quarter ? c.across : 8, quarter ? 8 : c.across), c.cut);
    }
}

// The object asks its engine: a generator's digits line below the box is not
// shown by an object whose line is off, and is missing from one whose line is on.
TEST_F(ExternalBarcode, FixedBoxDropsTheLineItDoesNotShow)
{
    // Replaces the file named in TVQ_STANDIN_PICTURE with a 12 x 16 picture: bars in rows 0 to 7
    // and glyph dots in rows 11 to 13. A 12 x 6 box keeps only the shortened bars, so whether it
    // is cut depends on the line alone. Neither case reports a message.
    StandInRows();
    PNG_Bitmap png(12, 16);
    png.FillRect(2, 0, 3, 8);
    png.FillRect(8, 0, 1, 8);
    png.FillRect(3, 11, 2, 3);
    png.FillRect(7, 12, 3, 1);
    png.FillRect(8, 11, 1, 3);
    ASSERT_EQ(png.SaveToImage(picture_.c_str(), 0), 0);
    for (int line : {0, 1}) {
        SCOPED_TRACE(line);
        RecordingMsg msg;
        auto o = Load("BarcodeID=\"Ex:T\" w=\"12\" h=\"6\" AutoSize=\"0\" Signature=\"" +
                      std::to_string(line) + "\" Text=\"X\"");
        o->RenderIt(nullptr);
        ASSERT_NE(o->CasheBitmap, nullptr);
        EXPECT_EQ(o->CutInBox, line == 1);
        EXPECT_TRUE(msg.codes.empty());
    }
}

// Debian's zint in the boxes of a counter from 96, its line off: the bars
// fill the box's height and its digits fall below it; what the box shows reads
// back whole, until the value is wider than the box.
TEST_F(ExternalBarcode, ZintBarsMadeShorterAreWhole)
{
    // These cases run the installed zint and decode the result. The "Ex:8" value 96 fits at every
    // rotation, but 100 in the same 110 x 20 box is cut.
    struct Case {
        std::string id, data;
        int w, h, rotation;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"Ex:8", "96", 110, 20, 0, false},   {"Ex:8", "99", 110, 21, 0, false},
        {"Ex:8", "96", 300, 60, 0, false},   {"Ex:8", "96", 20, 110, 90, false},
        {"Ex:8", "96", 110, 20, 180, false}, {"Ex:8", "96", 20, 110, 270, false},
        {"Ex:25", "96", 120, 40, 0, false},  {"Ex:8", "100", 110, 20, 0, true},
        {"Ex:55", "96", 200, 36, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + c.data + " in " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + " at " + std::to_string(c.rotation));
        auto o = Load("BarcodeID=\"" + c.id + "\" w=\"" + std::to_string(c.w) + "\" h=\"" +
                      std::to_string(c.h) + "\" AutoSize=\"0\" Signature=\"0\" ObjectRotate=\"" +
                      std::to_string(c.rotation) + "\" Text=\"" + c.data + "\"");
        o->RenderIt(nullptr);
        ASSERT_NE(o->CasheBitmap, nullptr);
        EXPECT_EQ(o->CutInBox, c.cut);
        if (c.cut) continue;
        // The part the box prints, read by an outside decoder.
        PNG_Bitmap shown(c.w + 40, c.h + 40);
        for (int x = 0; x < c.w && x < o->CasheBitmap->width; ++x)
            for (int y = 0; y < c.h && y < o->CasheBitmap->height; ++y)
                if (o->CasheBitmap->image[x][y] != 0) shown.FillRect(20 + x, 20 + y, 1, 1);
        const std::string path = dir_ / "shown.png";
        ASSERT_EQ(shown.SaveToImage(path.c_str(), 0), 0);
        // "--raw" prints the data alone; the newline after it makes the search match the whole
        // value.
        EXPECT_NE(Decode(path, {"--raw"}).find(c.data + "\n"), std::string::npos);
    }
}

TEST_F(ExternalBarcode, EngineFolderGoesWithTheEngine)
{
    StandInRows();
    auto o = Load("BarcodeID=\"Ex:T\" w=\"30\" h=\"30\" Text=\"X\"");
    o->RenderObject(nullptr, 0);
    const auto* e = dynamic_cast<const QBarcodeExtEngine*>(o->BEngine.get());
    ASSERT_NE(e, nullptr);
    const std::string folder = e->WorkFolder;
    // The folder's parent plus "/" must equal the whole TmpDir, so TmpDir is expected to end in
    // "/".
    EXPECT_EQ(fs::path(folder).parent_path().string() + "/", GlobalPrefs.TmpDir.substr(0, GlobalPrefs.TmpDir.size()));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Only the permission bits are compared: owner read, write and search, and nothing for group
    // or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(e->ImagePath));
    // Two engines never share a picture.
    auto other = Load("BarcodeID=\"Ex:T\" w=\"30\" h=\"30\" Text=\"Y\"");
    EXPECT_NE(dynamic_cast<const QBarcodeExtEngine*>(other->BEngine.get())->ImagePath, e->ImagePath);
    // Reloading makes a new engine: the old folder is gone.
    texttest::ObjectXml xml("BarcodeID=\"Ex:T\" w=\"30\" h=\"30\" Text=\"Z\">");
    // XML_Load on an object that already has an engine replaces it; the first folder must be gone
    // at that point.
    ASSERT_EQ(o->XML_Load(xml.node()), 0);
    EXPECT_FALSE(fs::exists(folder));
    const std::string second = dynamic_cast<const QBarcodeExtEngine*>(o->BEngine.get())->WorkFolder;
    // Destroying the object removes the second engine's folder too.
    o.reset();
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(ExternalBarcode, ShellMetacharactersAreData)
{
    StandInRows();
    const std::string data = "$(touch a);`touch b`|touch c&amp;&amp;touch d&gt;e 'f' &quot;g&quot; *";
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_.path());
    auto o = Load("BarcodeID=\"Ex:9\" w=\"300\" h=\"100\" Text=\"" + data + "\"");
    o->RenderObject(nullptr, 0);
    // The old directory is restored before any assertion can end the test early.
    fs::current_path(cwd);
    const std::vector<GeneratorRun> runs = Runs(log_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv.back(), "-d$(touch a);`touch b`|touch c&&touch d>e 'f' \"g\" *");
    for (const char* f : {"a", "b", "c", "d", "e"}) EXPECT_FALSE(fs::exists(dir_ / f)) << f;
}

TEST_F(ExternalBarcode, ZintSymbolsReadBack)
{
    struct Case {
        std::string id, data;
        std::vector<std::string> options;
        std::string symbol;
    };
    const std::vector<Case> cases = {
        {"Ex:8", "CODE39-TEST", {}, "CODE-39:CODE39-TEST"},
        {"Ex:25", "Code 93!", {}, "CODE-93:Code 93!"},
        {"Ex:18", "A12345B", {}, "Codabar:A12345B"},
        {"Ex:34", "01234567890", {"-Supca.enable"}, "UPC-A:012345678905"},
        {"Ex:37", "0123456", {"-Supce.enable"}, "UPC-E:01234565"},
        {"Ex:29", "0123456789012", {}, "DataBar:0101234567890128"},
        {"Ex:31", "[01]98898765432106[3202]012345", {}, "DataBar-Exp:01988987654321063202012345"},
        {"Ex:58", "Hello QR", {}, "QR-Code:Hello QR"},
    };
    for (const Case& c : cases)
        for (int autosize : {0, 1})
            for (int rotation : {0, 90, 180, 270}) {
                SCOPED_TRACE(c.id + " autosize " + std::to_string(autosize) + " at " +
                             std::to_string(rotation));
                const bool quarter = rotation % 180 != 0;
                // The box is 400 x 200 along the symbol at every rotation, with its sides swapped
                // at quarter turns.
                auto o = Load(std::string("BarcodeID=\"") + c.id + "\" w=\"" +
                              (quarter ? "200" : "400") + "\" h=\"" + (quarter ? "400" : "200") +
                              "\" AutoSize=\"" + std::to_string(autosize) + "\" ObjectRotate=\"" +
                              std::to_string(rotation) + "\" Text=\"" + c.data + "\"");
                // Form Q draws one dot a module, too fine for zbarimg: magnified.
                const int zoom = c.id == "Ex:58" && autosize == 0 ? 4 : 1;
                const std::string png = Picture(*o, 20, "zint.png", zoom);
                ASSERT_FALSE(png.empty());
                const std::string read = Decode(png, c.options);
                EXPECT_NE(read.find(c.symbol + "\n"), std::string::npos) << read;
            }
}

TEST_F(ExternalBarcode, AutoSizedSymbolKeepsItsBoxAcrossReloads)
{
    // Debian's zint: its picture follows "--height", so a box that fed "%h" from
    // the autosized box would grow at every load.
    for (int rotation : {0, 90}) {
        SCOPED_TRACE(rotation);
        std::string attributes = "BarcodeID=\"Ex:1\" w=\"" + std::string(rotation ? "150" : "300") +
                                 "\" h=\"" + (rotation ? "300" : "150") + "\" ObjectRotate=\"" +
                                 std::to_string(rotation) + "\" AutoSize=\"1\" Text=\"123\"";
        std::vector<std::tuple<int, int, std::vector<std::string>>> seen;
        for (int round = 0; round < 6; ++round) {
            auto o = Load(attributes);
            o->RenderIt(nullptr);
            ASSERT_NE(o->CasheBitmap, nullptr);
            seen.emplace_back(o->width, o->height, texttest::Art(o->CasheBitmap));
            // Saved, and the saved element loaded next.
            xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
            xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "Objects");
            xmlDocSetRootElement(doc, root);
            ASSERT_EQ(o->XML_Save(root, -1), 0);
            attributes.clear();
            // ObjectType is dropped because only the element's other attributes are passed to
            // Load.
            for (const auto& [name, value] : texttest::Attributes(root->children))
                if (name != "ObjectType") attributes += name + "=\"" + value + "\" ";
            xmlFreeDoc(doc);
        }
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(std::get<0>(seen[i]), std::get<0>(seen[0])) << i;
            EXPECT_EQ(std::get<1>(seen[i]), std::get<1>(seen[0])) << i;
            EXPECT_EQ(std::get<2>(seen[i]), std::get<2>(seen[0])) << i;
        }
        // The first generation is the one of a fresh box: a whole scale of the picture.
        EXPECT_EQ(std::get<0>(seen[0]) % (rotation ? 1 : 2), 0);
    }
}

TEST_F(ExternalBarcode, HostileNumbersReachTheGenerator)
{
    // The template puts the height, its half and the border into separate arguments. That makes
    // six: program, output, height, half, border and data.
    StandInRows("gen --output=%O --height=%h --half=%H --border=%B -d%T");
    for (const char* rotation : {"-2147483648", "-1", "0", "2147483647", "45"})
        for (const char* border : {"-2147483648", "-1", "0", "2147483647"}) {
            SCOPED_TRACE(std::string(rotation) + " " + border);
            // h is the largest int, with autosize and bearer bars, and every rotation and border
            // value is passed in as text.
            auto o = Load(std::string("BarcodeID=\"Ex:T\" w=\"30\" h=\"2147483647\" AutoSize=\"1\" "
                                      "BorderType=\"1\" ObjectRotate=\"") +
                          rotation + "\" BorderSize=\"" + border + "\" Text=\"X\"");
            o->RenderObject(nullptr, 0);
            ASSERT_NE(o->CasheBitmap, nullptr);
            const std::vector<std::string> args = LastArgs(*o);
            ASSERT_EQ(args.size(), 6u);
            // substr(9) skips "--height=". std::stoll parses values beyond the range of int, so
            // such values reach the range check instead of making the parse throw.
            const long long height = std::stoll(args[2].substr(9));
            EXPECT_GE(height, 0);
            EXPECT_LE(height, 200);
            // The border is expected verbatim, as it was written in the attribute.
            EXPECT_EQ(args[4], std::string("--border=") + border);
        }
}
