// SPDX-License-Identifier: MIT
// Throughput of the log intake (splitting, joining received lines, event
// log, both log files) and the cost of DeltaTime on a long log.

#include <benchmark/benchmark.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/log/EventLogger.h"
#include "core/log/LogIntake.h"
#include "support/LogFakes.h"
#include "support/TempDir.h"

namespace {

// The real clock, the real files: what one stored line costs in the program.
struct IntakeRig {
    IntakeRig() : Intake(Log, Folder.Path(), TLocaleFormats{}) { Intake.PrepareLogFiles(); }

    // Keeps memory and disk bounded over long runs; not timed.
    void TrimIfLarge(benchmark::State& state)
    {
        if (Log.Count() < 2'000'000)
            return;
        state.PauseTiming();
        Intake.ClearEntries();
        if (::truncate(PerRunLogFileName(Folder.Path()).c_str(), 0) != 0) {
            // nothing to trim
        }
        if (::truncate(AppendLogFileName(Folder.Path()).c_str(), 0) != 0) {
            // nothing to trim
        }
        state.ResumeTiming();
    }

    TempDir Folder;
    TEventLog Log;
    TLogIntake Intake;
};

std::string Line80(int n)
{
    std::string line = "line " + std::to_string(n) + " ";
    while (line.size() < 80)
        line += static_cast<char>('a' + line.size() % 26);
    return line;
}

// A stream of 80-character lines cut into 4095-byte chunks, as the socket
// reads cut it: lines break across chunk ends.
std::vector<std::string> ReceiveChunks()
{
    constexpr std::size_t ChunkSize = 4095;
    std::string stream;
    for (int i = 0; stream.size() < ChunkSize * 82; ++i)
        stream += Line80(i) + "\r\n";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at + ChunkSize <= stream.size(); at += ChunkSize)
        chunks.push_back(stream.substr(at, ChunkSize));
    return chunks;
}

// The chunks as plain texts: each cut line stored in two parts.
void BM_IntakeChunks(benchmark::State& state)
{
    IntakeRig rig;
    const std::vector<std::string> chunks = ReceiveChunks();
    std::size_t next = 0;
    std::int64_t lines = 0;
    for (auto _ : state) {
        lines += rig.Intake.AddLogText(0x00C0C0C0, chunks[next], 0, 0);
        next = (next + 1) % chunks.size();
        rig.TrimIfLarge(state);
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4095);
}
BENCHMARK(BM_IntakeChunks)->MinTime(2.0);

// The chunks as the receive path hands them over, a stream: each cut line
// held for its rest and stored whole.
void BM_IntakeReceivedChunks(benchmark::State& state)
{
    IntakeRig rig;
    const std::vector<std::string> chunks = ReceiveChunks();
    std::size_t next = 0;
    std::int64_t lines = 0;
    for (auto _ : state) {
        lines += rig.Intake.AddReceivedText(0x00C0C0C0, chunks[next], true);
        next = (next + 1) % chunks.size();
        rig.TrimIfLarge(state);
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4095);
}
BENCHMARK(BM_IntakeReceivedChunks)->MinTime(2.0);

void BM_IntakeOneLinePerCall(benchmark::State& state)
{
    IntakeRig rig;
    const std::string line = Line80(1);
    std::int64_t lines = 0;
    for (auto _ : state) {
        lines += rig.Intake.AddLogText(0x00C0C0C0, line, 0, 0);
        rig.TrimIfLarge(state);
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntakeOneLinePerCall)->MinTime(1.0);

// One time mark at `distance` entries before the last of a million; the cost
// must not depend on the distance.
void BM_DeltaTime(benchmark::State& state)
{
    constexpr int Entries = 1'000'000;
    const int distance = static_cast<int>(state.range(0));
    FakeClock clock(45000);
    clock.Step = 1.0 / 86400000.0; // a millisecond
    TEventLog log(clock);
    for (int i = 0; i < Entries; ++i)
        log.Add("x", 0, 0, i == Entries - 1 - distance ? lfTimeMark : 0);
    const std::int32_t last = log.Count() - 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(log.DeltaTime(last));
    }
    state.counters["distance"] = distance;
}
BENCHMARK(BM_DeltaTime)->Arg(1)->Arg(1000)->Arg(999'999);

} // namespace
