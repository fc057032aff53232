// SPDX-License-Identifier: MIT
#include "core/app/StartOptions.h"

#include <cstdlib>
#include <cstring>

#include "core/net/ParseUrl.h"

namespace {

// Each TLS option and the setting it stands in for.
struct TTlsOption {
    std::optional<std::string> TStartOptions::*Option;
    std::string TSettings::*Setting;
};
// Apply walks this table, so a string-valued TLS option takes effect only if it has a row here.
constexpr TTlsOption TlsOptions[] = {
    {&TStartOptions::TlsCaFile, &TSettings::TlsCaFile},
    {&TStartOptions::TlsClientCertificate, &TSettings::TlsClientCertificate},
    {&TStartOptions::TlsClientKey, &TSettings::TlsClientKey},
    {&TStartOptions::TlsServerName, &TSettings::TlsServerName},
    {&TStartOptions::TlsAlpn, &TSettings::TlsAlpn},
    {&TStartOptions::TlsMinVersion, &TSettings::TlsMinVersion},
};

} // namespace

void TStartOverrides::Apply(const TStartOptions& options, TSettings& settings)
{
    for (const TTlsOption& tls : TlsOptions) {
        if (!(options.*tls.Option))
            continue;
        // The old value is saved before the next line overwrites it. The member pointer kept
        // beside it tells ForSaving which setting to put it back into.
        FStoredTls.emplace_back(tls.Setting, settings.*tls.Setting);
        settings.*tls.Setting = *(options.*tls.Option);
    }
    // This option is a plain flag, so a start can only turn verification off; false leaves the
    // stored setting in force.
    if (options.TlsNoVerify) {
        FStoredNoVerify = settings.TlsNoVerify;
        settings.TlsNoVerify = true;
    }
    if (options.Protocol) {
        FStoredProtocol = settings.ActiveProtocol;
        settings.ActiveProtocol = *options.Protocol;
    }
    if (options.CrLf) {
        FStoredCrLf = settings.CRLFTerminateCommands;
        settings.CRLFTerminateCommands = true;
    }
    if (options.LocalAddress) {
        FStoredLocalAddress = settings.LocalAddress;
        settings.LocalAddress = *options.LocalAddress;
    }
}

void TStartOverrides::TlsChosen(const TSettings& before, const TSettings& after)
{
    // If an option replaced a stored 1.2 with 1.3 and the dialog leaves 1.3, the entry stays and
    // 1.2 is saved. If the dialog changes the value, the entry goes and the window's value is
    // saved.
    std::erase_if(FStoredTls,
                  [&](const auto& stored) { return before.*stored.first != after.*stored.first; });
    if (before.TlsNoVerify != after.TlsNoVerify)
        FStoredNoVerify.reset();
}

TSettings TStartOverrides::ForSaving(const TSettings& settings) const
{
    // The stored values go into a copy, so the running program keeps the options of this start.
    TSettings saved = settings;
    for (const auto& [setting, stored] : FStoredTls)
        saved.*setting = stored;
    if (FStoredNoVerify)
        saved.TlsNoVerify = *FStoredNoVerify;
    if (FStoredProtocol)
        saved.ActiveProtocol = *FStoredProtocol;
    if (FStoredCrLf)
        saved.CRLFTerminateCommands = *FStoredCrLf;
    if (FStoredLocalAddress)
        saved.LocalAddress = *FStoredLocalAddress;
    return saved;
}

std::optional<std::string> TakePasswordVariable(const char* name)
{
    char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    // The value is copied out first because getenv returns the environment's own bytes, which are
    // zeroed below.
    std::optional<std::string> password;
    if (*value != '\0')
        password = std::string(value);
    // /proc/PID/environ shows the environment the process started with,
    // which unsetenv leaves as it was.
    std::memset(value, 0, std::strlen(value));
    ::unsetenv(name);
    return password;
}

bool BlankTargetPassword(char* argument)
{
    if (argument == nullptr)
        return false;
    const std::size_t length = std::strlen(argument);
    const std::optional<TTargetPassword> password = FindTargetPassword(std::string_view(argument, length));
    if (!password)
        return false;
    // For "user:pw@host", Colon is 4 and At is 7, so cut is 3. The five bytes "@host" move to
    // index 4 and the last three become NUL, giving "user@host". The ranges can overlap, hence
    // memmove.
    const std::size_t cut = password->At - password->Colon;
    std::memmove(argument + password->Colon, argument + password->At, length - password->At);
    std::memset(argument + length - cut, 0, cut);
    return true;
}
