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
    ControllerFixture() : Log(Clock), Intake(Log, List, Dir.Path(), TLocaleFormats{}, Clock) {}

    void SetUp() override { Intake.PrepareLogFiles(); }

    TConnectionController& Controller()
    {
        if (!FController)
            FController = std::make_unique<TConnectionController>(Settings, Intake, Host);
        return *FController;
    }

    std::vector<TShownEntry> Entries() const
    {
        std::vector<TShownEntry> out;
        for (std::int32_t i = 0; i < Log.Count(); ++i) {
            const TLogEntry& e = Log.Entry(i);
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

    // Serves the connection as the window's watch does (readable, writable,
    // deadline) until done() holds or the time is up.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            ServeConnectionOnce(Controller(), 5);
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
    // Sends from the server and polls until `expectTotal` bytes have come in.
    void Receive(LoopbackTcpServer& server, const std::string& bytes, std::uint32_t expectTotal)
    {
        ASSERT_TRUE(server.Send(bytes));
        ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived >= expectTotal; }));
    }

    // Ticks the poll timer until done() holds or the deadline passes.
    bool PollUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            Controller().WMTimer();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    TempDir Dir;
    FakeClock Clock;
    FakeLogList List;
    TEventLog Log;
    TLogIntake Intake;
    FakeHost Host;
    TSettings Settings = TestSettings();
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
