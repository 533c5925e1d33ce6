#pragma once
// Helpers shared by the raster, PNG and glyph tests.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "LogSystem.h"
#include "MsgInterface.h"
#include "PrinterBitmap.h"
#include "TempDir.h"

namespace rastertest {

// Records the codes posted to the global message object while it lives.
class RecordingMsg : public QMsgClass {
public:
    RecordingMsg() : previous_(Msg) { Msg = this; }
    ~RecordingMsg() override { Msg = previous_; }
    int Add(int code, std::string) override { codes.push_back(code); return 1; }
    int Add(int code, int, std::string) override { codes.push_back(code); return 1; }
    int Remove(int) override { return 0; }
    int RemoveAll(char) override { return 0; }
    std::string Print(int) override { return ""; }
    std::string PrintVersion() override { return ""; }
    int InsertAtribute(int, std::string, int) override { return 0; }

    std::vector<int> codes;

private:
    QMsgClass* previous_;
};

// Sends the main log to a file while it lives and gives back what was written.
class LogCapture {
public:
    LogCapture() : file_(dir_ / "main.log") { lcout.LogToFile(file_); }
    ~LogCapture() { lcout.CloseLogFile(); }
    std::string Text() const { return tvqtest::ReadFile(file_); }

private:
    tvqtest::TempDir dir_{"raster"};
    std::string file_;
};

inline void SetAll(PrinterBitmap& b, unsigned char v)
{
    for (int x = 0; x < b.width; ++x)
        for (int y = 0; y < b.height; ++y)
            b.image[x][y] = v;
}

// Smallest rectangle holding every non-zero dot; w = h = 0 when there is none.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int count = 0;
};

inline Box InkBox(const PrinterBitmap& b)
{
    int x0 = b.width, y0 = b.height, x1 = -1, y1 = -1;
    Box r;
    for (int x = 0; x < b.width; ++x)
        for (int y = 0; y < b.height; ++y)
            if (b.image[x][y]) {
                ++r.count;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 >= 0)
        r = Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1, r.count};
    return r;
}

inline bool SameDots(const PrinterBitmap& a, const PrinterBitmap& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int x = 0; x < a.width; ++x)
        for (int y = 0; y < a.height; ++y)
            if (a.image[x][y] != b.image[x][y])
                return false;
    return true;
}

}  // namespace rastertest
