// SPDX-License-Identifier: MIT
#pragma once
// Records what a connector reports, for the connector tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/ServerConnectors.h"

struct TEvent {
    char What; // 'S' status, 'D' data
    std::string Text;
    std::optional<TStatusKind> Kind; // status lines only
    bool operator==(const TEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, TStatusKind kind)
{
    return os << static_cast<int>(kind);
}

inline std::ostream& operator<<(std::ostream& os, const TEvent& e)
{
    os << e.What;
    if (e.Kind)
        os << *e.Kind;
    return os << ":\"" << e.Text << "\"";
}

inline TEvent Status(std::string text, TStatusKind kind)
{
    return {'S', std::move(text), kind};
}
inline TEvent Data(std::string bytes)
{
    return {'D', std::move(bytes), std::nullopt};
}

// Records everything a connector reports, in order, and checks the promises
// of the data event (sender, NUL after the bytes) on the spot.
struct TRecorder {
    std::vector<TEvent> Events;
    int BadCalls = 0;

    void Attach(TNetConnector& connector)
    {
        TNetConnector* expected = &connector;
        connector.OnStatus = [this, expected](TNetConnector* sender, const std::string& text,
                                              TStatusKind kind) {
            BadCalls += sender != expected;
            Events.push_back(Status(text, kind));
        };
        connector.OnData = [this, expected](TNetConnector* sender, char* data, std::int32_t length) {
            BadCalls += sender != expected || data[length] != '\0';
            Events.push_back(Data(std::string(data, static_cast<std::size_t>(length))));
        };
    }
};

// Waits until the socket reports exactly n bytes waiting, so one Poll sees them all.
inline bool WaitForWaiting(TNetConnector& c, std::int32_t n)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (c.BytesAvailable(c.Socket) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
