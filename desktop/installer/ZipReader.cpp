/*
 * Reads a ZIP archive held in memory. Open finds the end record, walks the central directory and
 * keeps one Entry per file. Read decodes an entry's data from its local header, and Extract writes
 * it to a path after checking the entry's stored name. Open must succeed before Read or Extract,
 * which look entries up by index with at().
 */
#include "ZipReader.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
// Entries larger than this are refused rather than allocated.
constexpr uint64_t kMaxEntrySize = uint64_t(1) << 31;

// Little-endian reads; the caller must make sure that at + 1 (at + 3 for U32) lies inside b.
uint16_t U16(std::string_view b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

uint32_t U32(std::string_view b, size_t at)
{
    return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}

}  // namespace

const char* ZipResultText(ZipReader::Result result)
{
    switch (result) {
    case ZipReader::Result::Ok:
        return "ok";
    case ZipReader::Result::BadName:
        return "name outside the target folder";
    case ZipReader::Result::BadEntry:
        return "damaged entry";
    case ZipReader::Result::UnknownMethod:
        return "unknown compression method";
    case ZipReader::Result::BadData:
        return "damaged data";
    case ZipReader::Result::BadCrc:
        return "checksum mismatch";
    case ZipReader::Result::WriteFailed:
        return "cannot write the file";
    }
    return "?";
}

bool ZipReader::SafeName(std::string_view name)
{
    // Rejects absolute names, names holding ':', and any ".." segment between either kind of
    // separator.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    // Uses <= so that the segment after the last separator is checked too: "a/.." fails, and
    // "a/b/" passes with an empty last segment. start then becomes size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void ZipReader::Close()
{
    bytes_ = {};
    entries_.clear();
}

bool ZipReader::Open(std::string_view bytes)
{
    // Clears first, so a failed Open leaves no entries from an earlier archive.
    Close();
    if (bytes.size() < kEndRecordSize)
        return false;
    // The end record lies within the last 64 KiB + its own size (comment).
    size_t at = bytes.size() - kEndRecordSize;
    const size_t lowest = bytes.size() > 0xFFFF + kEndRecordSize ? bytes.size() - 0xFFFF - kEndRecordSize : 0;
    while (U32(bytes, at) != kEndOfDirectory) {
        if (at == lowest)
            return false;
        --at;
    }
    const uint16_t count = U16(bytes, at + 10);
    const uint32_t dirSize = U32(bytes, at + 12);
    const uint32_t dirOffset = U32(bytes, at + 16);
    // The directory must end at or before the end record; uint64_t keeps the sum from wrapping.
    if (uint64_t(dirOffset) + dirSize > at)
        return false;
    std::vector<Entry> entries;
    size_t pos = dirOffset;
    // Each entry is bounded by the end record's position before its fields are read, and entries
    // are kept only when all count of them parse.
    for (uint16_t i = 0; i < count; ++i) {
        if (pos + kDirectoryEntrySize > at || U32(bytes, pos) != kDirectoryEntry)
            return false;
        Entry e;
        e.method = U16(bytes, pos + 10);
        e.crc = U32(bytes, pos + 16);
        e.compressedSize = U32(bytes, pos + 20);
        e.size = U32(bytes, pos + 24);
        const uint16_t nameLength = U16(bytes, pos + 28);
        const uint16_t extraLength = U16(bytes, pos + 30);
        const uint16_t commentLength = U16(bytes, pos + 32);
        e.localOffset = U32(bytes, pos + 42);
        const size_t next = pos + kDirectoryEntrySize + nameLength + extraLength + commentLength;
        if (next > at)
            return false;
        e.name.assign(bytes.substr(pos + kDirectoryEntrySize, nameLength));
        entries.push_back(std::move(e));
        pos = next;
    }
    bytes_ = bytes;
    entries_ = std::move(entries);
    return true;
}

ZipReader::Result ZipReader::Read(int index, std::string& data) const
{
    data.clear();
    const Entry& e = entries_.at(index);
    if (e.name.empty() || e.name.back() == '/')
        return Result::Ok;
    if (e.localOffset + kLocalHeaderSize > bytes_.size() || U32(bytes_, e.localOffset) != kLocalHeader)
        return Result::BadEntry;
    // The data follows the local header plus the name and extra fields, whose lengths come from
    // the local header itself rather than the directory. For example, offset 100 with lengths 8
    // and 0 gives 138.
    const size_t dataAt = e.localOffset + kLocalHeaderSize + U16(bytes_, e.localOffset + 26) +
                          U16(bytes_, e.localOffset + 28);
    // Written as a subtraction so that a huge compressed size cannot overflow the sum.
    if (dataAt > bytes_.size() || e.compressedSize > bytes_.size() - dataAt || e.size > kMaxEntrySize)
        return Result::BadEntry;
    const std::string_view packed = bytes_.substr(dataAt, e.compressedSize);
    if (e.method == 0) {
        if (e.compressedSize != e.size)
            return Result::BadEntry;
        data.assign(packed);
    } else if (e.method == 8) {
        // Inflated in steps, so that a size claimed by a damaged directory
        // allocates nothing that the data does not fill.
        z_stream z{};
        // Negative window bits make zlib read raw deflate data with no zlib header.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return Result::BadData;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = static_cast<uInt>(packed.size());
        char chunk[65536];
        int rc = Z_OK;
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t got = sizeof chunk - z.avail_out;
            // Output beyond the directory's size is treated as damaged data at once.
            if (data.size() + got > e.size) {
                rc = Z_DATA_ERROR;
                break;
            }
            data.append(chunk, got);
            // All input used with no progress means the stream ended early; Z_STREAM_END was never
            // seen, so the check below gives BadData.
            if (rc == Z_BUF_ERROR && z.avail_in == 0)
                break;
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END || data.size() != e.size) {
            data.clear();
            return Result::BadData;
        }
    } else {
        return Result::UnknownMethod;
    }
    // The CRC covers the decoded bytes and must equal the directory's value; on a mismatch the
    // data is discarded.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                            static_cast<uInt>(data.size()));
    if (crc != e.crc) {
        data.clear();
        return Result::BadCrc;
    }
    return Result::Ok;
}

ZipReader::Result ZipReader::Extract(int index, const std::filesystem::path& target) const
{
    const Entry& e = entries_.at(index);
    if (!SafeName(e.name))
        return Result::BadName;
    std::error_code ec;
    // Folder entries only create the target folder; is_directory also accepts one that already
    // existed.
    if (e.name.back() == '/') {
        std::filesystem::create_directories(target, ec);
        return std::filesystem::is_directory(target, ec) ? Result::Ok : Result::WriteFailed;
    }
    std::string data;
    const Result read = Read(index, data);
    if (read != Result::Ok)
        return read;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return out ? Result::Ok : Result::WriteFailed;
}
