// SPDX-License-Identifier: MIT
// The engine as the window runs it: the I/O loop on a thread of its own, the
// controller on the test's thread taking snapshots when told, and the log
// read through a view of its own.

#include "core/app/ConnectionEngine.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/AppFakes.h"
#include "core/app/Controller.h"
#include "support/HostFake.h"
#include "support/LogFakes.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

using testing::ElementsAre;
using testing::MatchesRegex;

namespace {

// The window's side: told by the engine's OnChanged (on the loop's thread),
// it takes the news on its own thread, as the window's event loop does.
class TWindowSide {
public:
    TWindowSide(TConnectionEngine& engine, TConnectionController& controller, TEventLog& log)
        : FEngine(engine), FController(controller), View(log)
    {
        FEngine.OnChanged = [this] {
            std::lock_guard lock(FMutex);
            FTold = true;
            FChanged.notify_one();
        };
    }
    ~TWindowSide() { FEngine.OnChanged = nullptr; }

    // Takes the news until done() holds or the time is up.
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Take();
            if (done())
                return true;
            std::unique_lock lock(FMutex);
            if (!FChanged.wait_until(lock, end, [&] { return FTold; }))
                return false;
        }
    }
    void Take()
    {
        {
            std::lock_guard lock(FMutex);
            FTold = false;
        }
        FEngine.AcknowledgeChange();
        FController.Sync();
        View.Sync();
    }
    std::vector<std::string> Texts(std::int32_t from = 0) const
    {
        std::vector<std::string> out;
        for (std::int32_t i = from; i < View.Count(); ++i)
            out.emplace_back(View.Entry(i).Text);
        return out;
    }

private:
    TConnectionEngine& FEngine;
    TConnectionController& FController;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FTold = false;

public:
    TEventLogView View;
};

TEST(EngineThread, ConnectReceiveSendAndCloseWithTheLoopOnItsOwnThread)
{
    TempDir dir;
    FakeClock clock;
    TEventLog log(clock);
    TLogIntake intake(log, dir.Path(), TLocaleFormats{}, clock);
    intake.PrepareLogFiles();
    TSettings settings = TestSettings();
    TIoLoop loop;
    TConnectionEngine engine(loop, intake, EngineOptionsFrom(settings));
    FakeHost host;
    TConnectionController controller(settings, engine, host);
    TWindowSide window(engine, controller, log);
    ASSERT_TRUE(loop.StartThread());
    EXPECT_FALSE(loop.OnLoopThread());

    LoopbackTcpServer server;
    controller.SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(window.WaitUntil([&] { return !controller.Connecting(); }));
    ASSERT_TRUE(controller.Connected());
    EXPECT_EQ(host.Busy, 0);
    ASSERT_TRUE(server.WaitForPeer());

    // Lines come in while the window asks for things: each request has run
    // when it returns, between the reads, and cuts no line.
    constexpr int lineCount = 50000;
    std::string burst;
    std::vector<std::string> lines;
    for (int i = 0; i < lineCount; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(80, static_cast<char>('a' + i % 26));
        burst += line + "\r\n";
        lines.push_back(std::move(line));
    }
    const std::int32_t mark = window.View.Count();
    bool sent = false;
    std::thread sender([&] { sent = server.Send(burst, std::chrono::seconds(30)); });
    ASSERT_TRUE(window.WaitUntil([&] { return controller.BytesReceived() > 0; }));
    std::int64_t slowestRequestMs = 0;
    int requests = 0;
    while (controller.BytesReceived() < burst.size() && requests < 200) {
        const auto start = std::chrono::steady_clock::now();
        controller.Log(0x123456, "note " + std::to_string(requests));
        ++requests;
        slowestRequestMs = std::max<std::int64_t>(
            slowestRequestMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        window.Take();
    }
    sender.join();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(window.WaitUntil([&] {
        return controller.BytesReceived() >= burst.size() &&
               window.View.Count() - mark >= lineCount + requests;
    }));
    EXPECT_GT(requests, 0);
    RecordProperty("requests", requests);
    RecordProperty("slowest_request_ms", static_cast<int>(slowestRequestMs));
    EXPECT_LT(slowestRequestMs, 1000); // a read slice is a few milliseconds
    std::vector<std::string> received;
    int notes = 0;
    for (std::int32_t i = mark; i < window.View.Count(); ++i) {
        const TLogEntry e = window.View.Entry(i);
        if (e.Colour == 0x123456u) {
            EXPECT_EQ(e.Text, "note " + std::to_string(notes)) << i;
            ++notes;
        } else {
            EXPECT_EQ(e.Colour, settings.Receive) << i;
            received.emplace_back(e.Text);
        }
    }
    EXPECT_EQ(notes, requests);
    EXPECT_TRUE(received == lines) << received.size() << " lines, not " << lines.size() << " whole";

    // A typed line's echo is stored when its send has run, before anything
    // the server answers to it.
    const std::int32_t beforeSend = window.View.Count();
    controller.SubmitCommand("question");
    ASSERT_TRUE(server.WaitForBytes(8));
    ASSERT_TRUE(server.Send("answer\r\n"));
    ASSERT_TRUE(window.WaitUntil([&] { return window.Texts(beforeSend).size() >= 2; }));
    EXPECT_THAT(window.Texts(beforeSend), ElementsAre("question", "answer"));
    EXPECT_EQ(window.View.Entry(beforeSend).Colour, settings.Send);
    EXPECT_EQ(controller.BytesSent(), 8u);

    // Close: confirmed when it returns; the view has the end once it syncs.
    controller.CloseConnection();
    EXPECT_TRUE(controller.Idle());
    window.Take();
    EXPECT_THAT(window.Texts(beforeSend + 2), ElementsAre("Connection terminated", "-"));
    EXPECT_EQ(window.View.Entry(window.View.Count() - 1).Flags, lfSeparator);
    EXPECT_TRUE(server.WaitForPeerClosed());

    // The start of it all, as the view shows it.
    const std::vector<std::string> all = window.Texts();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "Starting connection attempt to server: " + LoopbackTarget(server.Port()));
    EXPECT_THAT(all[1],
                MatchesRegex("Socket: [0-9]+ \\| Transmission Control Protocol \\(TCP\\) \\| Stream"));
    EXPECT_THAT(all[2], MatchesRegex("Connection accepted by the server\\. \\(Latency: ~[0-9]+ ms\\)"));

    engine.Shutdown();
    loop.Stop();
    log.WaitForRelease();
}

// A line without its break shows within the grace time: the engine tells the
// window when the held line is stored, as when anything else is.
TEST(EngineThread, APromptReachesTheViewWithinTheGraceTime)
{
    TempDir dir;
    FakeClock clock;
    TEventLog log(clock);
    TLogIntake intake(log, dir.Path(), TLocaleFormats{}, clock);
    TSettings settings = TestSettings();
    TIoLoop loop;
    TConnectionEngine engine(loop, intake, EngineOptionsFrom(settings));
    FakeHost host;
    TConnectionController controller(settings, engine, host);
    TWindowSide window(engine, controller, log);
    ASSERT_TRUE(loop.StartThread());

    LoopbackTcpServer server;
    controller.SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(window.WaitUntil([&] { return controller.Connected(); }));
    const std::int32_t mark = window.View.Count();
    ASSERT_TRUE(server.Send("login: "));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(window.WaitUntil([&] { return window.View.Count() > mark; }, std::chrono::seconds(2)));
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_THAT(window.Texts(mark), ElementsAre("login: "));
    // The grace time and a little: nothing else here would have told the window.
    EXPECT_LT(waited, std::chrono::milliseconds(HeldLineGraceMs + 200));

    controller.CloseConnection();
    engine.Shutdown();
    loop.Stop();
}

} // namespace
