#include "RootFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "Files.h"
#include "GlobalPrefs.h"
#include "XmlAccess.h"

namespace {

// True with the path relative to the data root when it lies under it.
bool UnderRoot(const std::string& APath, std::string& ARelative) {
    return !GlobalPrefs.RootDir.empty() && PathUnderFolder(GlobalPrefs.RootDir, APath, ARelative);
}

}  // namespace

int OpenProjectFile(const std::string& APath, int AFlags) {
    std::string rel;
    if (UnderRoot(APath, rel)) return OpenConfined(GlobalPrefs.RootDir, rel, AFlags);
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

namespace {

// WriteProjectFile; with AExpected, only over the file that holds *AExpected->Read
// (or none, when Read is null): see WriteFileIfUnchanged.
struct QExpectedFile {
    const std::string* Read;
};

// How long the editor waits for another save's compare and replace of the same
// project file; the printing manager waits for none.
constexpr std::chrono::seconds ProjectLockWait{10};

// The project file's own lock (LockFiles), which every save that must not undo
// another's takes for its compare and replace; none without a data root.
bool ProjectFileLock(const std::string& APath, QFileLock& ALock) {
    if (GlobalPrefs.RootDir.empty()) return false;
    ALock.Folder = LockFolderOf(GlobalPrefs.RootDir);
    ALock.Name = LockNameFor(GlobalPrefs.RootDir, APath, ".lock");
    ALock.Wait = GlobalPrefs.Mode != 0 ? QLockWait::For(ProjectLockWait) : QLockWait::None();
    return !ALock.Name.empty();
}

int WriteProjectFileAs(const std::string& APath, const std::string& AData, bool AMakeFolders, EFileKind AKind,
                       const WriteCheck& ACheck, const QExpectedFile* AExpected) {
    if (APath.empty()) return -1;
    const auto result = [](EWriteIf AWritten) {
        return AWritten == EWriteIf::Written ? 0 : AWritten == EWriteIf::Changed ? ProjectFileChanged : -2;
    };
    QFileLock lock;
    const QFileLock* turn = AExpected && ProjectFileLock(APath, lock) ? &lock : nullptr;
    std::string rel;
    if (!UnderRoot(APath, rel)) {
        const size_t slash = APath.rfind('/');
        if (AMakeFolders && slash != std::string::npos && slash > 0 &&
            mkdir_tree(APath.substr(0, slash), 0770) != 0)
            return -1;
        if (AExpected) return result(WriteFileIfUnchanged(APath, AData, AExpected->Read, AKind, ACheck, turn));
        return WriteFileAtomic(APath, AData, AKind, ACheck) ? 0 : -2;
    }
    std::string leaf;
    const int dirFd = OpenConfinedParent(GlobalPrefs.RootDir, rel, AMakeFolders, leaf);
    if (dirFd < 0) return -1;
    const int written = AExpected ? result(WriteFileIfUnchangedAt(dirFd, leaf, AData, AExpected->Read, AKind, ACheck,
                                                                  {}, turn))
                                  : (WriteFileAt(dirFd, leaf, AData, AKind, ACheck) ? 0 : -2);
    close(dirFd);
    return written;
}

}  // namespace

int WriteProjectFile(const std::string& APath, const std::string& AData, bool AMakeFolders,
                     EFileKind AKind, const WriteCheck& ACheck) {
    return WriteProjectFileAs(APath, AData, AMakeFolders, AKind, ACheck, nullptr);
}

int WriteProjectFileIfUnchanged(const std::string& APath, const std::string& AData, const std::string* ARead,
                                bool AMakeFolders, EFileKind AKind, const WriteCheck& ACheck) {
    const QExpectedFile expected{ARead};
    return WriteProjectFileAs(APath, AData, AMakeFolders, AKind, ACheck, &expected);
}

int SaveProjectXml(xmlDocPtr ADoc, const std::string& APath, bool AMakeFolders, EFileKind AKind) {
    std::string text;
    WriteCheck check;
    // A refused document makes no folder: with folders to make it is checked first.
    if (!XML_TextToWrite(ADoc, AMakeFolders ? EFileKind::Durable : AKind, text, check)) return -2;
    return WriteProjectFile(APath, text, AMakeFolders, AKind, check);
}
