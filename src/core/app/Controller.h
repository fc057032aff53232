// SPDX-License-Identifier: MIT
#pragma once
// The connection logic of the main window: typed lines become connections
// and sends, connector events become log lines, counters and dumps.
//
// A connection goes Idle -> Connecting -> Connected -> Idle. Connecting never
// blocks: the host watches what ConnectorWait names and calls
// OnConnectorReadable, OnConnectorWritable or OnConnectorTimeout, and asks
// ConnectorWait again after each of them and whenever ConnectorWaitChanged
// tells it to.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/RecentCommands.h"
#include "core/app/Settings.h"
#include "core/log/ChunkStore.h"
#include "core/log/FileIOClass.h"
#include "core/log/LogIntake.h"
#include "core/net/LineJoiner.h"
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
    // What the connection waits for may have changed: ask ConnectorWait again
    // before going back to the event loop.
    virtual void ConnectorWaitChanged() = 0;
    // The server's certificate did not verify: may the secrets the question
    // names go out all the same? Yes/No, no by default.
    virtual bool ConfirmSendingSecrets(const std::string& question)
    {
        (void)question;
        return false;
    }
};

inline constexpr TColour SeparatorColour = 0x808080;
inline constexpr TColour OtherStatusColour = 0x39C6A4;

// The error line of a line typed while the connection is still being made.
inline constexpr const char* NotOpenYetText = "The connection is not open yet; nothing was sent";
// The error line of a TLS target, or of Connection > TLS, over UDP.
inline constexpr const char* NoTlsOverUdpText = "TLS is not used over UDP: the connection is made without it";
// The questions before secrets go to a server whose certificate did not
// verify (its reasons follow the first part), and the lines when they did not.
inline constexpr const char* UnverifiedQuestionText = "The server's certificate could not be verified:";
inline constexpr const char* SendLoginQuestionText = "Send the user name and password of the target anyway?";
inline constexpr const char* SendPasswordQuestionText = "Send the password anyway?";
inline constexpr const char* LoginWithheldText =
    "The user name and password were not sent: the server's certificate could not be verified";
inline constexpr const char* PasswordWithheldText =
    "The password was not sent: the server's certificate could not be verified";

// One poll reads for about this long while data keeps coming; the rest is
// read on the next turn of the event loop, so that the window goes on
// answering however fast the server sends.
inline constexpr int PollSliceMs = 8;

enum class TConnectionState : std::uint8_t { Idle, Connecting, Connected };
// How the server ended an open connection, which stays open until it is closed here.
enum class TPeerEnd : std::uint8_t { None, Closed, Reset };

class TConnectionController {
public:
    // Construct after LoadSettings: the recall position starts after the
    // loaded recent commands, and RecvDump exists when DumpPackets is on.
    TConnectionController(TSettings& settings, TLogIntake& intake, IControllerHost& host);
    // Frees the connector without a log entry.
    ~TConnectionController();
    TConnectionController(const TConnectionController&) = delete;
    TConnectionController& operator=(const TConnectionController&) = delete;

    // One typed line: a target while idle, a send while connected. While
    // connecting nothing is sent: one error line, and the line is remembered.
    void SubmitCommand(const std::string& text);
    // A protocol line the server can only read when it is terminated (a
    // login line, a request without a body): as SubmitCommand while
    // connected, with CR LF after it over TCP even when the connection was
    // opened without CR/LF Terminated Commands. Nothing while idle.
    void SubmitProtocolLine(const std::string& text);
    // Starts a connection attempt; the login lines of a target follow once it
    // has succeeded.
    void ConnectTo(const std::string& host, std::uint16_t port);
    // Also cancels an attempt still going on. Asked for from inside one of
    // the connector's events, it takes effect once that event has returned.
    void CloseConnection();
    void RememberCommand(const std::string& text);

    // Connection > Start TLS: only while connected over TCP without TLS.
    bool CanStartTls() const;
    void StartTls();
    // True when the connection carries no TLS session whose certificate
    // failed its check, or the user agreed to send secrets over it: asks
    // with the question until the answer is yes, for this connection. A no
    // logs the withheld line in the error colour.
    bool MaySendSecrets(const std::string& question, const std::string& withheldLine);

    void OnConnectorStatus(TNetConnector* sender, const std::string& text, TStatusKind kind);
    void OnConnectorData(TNetConnector* sender, char* data, std::int32_t length);
    // True when the chunk holds a byte below 0x20 other than TAB, LF, CR and
    // ESC; one trailing NUL is not judged. The dumps get a binary chunk with
    // its NULs, CRs and LFs as dots.
    static bool IsBinaryChunk(const char* data, std::int32_t length);

    // The poll timer's tick. True when data is still waiting: poll again as
    // soon as the event queue is empty.
    bool WMTimer();
    // What to watch for the connection; nothing while idle, and nothing while
    // one of the connector's events is being handled (a modal loop inside it
    // must not run the connector again).
    TWaitSet ConnectorWait() const;
    // The watched descriptor became readable (true: poll again soon, as
    // WMTimer), writable, or the deadline passed.
    bool OnConnectorReadable();
    void OnConnectorWritable();
    void OnConnectorTimeout();

    TNetConnectorIrc* Connector() const { return FConnector.get(); }
    TConnectionState State() const { return FState; }
    bool Idle() const { return FState == TConnectionState::Idle; }
    bool Connecting() const { return FState == TConnectionState::Connecting; }
    bool Connected() const { return FState == TConnectionState::Connected; }
    TColour StatusColour(TStatusKind kind) const;
    // Connected, and the server has closed or reset its end.
    TPeerEnd PeerEnd() const { return Connected() ? FPeerEnd : TPeerEnd::None; }

    // Called with each new connector before its attempt begins: tests shorten
    // its limits or stand in for its resolver.
    std::function<void(TNetConnectorIrc& connector)> PrepareConnector;

    TRecentCommands Recent; // over the settings' RecentCommands
    std::uint32_t BytesSent = 0;
    std::uint32_t BytesReceived = 0;
    std::unique_ptr<TFileIOClass> RecvDump;
    // LastRecv0-2.bin and LastSend.bin, kept open while a connection lasts;
    // untouched while nothing is written to them.
    TLastBlockDumps LastDumps;
    std::int32_t RecvDumpCount = 0;
    // The bytes, as received, behind the latest byte-count notices.
    TChunkStore RecvChunks;

private:
    // The idle case of SubmitCommand: the line is a connection target.
    void SubmitTarget(const std::string& text);
    class TCallScope;
    bool PollConnector();
    void Settle();
    void AttemptEnded();
    void SendLogin();
    void SendLine(const std::string& text, bool terminated);
    void FlushHeldLine();
    void TakeDroppedBytes();
    void EndBusyConnecting();
    void WriteLastSend(const std::string& text);

    TSettings& FSettings;
    TLogIntake& FIntake;
    IControllerHost& FHost;
    std::unique_ptr<TNetConnectorIrc> FConnector;
    TConnectionState FState = TConnectionState::Idle;
    bool FBusyConnecting = false;

    // Connector calls in progress; a connector closed meanwhile is freed once
    // the outermost one has returned.
    int FCallDepth = 0;
    bool FCloseRequested = false;
    std::vector<std::unique_ptr<TNetConnectorIrc>> FRetired;
    std::uint64_t FDroppedSeen = 0; // of the connector's dropped bytes, taken off BytesSent
    bool FLastTargetTls = false;    // the last target asked for TLS (its scheme): Reconnect keeps it
    bool FSecretsAllowed = false;   // yes to sending secrets over an unverified session
    TPeerEnd FPeerEnd = TPeerEnd::None;
    TLineJoiner FLines; // received lines the read buffer cut
    std::string FReady; // what FLines hands on, reused

    // The login lines of the target being connected to.
    struct TPendingLogin {
        std::string User;
        std::string Password;
        std::string Target; // remembered again after the login lines; "" when it carries a password
    } FLogin;
};
