// libFuzzer target: bitmap font files. Whatever the file holds, loading it either
// refuses it or gives a font whose every glyph lies within its declared sizes,
// and a text drawn with it stays inside its picture.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Files.h"
#include "IFRenderer.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "XmlAccess.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The input lives in an unnamed memory file: no disk work per run.
struct Setup {
    Setup() {
        lcout.LogToFile("/dev/null");
        XML_SetErrorSink([](const std::string&) {});
        fd = memfd_create("font", MFD_CLOEXEC);
        path = FdPath(fd);
    }
    int fd = -1;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    Check(ftruncate(setup.fd, 0) == 0);
    Check(pwrite(setup.fd, data, size, 0) == static_cast<ssize_t>(size));

    IFRenderer r;
    const int index = r.FindFont(setup.path.c_str());
    if (index < 0) {
        Check(r.IntFont.empty());
        return 0;
    }
    Check(index == 0 && r.IntFont.size() == 1);
    const QFontStruct& f = r.IntFont[0];
    Check(f.FontSizeY >= 1 && f.ByteFontSizeY >= 1 && f.FontSizeY <= 8 * f.ByteFontSizeY);
    // The same file again is the cached font.
    Check(r.FindFont(setup.path.c_str()) == 0 && r.IntFont.size() == 1);
    // Measured and drawn, clipped to a small raster and to one of its own size.
    const std::u16string text = u"Ab 0\n\u00e4\U0001F600~";
    int w = 0, h = 0;
    const int measured = r.MeasureText(text, 0, 1, 1, 1, w, h);
    Check(measured == 0 || measured == -1);
    PrinterBitmap small(7, 5);
    Check(r.RenderText(text, 0, 1, 1, 1, &small) == (measured == 0 ? 1 : -1));
    if (measured == 0 && w > 0 && h > 0 && w * h < 1 << 20) {
        PrinterBitmap fit(w, h);
        Check(r.RenderText(text, 0, 1, 1, 1, &fit) == 1);
    }
    return 0;
}
