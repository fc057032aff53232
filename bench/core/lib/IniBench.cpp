// SPDX-License-Identifier: MIT
// The settings store on large files: the save at exit with a long recent-command
// section, and start plus exit on a file of empty lines, with the memory the
// open store holds. Each must grow linearly with the file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <malloc.h>
#include <string>

#include "core/app/Settings.h"
#include "core/lib/DvIni.h"
#include "support/PlacementFake.h"
#include "support/TempDir.h"

namespace {

std::size_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// [RecentCommands] of n keys with a section of n keys after it, so every line
// that goes moves the lines behind it unless the erase is done in one pass.
std::string RecentCommandsFile(std::int64_t n)
{
    std::string text = "[General]\nLastPort=21\n\n[RecentCommands]\n";
    for (std::int64_t i = 0; i < n; ++i)
        text += std::to_string(i) + "=command number " + std::to_string(i) + "\n";
    text += "\n[HttpReq.Path]\n";
    for (std::int64_t i = 0; i < n; ++i)
        text += std::to_string(i) + "=/path/" + std::to_string(i) + "\n";
    return text;
}

// Load, erase the section, write the 32 entries of a save, flush.
void BM_IniEraseSectionAndSave(benchmark::State& state)
{
    const TempDir scratch;
    const std::string path = scratch.File("lintrel.ini");
    const std::string content = RecentCommandsFile(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!WriteFile(path, content))
            std::abort();
        state.ResumeTiming();
        TDvIni ini(path);
        ini.EraseSection("RecentCommands");
        for (int i = 0; i < 32; ++i)
            ini.WriteString("RecentCommands", std::to_string(i), "command " + std::to_string(i));
        benchmark::DoNotOptimize(ini.Flush());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_IniEraseSectionAndSave)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Arg(100'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The program's start and exit (every setting read, then written) on a file of
// that many MiB of empty lines. held/file is the heap the open store keeps per
// byte of the file.
void BM_IniStartAndExitOnEmptyLines(benchmark::State& state)
{
    const TempDir scratch;
    const std::string path = scratch.File("lintrel.ini");
    const std::string content(static_cast<std::size_t>(state.range(0)) << 20, '\n');
    FakeWindow window;
    window.Placement = {1, 100, 100, 1080, 660};
    double heldPerByte = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!WriteFile(path, content))
            std::abort();
        const std::size_t before = HeapInUse();
        {
            TDvIni probe(path);
            benchmark::DoNotOptimize(probe.ReadString("General", "LastServer", ""));
            heldPerByte = static_cast<double>(HeapInUse() - before) / static_cast<double>(content.size());
        }
        state.ResumeTiming();
        TSettings settings;
        LoadSettings(settings, path, window);
        SaveSettings(settings, path, window);
    }
    state.counters["held/file"] = heldPerByte;
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_IniStartAndExitOnEmptyLines)
    ->Arg(5)
    ->Arg(20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace
