#pragma once
// The connection logic of the main window: typed lines become connections
// and sends, connector events become log lines, counters and dumps.

#include <cstdint>
#include <memory>
#include <string>

#include "core/app/RecentCommands.h"
#include "core/app/Settings.h"
#include "core/log/FileIOClass.h"
#include "core/log/LogIntake.h"
#include "core/net/ServerConnectors.h"

// What the controller needs of the window; the GUI implements it, tests fake it.
class IControllerHost {
public:
    virtual ~IControllerHost() = default;
    virtual void StartPollTimer() = 0; // timer id 1, 250 ms
    virtual void StopPollTimer() = 0;
    virtual bool ControlKeyDown() = 0; // Control held at this moment
    virtual void BeginBusy() = 0;      // busy cursor on; calls nest
    virtual void EndBusy() = 0;        // and off again
};

inline constexpr TColour SeparatorColour = 0x808080;
inline constexpr TColour OtherStatusColour = 0x39C6A4;

class TConnectionController {
public:
    // Construct after LoadSettings: the recall position starts after the
    // loaded recent commands, and RecvDump exists when DumpPackets is on.
    TConnectionController(TSettings& settings, TLogIntake& intake, IControllerHost& host);
    // Frees the connector without a log entry.
    ~TConnectionController();
    TConnectionController(const TConnectionController&) = delete;
    TConnectionController& operator=(const TConnectionController&) = delete;

    // One typed line: a target while idle, a send while connected.
    void SubmitCommand(const std::string& text);
    void ConnectTo(const std::string& host, std::uint16_t port);
    void CloseConnection();
    void RememberCommand(const std::string& text);

    void OnConnectorStatus(TNetConnector* sender, const std::string& text, std::uint8_t kind);
    void OnConnectorData(TNetConnector* sender, char* data, std::int32_t length);
    // Judges a chunk text or binary and masks it in place (NUL -> '.', and in
    // a binary chunk CR/LF -> '.'); one trailing NUL is left alone.
    static bool IsBinaryData(char* data, std::int32_t length);

    // The poll timer's tick. True when data is still waiting: poll again as
    // soon as the event queue is empty.
    bool WMTimer();

    TNetConnectorIrc* Connector() const { return FConnector.get(); }
    bool Connected() const { return FConnector != nullptr; }
    TColour StatusColour(std::uint8_t kind) const;

    TRecentCommands Recent; // over the settings' RecentCommands
    std::uint32_t BytesSent = 0;
    std::uint32_t BytesReceived = 0;
    std::unique_ptr<TFileIOClass> RecvDump;
    std::int32_t RecvDumpCount = 0;

private:
    // The idle case of SubmitCommand: the line is a connection target.
    void SubmitTarget(const std::string& text);
    void WriteLastSend(const std::string& text);

    TSettings& FSettings;
    TLogIntake& FIntake;
    IControllerHost& FHost;
    std::unique_ptr<TNetConnectorIrc> FConnector;
};
