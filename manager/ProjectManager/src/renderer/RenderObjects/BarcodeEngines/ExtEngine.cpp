#include "ExtEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "BarcodeObject.h"
#include "DebugLevel.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PNG_Bitmap.h"
#include "PrinterBitmap.h"
#include "Process.h"
#include "Renderable.h"
#include "Stopwatch.h"
#include "VariableFieldsManager.h"

namespace {

// A pixel is dark when its luminance is below half; transparent is light.
bool Dark(gdImagePtr im, int x, int y) {
    const int c = gdImageGetTrueColorPixel(im, x, y);
    if (gdTrueColorGetAlpha(c) >= gdAlphaMax / 2) return false;
    const int lum = 299 * gdTrueColorGetRed(c) + 587 * gdTrueColorGetGreen(c) +
                    114 * gdTrueColorGetBlue(c);
    return lum < 1000 * 128;
}

}  // namespace

QBarcodeExtEngine::QBarcodeExtEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams,
                                     QBarcodeRules* ABarcodeRules)
    : QBarcodeEngine(ABarcodeObject, ABParams), BarcodeRules(ABarcodeRules) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeExtEngine::QBarcodeExtEngine" << std::endl;
    // The generator writes where it is told and follows links on the way: the
    // engine's pictures live in a folder of its own.
    std::string folder = GlobalPrefs.TmpDir + "barcodeXXXXXX";
    if (mkdtemp(folder.data()) != nullptr) WorkFolder = folder;
    const long n = static_cast<long>(time(nullptr)) + FNUnique;
    ++FNUnique;
    if (!WorkFolder.empty()) {
        ImagePath = WorkFolder + "/" + std::to_string(n) + ".png";
        EngineStdOutFile = ImagePath + ".stdout";
    }
}

QBarcodeExtEngine::~QBarcodeExtEngine() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeExtEngine::~QBarcodeExtEngine" << std::endl;
    if (Original_im) gdImageDestroy(Original_im);
    if (Transformed_im) gdImageDestroy(Transformed_im);
    if (!ImagePath.empty()) unlink(ImagePath.c_str());
    if (!EngineStdOutFile.empty()) unlink(EngineStdOutFile.c_str());
    if (!WorkFolder.empty()) rmdir(WorkFolder.c_str());
}

std::string QBarcodeExtEngine::qsprintf_callback(char APlaceholder) const {
    const bool quarter = QuarterTurned(BParams->ObjectRotate);
    const int half = BarcodeObject ? (quarter ? BarcodeObject->width : BarcodeObject->height) / 2 : 0;
    switch (APlaceholder) {
        case 'O': return ImagePath;
        case 'T': return BParams->AsciiText;
        case 'h': {
            int v = half - 2 * BParams->BorderSize;
            if (BParams->Signature) v -= 9;
            return std::to_string(std::clamp(v, 0, 200));
        }
        case 'H': return std::to_string(half);
        case 'b':
            if (BarcodeRules == nullptr) return "";
            if (BParams->BorderType == 1) return BarcodeRules->BBindCmd;
            if (BParams->BorderType == 2) return BarcodeRules->BBoxCmd;
            return "";
        case 'B': return std::to_string(BParams->BorderSize);
        case 's': return BParams->Signature ? "" : "--notext";
        case 'E': return BarcodeRules ? BarcodeRules->Engine : "";
        case '>': return EngineStdOutFile;
        default: return "";
    }
}

std::vector<std::string> QBarcodeExtEngine::CommandArguments(const std::string& ATemplate) const {
    std::vector<std::string> args;
    int pieces = 1;
    int placeholders = 0;
    bool skipPiece = false;   // placeholder limit reached: the rest of the piece is dropped
    std::string word;
    bool pending = false;
    auto endWord = [&] {
        if (pending && !word.empty()) args.push_back(word);
        word.clear();
        pending = false;
    };
    for (size_t i = 0; i < ATemplate.size() && pieces <= MaxPieces; ++i) {
        const char c = ATemplate[i];
        if (c == ' ') {
            endWord();
            continue;
        }
        if (c == '%' && i + 1 < ATemplate.size() && ATemplate[i + 1] == '0') {
            endWord();
            ++pieces;
            placeholders = 0;
            skipPiece = false;
            ++i;
            continue;
        }
        if (skipPiece) continue;
        pending = true;
        if (c != '%') {
            word += c;
            continue;
        }
        if (++placeholders > MaxPlaceholders) {
            skipPiece = true;
            word.clear();
            pending = false;
            continue;
        }
        if (i + 1 < ATemplate.size()) word += qsprintf_callback(ATemplate[++i]);
    }
    endWord();
    return args;
}

void QBarcodeExtEngine::ReportEngineError(const std::string& AWhy) {
    const int id = BarcodeObject ? BarcodeObject->ObjectID : -1;
    lcout << MessageLogLine(E11036, id) << std::endl;
    Msg->Add(E11036, id, "");
    lcout << "> > > (Project Manager)QBarcodeObject::RenderIt - " << AWhy << IDString()
          << std::endl;
}

// Runs the row's program with the expanded template; true when it ended by
// itself with a status below 5 (zint's warnings still write the picture).
bool QBarcodeExtEngine::ExecuteCommand(const std::string& ATemplate) {
    std::vector<std::string> argv = CommandArguments(ATemplate);
    if (argv.empty()) return false;
    if (DebugLevel == 97) {
        lcout << " > > > (Project Manager) QBarcodeObject: Executed Command: Engine:"
              << BarcodeRules->Engine << " FILE:" << EngineStdOutFile << " ARGS:";
        for (const std::string& a : argv) lcout << " [" << a << "]";
        lcout << std::endl;
    }
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    int status = -1;
    const int r = QExecProgram(BarcodeRules->Engine, argv, TimeLimit, &status, "/dev/null",
                               EngineStdOutFile.c_str());
    if (timed)
        lcout << "> > > (Project Manager)QBarcodeRules     zint execution time[ms]:"
              << QmsPerformanceTest(1) << std::endl;
    if (r == -2) {
        ReportEngineError("barcode engine exceeded its time limit");
        return false;
    }
    if (r != 0 || status < 0 || status >= FirstFailureStatus) {
        ReportEngineError("other barcode engine execution error: " + std::to_string(r) +
                          " status " + std::to_string(status) + "   ");
        return false;
    }
    return true;
}

bool QBarcodeExtEngine::LoadImageA() {
    if (Original_im) gdImageDestroy(Original_im);
    Original_im = nullptr;
    FILE* f = std::fopen(ImagePath.c_str(), "rb");
    if (f == nullptr) {
        lcout << "> > > (Project Manager)QBarcodeObject - ImagePath:" << ImagePath << IDString()
              << std::endl
              << "> > > (Project Manager)QBarcodeObject - Error: Image file does not exist!"
              << IDString() << std::endl;
        return false;
    }
    Original_im = gdImageCreateFromPng(f);
    std::fclose(f);
    return Original_im != nullptr;
}

// Turns the picture clockwise by the rotation, scales it by a whole factor
// when the box follows the raster, and keeps only dark and light.
bool QBarcodeExtEngine::TransformImage() {
    if (Transformed_im) gdImageDestroy(Transformed_im);
    Transformed_im = nullptr;
    if (Original_im == nullptr) return false;
    const int rotation = BParams->ObjectRotate;
    const int w0 = gdImageSX(Original_im), h0 = gdImageSY(Original_im);
    const bool quarter = QuarterTurned(rotation);
    const int w = quarter ? h0 : w0, h = quarter ? w0 : h0;
    int k = 1;
    if (BarcodeObject != nullptr && BarcodeObject->autosize != 0) {
        const int side = quarter ? BarcodeObject->height : BarcodeObject->width;
        const int dim = quarter ? h : w;
        k = side / dim + (side % dim >= dim / 2 ? 1 : 0);
        if (k < 1) k = 1;
        if (k > 20) k = 5;
    }
    // Any other angle turns about the centre and cuts the corners.
    gdImagePtr turned = nullptr;
    if (rotation % 90 != 0) {
        turned = gdImageCreateTrueColor(w0, h0);
        if (turned == nullptr) return false;
        gdImageFilledRectangle(turned, 0, 0, w0 - 1, h0 - 1, gdTrueColor(255, 255, 255));
        gdImageCopyRotated(turned, Original_im, w0 / 2.0, h0 / 2.0, 0, 0, w0, h0, -rotation);
    }
    Transformed_im = gdImageCreate(w * k, h * k);
    if (Transformed_im == nullptr) {
        if (turned) gdImageDestroy(turned);
        return false;
    }
    AllocateBasicPalette(Transformed_im);
    gdImageFilledRectangle(Transformed_im, 0, 0, w * k - 1, h * k - 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = x, sy = y;
            switch (rotation) {
                case 90: sx = y; sy = h0 - 1 - x; break;
                case 180: sx = w0 - 1 - x; sy = h0 - 1 - y; break;
                case 270: sx = w0 - 1 - y; sy = x; break;
                default: break;
            }
            if (Dark(turned ? turned : Original_im, sx, sy))
                gdImageFilledRectangle(Transformed_im, x * k, y * k, x * k + k - 1, y * k + k - 1, 1);
        }
    if (turned) gdImageDestroy(turned);
    RenderedWidth = w * k;
    RenderedHeight = h * k;
    return true;
}

PrinterBitmap* QBarcodeExtEngine::RenderObject() const {
    auto* raster = new PrinterBitmap(RenderedWidth, RenderedHeight);
    for (int x = 0; x < RenderedWidth; ++x)
        for (int y = 0; y < RenderedHeight; ++y)
            raster->image[x][y] = gdImageGetPixel(Transformed_im, x, y) == 1 ? 1 : 0;
    return raster;
}

PrinterBitmap* QBarcodeExtEngine::Generate() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeExtEngine::Generate" << IDString() << std::endl;
    if (BarcodeRules == nullptr || BParams->AsciiText.empty() || BarcodeRules->Cmd.empty())
        return nullptr;
    if (BarcodeRules->Engine.empty()) {
        ReportEngineError("specified barcode engine does not exist!!!");
        if (BarcodeObject) BarcodeObject->Refresh = false;
        return nullptr;
    }
    if (ImagePath.empty()) return nullptr;
    if (DebugLevel == 97)
        lcout << " > > > (Project Manager) QBarcodeObject: Z-int Command:" << BarcodeRules->Cmd
              << std::endl;
    // Never the previous picture: a run that writes none shows nothing.
    unlink(ImagePath.c_str());
    if (!ExecuteCommand(BarcodeRules->Cmd)) return nullptr;
    if (!LoadImageA() || !TransformImage()) return nullptr;
    return RenderObject();
}
