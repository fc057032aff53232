// SPDX-License-Identifier: MIT
// A server streaming text without a single line break through the real
// connector, engine, controller, event log and log files: what the process
// holds afterwards against what the stored entries need.
//
//   build/bench/lintrel_bench --benchmark_filter=StreamWithoutLineBreak

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/app/ConnectionEngine.h"
#include "core/app/Controller.h"
#include "core/lib/IoLoop.h"
#include "core/log/EventLogger.h"
#include "core/log/LogIntake.h"
#include "support/HostFake.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

// A thread inside StreamServer pushes the bytes while the benchmark's own thread turns the loop
// through ServeConnectionOnce, so reading, logging and measuring take turns on one thread.
// Resident memory is sampled before the connect and after the last read, and its growth is set
// against the text length summed over the log's entries. The connection must be closed before the
// server goes out of scope, because the server's destructor joins a thread that may still be
// sending.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, so that the next extraction starts at a key and not inside a
        // value of several words.
        status.ignore(4096, '\n');
    }
    return -1;
}

// One connection on 127.0.0.1 that gets `total` bytes of 'a', then the end.
class StreamServer {
public:
    explicit StreamServer(std::uint64_t total)
    {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Port = BindLoopback(FListen);
        listen(FListen, 1);
        // The socket listens before the thread starts, so a client that connects before accept()
        // runs waits in the backlog.
        FThread = std::thread([this, total] {
            const int fd = accept(FListen, nullptr, nullptr);
            const std::string chunk(1 << 20, 'a');
            std::uint64_t sent = 0;
            while (fd >= 0 && sent < total) {
                // A short send needs no offset into the chunk, since all its bytes are alike; the
                // minimum keeps the sum from passing total.
                const ssize_t n =
                    send(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), total - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::uint64_t>(n);
            }
            if (fd >= 0)
                close(fd);
        });
    }
    ~StreamServer()
    {
        FThread.join();
        close(FListen);
    }
    std::uint16_t Port = 0;

private:
    int FListen = -1;
    std::thread FThread;
};

void BM_StreamWithoutLineBreak(benchmark::State& state)
{
    const auto total = static_cast<std::uint64_t>(state.range(0)) << 20;
    for (auto _ : state) {
        const TempDir folder;
        TEventLog log;
        TLogIntake intake(log, folder.Path(), TLocaleFormats{});
        intake.PrepareLogFiles();
        TSettings settings;
        TIoLoop loop; // run here, by ServeConnectionOnce
        TConnectionEngine engine(loop, intake, EngineOptionsFrom(settings));
        FakeHost host;
        TConnectionController controller(settings, engine, host);
        StreamServer server(total);
        const long before = ResidentKiB();

        controller.SubmitCommand(LoopbackTarget(server.Port));
        while (controller.Connecting())
            ServeConnectionOnce(loop, controller, 100);
        // Ends at the full count, a lost connection or the peer's end, so a stream that stops
        // short cannot hang the run.
        while (controller.Connected() && controller.BytesReceived() < total &&
               !controller.Connection().PeerEnded)
            ServeConnectionOnce(loop, controller, 100);
        // The window's timer: one more read of what may still wait.
        engine.PollSoon();
        ServeConnectionOnce(loop, controller, 0);

        std::uint64_t stored = 0;
        for (std::int32_t i = 0; i < log.Count(); ++i)
            stored += log.Entry(i).Text.size();
        const long after = ResidentKiB();
        state.counters["received_MiB"] = static_cast<double>(controller.BytesReceived()) / (1 << 20);
        state.counters["entries"] = log.Count();
        state.counters["stored_text_MiB"] = static_cast<double>(stored) / (1 << 20);
        state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
        state.counters["rss_growth_MiB"] = static_cast<double>(after - before) / 1024;
        // KiB times 1024 over bytes: 2048 KiB of growth for 1048576 stored bytes gives 2. The
        // maximum avoids a division by zero when nothing was stored.
        state.counters["rss_growth_per_stored_byte"] =
            static_cast<double>(after - before) * 1024 /
            static_cast<double>(std::max<std::uint64_t>(stored, 1));
        controller.CloseConnection();
        engine.Shutdown();
    }
}
// The argument is in MiB, so 1024 streams 1 GiB. A second iteration could reuse memory the
// allocator kept from the first and show too little growth.
BENCHMARK(BM_StreamWithoutLineBreak)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
