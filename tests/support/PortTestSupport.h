#pragma once
// Support of the device-port tests: pseudo-terminal pairs that play serial
// devices, TCP clients on loopback, a private network namespace for the fixed
// port numbers, the beeper file and a count of open descriptors.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace porttest {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is readable; false after ms.
inline bool WaitReadable(int fd, int ms = 5000)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

// Waits until at least n bytes wait on a terminal (its input queue); false after ms.
inline bool WaitPending(int fd, int n, int ms = 5000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        int have = 0;
        if (::ioctl(fd, FIONREAD, &have) == 0 && have >= n)
            return true;
        ::usleep(1000);
    }
    return false;
}

// Reads exactly n bytes (or what came within ms).
inline std::string ReadExactly(int fd, size_t n, int ms = 5000)
{
    std::string out;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && Clock::now() < end) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (!WaitReadable(fd, left > 0 ? left : 0))
            break;
        char buf[4096];
        const ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (k <= 0)
            break;
        out.append(buf, static_cast<size_t>(k));
    }
    return out;
}

// Everything readable now, after waiting up to ms for the first byte.
inline std::string ReadAvailable(int fd, int ms = 200)
{
    std::string out;
    if (!WaitReadable(fd, ms))
        return out;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            break;
        char buf[4096];
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0)
            break;
        out.append(buf, static_cast<size_t>(k));
    }
    return out;
}

inline bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t k = ::write(fd, data.data() + done, data.size() - done);
        if (k <= 0)
            return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

// A pseudo-terminal pair: the test holds the master side, the port opens the
// slave, usually through a link.
class Pty {
public:
    Pty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
        // Keeps the pair alive when the port closes its side, so that what the
        // port wrote can still be read.
        if (!slave_.empty())
            keeper_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty()
    {
        if (keeper_ >= 0)
            ::close(keeper_);
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ok() const { return master_ >= 0 && !slave_.empty() && keeper_ >= 0; }
    int Master() const { return master_; }
    const std::string& Slave() const { return slave_; }
    // A link at `path` (its folder created) to the slave.
    void LinkAt(const std::string& path) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::create_symlink(slave_, path);
    }
    bool Send(const std::string& data) const { return WriteAll(master_, data); }
    void Close()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int keeper_ = -1;
    std::string slave_;
};

// Runs a program without a shell; its standard output, `status` its exit code.
inline std::string Run(const std::vector<std::string>& argv, int* status = nullptr)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t k;
    while ((k = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(k));
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

// The test process moves into a network namespace of its own with the
// loopback interface up, so that the fixed port numbers neither clash with
// anything else on the machine nor open on its network. False when that is
// not allowed (the tests then use the machine's loopback).
inline bool EnterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(s);
    return up;
}

// A TCP connection to 127.0.0.1:port; -1 when refused.
inline int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Number of open descriptors of this process.
inline int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n - 1;  // the listing's own descriptor
}

// The beeper file of the system root `sys` (created empty), with the driver
// stand-in's node folder so that every line written to it is journalled.
inline std::string MakeBeeper(const std::string& sys)
{
    const std::string dir = sys + "/sys/devices/tvq-printer";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(sys + "/dev/tvq_phead0");
    const std::string path = dir + "/beeper";
    tvqtest::WriteFile(path, "");
    return path;
}

// The beeps written so far (the beeper file's journal), as their durations
// joined by blanks.
inline std::string Beeps(const std::string& beeper)
{
    std::istringstream in(tvqtest::ReadFile(beeper + ".journal"));
    std::string line, out;
    while (std::getline(in, line))
        out += (out.empty() ? "" : " ") + line;
    return out;
}

}  // namespace porttest
