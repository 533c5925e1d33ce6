// Command-line access to the Installer's portable parts, for the tests:
//   installertool unzip ARCHIVE DEST   extracts every entry under DEST and
//                                      prints "result name" per entry
//   installertool conf TEMPLATE D A PORT OUT   writes the server configuration
//   installertool port                 prints the port the Installer would choose
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ServerConfig.h"
#include "ZipReader.h"

namespace {

std::string ReadAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "unzip") {
        const std::string bytes = ReadAll(argv[2]);
        ZipReader zip;
        if (!zip.Open(bytes)) {
            std::printf("not an archive\n");
            return 1;
        }
        for (int i = 0; i < zip.Count(); ++i) {
            const ZipReader::Result r = zip.Extract(i, std::string(argv[3]) + "/" + zip.Name(i));
            std::printf("%s\t%s\n", ZipResultText(r), zip.Name(i).c_str());
        }
        return 0;
    }
    if (argc >= 7 && std::string(argv[1]) == "conf") {
        auto lines = serverconfig::ConfigLines(argv[3], argv[4], std::stoi(argv[5]));
        for (auto& l : serverconfig::AliasLines(argv[4]))
            lines.push_back(l);
        const std::string text = serverconfig::ConfigText(ReadAll(argv[2]), lines);
        std::ofstream out(argv[6], std::ios::binary);
        out << text;
        return out ? 0 : 1;
    }
    if (argc >= 2 && std::string(argv[1]) == "port") {
        std::printf("%d\n", serverconfig::ChoosePort());
        return 0;
    }
    return 2;
}
