#pragma once
// Reads a ZIP archive held in memory: stored and deflated entries, entries
// with data descriptors, folder entries. Every entry is checked (sizes,
// CRC-32, a name that stays inside the target) when it is extracted; a bad
// entry fails alone.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class ZipReader {
public:
    enum class Result { Ok, BadName, BadEntry, UnknownMethod, BadData, BadCrc, WriteFailed };

    // False when the bytes hold no readable central directory.
    bool Open(std::string_view bytes);
    void Close();
    int Count() const { return static_cast<int>(entries_.size()); }
    // The name as the archive stores it ("/" separators, folders end with "/").
    const std::string& Name(int index) const { return entries_.at(index).name; }
    // The entry's bytes (empty for a folder).
    Result Read(int index, std::string& data) const;
    // Writes the entry to path, creating missing folders; a folder entry
    // creates the folder. The caller makes sure no folder of the path is a link.
    Result Extract(int index, const std::filesystem::path& path) const;

    // Whether an entry name may be placed under a folder: relative, with no
    // ".." step and no drive.
    static bool SafeName(std::string_view name);

private:
    struct Entry {
        std::string name;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        uint64_t localOffset = 0;
    };
    std::string_view bytes_;
    std::vector<Entry> entries_;
};

const char* ZipResultText(ZipReader::Result result);
