// SPDX-License-Identifier: MIT
#pragma once
// The FTP and IRC login prompts and the three server query probes. They only
// produce command lines and hand them on as if typed.

#include <functional>
#include <string>

#include "core/app/Commands.h"

class TConnectionController;
struct TSettings;

// The modal input box; the GUI implements it, tests script it. True on OK
// (value holds the entry, maybe empty), false on Cancel (value unchanged).
class IInputPrompt {
public:
    virtual ~IInputPrompt() = default;
    virtual bool Ask(const std::string& prompt, std::string& value, bool masked) = 0;
};

extern const char* const FtpUserPrompt;
extern const char* const FtpPasswordPrompt;
extern const char* const IrcNickPrompt;
extern const char* const IrcUserPrompt;
extern const char* const IrcDefaultName; // nick and user name preset
extern const char* const AnonymousUser;

using TSubmitCommand = std::function<void(const std::string& text)>;
using TIsConnected = std::function<bool()>;
// Asked before a typed password goes out; true: send it. Empty: always.
using TMaySendPassword = std::function<bool()>;

// cmFtpLogin and cmIrcLogin; nothing while idle or for any other command. A
// line is handed on only while connected: sent while idle it would be taken
// for a connection target.
void RunLoginPrompt(TCommandId id, const TIsConnected& connected, const TSubmitCommand& submit,
                    IInputPrompt& prompt, const TSettings& settings, const TMaySendPassword& mayPass = {});
// Through the controller: each line as a protocol line (CR LF over TCP
// whatever the option), and a typed password only where it may go
// (TConnectionController::MaySendSecrets; otherwise one error line).
void RunLoginPrompt(TCommandId id, TConnectionController& controller, IInputPrompt& prompt,
                    const TSettings& settings);

// The command text of cmSourcePing, cmSourceInfo or cmSourceChallenge
// (escapes not decoded); "" for any other command.
std::string ProbeText(TCommandId id);
