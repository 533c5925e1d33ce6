/*
 * Helpers for the desktop tests: converting UTF-8 and hex text, reading a file whole, and copying
 * a QUnicode into a std::u16string. ScratchDir creates a uniquely named temporary folder and
 * deletes it with its content when it goes out of scope, and CopyLangFixtures fills such a folder
 * with the language fixtures.
 */
#pragma once
// Shared by the desktop tests that run natively and under wine.

#include <fstream>
#include <iterator>
#include <string>

#include "QUnicode.h"

namespace desktoptest {

// Decodes UTF-8 into UTF-16 units (test data is valid UTF-8).
inline std::u16string Utf8To16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        unsigned cp;
        int n;
        // The lead byte fixes the sequence length and supplies its payload bits; each continuation
        // byte then adds six bits.
        if (c < 0x80) { cp = c; n = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        // Example: U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD83D, 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

inline std::string FromHexBytes(const std::string& hex)
{
    std::string out;
    // Each two hex digits become one byte. An odd final digit is ignored, and a non-hex pair makes
    // std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ReadFile(const std::string& path)
{
    // Binary mode keeps CR LF pairs intact; a file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::u16string U(const QUnicode& q)
{
    return std::u16string(q.View());
}

}  // namespace desktoptest

#include <filesystem>
#include <random>

namespace desktoptest {

// A fresh folder under the temporary folder, removed with its content.
class ScratchDir {
public:
    ScratchDir()
    {
        std::random_device rd;
        // create_directory returns false when the name already exists, so a collision just draws
        // another random number; after 100 tries the constructor throws.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto p = std::filesystem::temp_directory_path() / ("tvq_desk_" + std::to_string(rd()));
            if (std::filesystem::create_directory(p)) {
                path_ = p;
                return;
            }
        }
        throw std::runtime_error("no scratch folder");
    }
    ~ScratchDir()
    {
        std::error_code ec;
        // Owner permissions are restored on the folder and every entry first, so files a test made
        // read-only cannot stop remove_all. The error_code overloads keep the destructor from
        // throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // Copies are forbidden because each copy would delete the same folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // With a trailing delimiter.
    std::string Folder() const { return (path_ / "").string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Copies every file of the language fixtures into folder.
inline void CopyLangFixtures(const std::string& folder)
{
    // copy_file fails on an existing target, so folder must not already hold these names.
    for (auto& e : std::filesystem::directory_iterator(TVQ_DESKTOP_FIXTURES "/lang"))
        std::filesystem::copy_file(e.path(), std::filesystem::path(folder) / e.path().filename());
}

}  // namespace desktoptest
