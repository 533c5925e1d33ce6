/*
 * Tests the print-head driver interface against a plain directory at the sysroot's dev/tvq_phead0,
 * which holds a status page file and numbered buffer files. The fixture opens one driver per test
 * and closes it afterwards. The tests check several things: the C++ view of the shared page and a
 * Python reader agree on every word; CustomMemManager hands out at most two buffer slots and
 * reuses freed ones; print bitmaps ask for width times a rounded column length; and a stop wait
 * ends on an answer or on a simulator process that cannot act. Trace lines are compared through
 * the main log that SysRootDir captures.
 */
#include "PrintHeadDriver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PrinterBitmap.h"
#include "PrinterTestSupport.h"
#include "QBasicControl.h"

using tvqtest::ReadFile;
using tvqtest::RunPython;
using tvqtest::SysRootDir;
using tvqtest::WriteFile;

namespace fs = std::filesystem;

namespace
{

// Written when a map request finds both buffer slots taken. It is matched as a substring because
// other trace lines surround it.
const char* const NoBufferLine = "!!!! CustomMemManager: Fatal error - no buffer allocated by driver !!!!\n";

class DriverTest : public testing::Test
{
protected:
    SysRootDir sys;
    // The node is a directory, not a device: the driver creates its page file and its buf<slot>
    // files inside it.
    std::string node = sys / "dev/tvq_phead0";

    void SetUp() override
    {
        fs::create_directories(node);
        // A high debug level makes the driver write the trace lines that several tests compare
        // word for word. TearDown sets it back to 0 so that later suites see no traces.
        QBasicControl::DebugLevel = 100;
        Driver = new QPrintHeadDriverInterface;
        // Open must succeed and map the page before any test body touches SharedData. ASSERT ends
        // the test here otherwise.
        ASSERT_EQ(Driver->Open(), 0);
        ASSERT_NE(Driver->SharedData, nullptr);
    }
    void TearDown() override
    {
        // Close runs before delete, so the page is unmapped and the descriptor closed even after a
        // test closed and reopened the driver.
        Driver->Close();
        delete Driver;
        Driver = nullptr;
        QBasicControl::DebugLevel = 0;
    }
    // Path of the file behind a buffer slot; for example, slot 1 gives <node>/buf1.
    std::string Buffer(int slot) const { return node + "/buf" + std::to_string(slot); }
};

// Every named word of the page, as the C++ view reaches it.
struct PageWord
{
    std::string Name;
    // Exactly one of Unsigned and Signed is set for each word, and the two kinds get different
    // value patterns in the tests.
    uint32_t* Unsigned = nullptr;
    int32_t* Signed = nullptr;
};

// Builds 60 entries: 15 named words, then for each of 15 rows one DividerList entry and two
// SpacerList entries. Each name is passed to page_check.py as a name=value argument.
std::vector<PageWord> Words(QSharedData& p)
{
    std::vector<PageWord> w = {
        {"test", &p.test},
        {"StructSiz", &p.StructSiz},
        {"PixCount", &p.PixCount},
        {"InkLevel", &p.InkLevel},
        {"PrintError", &p.PrintError},
        {"CurrentBuffor", &p.CurrentBuffor},
        {"OperateTime", &p.OperateTime},
        {"MadePrintouts", &p.MadePrintouts},
        {"Status", &p.Status},
        {"PrinterStatus", nullptr, &p.PrinterStatus},
        {"PurgeCount", nullptr, &p.PurgeCount},
        {"PrintReady0", &p.PrintReady[0]},
        {"PrintReady1", &p.PrintReady[1]},
        {"DividerCount", nullptr, &p.DividerCount},
        {"SpacerCount", nullptr, &p.SpacerCount},
    };
    // The push order fixes each word's index k, and the values written below are derived from that
    // index.
    for (int i = 0; i < 15; ++i)
    {
        w.push_back({"DividerList" + std::to_string(i), &p.DividerList[i]});
        for (int j = 0; j < 2; ++j)
            w.push_back({"SpacerList" + std::to_string(i) + "_" + std::to_string(j), &p.SpacerList[i][j]});
    }
    return w;
}

TEST_F(DriverTest, PageIsOneSystemPageSharedWithTheFile)
{
    EXPECT_EQ(fs::file_size(node + "/page"), static_cast<uintmax_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_GT(Driver->driver_file_desc, 0);
    EXPECT_EQ(sys.Log(), "****QPrintHeadDriverInterface::Open\n");
}

TEST_F(DriverTest, PageWordsSitAtTheDriverOffsets)
{
    std::vector<PageWord> words = Words(*Driver->SharedData);
    // The C++ view writes, another process reads at the documented offsets.
    std::vector<std::string> args = {"check", node + "/page"};
    for (size_t k = 0; k < words.size(); ++k)
    {
        const PageWord& w = words[k];
        if (w.Unsigned)
        {
            // Unsigned values start at 0x80000000, so the top bit is set and a signed reading on
            // the other side would not match. The step 0x10101 gives each word distinct bytes: k=3
            // (InkLevel) stores 0x80030303.
            PageStore(*w.Unsigned, static_cast<uint32_t>(0x80000000u + 0x10101u * k));
            args.push_back(w.Name + "=" + std::to_string(0x80000000u + 0x10101u * k));
        }
        else
        {
            // Signed words get -1000-k; for example, k=9 (PrinterStatus) stores -1009.
            PageStore(*w.Signed, static_cast<int32_t>(-1000 - static_cast<int>(k)));
            args.push_back(w.Name + "=" + std::to_string(-1000 - static_cast<int>(k)));
        }
    }
    std::string out;
    // A zero exit status of the script is the pass, and its output is printed with any failure.
    EXPECT_EQ(RunPython("page_check.py", args, &out), 0) << out;

    // Another process writes, the C++ view reads.
    args = {"write", node + "/page"};
    // The second direction uses other values, 7+3k and -1-k, so a word still holding its
    // first-pass value cannot pass by chance; for example, k=9 expects -10.
    for (size_t k = 0; k < words.size(); ++k)
        args.push_back(words[k].Name + "=" +
                       (words[k].Unsigned ? std::to_string(7 + 3 * k) : std::to_string(-1 - static_cast<int>(k))));
    ASSERT_EQ(RunPython("page_check.py", args, &out), 0) << out;
    for (size_t k = 0; k < words.size(); ++k)
    {
        const PageWord& w = words[k];
        if (w.Unsigned)
            EXPECT_EQ(PageLoad(*w.Unsigned), 7 + 3 * k) << w.Name;
        else
            EXPECT_EQ(PageLoad(*w.Signed), -(1 + static_cast<int>(k))) << w.Name;
    }
}

TEST_F(DriverTest, PrintReadyFlags)
{
    QSharedData& page = *Driver->SharedData;
    // Setting slot 1 must leave slot 0 at 0, which shows each flag is a word of its own.
    SetPrintReady(page, 1, true);
    EXPECT_EQ(PageLoad(page.PrintReady[0]), 0u);
    EXPECT_EQ(PageLoad(page.PrintReady[1]), 1u);
    SetPrintReady(page, 0, true);
    SetPrintReady(page, 1, false);
    std::string out;
    // After the flags are swapped, the other process must see slot 0 set and slot 1 cleared.
    EXPECT_EQ(RunPython("page_check.py", {"check", node + "/page", "PrintReady0=1", "PrintReady1=0"}, &out), 0)
        << out;
}

TEST_F(DriverTest, BuffersKeepTheirSlotsThroughMapAndUnmap)
{
    struct Step
    {
        char Op;   // 'm' map, 'u' unmap
        int Id;    // buffer of the sequence
        int Size;
        // Slot is also the expected slot file of an unmap, though only map steps read it.
        int Slot;  // expected slot file of a map, -1: no buffer
    };
    // The sequences encode the slot rule: two slots, a third map fails, and a freed slot is taken
    // again. In the first, buffer 2 finds both slots held and gets null, and buffer 3 takes slot 0
    // once buffer 0 is unmapped. The second reuses slot 0 with a larger size, 4096 and then 8192.
    const std::vector<std::vector<Step>> sequences = {
        {{'m', 0, 100, 0}, {'m', 1, 200, 1}, {'m', 2, 50, -1}, {'u', 0, 100, 0}, {'m', 3, 64, 0},
         {'u', 1, 200, 1}, {'m', 4, 32, 1}, {'u', 3, 64, 0}, {'u', 4, 32, 1}, {'m', 5, 16, 0}, {'u', 5, 16, 0}},
        {{'m', 0, 4096, 0}, {'u', 0, 4096, 0}, {'m', 1, 8192, 0}, {'m', 2, 10, 1}, {'u', 1, 8192, 0},
         {'m', 3, 20, 0}, {'m', 4, 30, -1}, {'u', 2, 10, 1}, {'u', 3, 20, 0}},
    };
    for (size_t s = 0; s < sequences.size(); ++s)
    {
        // Pointers of the buffers mapped in this sequence, by id. Every sequence unmaps all it
        // mapped, which the check after the loop confirms.
        std::map<int, void*> live;
        for (const Step& step : sequences[s])
        {
            SCOPED_TRACE("sequence " + std::to_string(s) + ", buffer " + std::to_string(step.Id));
            // Clearing the log per step means NoBufferLine is looked for only in this step's
            // traces.
            sys.ClearLog();
            if (step.Op == 'u')
            {
                // An unmap returns the pointer it was given.
                EXPECT_EQ(CustomMemManager(0, step.Size, live[step.Id]), live[step.Id]);
                live.erase(step.Id);
                continue;
            }
            void* p = CustomMemManager(1, step.Size, nullptr);
            if (step.Slot < 0)
            {
                EXPECT_EQ(p, nullptr);
                EXPECT_NE(sys.Log().find(NoBufferLine), std::string::npos);
                continue;
            }
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(sys.Log().find(NoBufferLine), std::string::npos);
            live[step.Id] = p;
            // The buffer is filled with 'A' plus the id ('D' for buffer 3). The slot file must
            // then hold exactly Size bytes of that letter, which shows the mapping is backed by
            // that file and sized to the request.
            std::memset(p, 'A' + step.Id, static_cast<size_t>(step.Size));
            const std::string file = ReadFile(Buffer(step.Slot));
            EXPECT_EQ(file, std::string(static_cast<size_t>(step.Size), static_cast<char>('A' + step.Id)));
        }
        EXPECT_TRUE(live.empty());
    }
}

TEST_F(DriverTest, BufferTraceLines)
{
    void* p = Driver->MapMemoryBuff(1024);
    ASSERT_NE(p, nullptr);
    char address[32];
    // Formats the address the way the driver's trace does: lowercase hex written after 0x.
    std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    EXPECT_EQ(Driver->UnmapMemoryBuff(p, 1024), 0);
    const std::string log = sys.Log();
    EXPECT_NE(log.find(std::string("****QPrintHeadDriverInterface::MapMemoryBuff. Buffer size:1024 bytes, buff ptr:0x") +
                       address + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("****QPrintHeadDriverInterface::UnmapMemoryBuff. Buffer size:1024 bytes, buff ptr:0x") +
                       address + ", result:0\n"),
              std::string::npos)
        << log;
}

// The callback as the print bitmaps see it, with every call recorded.
struct Call
{
    int Operation;
    int Size;
    bool Null;
};
// Shared by RecordingMemManager and the bitmap test, which clears it for each case.
std::vector<Call> Calls;
// Passes every call on to CustomMemManager unchanged and records the operation, the size and
// whether the result was null.
void* RecordingMemManager(int AOperation, int ASize, void* APointer)
{
    void* p = CustomMemManager(AOperation, ASize, APointer);
    Calls.push_back({AOperation, ASize, p == nullptr});
    return p;
}

TEST_F(DriverTest, PrintBitmapsAskForWidthTimesColumnLength)
{
    const int width = 10;
    const struct
    {
        int Height;
        int Column;
    } cases[] = {{1, 1}, {7, 8}, {100, 128}, {128, 128}, {129, 256}, {4096, 4096}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("height " + std::to_string(c.Height));
        Calls.clear();
        {
            // The inner scope destroys the bitmap before the second recorded call is checked.
            PrinterBitmap bitmap(width, c.Height, RecordingMemManager);
            ASSERT_TRUE(bitmap.HasStorage());
            EXPECT_EQ(bitmap.height_real, c.Column);
            // The slot 0 file is width times the column length; for height 100 that is 10 × 128 =
            // 1280 bytes.
            EXPECT_EQ(fs::file_size(Buffer(0)), static_cast<uintmax_t>(width * c.Column));
            ASSERT_EQ(Calls.size(), 1u);
            EXPECT_EQ(Calls[0].Operation, 1);
            EXPECT_EQ(Calls[0].Size, width * c.Column);
            bitmap.FillRect(0, 0, width, c.Height);
            // After the whole rectangle is filled, the first Height bytes of the slot file read 1.
            EXPECT_EQ(ReadFile(Buffer(0)).substr(0, static_cast<size_t>(c.Height)), std::string(c.Height, '\1'));
        }
        // Destruction unmaps with the same size it mapped and passes a non-null pointer.
        ASSERT_EQ(Calls.size(), 2u);
        EXPECT_EQ(Calls[1].Operation, 0);
        EXPECT_EQ(Calls[1].Size, width * c.Column);
        EXPECT_FALSE(Calls[1].Null);
    }
    // Both slots free again: two bitmaps fit, a third has no raster.
    PrinterBitmap a(width, 8, CustomMemManager), b(width, 8, CustomMemManager), c(width, 8, CustomMemManager);
    EXPECT_TRUE(a.HasStorage());
    EXPECT_TRUE(b.HasStorage());
    EXPECT_FALSE(c.HasStorage());
    DeleteGlobalRenderer();
}

TEST_F(DriverTest, CallbackOperationSizeAndNullCases)
{
    // One buffer stays mapped through all cases, so each case can show it was not unmapped.
    void* live = CustomMemManager(1, 64, nullptr);
    ASSERT_NE(live, nullptr);
    const struct
    {
        int Operation;
        int Size;
        bool Pointer;
        bool ReturnsPointer;
    } cases[] = {
        {1, 0, false, false},     // nothing to map
        {1, -4, false, false},
        {0, 64, false, false},    // nothing to unmap
        {0, 0, true, false},
        {-1, 0, true, false},
    };
    // None of these cases maps or unmaps anything: each returns null and writes no trace line.
    for (const auto& c : cases)
    {
        sys.ClearLog();
        void* p = CustomMemManager(c.Operation, c.Size, c.Pointer ? live : nullptr);
        EXPECT_EQ(p, c.ReturnsPointer ? live : nullptr) << c.Operation << " " << c.Size;
        EXPECT_EQ(sys.Log(), "") << "nothing mapped or unmapped";
    }
    // The buffer is still mapped and in its slot: the next one takes slot 1.
    std::memset(live, 'x', 64);
    EXPECT_EQ(ReadFile(Buffer(0)), std::string(64, 'x'));
    // Operation 2 also maps, so mapping is not tied to operation 1. The new buffer takes slot 1
    // because slot 0 is still held.
    void* second = CustomMemManager(2, 16, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(fs::exists(Buffer(1)));
    // Operation -1 with a live pointer and a size unmaps and returns that pointer.
    EXPECT_EQ(CustomMemManager(-1, 64, live), live);
    EXPECT_EQ(CustomMemManager(0, 16, second), second);
}

TEST_F(DriverTest, AnotherProcessReadsWhatAMappingWrote)
{
    const int size = 8192;
    auto* p = static_cast<unsigned char*>(CustomMemManager(1, size, nullptr));
    ASSERT_NE(p, nullptr);
    std::string expected;
    for (int i = 0; i < 64; ++i)
    {
        // Byte i is i*7+1; for example, byte 3 is 22, which the script prints as "16". The dump
        // reads the first 64 bytes of buf0 as one hex line.
        p[i] = static_cast<unsigned char>(i * 7 + 1);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", p[i]);
        expected += hex;
    }
    std::string out;
    ASSERT_EQ(RunPython("page_check.py", {"dump", Buffer(0), "64"}, &out), 0);
    EXPECT_EQ(out, expected + "\n");
    // Unmapping frees slot 0 for the next test.
    CustomMemManager(0, size, p);
}

TEST_F(DriverTest, DeviceRequestsFailOnTheStandIn)
{
    sys.ClearLog();
    // With a directory instead of a device, both requests fail: the get returns -1 as a char and
    // the set returns -1. Each failure is logged, in call order.
    EXPECT_EQ(Driver->GetIoctl(), static_cast<char>(-1));
    EXPECT_EQ(Driver->SetIoctl(3), -1);
    EXPECT_EQ(sys.Log(), "****QPrintHeadDriverInterface::IOCTL GET msg failed:-1\n"
                         "****QPrintHeadDriverInterface::IOCTL SET msg failed:-1\n");
}

TEST_F(DriverTest, CloseReleasesThePageAndKeepsItsFile)
{
    PageStore(Driver->SharedData->InkLevel, 5u);
    Driver->Close();
    EXPECT_EQ(Driver->SharedData, nullptr);
    // After Close the descriptor field is 0, not -1.
    EXPECT_EQ(Driver->driver_file_desc, 0);
    // Reopened, the existing page keeps its content.
    ASSERT_EQ(Driver->Open(), 0);
    // The reopened page is mapped from the same file, so a value stored before Close is still
    // there.
    EXPECT_EQ(PageLoad(Driver->SharedData->InkLevel), 5u);
}

// The stop's wait for the stand-in's simulator, played by a forked child on
// the shared page: an answer ends it, and so does a simulator that can act on
// nothing (none, gone, dead but not reaped, held). For those, an answer comes
// later (a second child writes it, or continues the held one, which then
// answers and ends): the wait ended before it. The late answer comes once the
// wait has returned, however slow the machine; a wait that misses what the
// simulator is comes upon it after LateAnswerMs and reports it. How long the
// waits take is measured by bench/stop_wait.py.
TEST_F(DriverTest, StopWaitEndsOnTheAnswerOrASimulatorThatCannotAnswer)
{
    QSharedData& page = *Driver->SharedData;
    // Delay before the late answer. It must be long enough that a wait ending on the simulator's
    // state has already returned.
    constexpr int LateAnswerMs = 2000;
    enum class EChild
    {
        None,             // no process id on the page
        Reaped,           // ended and reaped: no such process
        Zombie,           // ended, not reaped
        Held,             // SIGSTOP; answers and ends once continued
        Answers,          // counts the stop a moment later
        AnsweredAndDied,  // counted the stop, then ended (not reaped)
        Silent,           // alive and never answering: the limit ends the wait
    };
    const struct
    {
        const char* Name;
        EChild Child;
        bool Answered;
        char State;  // the child's state letter while the wait runs
    } cases[] = {
        {"no simulator", EChild::None, false, 0},
        {"gone", EChild::Reaped, false, 0},
        {"dead, not reaped", EChild::Zombie, false, 'Z'},
        {"held", EChild::Held, false, 'T'},
        {"answers", EChild::Answers, true, 0},
        {"answered, then died", EChild::AnsweredAndDied, true, 'Z'},
        {"never answers", EChild::Silent, false, 'S'},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const uint32_t before = StandInStopsDone(page);
        int status = 0;
        pid_t pid = 0;
        if (c.Child != EChild::None)
        {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
            {
                // The held child stops itself before writing anything, so it answers only after
                // SIGCONT.
                if (c.Child == EChild::Held)
                    raise(SIGSTOP);
                if (c.Child == EChild::Answers)
                    usleep(20000);
                // Answers, AnsweredAndDied and a continued Held child write before+1 into
                // Reserved0, which is the answer. Silent, Reaped and Zombie never write it.
                if (c.Child != EChild::Silent && c.Child != EChild::Reaped && c.Child != EChild::Zombie)
                    PageStore(page.Reserved0, before + 1);
                // Answers and Silent stay alive in pause() until the case kills them.
                if (c.Child == EChild::Answers || c.Child == EChild::Silent)
                    pause();
                _exit(0);
            }
            siginfo_t info = {};
            if (c.Child == EChild::Reaped)
            {
                // The reaped child is waited for here, so by the time of the wait its id names no
                // process.
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
            }
            else if (c.Child == EChild::Held)
            {
                // WUNTRACED returns once the child has stopped, so it is in state T before the
                // wait starts.
                ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            }
            else if (c.Child == EChild::Zombie || c.Child == EChild::AnsweredAndDied)
            {
                // WNOWAIT waits for the exit but leaves the child unreaped, a zombie in state Z.
                ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
            }
        }
        // The simulator's process id goes into Reserved1[0]; it is 0 for the None case.
        PageStore(page.Reserved1[0], static_cast<uint32_t>(pid));
        if (c.State == 'S')
        {
            // Wait until it sleeps in pause().
            while (ProcessState(pid) != 'S')
                usleep(1000);
        }
        if (c.State)
        {
            EXPECT_EQ(ProcessState(pid), c.State);
        }
        pid_t late = -1;
        int waitOver[2] = {-1, -1};  // closed by the test once the wait has returned
        // Each case that does not answer by itself, apart from Silent, gets a second child that
        // answers late.
        if (!c.Answered && c.Child != EChild::Silent)
        {
            ASSERT_EQ(pipe2(waitOver, O_CLOEXEC), 0);
            late = fork();
            ASSERT_GE(late, 0);
            if (late == 0)
            {
                close(waitOver[1]);
                pollfd over = {waitOver[0], POLLIN, 0};
                // poll returns when the test closes the write end, which gives end of file on the
                // read end, or after LateAnswerMs. An interrupted poll is retried.
                while (poll(&over, 1, LateAnswerMs) < 0 && errno == EINTR)
                {
                }
                // The held child is continued and then answers by itself; in the other cases this
                // child writes the answer.
                if (c.Child == EChild::Held)
                    kill(pid, SIGCONT);
                else
                    PageStore(page.Reserved0, before + 1);
                _exit(0);
            }
            close(waitOver[0]);
        }
        // Silent gets a 50 ms limit so its case ends quickly. The others get 60 s, so only an
        // answer or the simulator's state can end their wait early.
        EXPECT_EQ(AwaitStandInStop(page, before, c.Child == EChild::Silent ? 50 : 60000), c.Answered);
        bool reaped = c.Child == EChild::Reaped;
        if (late > 0)
        {
            // Closing the write end releases the late child at once.
            close(waitOver[1]);
            ASSERT_EQ(waitpid(late, &status, 0), late);
            // The continued simulator answers on its own time: its end orders
            // its answer before the page is read.
            if (c.Child == EChild::Held)
            {
                // Reaping the continued child ensures its page write happened before the counter
                // is read below.
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                EXPECT_TRUE(WIFEXITED(status));
                reaped = true;
            }
            EXPECT_EQ(StandInStopsDone(page), before + 1);  // the late answer came after the wait
        }
        if (pid > 0 && !reaped)
        {
            // Kills and reaps whatever child is still alive or unreaped.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The id is cleared and the counter set to before+1, so the next case starts from a known
        // count whatever this case did.
        PageStore(page.Reserved1[0], 0u);
        PageStore(page.Reserved0, before + 1);
    }
    EXPECT_EQ(ProcessState(getpid()), 'R');
}

TEST(DriverOpen, ExistingShortPageIsExtendedAndKept)
{
    SysRootDir sys;
    const std::string node = sys / "dev/tvq_phead0";
    fs::create_directories(node);
    // A 4-byte page file, shorter than a system page, whose first word the test reads back.
    WriteFile(node + "/page", std::string("\x2A\0\0\0", 4));
    QPrintHeadDriverInterface d;
    ASSERT_EQ(d.Open(), 0);
    // The existing bytes survive the extension.
    EXPECT_EQ(PageLoad(d.SharedData->test), 42u);
    EXPECT_EQ(fs::file_size(node + "/page"), static_cast<uintmax_t>(sysconf(_SC_PAGESIZE)));
    d.Close();
}

// A device that cannot be opened, or whose status page cannot be mapped, ends
// the process with -1 after a log and a console line, and says why on standard error.
TEST(DriverOpen, UnusableDeviceEndsTheProcess)
{
    const struct
    {
        const char* Name;
        bool Fifo;
    } cases[] = {{"missing node", false}, {"page cannot be mapped", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SysRootDir sys;
        const std::string node = sys / "dev/tvq_phead0";
        // Only dev is created, so the node exists only when mkfifo makes it.
        fs::create_directories(sys / "dev");
        if (c.Fifo)
        {
            ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
        }
        const std::string console = sys / "console.txt";
        // The level is set before EXPECT_EXIT, so the child process it forks inherits it and
        // writes the log line.
        QBasicControl::DebugLevel = 100;
        // The block runs in a child process with standard output redirected into console.txt, so
        // the console line can be read afterwards. Exit code 255 is -1 as an exit status, and
        // standard error must match the pattern.
        EXPECT_EXIT(
            {
                const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, STDOUT_FILENO);
                QPrintHeadDriverInterface d;
                d.Open();
            },
            testing::ExitedWithCode(255), "ERROR: Can't open device driver: " + node + ": .*does not start");
        QBasicControl::DebugLevel = 0;
        // The console line carries the message without the ERROR prefix.
        EXPECT_EQ(ReadFile(console), "Can't open device driver: " + node + "\n");
        EXPECT_NE(sys.Log().find("(Printer Manager) ERROR: Can't open device driver: " + node + "\n"),
                  std::string::npos);
    }
}

} // namespace
