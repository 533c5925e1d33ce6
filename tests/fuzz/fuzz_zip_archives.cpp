// Fuzz target: the Installer's ZIP reader on arbitrary bytes. Every entry of
// whatever opens is read; nothing may read outside the input or crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZipReader zip;
    if (!zip.Open(std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    std::string out;
    for (int i = 0; i < zip.Count() && i < 64; ++i) {
        ZipReader::SafeName(zip.Name(i));
        zip.Read(i, out);
    }
    return 0;
}
