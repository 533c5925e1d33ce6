#include "PrintHeadDriver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "DriverFiles.h"
#include "LogSystem.h"
#include "ManagerPlace.h"
#include "QBasicControl.h"

QPrintHeadDriverInterface* Driver = nullptr;

namespace
{

// Files of the stand-in's device folder.
const char* const StandInPage = "/page";
const char* const StandInBuffer = "/buf";

bool Tracing()
{
    // Tracing is on at trace level 100 and above.
    return QBasicControl::DebugLevel >= 100;
}

void* MapShared(int fd, size_t size)
{
    // MAP_SHARED makes writes reach the device or file that the other side reads. MAP_FAILED
    // becomes null, so callers test only for null.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Opens (creating it when missing) a stand-in file at least `size` bytes long;
// with `exact` its length becomes `size`.
int OpenStandInFile(const std::string& path, size_t size, bool exact)
{
    // O_NOFOLLOW refuses a symbolic link in the last path part, and O_CLOEXEC keeps the descriptor
    // out of child processes.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0)
        return -1;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // The page file (exact false) is only grown, so a longer one keeps its length. A buffer file
    // (exact true) is cut or grown to the buffer size; for example, a buf0 of 8192 bytes opened
    // for 4096 becomes 4096 bytes, and a mapping never reaches past its end.
    if (ok && (exact ? static_cast<size_t>(st.st_size) != size : static_cast<size_t>(st.st_size) < size))
        ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!ok)
    {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void SetPrintReady(QSharedData& APage, int AIndex, bool AReady)
{
    // Setting a buffer ready is a release store. Clearing it uses seq_cst.
    PageStore(APage.PrintReady[AIndex & 1], AReady ? 1u : 0u,
              AReady ? std::memory_order_release : std::memory_order_seq_cst);
}

bool ClaimPrintBuffer(QSharedData& APage, int AIndex)
{
    uint32_t expected = 1;
    // The exchange turns 1 into 0 atomically, so only one side takes a ready buffer. When it
    // fails, expected holds the word as found: 0 (already free) still allows drawing, and the
    // driver's printing mark gives false.
    return std::atomic_ref<uint32_t>(APage.PrintReady[AIndex & 1]).compare_exchange_strong(expected, 0u) ||
           expected == 0;
}

uint32_t StandInStopsDone(QSharedData& APage)
{
    return PageLoad(APage.Reserved0);
}

char ProcessState(pid_t APid)
{
    char path[32];
    // 32 bytes hold "/proc/", any int pid and "/stat".
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(APid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char line[256];
    // The state is the third field, near the start of the file, so one read of at most 255 bytes
    // is enough. The byte kept back is for the terminator.
    const ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0)
        return 0;
    line[n] = '\0';
    // "PID (NAME) STATE ...": the name may hold spaces and parentheses.
    const char* name_end = std::strrchr(line, ')');
    // A read that ends right after ')' leaves name_end[1] as the terminator, which gives 0.
    return name_end && name_end[1] == ' ' ? name_end[2] : 0;
}

bool AwaitStandInStop(QSharedData& APage, uint32_t ABefore, int ALimitMs)
{
    // The steady clock keeps a change of wall-clock time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    for (unsigned round = 0;; ++round)
    {
        if (StandInStopsDone(APage) != ABefore)
            return true;
        // A simulator that is gone, dead but not reaped, or held (stopped or
        // traced) acts on nothing now: waiting would only hold up every other
        // client. Its answer may have come just before it ended. The page is
        // read every round, /proc only every 10th (about every millisecond).
        if (round % 10 == 0)
        {
            // A pid of 0 (no simulator) gives state 0, and the wait ends at once after one last
            // look at the counter.
            const pid_t pid = static_cast<pid_t>(PageLoad(APage.Reserved1[0]));
            const char state = pid > 0 ? ProcessState(pid) : 0;
            if (state == 0 || state == 'Z' || state == 'X' || state == 'T' || state == 't')
                return StandInStopsDone(APage) != ABefore;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The pause is 100000 ns, or 0.1 ms. With /proc read every 10th round, a 50 ms limit means
        // about 500 page reads and 50 process checks.
        struct timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
    }
}

void QPrintHeadDriverInterface::OpenFailed(const std::string& ANode)
{
    // errno is saved first, because the logging that follows may change it.
    const std::string reason = std::strerror(errno);
    if (Tracing())
        lcout << "(Printer Manager) ERROR: Can't open device driver: " << ANode << std::endl;
    // The message also goes to stdout, so it shows even when tracing is off.
    std::cout << "Can't open device driver: " << ANode << std::endl;
    SayStartFailure("ERROR: Can't open device driver: " + ANode + ": " + reason +
                    "; the printer manager does not start (\"phead-sim init\" makes the simulated head's stand-in).");
    // exit(-1) gives the process exit status 255.
    std::exit(-1);
}

int QPrintHeadDriverInterface::OpenDevice(const std::string& ANode)
{
    if (!StandIn)
        return open(ANode.c_str(), O_RDWR | O_CLOEXEC);
    return OpenStandInFile(ANode + StandInPage, PageSize, false);
}

int QPrintHeadDriverInterface::Open()
{
    if (Tracing())
        lcout << "****QPrintHeadDriverInterface::Open" << std::endl;
    const std::string node = DriverDeviceNode();
    StandIn = DriverStandIn();
    // The whole system page is mapped even though QSharedData is 260 bytes.
    PageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));

    const int fd = OpenDevice(node);
    if (fd < 0)
        OpenFailed(node);
    // The descriptor is stored before mapping. OpenFailed ends the process, so no half-opened
    // driver is ever returned.
    driver_file_desc = fd;
    // Every later access reads the page: a device without one is no device.
    SharedData = static_cast<QSharedData*>(MapShared(fd, PageSize));
    if (!SharedData)
        OpenFailed(node);
    return 0;
}

int QPrintHeadDriverInterface::Close()
{
    int result = 0;
    if (SharedData)
        result = munmap(SharedData, PageSize);
    SharedData = nullptr;
    // After Close both the page and the descriptor read as closed, so a second Close unmaps and
    // closes nothing.
    if (driver_file_desc > 0)
        close(driver_file_desc);
    driver_file_desc = 0;
    return result;
}

void* QPrintHeadDriverInterface::MapStandInBuffer(const std::string& ANode, int ASize)
{
    // The lowest free slot is taken. A file that fails to open returns null at once without trying
    // the next slot.
    for (int slot = 0; slot < StandInSlots; ++slot)
    {
        if (Slots[slot].Address)
            continue;
        const size_t size = static_cast<size_t>(ASize);
        const int fd = OpenStandInFile(ANode + StandInBuffer + std::to_string(slot), size, true);
        if (fd < 0)
            return nullptr;
        void* p = MapShared(fd, size);
        // Closing the descriptor leaves the mapping in place, so no descriptor stays open per
        // buffer.
        close(fd);
        if (p)
            Slots[slot] = {p, size};
        return p;
    }
    return nullptr;  // both buffers are in use
}

void* QPrintHeadDriverInterface::MapMemoryBuff(int ASize)
{
    void* p = nullptr;
    if (ASize > 0 && driver_file_desc > 0)
        p = StandIn ? MapStandInBuffer(DriverDeviceNode(), ASize)
                    : MapShared(driver_file_desc, static_cast<size_t>(ASize));
    if (Tracing())
        lcout << "****QPrintHeadDriverInterface::MapMemoryBuff. Buffer size:" << ASize
              << " bytes, buff ptr:0x" << std::hex << reinterpret_cast<uintptr_t>(p) << std::dec << std::endl;
    return p;
}

int QPrintHeadDriverInterface::UnmapMemoryBuff(void* p, int ASize)
{
    // When munmap fails, the slot that holds p stays taken.
    const int result = munmap(p, static_cast<size_t>(ASize)) == 0 ? 0 : -1;
    if (result == 0)
    {
        // Slots are freed by address. A device mapping matches no slot, so this loop changes
        // nothing for it.
        for (QBufferSlot& slot : Slots)
            if (slot.Address == p)
                slot = {};
    }
    if (Tracing())
        lcout << "****QPrintHeadDriverInterface::UnmapMemoryBuff. Buffer size:" << ASize
              << " bytes, buff ptr:0x" << std::hex << reinterpret_cast<uintptr_t>(p) << std::dec
              << ", result:" << result << std::endl;
    return result;
}

char QPrintHeadDriverInterface::GetIoctl()
{
    // The request carries an int; its low byte is the answer.
    int value = 0;
    // A closed interface answers -1 without calling ioctl.
    const int result = driver_file_desc > 0 ? ioctl(driver_file_desc, IoctlGet, &value) : -1;
    if (result < 0)
    {
        if (Tracing())
            lcout << "****QPrintHeadDriverInterface::IOCTL GET msg failed:" << result << std::endl;
        return -1;
    }
    return static_cast<char>(value & 0xFF);
}

int QPrintHeadDriverInterface::SetIoctl(char AValue)
{
    const int result =
        driver_file_desc > 0 ? ioctl(driver_file_desc, IoctlSet, static_cast<long>(AValue)) : -1;
    if (result < 0)
    {
        if (Tracing())
            lcout << "****QPrintHeadDriverInterface::IOCTL SET msg failed:" << result << std::endl;
        return -1;
    }
    return 0;
}

void* CustomMemManager(int AOperation, int ASize, void* APointer)
{
    // A positive AOperation allocates. Zero and negative values free.
    if (AOperation > 0)
    {
        if (ASize <= 0)
            return nullptr;
        void* p = Driver ? Driver->MapMemoryBuff(ASize) : nullptr;
        if (!p)
            lcout << "!!!! CustomMemManager: Fatal error - no buffer allocated by driver !!!!" << std::endl;
        return p;
    }
    // When freeing, APointer is returned whatever UnmapMemoryBuff reports.
    if (!APointer || ASize == 0 || !Driver)
        return nullptr;
    Driver->UnmapMemoryBuff(APointer, ASize);
    return APointer;
}
