// Print-head simulator: plays the print-head driver against a printer-mode
// manager on a stand-in driver folder (the node under the sysroot is a folder
// holding the status page "page" and the print buffers "buf0" and "buf1").
//
//   phead-sim init SYSROOT [--head NAME] [--ink LEVEL]
//       Creates the stand-in: device folder with its page, the driver files
//       "control", "parameters", "settings", "beeper" and "info" (the head's
//       name, by default "TVQ-Electromagnetic-32"), and the
//       printer's statistics folder. The journals of an earlier stand-in are
//       removed: "run" follows the new ones from their first line.
//   phead-sim run SYSROOT [options]
//       Follows the control file's journal: reads the manager's pid from the
//       "PID=" line, starts printing at "PrintStart" (geometry from the
//       "BytesPerRow=" and "RowsCount=" lines of "parameters") and stops at
//       "IPrintStop" (the driver's write returns once it has acted on a
//       line: the simulator names itself in the page's reserved word at
//       offset 56 while it runs and counts the stop lines it has acted on in
//       the one at offset 32, after its last printout and signal).
//       Buffers are printed in strict alternation 0, 1, 0 ...:
//       a ready buffer is taken (PrintReady 1 becomes 2 at once), recorded,
//       named in CurrentBuffor, marked printed (PrintReady 0), counted in
//       MadePrintouts and signalled with SIGUSR1; a buffer that is not ready
//       gives event 5 (PrintError 5, SIGUSR2).
//         --interval-ms N   a trigger every N ms (default 50)
//         --closed-loop     the next trigger as soon as the refill is seen
//                           (spinning on the page)
//         --count N         stop triggering after N printouts
//         --exit-after-count  end once N printouts are made
//         --out DIR         one PBM per printout (column x of the buffer is
//                           column x of the picture)
//         --late-ms N       closed loop: give up waiting for a refill after
//                           N ms (default 2000), counted as late
//         --latency FILE    ns from SIGUSR1 to the refilled buffer's
//                           PrintReady reading 1, one per line (at a fixed
//                           interval the head spins on the page until the
//                           refill is seen, past the next trigger too; a
//                           refill not seen before its buffer is printed
//                           again counts as late)
//         --event-every N   before every Nth trigger, send a driver event
//         --event-codes A-B the codes of those events, in turn (default 1-1)
//         --event-lead-us A-B  how long before the trigger: at random in the
//                           range, in microseconds (default 0-2000)
//         --stay            keep running after "IPrintStop" (until SIGTERM)
//         --record FILE     one line per trigger: when it was due (monotonic
//                           clock, us), whether its buffer was ready, and how
//                           late the simulator was against its own schedule
//                           (us) at the trigger, at its printout signal and at
//                           the driver event before it
//         --on-time-us N    a not-ready trigger is judged on time (the
//                           manager's) when the simulator was at most N us
//                           late at every trigger, signal and event since the
//                           buffer was printed last, or found not ready last
//                           (event 5 asks for the refill again; default 1000
//                           us), and the
//                           machine let the manager run: its print thread is
//                           not found runnable without having run since then
//         --timeout S       give up after S seconds (default 120); SIGTERM
//                           ends the run at once too
//         --measure-ms N    length of a conveyor measurement (default 300)
//         --conveyor VALUE  the measured value (default "1000")
//       Held (SIGSTOP) and continued, the simulator reads the journal before
//       it prints again, as the driver acts on a line before the write
//       returns: a buffer it took meanwhile is given back (ready again).
//       The summary line on standard output: printed, not_ready, late,
//       events, not_ready_on_time (not-ready triggers where the simulator
//       was on time and the manager was not kept from running),
//       not_ready_cpu_withheld (those where the manager's print thread was
//       runnable and had not run since the refill was asked), late_max_us (its worst lateness), not_ready_after (the
//       printouts made before each of the first not-ready triggers) and
//       not_ready_late_us (its worst lateness since that refill was asked
//       for, for each of those).
//       The control file is kept a status text: characters 16 to 20 hold
//       "D0101" while printing, else "D0100"; then "Current project:" with the
//       last "ProjectPath=" written to the parameters file; "(D0110)" while a
//       measurement started by "MEncoderConst" or "MConveyorSpeed" runs, which
//       ends with the line "MConveyorParam= VALUE" in "parameters".
//   phead-sim event SYSROOT CODE            PrintError = CODE, SIGUSR2
//   phead-sim ink SYSROOT LEVEL             InkLevel = LEVEL, SIGALRM
//   phead-sim counters SYSROOT TIME COUNT   OperateTime and MadePrintouts
//   phead-sim set SYSROOT OFFSET VALUE      any page word (byte offset)
//   phead-sim signal SYSROOT BUFFER         CurrentBuffor = BUFFER, SIGUSR1

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

// Byte offsets of the page words the simulator uses.
constexpr int OffInkLevel = 12;
constexpr int OffPrintError = 16;
constexpr int OffCurrentBuffor = 20;
constexpr int OffOperateTime = 24;
constexpr int OffMadePrintouts = 28;
constexpr int OffStopsDone = 32;  // reserved word: "IPrintStop" lines acted on
constexpr int OffDriverPid = 56;  // reserved word: the process playing the driver
constexpr int OffPrintReady = 48;
constexpr size_t PageSize = 4096;

volatile sig_atomic_t Terminated = 0;
volatile sig_atomic_t Continued = 0;  // SIGCONT: held since the journal was read

extern "C" void OnTerm(int)
{
    Terminated = 1;
}

extern "C" void OnCont(int)
{
    Continued = 1;
}

struct Paths
{
    std::string root, node, page, drv, control, parameters, journal;
    explicit Paths(const std::string& ARoot)
        : root(ARoot), node(ARoot + "/dev/tvq_phead0"), page(node + "/page"),
          drv(ARoot + "/sys/devices/tvq-printer"), control(drv + "/control"), parameters(drv + "/parameters"),
          journal(control + ".journal")
    {
    }
};

[[noreturn]] void Fail(const std::string& AWhat)
{
    std::cerr << "phead-sim: " << AWhat << (errno ? std::string(": ") + std::strerror(errno) : "") << std::endl;
    std::exit(2);
}

// A thread of a process: its state letter and the CPU time it has had.
struct ThreadTime
{
    int Tid;
    char State;
    uint64_t RanNs;
};

// Every thread of process APid ("/proc/PID/task").
std::vector<ThreadTime> ThreadTimes(pid_t APid)
{
    std::vector<ThreadTime> threads;
    const std::string task = "/proc/" + std::to_string(APid) + "/task/";
    DIR* dir = opendir(task.c_str());
    if (!dir)
        return threads;
    while (const dirent* e = readdir(dir))
    {
        if (e->d_name[0] == '.')
            continue;
        char buf[512] = {};
        std::string line;
        const std::string base = task + e->d_name;
        for (const char* name : {"/stat", "/schedstat"})
        {
            const int fd = open((base + name).c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
            if (fd >= 0)
                close(fd);
            line.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
            line.push_back('\n');
        }
        const size_t paren = line.rfind(')');
        const size_t eol = line.find('\n', paren == std::string::npos ? 0 : paren);
        if (paren == std::string::npos || paren + 2 >= line.size() || eol == std::string::npos)
            continue;
        threads.push_back({std::atoi(e->d_name), line[paren + 2], std::strtoull(line.c_str() + eol + 1, nullptr, 10)});
    }
    closedir(dir);
    return threads;
}

uint64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::string ReadFile(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content in place (the manager keeps writing it too).
// Written whole under a temporary name and renamed into place: a simulator
// killed half-way leaves no torn record behind.
void WriteFile(const std::string& APath, const std::string& AText)
{
    const std::string tmp = APath + ".part";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0)
        return;
    const bool whole = write(fd, AText.data(), AText.size()) == static_cast<ssize_t>(AText.size());
    close(fd);
    if (!whole || rename(tmp.c_str(), APath.c_str()) != 0)
        unlink(tmp.c_str());
}

void MakeFolders(const std::string& APath)
{
    for (size_t i = 1; i <= APath.size(); ++i)
        if (i == APath.size() || APath[i] == '/')
            mkdir(APath.substr(0, i).c_str(), 0770);
}

// The value of the last "KEY" line ("KEY" includes its "=").
bool LastValue(const std::string& AText, const std::string& AKey, std::string& AValue)
{
    bool found = false;
    std::istringstream in(AText);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, AKey.size(), AKey) == 0)
        {
            AValue = line.substr(AKey.size());
            found = true;
        }
    return found;
}

class Page
{
public:
    explicit Page(const std::string& APath)
    {
        const int fd = open(APath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            Fail("cannot open " + APath);
        void* p = mmap(nullptr, PageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
            Fail("cannot map " + APath);
        Base = static_cast<uint32_t*>(p);
    }
    ~Page() { munmap(Base, PageSize); }
    uint32_t Load(int AOffset) const
    {
        return std::atomic_ref<uint32_t>(Base[AOffset / 4]).load(std::memory_order_acquire);
    }
    void Store(int AOffset, uint32_t AValue)
    {
        std::atomic_ref<uint32_t>(Base[AOffset / 4]).store(AValue, std::memory_order_seq_cst);
    }
    void Add(int AOffset, uint32_t AValue) { std::atomic_ref<uint32_t>(Base[AOffset / 4]).fetch_add(AValue); }
    bool Exchange(int AOffset, uint32_t AExpected, uint32_t AValue)
    {
        return std::atomic_ref<uint32_t>(Base[AOffset / 4]).compare_exchange_strong(AExpected, AValue);
    }

private:
    uint32_t* Base = nullptr;
};

pid_t ManagerPid(const Paths& APaths)
{
    std::string value;
    if (!LastValue(ReadFile(APaths.journal), "PID=", value))
        return 0;
    return static_cast<pid_t>(std::atol(value.c_str()));
}

void SignalManager(const Paths& APaths, int ASignal)
{
    const pid_t pid = ManagerPid(APaths);
    if (pid <= 0)
        Fail("no \"PID=\" line in " + APaths.journal);
    if (kill(pid, ASignal) != 0)
        Fail("cannot signal the manager");
}

int CmdInit(const Paths& APaths, int argc, char** argv)
{
    // The head of the shipped print-head table and templates, so that the
    // shipped projects open on the simulated printer as they are.
    std::string head = "TVQ-Electromagnetic-32";
    uint32_t ink = 1;
    for (int i = 0; i + 1 < argc; i += 2)
    {
        const std::string opt = argv[i];
        if (opt == "--head")
            head = argv[i + 1];
        else if (opt == "--ink")
            ink = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else
            Fail("unknown option " + opt);
    }
    MakeFolders(APaths.node);
    MakeFolders(APaths.drv);
    MakeFolders(APaths.root + "/home/printer/StorageDiskVar");
    WriteFile(APaths.page, std::string(PageSize, '\0'));
    Page(APaths.page).Store(OffInkLevel, ink);
    for (const char* name : {"parameters", "settings", "beeper"})
        WriteFile(APaths.drv + "/" + name, "");
    for (const char* name : {"control", "parameters", "settings", "beeper"})
        unlink((APaths.drv + "/" + name + ".journal").c_str());
    WriteFile(APaths.control, "PrinterStatus: D0100\nCurrent project:\n");
    WriteFile(APaths.drv + "/info", "PrintHeadName:" + head + "\n");
    return 0;
}

struct RunOptions
{
    int intervalMs = 50;
    bool closedLoop = false;
    long count = -1;
    std::string out, latency, record;
    uint64_t onTimeNs = 1000000;
    bool stay = false;
    bool exitAfterCount = false;
    int lateMs = 2000;
    int timeoutS = 120;
    int measureMs = 300;
    std::string conveyor = "1000";
    long eventEvery = 0;
    uint32_t eventFirst = 1, eventLast = 1;
    long leadMinUs = 0, leadMaxUs = 2000;
};

class Simulator
{
public:
    Simulator(const Paths& APaths, const RunOptions& AOptions) : P(APaths), O(AOptions), Pg(APaths.page) {}

    int Run()
    {
        Deadline = NowNs() + static_cast<uint64_t>(O.timeoutS) * 1000000000ull;
        Pg.Store(OffDriverPid, static_cast<uint32_t>(getpid()));
        WriteStatus();
        while (!Over())
        {
            if (!FollowJournal() || (O.exitAfterCount && O.count >= 0 && Printed >= O.count))
                break;
            if (MeasureEnd && NowNs() >= MeasureEnd)
                EndMeasurement();
            const bool triggering = Printing && (O.count < 0 || Printed < O.count);
            if (triggering && EventAt && NowNs() >= EventAt)
                SendEvent();
            if (triggering && NowNs() >= NextTrigger)
            {
                Trigger();
                continue;
            }
            if (Pid > 0 && kill(Pid, 0) != 0 && errno == ESRCH)
                break;  // the manager is gone
            if (Slow)
            {
                CheckSlow();  // spinning: its time is taken as it comes
                continue;
            }
            if (!O.closedLoop || !Printing)
            {
                // Until the next trigger or event, looking at the journal at
                // least every half millisecond.
                uint64_t wake = NowNs() + 500000;
                if (triggering)
                {
                    wake = std::min(wake, NextTrigger);
                    if (EventAt)
                        wake = std::min(wake, EventAt);
                }
                SleepUntil(wake);
            }
        }
        if (Slow)
            ++Late;
        Unmap();
        Pg.Exchange(OffDriverPid, static_cast<uint32_t>(getpid()), 0);
        if (!O.latency.empty())
        {
            std::ofstream out(O.latency);
            for (uint64_t ns : Latencies)
                out << ns << '\n';
        }
        if (!O.record.empty())
            std::ofstream(O.record) << Record;
        // Where the first triggers that found no buffer ready came (printouts
        // made before each), and how late the simulator itself was around each.
        std::string at, late;
        for (const auto& [printed, lateNs] : NotReadyAt)
        {
            if (!at.empty())
            {
                at += ',';
                late += ',';
            }
            at += std::to_string(printed);
            late += std::to_string(lateNs / 1000);
        }
        std::cout << "printed=" << Printed << " not_ready=" << NotReady << " late=" << Late << " events=" << Events
                  << " not_ready_on_time=" << NotReadyOnTime << " not_ready_cpu_withheld=" << NotReadyWithheld
                  << " late_max_us=" << LateMax / 1000
                  << " not_ready_after=" << (at.empty() ? "-" : at) << " not_ready_late_us=" << (late.empty() ? "-" : late)
                  << std::endl;
        return 0;
    }

private:
    Paths P;
    RunOptions O;
    Page Pg;
    pid_t Pid = 0;
    off_t JournalPos = 0;
    std::string Partial;
    bool Printing = false;
    bool StopSeen = false;
    int Next = 0;
    long Printed = 0, NotReady = 0, Late = 0;
    uint64_t NextTrigger = 0, MeasureEnd = 0;
    size_t ColumnBytes = 0, Columns = 0;
    unsigned char* Buf[2] = {nullptr, nullptr};
    size_t BufSize = 0;
    std::string Project;
    std::vector<uint64_t> Latencies;
    uint64_t Deadline = 0;
    off_t ParametersPos = 0;
    std::string ParametersPartial;
    uint64_t EventAt = 0;  // when the next driver event is sent (0: none planned)
    long Triggers = 0, Events = 0;
    std::vector<std::pair<long, uint64_t>> NotReadyAt;  // printouts before, simulator's lateness
    // The simulator's own lateness against its schedule: the worst since each
    // buffer was printed last (what the manager's refill of it had to live
    // with), at the event before the coming trigger, and over the run.
    uint64_t LateSince[2] = {0, 0};
    uint64_t EventLate = 0, LateMax = 0;
    long NotReadyOnTime = 0, NotReadyWithheld = 0;
    // The manager's threads when each buffer's refill was asked for.
    std::vector<ThreadTime> Asked[2];

    // Whether the manager's print thread (any thread but the main one, the
    // command loop, which may have slept the whole time and just woken) is
    // runnable and has not run since the refill of buffer ABuffer was asked
    // for: the machine keeps it off the CPU.
    bool ManagerWithheld(int ABuffer) const
    {
        for (const ThreadTime& now : ThreadTimes(Pid))
            for (const ThreadTime& asked : Asked[ABuffer])
                if (now.Tid != Pid && now.State == 'R' && now.Tid == asked.Tid && now.RanNs == asked.RanNs)
                    return true;
        return false;
    }
    std::string Record = "# at_us trigger printed buffer ready trigger_late_us signal_late_us event_late_us\n";
    uint32_t NextCode = 0;
    unsigned Seed = 12345;

    bool Over() const { return Terminated || NowNs() >= Deadline; }

    static void SleepUntil(uint64_t ANs)
    {
        timespec ts = {static_cast<time_t>(ANs / 1000000000ull), static_cast<long>(ANs % 1000000000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }

    // Plans the driver event before the next trigger, when that one gets one.
    void PlanEvent()
    {
        EventAt = 0;
        if (O.eventEvery <= 0 || (Triggers + 1) % O.eventEvery != 0)
            return;
        Seed = Seed * 1103515245u + 12345u;
        const long span = O.leadMaxUs - O.leadMinUs;
        const long lead = O.leadMinUs + (span > 0 ? static_cast<long>((Seed >> 8) % static_cast<unsigned>(span + 1)) : 0);
        const uint64_t leadNs = static_cast<uint64_t>(lead) * 1000ull;
        EventAt = NextTrigger > leadNs ? NextTrigger - leadNs : 1;
    }

    void SendEvent()
    {
        EventLate = NowNs() - EventAt;
        CountLateness(EventLate);
        EventAt = 0;
        const uint32_t span = O.eventLast - O.eventFirst + 1;
        const uint32_t code = O.eventFirst + NextCode++ % span;
        Pg.Store(OffPrintError, code);
        ++Events;
        if (Pid > 0)
            kill(Pid, SIGUSR2);
    }

    // New control lines; false when the run is over.
    bool FollowJournal()
    {
        bool over = false;
        NewLines(P.journal, JournalPos, Partial, [&](std::string_view ALine) {
            if ((over = Over()))
                return false;
            ControlLine(std::string(ALine));
            return true;
        });
        return !over && !(StopSeen && !O.stay);
    }

    void ControlLine(const std::string& ALine)
    {
        if (ALine.compare(0, 4, "PID=") == 0)
            Pid = static_cast<pid_t>(std::atol(ALine.c_str() + 4));
        else if (ALine == "PrintStart")
            StartPrinting();
        else if (ALine == "IPrintStop")
        {
            if (Printing)
                StopSeen = true;
            Printing = false;
            Pg.Add(OffStopsDone, 1);
        }
        else if (ALine == "MEncoderConst" || ALine == "MConveyorSpeed")
            MeasureEnd = NowNs() + static_cast<uint64_t>(O.measureMs) * 1000000ull;
        WriteStatus();
    }

    // Hands each new line of a journal from APos on to ALine (a shorter file is
    // a new journal) until it returns false; APartial keeps what is not handed
    // on yet. A long journal is read and cut a chunk at a time, and SIGTERM
    // stops it (the run is over then).
    template <typename LineHandler>
    static void NewLines(const std::string& APath, off_t& APos, std::string& APartial, LineHandler&& ALine)
    {
        const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st = {};
        if (fstat(fd, &st) == 0 && st.st_size < APos)
        {
            APos = 0;
            APartial.clear();
        }
        std::vector<char> buf(1 << 16);
        bool more = true;
        ssize_t n;
        while (more && !Terminated && (n = pread(fd, buf.data(), buf.size(), APos)) > 0)
        {
            APos += n;
            APartial.append(buf.data(), static_cast<size_t>(n));
            size_t start = 0, eol;
            while (!Terminated && (eol = APartial.find('\n', start)) != std::string::npos)
            {
                const std::string_view line(APartial.data() + start, eol - start);
                start = eol + 1;
                if (!(more = ALine(line)))
                    break;
            }
            APartial.erase(0, start);
        }
        close(fd);
    }

    void WriteStatus()
    {
        // The manager rewrites "parameters" whole: its journal keeps every
        // block, followed from where it was read last.
        constexpr std::string_view key = "ProjectPath=";
        NewLines(P.parameters + ".journal", ParametersPos, ParametersPartial, [&](std::string_view ALine) {
            if (ALine.substr(0, key.size()) == key)
            {
                const std::string_view value = ALine.substr(key.size());
                Project = value == " " ? "" : std::string(value);
            }
            return true;
        });
        if (Terminated)
            return;  // the journal may be half read: no status from it
        std::string text = std::string("PrinterStatus: ") + (Printing ? "D0101" : "D0100") + "\n";
        text += "Current project:" + Project + "\n";
        if (MeasureEnd)
            text += "(D0110) Measurement in progress\n";
        WriteFile(P.control, text);
    }

    void EndMeasurement()
    {
        MeasureEnd = 0;
        std::string params = ReadFile(P.parameters);
        if (!params.empty() && params.back() != '\n')
            params += '\n';
        WriteFile(P.parameters, params + "MConveyorParam= " + O.conveyor + "\n");
        WriteStatus();
    }

    void Unmap()
    {
        for (unsigned char*& b : Buf)
            if (b)
            {
                munmap(b, BufSize);
                b = nullptr;
            }
    }

    void StartPrinting()
    {
        const std::string params = ReadFile(P.parameters);
        std::string bytes, rows;
        if (!LastValue(params, "BytesPerRow=", bytes) || !LastValue(params, "RowsCount=", rows))
        {
            std::cerr << "phead-sim: no geometry in " << P.parameters << std::endl;
            return;
        }
        Unmap();
        ColumnBytes = std::strtoul(bytes.c_str(), nullptr, 10);
        Columns = std::strtoul(rows.c_str(), nullptr, 10);
        BufSize = ColumnBytes * Columns;
        for (int i = 0; i < 2 && BufSize; ++i)
        {
            const std::string path = P.node + "/buf" + std::to_string(i);
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct stat st = {};
            if (fd < 0 || fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < BufSize)
                Fail("print buffer " + path + " is missing or short");
            void* p = mmap(nullptr, BufSize, PROT_READ, MAP_SHARED, fd, 0);
            close(fd);
            if (p == MAP_FAILED)
                Fail("cannot map " + path);
            Buf[i] = static_cast<unsigned char*>(p);
        }
        Printing = true;
        Next = 0;
        NextTrigger = NowNs();
        PlanEvent();
    }

    // The raster of a buffer as a PBM picture (column x of the buffer is column
    // x of the picture).
    std::string Picture(int ABuffer) const
    {
        std::string pbm = "P4\n" + std::to_string(Columns) + " " + std::to_string(ColumnBytes) + "\n";
        const size_t rowBytes = (Columns + 7) / 8;
        std::string bits(rowBytes * ColumnBytes, '\0');
        const unsigned char* b = Buf[ABuffer];
        for (size_t x = 0; x < Columns; ++x)
            for (size_t y = 0; y < ColumnBytes; ++y)
                if (b[x * ColumnBytes + y])
                    bits[y * rowBytes + x / 8] = static_cast<char>(bits[y * rowBytes + x / 8] | (0x80 >> (x % 8)));
        return pbm + bits;
    }

    // Whether the refill after a printout of buffer ABuffer is seen: with
    // double buffering the printed buffer is refilled; without it the other
    // one, which is marked not ready while it is drawn, then ready again.
    struct RefillWatch
    {
        int Buffer;
        bool OtherCleared = false;
        bool Done(const Page& APage)
        {
            if (APage.Load(OffPrintReady + 4 * Buffer) == 1)
                return true;
            if (APage.Load(OffPrintReady + 4 * (Buffer ^ 1)) != 1)
                OtherCleared = true;
            else if (OtherCleared)
                return true;
            return false;
        }
    };

    // Counts ANs of lateness against the schedule.
    void CountLateness(uint64_t ANs)
    {
        LateMax = std::max(LateMax, ANs);
        for (uint64_t& since : LateSince)
            since = std::max(since, ANs);
    }

    void RecordTrigger(uint64_t AScheduled, int ABuffer, bool AReady, uint64_t ATriggerLate, uint64_t ASignalLate)
    {
        if (O.record.empty())
            return;
        Record += std::to_string(AScheduled / 1000) + ' ' + std::to_string(Triggers) + ' ' + std::to_string(Printed) + ' ' + std::to_string(ABuffer) + ' ' +
                  (AReady ? '1' : '0') + ' ' + std::to_string(ATriggerLate / 1000) + ' ' +
                  std::to_string(ASignalLate / 1000) + ' ' + std::to_string(EventLate / 1000) + '\n';
    }

    // A refill not seen by the next trigger, watched on.
    struct SlowRefill
    {
        RefillWatch Watch;
        uint64_t Sent;
    };
    std::optional<SlowRefill> Slow;

    void CheckSlow()
    {
        if (Slow && Slow->Watch.Done(Pg))
        {
            Latencies.push_back(NowNs() - Slow->Sent);
            Slow.reset();
        }
    }

    void Trigger()
    {
        // Held and continued since the journal was read: a stop line may wait
        // there, and the driver acts on it before it prints again.
        if (Continued)
        {
            Continued = 0;
            return;
        }
        const uint64_t scheduled = NextTrigger;
        const uint64_t triggerLate = NowNs() - scheduled;
        CountLateness(triggerLate);
        ++Triggers;
        const int b = Next;
        CheckSlow();
        if (Slow && Slow->Watch.Buffer == b)
        {
            ++Late;  // its buffer is due again
            Slow.reset();
        }
        const uint64_t interval = static_cast<uint64_t>(O.intervalMs) * 1000000ull;
        // Taken (2) while it is printed, so that the manager leaves it alone.
        if (!Pg.Exchange(OffPrintReady + 4 * b, 1, 2))
        {
            ++NotReady;
            // The manager's fault only where the simulator kept its own time
            // since it asked for this buffer's refill.
            if (LateSince[b] > O.onTimeNs)
                ;  // the simulator itself was late: the machine was
            else if (Pid > 0 && ManagerWithheld(b))
                ++NotReadyWithheld;
            else
                ++NotReadyOnTime;
            if (NotReadyAt.size() < 20)
                NotReadyAt.emplace_back(Printed, LateSince[b]);
            RecordTrigger(scheduled, b, false, triggerLate, 0);
            EventLate = 0;
            Pg.Store(OffPrintError, 5);
            if (Pid > 0)
                kill(Pid, SIGUSR2);
            // Event 5 asks for the refill again: the next trigger of this
            // buffer is judged on what came after it.
            LateSince[b] = 0;
            if (Pid > 0)
                Asked[b] = ThreadTimes(Pid);
            NextTrigger = NowNs() + interval;
            PlanEvent();
            return;
        }
        if (Continued)
        {
            // Held between the look above and the take: given back unprinted.
            Pg.Store(OffPrintReady + 4 * b, 1);
            --Triggers;
            return;
        }
        const std::string picture = O.out.empty() ? std::string() : Picture(b);
        Pg.Store(OffCurrentBuffor, static_cast<uint32_t>(b));
        Pg.Store(OffPrintReady + 4 * b, 0);  // printed: a late refill shows as event 5
        Pg.Add(OffMadePrintouts, 1);
        ++Printed;
        Next = b ^ 1;
        // The manager's threads as the refill is asked for, read before the
        // clock so that the /proc reading is not part of the latency. A thread
        // that runs before the signal only makes it look less withheld.
        if (Pid > 0)
            Asked[b] = ThreadTimes(Pid);
        const uint64_t sent = NowNs();
        if (Pid > 0)
            kill(Pid, SIGUSR1);
        // The refill of this buffer is asked for now: its window starts with
        // the signal's lateness.
        const uint64_t signalLate = sent - scheduled;
        CountLateness(signalLate);
        LateSince[b] = signalLate;
        RecordTrigger(scheduled, b, true, triggerLate, signalLate);
        EventLate = 0;
        if (!O.closedLoop)
        {
            // Measured from the last trigger, so that a late head never fires
            // in bursts.
            NextTrigger = sent + interval;
            PlanEvent();
        }
        // Spin on the page until the refill is done: in closed loop up to the
        // late limit, at a fixed interval until the next trigger or the event
        // before it.
        const bool watching = O.closedLoop || !O.latency.empty();
        bool seen = false;
        uint64_t now = sent;
        RefillWatch watch{b};
        if (watching)
        {
            const uint64_t limit = O.closedLoop ? sent + static_cast<uint64_t>(O.lateMs) * 1000000ull
                                   : EventAt    ? std::min(EventAt, NextTrigger)
                                                : NextTrigger;
            while (!(seen = watch.Done(Pg)) && NowNs() < limit && !Terminated)
                CheckSlow();
            now = NowNs();
        }
        if (O.closedLoop)
        {
            NextTrigger = now;
            PlanEvent();
        }
        if (!O.out.empty())
        {
            char name[64];
            std::snprintf(name, sizeof name, "/%06ld.pbm", Printed);
            WriteFile(O.out + name, picture);
        }
        if (watching)
        {
            if (seen)
                Latencies.push_back(now - sent);
            else if (O.closedLoop)
                ++Late;
            else
                Slow = SlowRefill{watch, sent};  // past the next trigger
        }
    }
};

// "A-B" (or "A", for A-A) into AFirst and ALast.
void Range(const std::string& AText, long& AFirst, long& ALast)
{
    AFirst = std::atol(AText.c_str());
    const size_t dash = AText.find('-');
    ALast = dash == std::string::npos ? AFirst : std::atol(AText.c_str() + dash + 1);
    if (ALast < AFirst)
        Fail("bad range " + AText);
}

int CmdRun(const Paths& APaths, int argc, char** argv)
{
    RunOptions o;
    for (int i = 0; i < argc; ++i)
    {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail("option " + opt + " needs a value");
            return argv[++i];
        };
        if (opt == "--interval-ms")
            o.intervalMs = std::atoi(value().c_str());
        else if (opt == "--closed-loop")
            o.closedLoop = true;
        else if (opt == "--count")
            o.count = std::atol(value().c_str());
        else if (opt == "--out")
            o.out = value();
        else if (opt == "--latency")
            o.latency = value();
        else if (opt == "--record")
            o.record = value();
        else if (opt == "--on-time-us")
            o.onTimeNs = static_cast<uint64_t>(std::atol(value().c_str())) * 1000ull;
        else if (opt == "--stay")
            o.stay = true;
        else if (opt == "--exit-after-count")
            o.exitAfterCount = true;
        else if (opt == "--late-ms")
            o.lateMs = std::atoi(value().c_str());
        else if (opt == "--timeout")
            o.timeoutS = std::atoi(value().c_str());
        else if (opt == "--measure-ms")
            o.measureMs = std::atoi(value().c_str());
        else if (opt == "--conveyor")
            o.conveyor = value();
        else if (opt == "--event-every")
            o.eventEvery = std::atol(value().c_str());
        else if (opt == "--event-codes")
        {
            long first, last;
            Range(value(), first, last);
            o.eventFirst = static_cast<uint32_t>(first);
            o.eventLast = static_cast<uint32_t>(last);
        }
        else if (opt == "--event-lead-us")
            Range(value(), o.leadMinUs, o.leadMaxUs);
        else
            Fail("unknown option " + opt);
    }
    struct sigaction sa = {};
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = OnCont;
    sigaction(SIGCONT, &sa, nullptr);
    Simulator sim(APaths, o);
    return sim.Run();
}

uint32_t Number(const char* AText)
{
    return static_cast<uint32_t>(std::strtoll(AText, nullptr, 0));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: phead-sim init|run|event|ink|counters|set|signal SYSROOT ..." << std::endl;
        return 2;
    }
    const std::string cmd = argv[1];
    const Paths paths(argv[2]);
    argc -= 3;
    argv += 3;
    if (cmd == "init")
        return CmdInit(paths, argc, argv);
    if (cmd == "run")
        return CmdRun(paths, argc, argv);
    if (cmd == "event" && argc == 1)
    {
        Page(paths.page).Store(OffPrintError, Number(argv[0]));
        SignalManager(paths, SIGUSR2);
        return 0;
    }
    if (cmd == "ink" && argc == 1)
    {
        Page(paths.page).Store(OffInkLevel, Number(argv[0]));
        SignalManager(paths, SIGALRM);
        return 0;
    }
    if (cmd == "counters" && argc == 2)
    {
        Page page(paths.page);
        page.Store(OffOperateTime, Number(argv[0]));
        page.Store(OffMadePrintouts, Number(argv[1]));
        return 0;
    }
    if (cmd == "set" && argc == 2)
    {
        const uint32_t offset = Number(argv[0]);
        if (offset % 4 || offset >= 260)
            Fail("bad page offset");
        Page(paths.page).Store(static_cast<int>(offset), Number(argv[1]));
        return 0;
    }
    if (cmd == "signal" && argc == 1)
    {
        Page(paths.page).Store(OffCurrentBuffor, Number(argv[0]));
        SignalManager(paths, SIGUSR1);
        return 0;
    }
    std::cerr << "phead-sim: unknown command or wrong arguments: " << cmd << std::endl;
    return 2;
}
