// SPDX-License-Identifier: MIT
#pragma once
// The connection logic of the main window: typed lines become connections
// and sends. The window's thread decides here; the engine on the I/O thread
// does the work (the connector, the log's storing, the dumps) and reports
// back through snapshots, which Sync takes in.
//
// A connection goes Idle -> Connecting -> Connected -> Idle. A request to the
// engine has run when the call returns, so the log already holds its lines;
// what the network does meanwhile reaches the window when the engine's
// OnChanged has made it call Sync.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/app/ConnectionEngine.h"
#include "core/app/ReachPlan.h"
#include "core/app/RecentCommands.h"
#include "core/app/Settings.h"
#include "core/app/TlsSetup.h"

// The answers to the question before secrets go over an unverified session.
enum class TSecretsAnswer : std::uint8_t { No, Yes, TrustCertificate };

// What the controller needs of the window; the GUI implements it, tests fake it.
class IControllerHost : public IPassphrasePrompt {
public:
    virtual ~IControllerHost() = default;
    virtual bool ControlKeyDown() = 0; // Control held at this moment
    virtual void BeginBusy() = 0;      // busy cursor on; calls nest
    virtual void EndBusy() = 0;        // and off again
    // The state of the connection changed (hint, menu items).
    virtual void ConnectionChanged() {}
    // The server's certificate did not verify: may the secrets the question
    // names go out all the same? Yes/No, no by default.
    virtual bool ConfirmSendingSecrets(const std::string& question)
    {
        (void)question;
        return false;
    }
    // The same question; with canTrust a third answer trusts the server's
    // certificate from now on, and sends.
    virtual TSecretsAnswer AskSendingSecrets(const std::string& question, bool canTrust)
    {
        (void)canTrust;
        return ConfirmSendingSecrets(question) ? TSecretsAnswer::Yes : TSecretsAnswer::No;
    }
    // The passphrase of an encrypted client key (IPassphrasePrompt); none by default.
    bool AskPassphrase(const std::string& prompt, std::string& passphrase) override
    {
        (void)prompt;
        (void)passphrase;
        return false;
    }
};

// The questions before secrets go to a server whose certificate did not
// verify (its reasons follow the first part), and the lines when they did not.
inline constexpr const char* UnverifiedQuestionText = "The server's certificate could not be verified:";
inline constexpr const char* SendLoginQuestionText = "Send the user name and password of the target anyway?";
inline constexpr const char* SendPasswordQuestionText = "Send the password anyway?";
inline constexpr const char* LoginWithheldText =
    "The user name and password were not sent: the server's certificate could not be verified";
inline constexpr const char* PasswordWithheldText =
    "The password was not sent: the server's certificate could not be verified";

class TConnectionController {
public:
    // Construct after LoadSettings: the recall position starts after the
    // loaded recent commands.
    TConnectionController(TSettings& settings, TConnectionEngine& engine, IControllerHost& host);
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
    // Also cancels an attempt still going on.
    void CloseConnection();
    void RememberCommand(const std::string& text);
    // A line in the log, in the order of everything else the log shows.
    void Log(TColour colour, const std::string& text);

    // Connection > Start TLS: only while connected over TCP without TLS.
    bool CanStartTls() const;
    void StartTls();
    // Connection > Trust This Certificate: while the session's certificate
    // did not verify (and verification is on). Stores its fingerprint for the
    // connection's host and port; the next connection to it verifies by
    // that, and this one may carry secrets without asking again.
    bool CanTrustCertificate() const;
    void TrustCertificate();
    // True when the connection carries no TLS session whose certificate
    // failed its check, or the user agreed to send secrets over it: asks
    // with the question until the answer is yes, for this connection. A no
    // logs the withheld line in the error colour.
    bool MaySendSecrets(const std::string& question, const std::string& withheldLine);

    // Takes in what the engine did since the last call: an attempt that
    // ended (its login lines follow), a connection that ended by itself.
    void Sync();

    // The connection as the engine last reported it.
    const TConnectionSnapshot& Connection() const { return FConnection; }
    TConnectionState State() const { return FConnection.State; }
    bool Idle() const { return State() == TConnectionState::Idle; }
    bool Connecting() const { return State() == TConnectionState::Connecting; }
    bool Connected() const { return State() == TConnectionState::Connected; }
    // Connected, and the server has closed or reset its end.
    TPeerEnd PeerEnd() const { return Connected() ? FConnection.PeerEnd : TPeerEnd::None; }
    TConnectionEngine& Engine() { return FEngine; }
    const TConnectionEngine& Engine() const { return FEngine; }
    std::uint32_t BytesSent() const { return FEngine.BytesSent(); }
    std::uint32_t BytesReceived() const { return FEngine.BytesReceived(); }

    // Called with each new connector before its attempt begins (on the I/O
    // thread): tests shorten its limits or stand in for its resolver.
    std::function<void(TNetConnectorIrc& connector)> PrepareConnector;

    TRecentCommands Recent; // over the settings' RecentCommands
    TReachPlanner Reach;    // proxy, Unix sockets, local address, -4/-6

private:
    // The idle case of SubmitCommand: the line is a connection target.
    void SubmitTarget(const std::string& text);
    void SendLine(const std::string& text, bool terminated);
    void AttemptEnded();
    // Why secrets should not go over this connection without asking; "" when
    // nothing stands against them.
    std::string SecretsRisk() const;
    void SendLogin();
    void EndBusyConnecting();

    TSettings& FSettings;
    TConnectionEngine& FEngine;
    IControllerHost& FHost;
    TConnectionSnapshot FConnection;
    std::uint64_t FAttemptsSeen = 0;
    bool FBusyConnecting = false;
    bool FInSync = false;
    bool FLastTargetTls = false;  // the last target asked for TLS (its scheme): Reconnect keeps it
    bool FSecretsAllowed = false; // yes to sending secrets over an unverified session
    bool FVerifyOff = false;      // the session was begun with Do not verify
    TTlsSetupMaker FTlsSetup;

    // The login lines of the target being connected to.
    struct TPendingLogin {
        std::string User;
        std::string Password;
        std::string Target; // remembered again after the login lines; "" when it carries a password
    } FLogin;
};
