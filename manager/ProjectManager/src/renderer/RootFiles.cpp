#include "RootFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include "Files.h"
#include "GlobalPrefs.h"
#include "XmlAccess.h"

namespace {

// True with the path relative to the data root when it lies under it.
bool UnderRoot(const std::string& APath, std::string& ARelative) {
    return !GlobalPrefs.RootDir.empty() && PathUnderFolder(GlobalPrefs.RootDir, APath, ARelative);
}

// The data root, held open by each thread while GlobalPrefs.RootDir names the
// same path: a confined open starts from it instead of walking the root's own
// path each time.
class QHeldRoot {
public:
    ~QHeldRoot() { Release(); }
    // The descriptor, or -1 with errno set.
    int Fd() {
        if (Fd_ < 0 || Path_ != GlobalPrefs.RootDir) {
            Release();
            Fd_ = GlobalPrefs.RootDir.empty()
                      ? -1
                      : open(GlobalPrefs.RootDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (Fd_ >= 0) Path_ = GlobalPrefs.RootDir;
        }
        return Fd_;
    }

private:
    void Release() {
        if (Fd_ >= 0) close(Fd_);
        Fd_ = -1;
    }
    int Fd_ = -1;
    std::string Path_;
};

int RootFd() {
    thread_local QHeldRoot root;
    return root.Fd();
}

}  // namespace

int OpenProjectFile(const std::string& APath, int AFlags) {
    std::string rel;
    if (UnderRoot(APath, rel)) {
        const int root = RootFd();
        return root < 0 ? -1 : OpenConfinedAt(root, rel, AFlags);
    }
    return open(APath.c_str(), AFlags | O_CLOEXEC);
}

xmlDocPtr ReadProjectXml(const std::string& APath) {
    if (APath.empty()) return nullptr;
    const int fd = OpenProjectFile(APath, O_RDONLY);
    if (fd < 0) return nullptr;
    xmlDocPtr doc = XML_ReadFd(fd);
    close(fd);
    return doc;
}

int WriteProjectFile(const std::string& APath, const std::string& AData, bool AMakeFolders,
                     EFileKind AKind, const WriteCheck& ACheck) {
    if (APath.empty()) return -1;
    std::string rel;
    if (!UnderRoot(APath, rel)) {
        const size_t slash = APath.rfind('/');
        if (AMakeFolders && slash != std::string::npos && slash > 0 &&
            mkdir_tree(APath.substr(0, slash), 0770) != 0)
            return -1;
        return WriteFileAtomic(APath, AData, AKind, ACheck) ? 0 : -2;
    }
    std::string leaf;
    const int root = RootFd();
    const int dirFd = root < 0 ? -1 : OpenConfinedParentAt(root, rel, AMakeFolders, leaf);
    if (dirFd < 0) return -1;
    const bool ok = WriteFileAt(dirFd, leaf, AData, AKind, ACheck);
    close(dirFd);
    return ok ? 0 : -2;
}

int SaveProjectXml(xmlDocPtr ADoc, const std::string& APath, bool AMakeFolders, EFileKind AKind) {
    std::string text;
    WriteCheck check;
    // A refused document makes no folder: with folders to make it is checked first.
    if (!XML_TextToWrite(ADoc, AMakeFolders ? EFileKind::Durable : AKind, text, check)) return -2;
    return WriteProjectFile(APath, text, AMakeFolders, AKind, check);
}
