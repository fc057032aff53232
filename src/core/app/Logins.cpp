// SPDX-License-Identifier: MIT
#include "core/app/Logins.h"

#include "core/app/Controller.h"
#include "core/app/Settings.h"

// Turns the two login dialogs into protocol lines and the three query commands into probe texts.
// The public RunLoginPrompt checks the callbacks and the connection, then wraps them in a TSender
// that both logins send through. The overload for a controller only supplies callbacks, so the two
// entry points share one path.
const char* const FtpUserPrompt = "Enter user name to log onto server with... (nothing = anonymous)";
const char* const FtpPasswordPrompt = "Type in the password of the user...";
const char* const IrcNickPrompt = "Type in your desired nick...";
const char* const IrcUserPrompt = "Enter user name to log onto server with...";
const char* const IrcDefaultName = "Wexfold";
const char* const AnonymousUser = "anonymous";

namespace {

// Hands a line on only while the connection is still open.
struct TSender {
    const TIsConnected& Connected;
    const TSubmitCommand& Submit;
    void operator()(const std::string& text) const
    {
        // Asked again at each line, because the connection may end while a modal box is open.
        if (Connected())
            Submit(text);
    }
};

void FtpLogin(const TSender& submit, IInputPrompt& prompt, const TSettings& settings,
              const TMaySendPassword& mayPass)
{
    std::string user;
    if (!prompt.Ask(FtpUserPrompt, user, false))
        return;
    std::string password;
    const bool anonymous = user.empty();
    if (anonymous) {
        user = AnonymousUser;
        password = settings.AnonymousPassword;
    }
    // Goes out before the password box opens, so a cancel there or a no from mayPass leaves USER
    // sent with no PASS after it.
    submit("USER " + user);
    // The anonymous login never asks: it sends the setting, empty or not.
    if (!anonymous && !prompt.Ask(FtpPasswordPrompt, password, true))
        return;
    // An empty mayPass counts as a yes. The anonymous password is sent without this question.
    if (!anonymous && mayPass && !mayPass())
        return;
    submit("PASS " + password);
}

void IrcLogin(const TSender& submit, IInputPrompt& prompt)
{
    std::string nick = IrcDefaultName;
    std::string user = IrcDefaultName;
    if (!prompt.Ask(IrcNickPrompt, nick, false))
        return;
    // Both boxes are answered before the first line goes out, so a cancel at either one sends
    // nothing.
    if (!prompt.Ask(IrcUserPrompt, user, false))
        return;
    if (nick.empty() || user.empty())
        return;
    // With both presets kept this gives "USER Wexfold 0 * :Wexfold", then "NICK Wexfold".
    submit("USER " + user + " 0 * :" + user);
    submit("NICK " + nick);
}

} // namespace

void RunLoginPrompt(TCommandId id, const TIsConnected& connected, const TSubmitCommand& submit,
                    IInputPrompt& prompt, const TSettings& settings, const TMaySendPassword& mayPass)
{
    if (!connected || !submit || !connected())
        return;
    const TSender sender{connected, submit};
    if (id == cmFtpLogin)
        FtpLogin(sender, prompt, settings, mayPass);
    else if (id == cmIrcLogin)
        IrcLogin(sender, prompt);
}

void RunLoginPrompt(TCommandId id, TConnectionController& controller, IInputPrompt& prompt,
                    const TSettings& settings)
{
    RunLoginPrompt(
        id, [&controller] { return controller.Connected(); },
        [&controller](const std::string& text) { controller.SubmitProtocolLine(text); }, prompt, settings,
        [&controller] { return controller.MaySendSecrets(SendPasswordQuestionText, PasswordWithheldText); });
}

std::string ProbeText(TCommandId id)
{
    const std::string prefix(4, '\xFF');
    switch (id) {
    case cmSourcePing:
        return prefix + "i";
    case cmSourceInfo:
        // The doubled backslash puts a backslash and a 0 in the text, not a NUL byte.
        return prefix + "TSource Engine Query\\0";
    case cmSourceChallenge:
        return prefix + "U" + prefix;
    default:
        return {};
    }
}
