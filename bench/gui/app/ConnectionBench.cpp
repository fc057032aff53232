// SPDX-License-Identifier: MIT
// The real window talking to loopback servers: how soon the first data of a
// new connection is shown, the delta time of an echo, and how long Ctrl+W
// takes against a peer that never reads while the output queue is full.
//
//   build/bench/lintrel_gui_bench

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/net/ServerConnectors.h"
#include "gui/app/Main.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each benchmark starts a BenchServer thread and a BenchWindow, enters commands through the
// window's controller or its command line, and reports wall time it measured itself. Where a reply
// matters, RunUntil turns Qt's event loop until Find sees the expected text in the log view. The
// samples go to the library one by one and, at the end, to Summarise for median and maximum. The
// server is declared before the window, so the window is destroyed while its peer still runs.
double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One loopback server thread. Greet: "hello" CR LF on accept, then every
// byte echoed back. Silent: accepts and never reads.
class BenchServer {
public:
    enum TMode { Greet, Silent };
    explicit BenchServer(TMode mode) : FMode(mode)
    {
        // Non-blocking, so that accept4() cannot hang the thread if a connection is gone again
        // after poll() reported it.
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        Port = BindLoopback(FListen);
        listen(FListen, 16);
        FThread = std::thread([this] { Run(); });
    }
    ~BenchServer()
    {
        FStop = true;
        // The join comes before the sockets are closed, because until then the thread uses FConns
        // and FListen. It waits at most about one poll timeout when the thread is idle.
        FThread.join();
        for (int fd : FConns)
            close(fd);
        close(FListen);
    }
    std::uint16_t Port = 0;

private:
    void Run()
    {
        char buf[65536];
        while (!FStop) {
            // Built anew each round, as connections come and go. Entry 0 is the listener; in
            // Silent mode it stays the only one, so received bytes pile up in the kernel until the
            // client can send no more.
            std::vector<pollfd> fds{{FListen, POLLIN, 0}};
            if (FMode == Greet)
                for (int fd : FConns)
                    fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    FConns.push_back(fd);
                    if (FMode == Greet)
                        send(fd, "hello\r\n", 7, MSG_NOSIGNAL);
                }
            }
            // Walks the list as it was polled: a connection accepted just above waits for the next
            // round, and erasing from FConns does not shift the entries here.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // A return of 0 is the peer's end and drops the connection; a negative result
                // leaves it for the next round.
                const ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    send(fds[i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                else if (n == 0) {
                    close(fds[i].fd);
                    std::erase(FConns, fds[i].fd);
                }
            }
        }
    }

    TMode FMode;
    int FListen = -1;
    std::vector<int> FConns; // server thread only, until joined
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A window in a folder of its own.
class BenchWindow {
public:
    BenchWindow()
    {
        // Set before the window is constructed, so that it is in place for anything the
        // constructor does. FHome exists already, as members are built before this body runs.
        setenv("LINTREL_HOME", FHome.Path().c_str(), 1);
        Window = std::make_unique<TFormLintrel>();
        Window->show();
        if (!QTest::qWaitForWindowExposed(Window.get()))
            std::abort();
    }
    ~BenchWindow()
    {
        // Reset by hand: FHome is declared after Window, so the implicit order would destroy the
        // folder's object while the window still lives.
        Window.reset();
        unsetenv("LINTREL_HOME");
    }
    // Runs the event loop, waking for each event, until done() or the time is up.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        QTimer wake;
        // WaitForMoreEvents blocks until something happens. This timer ends the wait at least
        // about every 50 ms, so the deadline is checked even when no data comes, and may be passed
        // by about that much.
        wake.start(50);
        while (!done()) {
            if (Clock::now() >= end)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // Brings the view up to date first, then returns the index of the first entry at or after from
    // whose whole text matches, or -1. Callers take from before they submit, so an equal line of
    // an earlier round is not found.
    int Find(const std::string& text, int from) const
    {
        Window->SyncWithEngine();
        for (int i = from; i < Window->LogView->Count(); ++i)
            if (Window->LogView->Entry(i).Text == text)
                return i;
        return -1;
    }
    std::unique_ptr<TFormLintrel> Window;

private:
    TempDir FHome;
};

// Sorts the caller's samples in place. The median is the element at size / 2, so 50 samples give
// index 25, the upper of the two middle ones. Without samples no counters are set.
void Summarise(benchmark::State& state, std::vector<double>& ms, const char* name)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters[std::string(name) + "_p50_ms"] = ms[ms.size() / 2];
    state.counters[std::string(name) + "_max_ms"] = ms.back();
}

void BM_ConnectToFirstData(benchmark::State& state)
{
    BenchServer server(BenchServer::Greet);
    BenchWindow bw;
    TFormLintrel& w = *bw.Window;
    const std::string target = LoopbackTarget(server.Port);
    std::vector<double> ms;
    for (auto _ : state) {
        w.SyncWithEngine();
        const int from = w.LogView->Count();
        const auto t0 = Clock::now();
        w.Controller->SubmitCommand(target);
        if (!bw.RunUntil([&] { return bw.Find("hello", from) >= 0; })) {
            state.SkipWithError("no data");
            break;
        }
        ms.push_back(MsSince(t0));
        // The library wants seconds: 12.5 ms is passed as 0.0125.
        state.SetIterationTime(ms.back() / 1000);
        // Closed after the sample is taken, so each round makes a new connection and the close is
        // not counted.
        w.Controller->CloseConnection();
    }
    Summarise(state, ms, "first_data");
}
BENCHMARK(BM_ConnectToFirstData)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EchoDeltaTime(benchmark::State& state)
{
    BenchServer server(BenchServer::Greet);
    BenchWindow bw;
    TFormLintrel& w = *bw.Window;
    w.Controller->SubmitCommand(LoopbackTarget(server.Port));
    // The greeting is awaited before the loop, which keeps the connection's set-up out of the echo
    // times.
    bw.RunUntil([&] { return bw.Find("hello", 0) >= 0; });
    std::vector<double> wall;
    std::vector<double> delta;
    int n = 0;
    for (auto _ : state) {
        // The running number makes each line unique, so a reply to one round cannot pass for
        // another's.
        const std::string line = "echo " + std::to_string(++n);
        w.SyncWithEngine();
        const int from = w.LogView->Count();
        const auto t0 = Clock::now();
        w.Controller->SubmitCommand(line + "\\n");
        // The send echo shows the line as typed; the server's copy as received.
        if (!bw.RunUntil([&] { return bw.Find(line, from) >= 0; })) {
            state.SkipWithError("no echo");
            break;
        }
        wall.push_back(MsSince(t0));
        state.SetIterationTime(wall.back() / 1000);
        // The two searches differ by a typed backslash and n: the first round looks for "echo 1\n"
        // in that spelling as sent and for plain "echo 1" as received. Entry times are in days,
        // and 86400000 ms make a day, so a difference of 0.000001 is 86.4 ms.
        const int sent = bw.Find(line + "\\n", from);
        const int got = bw.Find(line, from);
        // What the delta-time panel shows between the two entries.
        delta.push_back((w.LogView->Entry(got).Time - w.LogView->Entry(sent).Time) * 86400000.0);
    }
    Summarise(state, wall, "echo_wall");
    Summarise(state, delta, "echo_delta_panel");
}
BENCHMARK(BM_EchoDeltaTime)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CtrlWWithAFullQueue(benchmark::State& state)
{
    BenchServer server(BenchServer::Silent);
    BenchWindow bw;
    TFormLintrel& w = *bw.Window;
    const std::string target = LoopbackTarget(server.Port);
    const std::string line(8000, 'z');
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        w.Controller->SubmitCommand(target);
        bw.RunUntil([&] { return !w.Controller->Connecting(); });
        // Submits 8000-character lines without running the event loop until the queue exceeds its
        // limit. The peer never reads, so the backlog has nowhere to go; a lost connection also
        // ends the loop.
        while (w.Controller->Connected() &&
               w.Controller->Connection().QueuedBytes <= TNetConnector::MaxQueuedBytes)
            w.Controller->SubmitCommand(line);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        // keyClick returns after the key's handlers have run, so the sample is the time they block
        // the window's thread. Idle() is checked right after it, with no event loop in between
        // that could finish a close begun here.
        QTest::keyClick(w.CommandLine, Qt::Key_W, Qt::ControlModifier);
        ms.push_back(MsSince(t0));
        state.SetIterationTime(ms.back() / 1000);
        if (!w.Controller->Idle())
            state.SkipWithError("still connected");
    }
    Summarise(state, ms, "ctrl_w");
}
// Manual time counts just the key press, so filling the queue does not show in the result.
BENCHMARK(BM_CtrlWWithAFullQueue)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
