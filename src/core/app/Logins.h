// SPDX-License-Identifier: MIT
#pragma once
// The FTP and IRC login prompts and the three server query probes. They only
// produce command lines and hand them on as if typed.

#include <cstdint>
#include <functional>
#include <string>

class TConnectionController;
struct TSettings;

// The modal input box; the GUI implements it, tests script it. True on OK
// (value holds the entry, maybe empty), false on Cancel (value unchanged).
class IInputPrompt {
public:
    virtual ~IInputPrompt() = default;
    virtual bool Ask(const std::string& prompt, std::string& value, bool masked) = 0;
};

inline constexpr std::uint8_t FtpLoginId = 14;
inline constexpr std::uint8_t IrcLoginId = 15;
inline constexpr std::uint8_t SourcePingId = 16;
inline constexpr std::uint8_t SourceInfoId = 17;
inline constexpr std::uint8_t SourceChallengeId = 18;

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

// Ids 14 (FTP) and 15 (IRC); nothing while idle or for any other id. A line
// is handed on only while connected: sent while idle it would be taken for a
// connection target.
void RunLoginPrompt(std::uint8_t id, const TIsConnected& connected, const TSubmitCommand& submit,
                    IInputPrompt& prompt, const TSettings& settings, const TMaySendPassword& mayPass = {});
// Through the controller: each line as a protocol line (CR LF over TCP
// whatever the option), and a typed password only where it may go
// (TConnectionController::MaySendSecrets; otherwise one error line).
void RunLoginPrompt(std::uint8_t id, TConnectionController& controller, IInputPrompt& prompt,
                    const TSettings& settings);

// The command text of probe 16, 17 or 18 (escapes not decoded); "" otherwise.
std::string ProbeText(std::uint8_t id);
