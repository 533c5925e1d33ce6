// One request round trip on the editor socket of a real manager process: connect,
// send command 1050 with no project open, read the answer ("__END__" alone), close.
// The argument is the number of idle connections held open meanwhile (each
// reopened as soon as the manager closes it). The benchmark and the manager share
// one CPU.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace
{

using tvqbench::Connect;

// Connections that send nothing; one that the manager closes is opened again.
class IdleClients
{
public:
    explicit IdleClients(int count)
    {
        for (int i = 0; i < count; ++i)
            fds_.push_back(Connect());
        if (count > 0)
            thread_ = std::thread([this] { Keep(); });
    }
    ~IdleClients()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;

private:
    void Keep()
    {
        std::vector<pollfd> set(fds_.size());
        while (!stop_)
        {
            for (std::size_t i = 0; i < fds_.size(); ++i)
                set[i] = {fds_[i], POLLIN | POLLRDHUP, 0};
            if (poll(set.data(), set.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < fds_.size(); ++i)
                if (set[i].revents)
                {
                    close(fds_[i]);
                    fds_[i] = Connect();
                }
        }
    }
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_EditorRoundTrip(benchmark::State& state)
{
    static const char request[] = "CMD=1050\n__END__\n";
    char buf[128];
    IdleClients idle(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        int fd = Connect();
        if (fd < 0)
        {
            state.SkipWithError("connect failed");
            break;
        }
        if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1))
        {
            close(fd);
            state.SkipWithError("send failed");
            break;
        }
        std::size_t got = 0;
        while (got < 8 || std::memcmp(buf + got - 8, "__END__\n", 8) != 0)
        {
            ssize_t k = recv(fd, buf + got, sizeof buf - got, 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        close(fd);
        if (got != 8)
        {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EditorRoundTrip)->ArgName("idle")->Arg(0)->Arg(50)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return tvqbench::RunWithManager(argc, argv);
}
