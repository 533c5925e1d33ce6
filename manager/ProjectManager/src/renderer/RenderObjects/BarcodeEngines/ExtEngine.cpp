#include "ExtEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <ostream>
#include <utility>
#include <vector>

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

long long MonotonicNs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The calling thread's generator deadline; 0 when no budget is running.
thread_local long long BudgetDeadlineNs = 0;

// The process id of an engine folder's name ("barcode" PID "." XXXXXX), else 0.
pid_t FolderOwner(const std::string& name) {
    const std::string prefix = QBarcodeExtEngine::FolderPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    const size_t dot = name.find('.', prefix.size());
    if (dot == std::string::npos || dot == prefix.size() || dot - prefix.size() > 10 ||
        name.size() != dot + 7)
        return 0;
    for (size_t i = prefix.size(); i < dot; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    const long long pid = std::stoll(name.substr(prefix.size(), dot - prefix.size()));
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Empties and removes one engine folder: its entries are the generator's files
// (links and all are removed, never followed).
bool RemoveFolderAt(int dirFd, const std::string& name) {
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const std::string& n : names) {
        struct stat st {};
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The generator makes no folders; one found there is left (and so is the engine folder).
        if (!S_ISDIR(st.st_mode)) unlinkat(fd, n.c_str(), 0);
    }
    closedir(dir);
    return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

QGeneratorBudget::QGeneratorBudget(int ASeconds) : OuterDeadlineNs(BudgetDeadlineNs) {
    BudgetDeadlineNs = MonotonicNs() + static_cast<long long>(std::max(ASeconds, 0)) * 1000000000LL;
}

QGeneratorBudget::~QGeneratorBudget() { BudgetDeadlineNs = OuterDeadlineNs; }

int QGeneratorBudget::RunSeconds(int ALimit) {
    if (BudgetDeadlineNs == 0) return ALimit;
    const long long left = BudgetDeadlineNs - MonotonicNs();
    if (left <= 0) return 0;
    // A started second counts whole: the limit of a run is given in seconds.
    const long long seconds = (left + 999999999LL) / 1000000000LL;
    return static_cast<int>(std::min<long long>(ALimit, seconds));
}

QBarcodeExtEngine::QBarcodeExtEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams,
                                     QBarcodeRules* ABarcodeRules)
    : QBarcodeEngine(ABarcodeObject, ABParams), BarcodeRules(ABarcodeRules) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeExtEngine::QBarcodeExtEngine" << std::endl;
    // The generator writes where it is told and follows links on the way: the
    // engine's pictures live in a folder of its own, named after this process
    // so that a later start can tell a killed manager's folders from live ones.
    std::string folder = GlobalPrefs.TmpDir + FolderPrefix + std::to_string(getpid()) + ".XXXXXX";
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
    if (!ImagePath.empty()) unlink(ImagePath.c_str());
    if (!EngineStdOutFile.empty()) unlink(EngineStdOutFile.c_str());
    if (!WorkFolder.empty()) rmdir(WorkFolder.c_str());
}

int QBarcodeExtEngine::RemoveStaleFolders(const std::string& ATmpDir) {
    const int dirFd = open(ATmpDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    const int listFd = dup(dirFd);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) close(listFd);
        close(dirFd);
        return 0;
    }
    std::vector<std::string> stale;
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        const pid_t owner = FolderOwner(name);
        if (owner == 0 || owner == getpid()) continue;
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        // A live process of that id may be a manager using it.
        if (kill(owner, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(name);
    }
    closedir(dir);
    int removed = 0;
    for (const std::string& name : stale)
        if (RemoveFolderAt(dirFd, name)) ++removed;
    close(dirFd);
    return removed;
}

std::string QBarcodeExtEngine::qsprintf_callback(char APlaceholder) const {
    const bool quarter = QuarterTurned(BParams->ObjectRotate);
    const long long source =
        HalfSource >= 0 ? HalfSource
                        : (BarcodeObject ? (quarter ? BarcodeObject->width : BarcodeObject->height) : 0);
    const long long half = source / 2;
    switch (APlaceholder) {
        case 'O': return ImagePath;
        case 'T': return BParams->AsciiText;
        case 'h': {
            long long v = half - 2LL * BParams->BorderSize;
            if (BParams->Signature) v -= 9;
            return std::to_string(std::clamp(v, 0LL, 200LL));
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
    const int seconds = QGeneratorBudget::RunSeconds(TimeLimit);
    if (seconds <= 0) {
        ReportEngineError("barcode generator time of this request used up");
        return false;
    }
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    int status = -1;
    const int r = QExecProgram(BarcodeRules->Engine, argv, seconds, &status, "/dev/null",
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
    Original_im.reset();
    // The generator may leave anything at the path: only a regular file is
    // read, and opening neither waits (a FIFO) nor follows a link.
    const int fd = open(ImagePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        lcout << "> > > (Project Manager)QBarcodeObject - ImagePath:" << ImagePath << IDString()
              << std::endl
              << "> > > (Project Manager)QBarcodeObject - Error: Image file does not exist!"
              << IDString() << std::endl;
        return false;
    }
    struct stat st {};
    FILE* f = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (f = fdopen(fd, "rb")) == nullptr) {
        close(fd);
        lcout << "> > > (Project Manager)QBarcodeObject - Error: the generator's picture is not a "
                 "regular file: "
              << ImagePath << IDString() << std::endl;
        return false;
    }
    const EPictureRead read = ReadPngCanvas(f, Original_im);
    std::fclose(f);
    if (read == EPictureRead::TooLarge)
        lcout << "> > > (Project Manager)QBarcodeObject - Error: the generator's picture is larger "
                 "than "
              << MaxPictureSide << " by " << MaxPictureSide << " dots" << IDString() << std::endl;
    return read == EPictureRead::Ok;
}

// Turns the picture clockwise by the rotation (0 < rotation < 360 only) and
// scales it by a whole factor when the box follows the raster.
bool QBarcodeExtEngine::TransformImage() {
    Transformed_im.reset();
    if (!Original_im) return false;
    const int rotation = BParams->ObjectRotate;
    GdImage turned;
    if (rotation > 0 && rotation < 360) {
        turned = TurnCanvas(Original_im.get(), rotation);
        if (!turned) return false;
    }
    const gdImagePtr picture = turned ? turned.get() : Original_im.get();
    const int w = gdImageSX(picture), h = gdImageSY(picture);
    long long k = 1;
    if (BarcodeObject != nullptr && BarcodeObject->autosize != 0) {
        const bool quarter = QuarterTurned(rotation);
        const long long side = quarter ? BarcodeObject->height : BarcodeObject->width;
        const long long dim = quarter ? h : w;
        k = side / dim + (side % dim >= dim / 2 ? 1 : 0);
        if (k < 1) k = 1;
        if (k > 20) k = 5;
    }
    Transformed_im = NewCanvas(static_cast<int>(w * k), static_cast<int>(h * k));
    if (Transformed_im)
        for (long long y = 0; y < h * k; ++y)
            for (long long x = 0; x < w * k; ++x)
                Transformed_im->pixels[y][x] = picture->pixels[y / k][x / k];
    Original_im.reset();   // only the prepared picture is drawn from
    if (!Transformed_im) return false;
    RenderedWidth = static_cast<int>(w * k);
    RenderedHeight = static_cast<int>(h * k);
    return true;
}

PrinterBitmap* QBarcodeExtEngine::RenderObject() const {
    auto* raster = new PrinterBitmap(RenderedWidth, RenderedHeight);
    for (int x = 0; x < RenderedWidth; ++x)
        for (int y = 0; y < RenderedHeight; ++y)
            raster->image[x][y] = Transformed_im->pixels[y][x] == 1 ? 1 : 0;
    return raster;
}

bool QBarcodeExtEngine::CutByBox(const PrinterBitmap& ARaster, int AWidth, int AHeight) const {
    const int rotation = BParams->ObjectRotate;
    if (!ARaster.HasStorage() || !RightAngle(rotation))
        return QBarcodeEngine::CutByBox(ARaster, AWidth, AHeight);
    const int W = ARaster.width, H = ARaster.height;
    const int w = std::clamp(AWidth, 0, W), h = std::clamp(AHeight, 0, H);
    if (w == W && h == H) return false;
    // Lines cross the symbol: rows at 0 and 180 degrees, columns at 90 and 270.
    // A line's positions run along the symbol.
    const bool quarter = QuarterTurned(rotation);
    const int along = quarter ? h : w;   // the box's extent along the symbol
    const int kept = quarter ? w : h;    // lines the box prints
    const int lines = quarter ? W : H;
    const int alongAll = quarter ? H : W;
    auto dot = [&](int line, int at) {
        return quarter ? ARaster.image[line][at] != 0 : ARaster.image[at][line] != 0;
    };
    // A dot past the box along the symbol, in any line: modules are lost.
    for (int line = 0; line < lines; ++line)
        for (int at = along; at < alongAll; ++at)
            if (dot(line, at)) return true;
    if (kept >= lines) return false;
    if (HeightsCarryData()) {
        for (int line = kept; line < lines; ++line)
            for (int at = 0; at < along; ++at)
                if (dot(line, at)) return true;
        return false;
    }

    // The dropped dots joined to a printed one (through dropped dots) must
    // each lie under a dot: bars that go on past the box, made shorter there.
    // A dot joined otherwise (the next row of a stacked symbol, the rest of a
    // glyph) is lost from what the label shows.
    const int n = lines - kept;
    std::vector<unsigned char> seen(static_cast<size_t>(n) * static_cast<size_t>(along), 0);
    auto mark = [&](int line, int at) -> unsigned char& {
        return seen[static_cast<size_t>(line - kept) * static_cast<size_t>(along) +
                    static_cast<size_t>(at)];
    };
    std::vector<std::pair<int, int>> work;
    auto reach = [&](int line, int at) {
        if (line < kept || line >= lines || at < 0 || at >= along) return;
        if (mark(line, at) || !dot(line, at)) return;
        mark(line, at) = 1;
        work.emplace_back(line, at);
    };
    bool printed = false;
    if (kept > 0)
        for (int at = 0; at < along; ++at) {
            if (!dot(kept - 1, at)) continue;
            printed = true;
            for (int d = -1; d <= 1; ++d) reach(kept, at + d);
        }
    if (!printed)
        for (int line = 0; line + 1 < kept && !printed; ++line)
            for (int at = 0; at < along && !printed; ++at) printed = dot(line, at);
    while (!work.empty()) {
        const auto [line, at] = work.back();
        work.pop_back();
        if (!dot(line - 1, at)) return true;
        for (int dl = -1; dl <= 1; ++dl)
            for (int da = -1; da <= 1; ++da) reach(line + dl, at + da);
    }
    // Dropped dots apart from everything printed: at 0 and 270 degrees the box
    // drops the symbol's bottom side, where the generator draws its digits
    // line below the bars; a cut there only when the object shows its line.
    bool apart = false;
    for (int line = kept; line < lines && !apart; ++line)
        for (int at = 0; at < along && !apart; ++at) apart = dot(line, at) && !mark(line, at);
    if (!apart) return false;
    const bool bottomSide = rotation == 0 || rotation == 270;
    return !printed || !bottomSide || BParams->Signature;
}

bool QBarcodeExtEngine::HeightsCarryData() const {
    // PostNet, Pharmacode two-track, the Australia Post codes, RM4SCC, Japan
    // Post, Planet, USPS Intelligent Mail, KIX, DAFT and Mailmark.
    static constexpr int HeightCoded[] = {40, 53, 63, 66, 67, 68, 70, 76, 82, 85, 90, 93, 121};
    if (BarcodeRules == nullptr) return false;
    static const std::string key = "--barcode=";
    const size_t at = BarcodeRules->Cmd.find(key);
    if (at == std::string::npos) return false;
    const int symbology = std::atoi(BarcodeRules->Cmd.c_str() + at + key.size());
    return std::find(std::begin(HeightCoded), std::end(HeightCoded), symbology) != std::end(HeightCoded);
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
    if (ImagePath.empty() || BarcodeObject == nullptr) return nullptr;
    const int side = QuarterTurned(BParams->ObjectRotate) ? BarcodeObject->width
                                                          : BarcodeObject->height;
    const bool autosized = BarcodeObject->autosize != 0;
    // The box autosize gave from an earlier height: that height makes the same
    // symbol and box again, where the box's own height would grow it.
    if (autosized && BParams->AutoSizeHeight >= 0 && BParams->AutoSizeHeight != side) {
        PrinterBitmap* again = GenerateFor(BParams->AutoSizeHeight);
        if (again == nullptr) return nullptr;
        if (again->width == BarcodeObject->width && again->height == BarcodeObject->height)
            return again;
        delete again;
    }
    PrinterBitmap* made = GenerateFor(side);
    if (made != nullptr) BParams->AutoSizeHeight = autosized ? side : -1;
    return made;
}

PrinterBitmap* QBarcodeExtEngine::GenerateFor(int AHalfSource) {
    HalfSource = AHalfSource;
    if (DebugLevel == 97)
        lcout << " > > > (Project Manager) QBarcodeObject: Z-int Command:" << BarcodeRules->Cmd
              << std::endl;
    // Never the previous picture: a run that writes none shows nothing.
    unlink(ImagePath.c_str());
    const bool ran = ExecuteCommand(BarcodeRules->Cmd);
    HalfSource = -1;
    if (!ran || !LoadImageA() || !TransformImage()) return nullptr;
    return RenderObject();
}
