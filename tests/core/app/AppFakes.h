// SPDX-License-Identifier: MIT
#pragma once
// A controller wired to a real log intake in a temporary AppFolder, with the
// window's seams faked, and a scripted input box.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/Controller.h"
#include "core/app/Logins.h"
#include "core/app/Settings.h"
#include "support/HostFake.h"
#include "support/LogFakes.h"
#include "support/LoopbackServer.h"
#include "support/PlacementFake.h"
#include "support/TempDir.h"

// Answers each prompt from a script: a text is OK with that entry, nullopt is Cancel.
class ScriptedPrompt : public IInputPrompt {
public:
    struct TAsked {
        std::string Prompt;
        std::string Initial;
        bool Masked;
        bool operator==(const TAsked&) const = default;
    };

    explicit ScriptedPrompt(std::deque<std::optional<std::string>> answers) : Answers(std::move(answers)) {}

    bool Ask(const std::string& prompt, std::string& value, bool masked) override
    {
        Asked.push_back({prompt, value, masked});
        if (Answers.empty()) {
            ADD_FAILURE() << "unexpected prompt: " << prompt;
            return false;
        }
        const std::optional<std::string> answer = Answers.front();
        Answers.pop_front();
        if (!answer)
            return false;
        value = *answer;
        return true;
    }

    std::deque<std::optional<std::string>> Answers;
    std::vector<TAsked> Asked;
};

inline std::ostream& operator<<(std::ostream& os, const ScriptedPrompt::TAsked& a)
{
    return os << "{\"" << a.Prompt << "\", \"" << a.Initial << "\", " << a.Masked << "}";
}

struct TShownEntry {
    std::string Text;
    TColour Colour;
    std::uint32_t Flags;
    bool operator==(const TShownEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TShownEntry& e)
{
    return os << "{\"" << e.Text << "\", 0x" << std::hex << e.Colour << ", 0x" << e.Flags << std::dec << "}";
}

// Distinct colours, so every test sees which colour an entry got.
inline TSettings TestSettings()
{
    TSettings s;
    s.Connect = 0x000001;
    s.Send = 0x000002;
    s.Receive = 0x000003;
    s.Error = 0x000004;
    return s;
}

class ControllerFixture : public testing::Test {
protected:
    ControllerFixture() : Log(Clock), Intake(Log, Dir.Path(), TLocaleFormats{}, Clock) {}

    void SetUp() override { Intake.PrepareLogFiles(); }

    // Made at first use, after a test has changed the settings: the engine
    // takes its colours and its dumps from them once.
    TConnectionEngine& Engine()
    {
        if (!FEngine)
            FEngine = std::make_unique<TConnectionEngine>(Loop, Intake, EngineOptionsFrom(Settings));
        return *FEngine;
    }
    TConnectionController& Controller()
    {
        if (!FController)
            FController = std::make_unique<TConnectionController>(Settings, Engine(), Host);
        return *FController;
    }

    std::vector<TShownEntry> Entries() const
    {
        std::vector<TShownEntry> out;
        for (std::int32_t i = 0; i < Log.Count(); ++i) {
            const TLogEntry e = Log.Entry(i);
            out.push_back({std::string(e.Text), e.Colour, e.Flags});
        }
        return out;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < Log.Count(); ++i)
            out.emplace_back(Log.Entry(i).Text);
        return out;
    }
    // Entries from index `from` on.
    std::vector<std::string> TextsFrom(std::int32_t from) const
    {
        std::vector<std::string> all = Texts();
        return {all.begin() + std::min<std::size_t>(from, all.size()), all.end()};
    }

    // Runs the I/O loop on this thread, as its own, and lets the controller
    // take in what it did, until done() holds or the time is up.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        Controller();
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            ServeConnectionOnce(Loop, Controller(), 5);
        }
        return true;
    }
    // Until the attempt that a target or ConnectTo began has ended.
    bool FinishAttempt(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return Pump([&] { return !Controller().Connecting(); }, timeout);
    }

    // Connects to the server with a typed target and waits until it accepted.
    void Connect(LoopbackTcpServer& server)
    {
        const int accepted = server.Accepted();
        Controller().SubmitCommand(LoopbackTarget(server.Port()));
        ASSERT_TRUE(FinishAttempt());
        ASSERT_TRUE(Controller().Connected());
        ASSERT_TRUE(server.WaitForPeer(kLoopbackWait, accepted + 1));
    }
    // Sends from the server and runs the loop until `expectTotal` bytes have
    // come in, and the lines they end have been stored.
    void Receive(LoopbackTcpServer& server, const std::string& bytes, std::uint32_t expectTotal)
    {
        ASSERT_TRUE(server.Send(bytes));
        ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() >= expectTotal; }));
        Settle();
    }
    // Runs the loop until a line held for its rest has waited its grace time.
    void Settle()
    {
        Pump([&] { return !Intake.HoldingLine(); }, std::chrono::milliseconds(500));
    }

    bool PollUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return Pump(done, timeout);
    }

    TempDir Dir;
    FakeClock Clock;
    TEventLog Log;
    TLogIntake Intake;
    FakeHost Host;
    TSettings Settings = TestSettings();
    TIoLoop Loop; // no thread: Pump runs it
    std::unique_ptr<TConnectionEngine> FEngine;
    std::unique_ptr<TConnectionController> FController;
};

// A TCP port on 127.0.0.1 that nobody listens on: connecting is refused at once.
inline std::uint16_t RefusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}
