// Printing parameters: the element, the external parameters file, the text and
// binary forms for the print head, and the sorting of dividers and spacers.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "MessageCodes.h"
#include "PrintingParams.h"
#include "PrinterBitmap.h"
#include "Project.h"
#include "files_test_support.h"
#include "raster_test_support.h"

using namespace filestest;
using rastertest::LogCapture;
using rastertest::RecordingMsg;

namespace {

// A project file whose PrintingParams element has these attributes (null: none).
std::string ProjectWithParams(const char* params) {
    // The ProjectSettings element gives a 64 by 16 raster; a null argument leaves the
    // PrintingParams element out, which drives the load down its default-values branch.
    std::string s = "<TVQ_PrinterProject><ProjectSettings w=\"64\" h=\"16\"/>";
    if (params) s += std::string("<PrintingParams ") + params + "/>";
    return s + "</TVQ_PrinterProject>";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) r.push_back(line);
    return r;
}

// Returns the text after "key=" on the first line that starts with it; an absent key yields the
// "<missing>" marker, which no serialized number equals, so the comparison fails visibly.
std::string Value(const std::string& text, const std::string& key) {
    for (const std::string& line : Lines(text))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

// create_directories makes etc/var under the data root if it is absent, so writing the settings
// file cannot fail on a missing folder.
void WriteDeviceSettings(const DataRoot& root, const std::string& content) {
    std::filesystem::create_directories(root / "etc/var");
    WriteFile(root / "etc/var/DeviceSettings.xml", content);
}

}  // namespace

TEST(PrintingParams, ElementCases) {
    DataRoot root;
    struct Case {
        const char* name;
        const char* params;
        int pressure, resolution, dotSize;
        std::vector<int> codes;
    };
    // Attributes are read as leading digits: "12mm" gives 12 and "x" gives 0. An absent attribute
    // gives 0, not its default; only a missing element keeps the defaults 35, 1000 and 3, and that
    // case reports E10102.
    const Case cases[] = {
        {"all given", "Pressure=\"50\" Resolution=\"300\" DotSize=\"2\"", 50, 300, 2, {}},
        {"missing attribute reads 0", "Resolution=\"300\"", 0, 300, 0, {}},
        {"number with text", "Pressure=\"12mm\" Resolution=\"x\"", 12, 0, 0, {}},
        {"no element", nullptr, 35, 1000, 3, {E10102}},
    };
    for (const Case& c : cases) {
        const std::string file = root / "projects/p.prj";
        WriteFile(file, ProjectWithParams(c.params));
        FileProject p;
        // The divider list is pre-filled so the test can tell whether loading reset it: with an
        // element, count and entry both end at 0; without one they stay 3 and 7.
        p.PrintingParams.DividerCount = 3;
        p.PrintingParams.DividerList[1] = 7;
        RecordingMsg msg;
        ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0) << c.name;
        EXPECT_EQ(p.PrintingParams.Pressure, c.pressure) << c.name;
        EXPECT_EQ(p.PrintingParams.Resolution, c.resolution) << c.name;
        EXPECT_EQ(p.PrintingParams.DotSize, c.dotSize) << c.name;
        EXPECT_EQ(msg.codes, c.codes) << c.name;
        // Reading the parameters empties the divider list.
        EXPECT_EQ(p.PrintingParams.DividerCount, c.params ? 0u : 3u) << c.name;
        EXPECT_EQ(p.PrintingParams.DividerList[1], c.params ? 0u : 7u) << c.name;
    }
}

TEST(PrintingParams, LoadResultsAndLogLines) {
    DataRoot root;
    WriteFile(root / "projects/ext.par", "<PrintingParams Pressure=\"50\"/>");
    struct Case {
        const char* name;
        const char* element;   // inside the project file
        int result;
        const char* logLine;
    };
    // Results are 0 for internal or readable external parameters, -1 when the external file cannot
    // be used (no name or no such file), and -2 when there is no PrintingParams element; the
    // external path is taken relative to the root passed in.
    const Case cases[] = {
        {"internal", "<PrintingParams Pressure=\"35\"/>", 0, nullptr},
        {"external", "<PrintingParams UseExternParamsFile=\"1\" ExternParamsFile=\"projects/ext.par\"/>", 0, nullptr},
        {"no name", "<PrintingParams UseExternParamsFile=\"1\"/>", -1,
         "(E10103) ERROR: Cannot load printing parameters from external file! Using local parameters!"},
        {"no file", "<PrintingParams UseExternParamsFile=\"1\" ExternParamsFile=\"projects/none.par\"/>", -1,
         "(Project Manager) Full params file path:"},
        {"none", "<Other/>", -2,
         "(E10102) ERROR: Cannot load printing parameters for this project! Using default parameters...  "
         "User interaction required to set proper parameters (default parameters may be incorrect for "
         "current print head)."},
    };
    for (const Case& c : cases) {
        // The element is wrapped in an <r> root so that its child list can be handed to XML_Load
        // the way a project's children are.
        xmlDocPtr doc = XML_ReadMemory(std::string("<r>") + c.element + "</r>");
        ASSERT_NE(doc, nullptr);
        QPrintingParams params;
        LogCapture log;
        EXPECT_EQ(params.XML_Load(xmlDocGetRootElement(doc)->children, root.path()), c.result) << c.name;
        if (c.logLine) {
            // For the missing file only the start of the log line is matched, because the full
            // path that follows depends on the temporary root.
            EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << c.name;
        }
        xmlFreeDoc(doc);
    }
}

TEST(PrintingParams, ExternalFileIsPrintedButNotSaved) {
    DataRoot root;
    struct Case {
        const char* name;
        const char* externalFile;   // content of projects/line.par, null: none
        const char* externName;
        int printed;                // Pressure of the serialized text
        std::vector<int> codes;
    };
    // The project's own element always holds Pressure 37. The serialized text shows 37 only where
    // the external file is refused, which also reports E10103. A nested element is still found, a
    // leading slash still resolves inside the root, and a path climbing above the root is refused.
    const Case cases[] = {
        {"readable", "<PrintingParams Pressure=\"50\" Resolution=\"600\"/>", "projects/line.par", 50, {}},
        {"wrapped", "<Params><PrintingParams Pressure=\"51\"/></Params>", "projects/line.par", 51, {}},
        {"leading slash", "<PrintingParams Pressure=\"52\"/>", "/projects/line.par", 52, {}},
        {"not well-formed", "<PrintingParams Pressure=\"50\"", "projects/line.par", 37, {E10103}},
        {"missing", nullptr, "projects/line.par", 37, {E10103}},
        {"empty name", nullptr, "", 37, {E10103}},
        {"outside the root", "<PrintingParams Pressure=\"50\"/>", "projects/../../line.par", 37, {E10103}},
        // A file without the element: the previous values (the constructor's) stay.
        {"no element", "<Nothing/>", "projects/line.par", 35, {}},
    };
    for (const Case& c : cases) {
        // Removed every round, so a case without an external file cannot read the previous case's
        // file.
        std::filesystem::remove(root / "projects/line.par");
        if (c.externalFile) WriteFile(root / "projects/line.par", c.externalFile);
        const std::string file = root / "projects/p.prj";
        WriteFile(file, ProjectWithParams((std::string("UseExternParamsFile=\"1\" ExternParamsFile=\"") +
                                          c.externName + "\" Pressure=\"37\" Resolution=\"1000\" DotSize=\"3\"")
                                             .c_str()));
        FileProject p;
        RecordingMsg msg;
        ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0) << c.name;
        EXPECT_EQ(msg.codes, c.codes) << c.name;
        // Printing takes the external values, while the save below must write the project's own
        // attributes back unchanged.
        EXPECT_EQ(Value(p.GetSerializedPrintingParams(), "Pressure"), std::to_string(c.printed)) << c.name;

        const std::string saved = root / "projects/saved.prj";
        ASSERT_EQ(p.XML_Save(saved.c_str()), 0) << c.name;
        Doc doc = Parse(saved);
        xmlNodePtr pp = Child(xmlDocGetRootElement(doc.get()), "PrintingParams");
        EXPECT_EQ(Attr(pp, "Pressure"), "37") << c.name;
        EXPECT_EQ(Attr(pp, "Resolution"), "1000") << c.name;
        EXPECT_EQ(Attr(pp, "UseExternParamsFile"), "1") << c.name;
        EXPECT_EQ(Attr(pp, "ExternParamsFile"), c.externName) << c.name;
        // Device values stay out of the project file, whatever the load picked up.
        EXPECT_EQ(Attr(pp, "EncoderConstant"), "<missing>") << c.name;
        EXPECT_EQ(Attr(pp, "ConveyorSpeed"), "<missing>") << c.name;
    }
}

TEST(PrintingParams, SerializedTextForTheDriver) {
    DataRoot root;
    struct Case {
        const char* name;
        const char* settings;   // DeviceSettings.xml, null: none
        const char* encoder;
        const char* speed;
    };
    // ConveyorSpeed is written as ten times the value, truncated toward zero: 60 gives 600, 12.34
    // gives 123, -1.25 gives -12 and 2.3 gives 22 rather than 23. 1e30 clamps to the int maximum
    // and nan gives 0. With no file, a root other than TVQ_DeviceSettings, no element or a broken
    // file, the values are 10000 and 600.
    const Case cases[] = {
        {"no file", nullptr, "10000", "600"},
        {"2.3", "<TVQ_DeviceSettings><PrintingParams EncoderConstant=\"2500\" ConveyorSpeed=\"2.3\"/></TVQ_DeviceSettings>",
         "2500", "22"},
        {"60", "<TVQ_DeviceSettings><PrintingParams ConveyorSpeed=\"60\"/></TVQ_DeviceSettings>", "10000", "600"},
        {"12.34", "<TVQ_DeviceSettings><PrintingParams ConveyorSpeed=\"12.34\"/></TVQ_DeviceSettings>", "10000", "123"},
        {"negative", "<TVQ_DeviceSettings><PrintingParams ConveyorSpeed=\"-1.25\"/></TVQ_DeviceSettings>", "10000", "-12"},
        {"encoder only", "<TVQ_DeviceSettings><PrintingParams EncoderConstant=\"7\"/></TVQ_DeviceSettings>", "7", "600"},
        {"no element", "<TVQ_DeviceSettings><Language>english</Language></TVQ_DeviceSettings>", "10000", "600"},
        {"other root", "<Settings><PrintingParams EncoderConstant=\"7\"/></Settings>", "10000", "600"},
        {"not well-formed", "<TVQ_DeviceSettings><PrintingParams", "10000", "600"},
        {"huge speed", "<TVQ_DeviceSettings><PrintingParams ConveyorSpeed=\"1e30\"/></TVQ_DeviceSettings>", "10000",
         "2147483647"},
        {"not a number", "<TVQ_DeviceSettings><PrintingParams ConveyorSpeed=\"nan\"/></TVQ_DeviceSettings>", "10000",
         "0"},
    };
    // Every serialization writes these keys, one per line, in exactly this order.
    const std::vector<std::string> keys = {
        "EncoderConstant", "ConveyorSpeed", "ImpulseGeneratorSource", "TriggerType", "TriggerSignalMode",
        "PhotocellSource", "Resolution", "PrintDistance", "TxtRepetitions", "RepetitionDistance",
        "RowMultiply", "UpsideDownPrint", "ReversePrint", "ShaftDirection", "TextHeight", "CleaningRows",
        "Pressure", "DotSize", "BytesPerRow", "RowsCount"};
    for (const Case& c : cases) {
        std::filesystem::remove(root / "etc/var/DeviceSettings.xml");
        if (c.settings) WriteDeviceSettings(root, c.settings);
        // A 300 by 20 raster: RowsCount is the raster width, and BytesPerRow is the bitmap's
        // stored column height height_real.
        FileProject p(300, 20);
        p.PrintingParams.TextHeight = 9;
        const std::string text = p.GetSerializedPrintingParams();
        std::vector<std::string> got;
        for (const std::string& line : Lines(text)) got.push_back(line.substr(0, line.find('=')));
        EXPECT_EQ(got, keys) << c.name;
        EXPECT_EQ(text.back(), '\n') << c.name;
        EXPECT_EQ(Value(text, "EncoderConstant"), c.encoder) << c.name;
        EXPECT_EQ(Value(text, "ConveyorSpeed"), c.speed) << c.name;
        EXPECT_EQ(Value(text, "TextHeight"), "9") << c.name;
        EXPECT_EQ(Value(text, "Resolution"), "1000") << c.name;
        EXPECT_EQ(Value(text, "BytesPerRow"), std::to_string(p.CurrentBitmap->height_real)) << c.name;
        EXPECT_EQ(Value(text, "RowsCount"), "300") << c.name;
    }
}

TEST(PrintingParams, BytesPerRowIsTheStoredColumnHeight) {
    // With an allocator callback columns are rounded up to a power of two.
    static std::vector<std::vector<unsigned char>> blocks;
    // A lambda without captures converts to a plain function pointer, which is why the block store
    // is static rather than captured. Op 1 allocates size bytes, and every other op returns null
    // without acting.
    auto alloc = [](int op, int size, void* ptr) -> void* {
        if (op == 1) {
            blocks.emplace_back(static_cast<size_t>(size));
            return blocks.back().data();
        }
        (void)ptr;
        return nullptr;
    };
    DataRoot root;
    {
        FileProject p(40, 20, 0);
        p.CustomMemMgr = alloc;
        p.NewBitmap(40, 20);
        const std::string text = p.GetSerializedPrintingParams();
        // The requested height of 20 is stored as 32, the next power of two, and BytesPerRow
        // follows the stored value, not the requested one.
        EXPECT_EQ(p.CurrentBitmap->height_real, 32);
        EXPECT_EQ(Value(text, "BytesPerRow"), "32");
        EXPECT_EQ(Value(text, "RowsCount"), "40");
        // The blocks' memory belongs to the vector and is released only by the clear below, after
        // the project is gone. Once the bitmap is freed, BytesPerRow reads 0.
        p.CustomMemMgr = nullptr;
        p.FreeBitmap();
        EXPECT_EQ(Value(p.GetSerializedPrintingParams(), "BytesPerRow"), "0");
    }
    blocks.clear();
}

TEST(PrintingParams, BufferedBlock) {
    DataRoot root;
    FileProject p;
    // No readable device settings file: encoder 10000, speed 60.0.
    p.GetSerializedPrintingParams();
    unsigned char block[14];
    // The 0xEE fill lets the check on the 14th byte prove that the call writes exactly 13 bytes.
    std::fill(std::begin(block), std::end(block), 0xEE);
    ASSERT_EQ(p.PrintingParams.GetBuffered(block), 13);
    // Layout, as traced in the second case: Resolution as two big-endian bytes (1000 = 3*256 +
    // 232), DotSize plus 5 (3 gives 8), Pressure's low byte, and five one-byte switches. Then come
    // the low 16 bits of EncoderConstant big-endian (10000 = 39*256 + 16), the speed as an integer
    // byte (60), and RowMultiply.
    EXPECT_EQ(std::vector<int>(block, block + 13),
              (std::vector<int>{3, 232, 8, 35, 0, 0, 0, 0, 0, 39, 16, 60, 0}));
    EXPECT_EQ(block[13], 0xEE);
    // A null buffer is refused with -1.
    EXPECT_EQ(p.PrintingParams.GetBuffered(nullptr), -1);

    QPrintingParams q;
    q.Resolution = 0x1234;
    q.DotSize = 255;              // + 5 wraps to 4
    q.Pressure = 300;             // low 8 bits
    q.UpsideDownPrint = 1;
    q.ImpulseGeneratorSource = 2;
    q.PhotocellSource = 3;
    q.TriggerSignalMode = 4;
    q.TriggerType = 5;
    q.EncoderConstant = 0xABCDEF;
    q.ConveyorSpeed = 300.9f;     // 300 -> low byte 44
    q.RowMultiply = -1;
    // EncoderConstant 0xABCDEF keeps only its bytes 0xCD and 0xEF, and RowMultiply -1 is written
    // as its low byte 255.
    ASSERT_EQ(q.GetBuffered(block), 13);
    EXPECT_EQ(std::vector<int>(block, block + 13),
              (std::vector<int>{0x12, 0x34, 4, 44, 1, 2, 3, 4, 5, 0xCD, 0xEF, 44, 255}));
}

TEST(PrintingParams, ElementAttributesAndDeviceValuesNeverSaved) {
    DataRoot root;
    FileProject p;
    // EncoderConstant and ConveyorSpeed are set away from their defaults to show that they still
    // stay out of the file. ShaftDirection -4 shows that the element's own fields are written with
    // their sign.
    p.PrintingParams.EncoderConstant = 1;
    p.PrintingParams.ConveyorSpeed = 2.0f;
    p.PrintingParams.ShaftDirection = -4;
    const std::string file = root / "projects/p.prj";
    ASSERT_EQ(p.XML_Save(file.c_str()), 0);
    Doc doc = Parse(file);
    xmlNodePtr pp = Child(xmlDocGetRootElement(doc.get()), "PrintingParams");
    std::vector<std::string> values;
    for (const std::string& name : AttrNames(pp)) values.push_back(Attr(pp, name.c_str()));
    // Values are compared by position in written order: the -4 and the constructor's 1000, 35 and
    // 3 appear, and neither 1 nor 2 does.
    EXPECT_EQ(values, (std::vector<std::string>{"", "0", "0", "0", "0", "0", "1000", "0", "0", "0", "0", "0",
                                                "0", "-4", "0", "0", "35", "3"}));
}

TEST(PrintingParams, Sorting) {
    struct DividerCase {
        std::vector<unsigned> in;
        int count;
        std::vector<unsigned> out;
    };
    // Dividers compare as signed ints, so 0x80000000 sorts before 1, and 0x7FFFFFFF last. Only the
    // first count entries are sorted: with count 2 the third entry stays put, and count 0 changes
    // nothing.
    const DividerCase dividers[] = {
        {{302, 102, 202, 0, 500}, 5, {0, 102, 202, 302, 500}},
        {{5, 3, 1}, 0, {5, 3, 1}},
        {{5, 3, 1}, 2, {3, 5, 1}},
        // A divider at x -3 is stored as -1 and sorts first.
        {{0, 10, static_cast<unsigned>(-1), 500}, 4, {static_cast<unsigned>(-1), 0, 10, 500}},
        {{0x7FFFFFFFu, 0x80000000u, 1}, 3, {0x80000000u, 1, 0x7FFFFFFFu}},
    };
    for (const DividerCase& c : dividers) {
        QPrintingParams p;
        std::copy(c.in.begin(), c.in.end(), p.DividerList);
        p.SortDividers(c.count);
        EXPECT_EQ(std::vector<unsigned>(p.DividerList, p.DividerList + c.out.size()), c.out);
    }

    struct SpacerCase {
        std::vector<std::pair<unsigned, unsigned>> in;
        int count;
        std::vector<std::pair<unsigned, unsigned>> out;
    };
    // Spacers sort by their first column, compared as signed, and each pair moves as a unit; count
    // 0 leaves the list unchanged.
    const SpacerCase spacers[] = {
        {{{40, 5}, {10, 3}, {25, 1}}, 3, {{10, 3}, {25, 1}, {40, 5}}},
        {{{40, 5}, {10, 3}}, 0, {{40, 5}, {10, 3}}},
        {{{1, 1}, {0x80000000u, 2}}, 2, {{0x80000000u, 2}, {1, 1}}},
    };
    for (const SpacerCase& c : spacers) {
        QPrintingParams p;
        for (size_t i = 0; i < c.in.size(); ++i) {
            p.SpacerList[i][0] = c.in[i].first;
            p.SpacerList[i][1] = c.in[i].second;
        }
        p.SortSpacers(c.count);
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(p.SpacerList[i][0], c.out[i].first);
            EXPECT_EQ(p.SpacerList[i][1], c.out[i].second);
        }
    }
}
