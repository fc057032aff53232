// SPDX-License-Identifier: MIT
// The find bar over a log of 5 million rows: how long the window is held up
// while it searches (the longest gap between two turns of a zero-interval
// timer, the typing that starts the search included), how soon the match is
// selected and how soon the match count is known.
//
//   build/bench/lintrel_gui_bench --benchmark_filter=Find

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/log/EventLogger.h"
#include "gui/app/LogFindBar.h"
#include "gui/app/Main.h"
#include "gui/lib/NvClasses.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

constexpr int Rows = 5000000;
constexpr int MatchRow = 1000000; // the one row that holds the needle

// One window for every case: filling it takes longer than any search.
class FindWindow {
public:
    FindWindow()
    {
        setenv("LINTREL_HOME", FHome.Path().c_str(), 1);
        Window = std::make_unique<TFormLintrel>();
        Window->FreeLogOnClose = false;
        Window->show();
        if (!QTest::qWaitForWindowExposed(Window.get()))
            std::abort();
        // Rows as a busy server's log would give them, straight into the
        // event log on its thread; the list takes them in as it always does.
        Window->Loop->Call([this] {
            std::string line;
            for (int i = 0; i < Rows; ++i) {
                line = "14:07:09.250 GET /static/app.js HTTP/1.1 200 " +
                       std::to_string(static_cast<long long>(i) * 7919 % 100000) + " row " +
                       std::to_string(i);
                if (i == MatchRow) {
                    line += " Needle caf\xC3\xA9";
                    MatchIndex = Window->EventLog->Count();
                }
                Window->EventLog->Add(line, 0xFFFFFF, 0, 0);
            }
        });
        Window->SyncWithEngine();
        // The user sits at the end, as a log that follows new lines has it.
        Window->LogList->SetItemIndex(Window->LogView->Count() - 1);
        QCoreApplication::processEvents();
    }
    ~FindWindow()
    {
        Window.reset();
        unsetenv("LINTREL_HOME");
    }
    std::unique_ptr<TFormLintrel> Window;
    int MatchIndex = -1; // after the start-up lines

private:
    TempDir FHome;
};

FindWindow& Shared()
{
    static FindWindow window;
    return window;
}

struct TFindCase {
    const char* Needle;
    bool MatchCase;
    bool Found;
};

const TFindCase Cases[] = {
    {"needle", false, true},      // ASCII, any case
    {"Needle", true, true},       // ASCII, case matched
    {"absent", false, false},     // every row read, no match
    {"CAF\xC3\x89", false, true}, // beyond ASCII: each row decoded and folded
};

void BM_FindInFiveMillionRows(benchmark::State& state)
{
    const TFindCase& c = Cases[state.range(0)];
    TFormLintrel& w = *Shared().Window;
    TLogFindBar& bar = *w.FindBar;
    double longest = 0, toMatch = 0, toCount = 0;
    for (auto _ : state) {
        w.CloseFindBar();
        w.LogList->SetItemIndex(w.LogView->Count() - 1);
        w.OpenFindBar();
        bar.MatchCase->setChecked(c.MatchCase);
        bar.LongestSliceMs = 0;

        // Every turn of the event loop ticks this timer; a long gap between
        // two ticks is a window that does not answer.
        Clock::time_point lastTick = Clock::now();
        double gap = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            gap = std::max(gap, MsBetween(lastTick, now));
            lastTick = now;
        });
        const Clock::time_point start = Clock::now();
        bar.Field->setText(QString::fromUtf8(c.Needle)); // as typed in one go
        gap = MsBetween(start, Clock::now());
        lastTick = Clock::now();
        ticker.start();
        Clock::time_point matched{};
        while (bar.Searching()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (matched == Clock::time_point{} && w.LogList->ItemIndex() != w.LogView->Count() - 1)
                matched = Clock::now();
        }
        const Clock::time_point done = Clock::now();
        ticker.stop();
        if (matched == Clock::time_point{})
            matched = done;
        if (c.Found != (w.LogList->ItemIndex() == Shared().MatchIndex)) {
            state.SkipWithError("wrong row selected");
            break;
        }
        longest = std::max(longest, gap);
        toMatch = std::max(toMatch, MsBetween(start, matched));
        toCount = std::max(toCount, MsBetween(start, done));
        state.SetIterationTime(MsBetween(start, done) / 1000);
    }
    state.counters["longest_block_ms"] = longest;
    state.counters["longest_slice_ms"] = bar.LongestSliceMs;
    state.counters["to_match_ms"] = toMatch;
    state.counters["to_count_ms"] = toCount;
    state.counters["rows"] = w.LogView->Count();
    state.SetLabel(c.MatchCase ? "match case" : "any case");
}
BENCHMARK(BM_FindInFiveMillionRows)
    ->DenseRange(0, 3)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
