/*
 * Produces the text the Installer writes for the HTTP server. ConfigText appends, after the
 * template, the twenty lines from ConfigLines and the seven-line folder blocks from AliasLines,
 * with each path wrapped by Quoted. CarriedAsWritten tells whether a UTF-16 path can sit in those
 * quotes unchanged, and Utf8 turns it into the UTF-8 the server reads. The port for the Listen
 * line comes from ChoosePort, which tests ports by binding a TCP socket.
 */
#include "ServerConfig.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace serverconfig {

namespace {

// Nothing is escaped, so a '"' inside s would close the value early; paths given here must pass
// CarriedAsWritten.
std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

struct FolderAlias {
    const char* alias;
    const char* folder;
};

// Each entry becomes one block in AliasLines: the URL prefix, then the folder appended to A, so
// five entries give 35 lines.
constexpr FolderAlias kAliases[] = {
    {"/editor_tmp", "/TVQ/Editor/tmp/editor"},
    {"/projects", "/TVQ/Editor/projects"},
    {"/loginImages", "/TVQ/Editor/loginImages"},
    {"/barcodesPreview", "/TVQ/Editor/help/Barcodes-Preview"},
    {"/fonts", "/TVQ/Editor/fonts"},
};

}  // namespace

std::vector<std::string> ConfigLines(const std::string& D, const std::string& A, int port)
{
    return {
        "Listen " + std::to_string(port),
        "ServerRoot " + Quoted(D + "/TVQ-Editor/server/"),
        "DocumentRoot " + Quoted(D + "/TVQ-Editor/www"),
        "ErrorLog " + Quoted(A + "/TVQ/Editor/tmp/error.log"),
        "CustomLog " + Quoted(A + "/TVQ/Editor/tmp/access.log") + " common",
        "PidFile " + Quoted(A + "/TVQ/Editor/tmp/httpd.pid"),
        "<Directory " + Quoted(D + "/TVQ-Editor/www") + ">",
        "Options Indexes FollowSymLinks",
        "AllowOverride None",
        "Order allow,deny",
        "Allow from all",
        "</Directory>",
        "ScriptAlias /cgi-bin/ " + Quoted(D + "/TVQ-Editor/server/cgi-bin/"),
        "<Directory " + Quoted(D + "/TVQ-Editor/server/cgi-bin/") + ">",
        "AllowOverride None",
        "Options None",
        "Order allow,deny",
        "Allow from all",
        // The CGI programs read short bodies only: a longer one is answered 413
        // by the server before they start, never left half read.
        "LimitRequestBody " + std::to_string(kCgiBodyLimit),
        "</Directory>",
    };
}

std::vector<std::string> AliasLines(const std::string& A)
{
    std::vector<std::string> lines;
    for (const FolderAlias& a : kAliases) {
        // Quoted once and used in both the Alias line and the Directory header, so the two always
        // name the same folder; with A = "C:/Data" the fonts entry gives
        // "C:/Data/TVQ/Editor/fonts".
        const std::string folder = Quoted(A + a.folder);
        lines.push_back(std::string("Alias ") + a.alias + " " + folder);
        lines.push_back("<Directory " + folder + ">");
        lines.push_back("AllowOverride None");
        lines.push_back("Options Indexes FollowSymLinks MultiViews ExecCGI");
        lines.push_back("Order allow,deny");
        lines.push_back("Allow from all");
        lines.push_back("</Directory>");
    }
    return lines;
}

bool CarriedAsWritten(std::u16string_view path)
{
    // Checked before the loop because "${" is made of two characters that the loop alone would
    // accept.
    if (path.find(u"${") != std::u16string_view::npos)
        return false;
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c < 0x20 || c == 0x7F || c == u'"' || c == u'[' || c == u']')
            return false;
        // A high surrogate passes only with a low one right after it, and the pair is skipped as
        // one character; a lone low surrogate fails below. D83D DE00 passes, while D83D at the end
        // or before 'a' fails.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string Utf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A valid pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. A lone surrogate of either kind becomes U+FFFD, so the output is always
        // well-formed.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        // One to four bytes by code point range: U+00E9 gives C3 A9 and U+1F600 gives F0 9F 98 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ConfigText(std::string_view templateText, const std::vector<std::string>& appended)
{
    std::string text(templateText);
    // Each line is preceded by CR LF, so that break ends the template's last line; with nothing
    // appended the template comes back unchanged.
    for (const std::string& line : appended)
        text += "\r\n" + line;
    return text;
}

std::string LangConfigText(const std::string& languageName)
{
    return languageName + "\r\n";
}

std::string RecordText(const std::string& D, int port, const std::string& languageName)
{
    return D + "\r\n" + std::to_string(port) + "\r\n" + languageName + "\r\n";
}

bool IsPortFree(int port)
{
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 0), &wsa) != 0)
        return false;
    if (wsa.wVersion != MAKEWORD(2, 0)) {
        WSACleanup();
        return false;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool free = false;
    if (s != INVALID_SOCKET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<u_short>(port));
        // Free means the bind on all interfaces succeeded. The socket is closed at once, so the
        // answer holds only at the moment of the check, and a failed socket() also counts as not
        // free.
        free = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        closesocket(s);
    }
    WSACleanup();
    return free;
#else
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return free;
#endif
}

int FindFreePort(int first)
{
    for (int port = first; port <= 65535; ++port) {
        if (IsPortFree(port))
            return port;
    }
    return -1;
}

int ChoosePort()
{
    // When 80 and every port from 5000 up are taken, FindFreePort's -1 is passed on unchanged.
    return IsPortFree(80) ? 80 : FindFreePort(5000);
}

}  // namespace serverconfig
