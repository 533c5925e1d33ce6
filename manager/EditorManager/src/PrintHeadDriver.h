// Print-head driver interface of printer mode: the device, its shared status
// page and the print buffers that the project's print bitmaps live in.
//
// The device node is "/dev/tvq_phead0" under TVQ_SYSROOT. Its first mapping is
// the status page; every later mapping of a requested size is a new print
// buffer. When the node is a folder, a file-backed stand-in plays the device:
// its file "page" is the status page (extended to one system page) and each
// live print buffer maps the lowest free slot file, "buf0" or "buf1"; a third
// live buffer fails, as the driver's fixed buffer memory would. The stand-in
// has no device requests: they fail as on a device that refuses them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

// The status page: 65 little-endian 32-bit words shared with the driver.
// The manager owns PrintReady and the divider and spacer lists, and zeroes the
// two counters after saving them; every other word belongs to the driver.
// Access words with PageLoad / PageStore: the driver writes them concurrently.
struct QSharedData
{
    uint32_t test;
    uint32_t StructSiz;
    uint32_t PixCount;
    uint32_t InkLevel;
    uint32_t PrintError;     // driver event code
    uint32_t CurrentBuffor;  // print buffer the driver has just printed
    uint32_t OperateTime;    // seconds since the last statistics reset
    uint32_t MadePrintouts;  // printouts since the last statistics reset
    uint32_t Reserved0;      // stand-in: stop lines the simulator has acted on
    uint32_t Status;
    int32_t PrinterStatus;   // bit 1: the head is printing
    int32_t PurgeCount;
    uint32_t PrintReady[2];
    uint32_t Reserved1[4];   // stand-in: [0] the simulator's process id
    int32_t DividerCount;
    uint32_t DividerList[15];
    int32_t SpacerCount;
    uint32_t SpacerList[15][2];  // position, space
};

static_assert(sizeof(QSharedData) == 260);
static_assert(offsetof(QSharedData, test) == 0);
static_assert(offsetof(QSharedData, StructSiz) == 4);
static_assert(offsetof(QSharedData, PixCount) == 8);
static_assert(offsetof(QSharedData, InkLevel) == 12);
static_assert(offsetof(QSharedData, PrintError) == 16);
static_assert(offsetof(QSharedData, CurrentBuffor) == 20);
static_assert(offsetof(QSharedData, OperateTime) == 24);
static_assert(offsetof(QSharedData, MadePrintouts) == 28);
static_assert(offsetof(QSharedData, Reserved0) == 32);
static_assert(offsetof(QSharedData, Status) == 36);
static_assert(offsetof(QSharedData, PrinterStatus) == 40);
static_assert(offsetof(QSharedData, PurgeCount) == 44);
static_assert(offsetof(QSharedData, PrintReady) == 48);
static_assert(offsetof(QSharedData, PrintReady) + sizeof(uint32_t) == 52);
static_assert(offsetof(QSharedData, Reserved1) == 56);
static_assert(offsetof(QSharedData, DividerCount) == 72);
static_assert(offsetof(QSharedData, DividerList) == 76);
static_assert(offsetof(QSharedData, SpacerCount) == 136);
static_assert(offsetof(QSharedData, SpacerList) == 140);

// One word of the page, read or written as a 32-bit atomic.
template <class T>
T PageLoad(T& AWord, std::memory_order AOrder = std::memory_order_seq_cst)
{
    return std::atomic_ref<T>(AWord).load(AOrder);
}
template <class T>
void PageStore(T& AWord, T AValue, std::memory_order AOrder = std::memory_order_seq_cst)
{
    std::atomic_ref<T>(AWord).store(AValue, AOrder);
}

// Marks print buffer AIndex (0 or 1) ready or not. Ready is a release store, so
// the raster written before it is visible to whoever sees the flag.
void SetPrintReady(QSharedData& APage, int AIndex, bool AReady);
// Whether the manager may draw into print buffer AIndex: a buffer marked ready
// is taken back first (its label is replaced). False while the driver holds
// the buffer (it marks a buffer it prints with a value other than 0 and 1,
// and 0 once printed), or when it took it first.
bool ClaimPrintBuffer(QSharedData& APage, int AIndex);

// The driver acts on a control line before the write returns. The stand-in's
// driver is a program of its own (a simulator) that follows the file's
// journal: it names itself in the page's reserved word at offset 56 (its
// process id, 0 when none plays the driver) and counts, in the reserved word
// at offset 32, the "IPrintStop" lines it has acted on.
uint32_t StandInStopsDone(QSharedData& APage);
// Stand-in only: waits until the simulator has acted on a stop line written
// after it counted ABefore, ALimitMs at most by the monotonic clock. True when
// it has; false at once when no simulator plays the driver or it is gone, dead
// or held (SIGSTOP, a debugger), and false when it did not answer in time.
bool AwaitStandInStop(QSharedData& APage, uint32_t ABefore, int ALimitMs);
// The state letter of process APid in "/proc/PID/stat" ('R', 'S', 'D', 'T',
// 'Z' ...); 0 when there is no such process.
char ProcessState(pid_t APid);

class QPrintHeadDriverInterface
{
public:
    QSharedData* SharedData = nullptr;  // the mapped status page; null until Open
    int driver_file_desc = 0;           // the opened device; 0 when closed

    QPrintHeadDriverInterface() = default;
    // Close must be called first.
    ~QPrintHeadDriverInterface() = default;
    QPrintHeadDriverInterface(const QPrintHeadDriverInterface&) = delete;
    QPrintHeadDriverInterface& operator=(const QPrintHeadDriverInterface&) = delete;

    // Opens the device and maps the status page; 0. When the device cannot be
    // opened or its page cannot be mapped, logs it and ends the process with -1.
    int Open();
    // Unmaps the page and closes the device.
    int Close();
    // A new print buffer of ASize bytes, mapped shared; null when none is given.
    void* MapMemoryBuff(int ASize);
    // Unmaps ASize bytes at p; 0, or -1 when unmapping fails.
    int UnmapMemoryBuff(void* p, int ASize);
    // Device request "d" 1: the low byte of its int, or -1 when it fails.
    char GetIoctl();
    // Device request "d" 0 with AValue as its argument: 0, or -1 when it fails.
    int SetIoctl(char AValue);

    // Device requests: write direction, type "d", an int argument.
    static constexpr unsigned long IoctlSet = 0x40046400;
    static constexpr unsigned long IoctlGet = 0x40046401;
    static constexpr int StandInSlots = 2;

private:
    struct QBufferSlot
    {
        void* Address = nullptr;
        size_t Size = 0;
    };

    bool StandIn = false;
    size_t PageSize = 0;
    QBufferSlot Slots[StandInSlots];

    int OpenDevice(const std::string& ANode);
    void* MapStandInBuffer(const std::string& ANode, int ASize);
    [[noreturn]] void OpenFailed(const std::string& ANode);
};

// The process-wide driver interface; null until printer mode opens it.
extern QPrintHeadDriverInterface* Driver;

// Allocator callback of printer mode: the project's print bitmaps live in
// driver memory. AOperation > 0 maps ASize bytes (null when ASize <= 0 or
// when the driver gives none, which is logged); AOperation <= 0 unmaps the
// ASize bytes at APointer and returns it (null, unmapping nothing, when the
// pointer is null or the size 0).
void* CustomMemManager(int AOperation, int ASize, void* APointer);
