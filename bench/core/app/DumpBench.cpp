// SPDX-License-Identifier: MIT
// What one received chunk costs the engine with DumpPackets on, beside
// the same chunk with it off: the chunk judged, logged (within one batch, as
// a poll has it) and written to RecvOutput.bin and its LastRecv file.
//
//   build/bench/lintrel_bench --benchmark_filter=ChunkWithDumps

#include <benchmark/benchmark.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/app/ConnectionEngine.h"
#include "core/lib/IoLoop.h"
#include "core/log/EventLogger.h"
#include "core/log/LogIntake.h"
#include "support/LogFakes.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

void ChunkWithDumps(benchmark::State& state)
{
    const bool dumps = state.range(0) != 0;
    const bool binary = state.range(1) != 0;
    const auto size = static_cast<std::size_t>(state.range(2));

    const TempDir dir;
    FakeClock clock;
    TEventLog log(clock);
    TLogIntake intake(log, dir.Path(), TLocaleFormats{}, clock);
    intake.PrepareLogFiles();
    TSettings settings;
    settings.DumpPackets = dumps;
    TIoLoop loop; // run here: the chunks are handed over on this thread
    TConnectionEngine engine(loop, intake, EngineOptionsFrom(settings));
    // A real connection, so that the engine opens RecvOutput.bin as it does.
    LoopbackTcpServer server;
    TConnectRequest request;
    request.Host = "127.0.0.1";
    request.Port = server.Port();
    engine.Connect(request);
    for (int i = 0; i < 1000 && engine.Snapshot().State == TConnectionState::Connecting; ++i)
        loop.RunOnce(5);
    if (engine.Snapshot().State != TConnectionState::Connected) {
        state.SkipWithError("no connection");
        return;
    }

    // Text: lines of 64 characters; binary: every byte value, so a notice.
    std::string chunk;
    while (chunk.size() < size) {
        if (binary)
            chunk += static_cast<char>(chunk.size() & 0xFF);
        else
            chunk += chunk.size() % 64 == 63 ? '\n' : static_cast<char>('a' + chunk.size() % 26);
    }
    std::vector<char> buffer(chunk.size() + 1);
    std::int64_t done = 0;
    {
        TLogBatch batch(intake);
        for (auto _ : state) {
            std::copy(chunk.begin(), chunk.end(), buffer.begin()); // the dumps mask it in place
            buffer[chunk.size()] = '\0';
            engine.OnData(nullptr, buffer.data(), static_cast<std::int32_t>(chunk.size()));
            if (++done % 4096 == 0) {
                state.PauseTiming();
                intake.EndBatch(); // a read slice's end, now and then
                intake.ClearView(false);
                intake.BeginBatch();
                state.ResumeTiming();
            }
        }
    }
    state.SetBytesProcessed(done * static_cast<std::int64_t>(chunk.size()));
}

} // namespace

// dumps off/on, text/binary, chunk size
BENCHMARK(ChunkWithDumps)
    ->ArgNames({"dumps", "binary", "bytes"})
    ->Args({0, 1, 1024})
    ->Args({1, 1, 1024})
    ->Args({0, 1, 16384})
    ->Args({1, 1, 16384})
    ->Args({0, 0, 1024})
    ->Args({1, 0, 1024});
