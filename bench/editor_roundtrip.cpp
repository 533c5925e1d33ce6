// One request round trip on the editor socket of a real manager process: connect,
// send command 1050 with no project open, read the answer ("__END__" alone), close.
// The benchmark and the manager share one CPU.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "bench_support.h"

namespace
{

using tvqbench::Connect;

void BM_EditorRoundTrip(benchmark::State& state)
{
    static const char request[] = "CMD=1050\n__END__\n";
    char buf[128];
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
BENCHMARK(BM_EditorRoundTrip)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return tvqbench::RunWithManager(argc, argv);
}
