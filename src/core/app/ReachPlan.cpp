// SPDX-License-Identifier: MIT
#include "core/app/ReachPlan.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Works out how one connection attempt reaches its target, and holds the proxy password between
// attempts. Plan fills the options from the settings as they stand at that moment, since the
// planner keeps a reference to them, and returns as soon as the route is settled or a problem is
// found. The password it asks for is stored through SetProxyPassword and reused until
// ForgetProxyPassword. Wipe overwrites a password's characters before emptying the string.
void Wipe(std::string& s)
{
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

} // namespace

std::string ProxyPasswordPrompt(const TProxyConfig& proxy)
{
    return "Password of " + proxy.User + " for the " + ProxyText(proxy) + " (kept for this run only):";
}

TReachPlanner::TReachPlanner(const TSettings& settings)
    : GetEnv([](const char* name) -> const char* { return std::getenv(name); }), FSettings(settings)
{
}

TReachPlanner::~TReachPlanner()
{
    Wipe(FPassword);
}

void TReachPlanner::SetProxyPassword(const std::string& password)
{
    Wipe(FPassword);
    FPassword = password;
    // A flag of its own, so an empty password counts as given and is not asked for again.
    FHavePassword = true;
}

void TReachPlanner::ForgetProxyPassword()
{
    Wipe(FPassword);
    FHavePassword = false;
}

bool TReachPlanner::Plan(const std::string& host, std::uint16_t port, TProtocol protocol, bool tls,
                         TReachOptions& reach, std::string& problem)
{
    (void)port;
    reach = TReachOptions{};
    reach.Family = Family;
    reach.MulticastHops = FSettings.MulticastTtl;
    std::string why;
    // Decided before the local address and the proxy are looked at, so neither setting can stop a
    // Unix socket target.
    if (IsUnixTarget(host)) {
        if (!ParseUnixTarget(host, reach.Unix, why)) {
            problem = "Invalid Unix socket target (" + why + "): " + host;
            return false;
        }
        return true;
    }
    if (!ParseLocalAddress(FSettings.LocalAddress, reach.Local, why)) {
        problem = "The local address " + FSettings.LocalAddress + " cannot be used: " + why;
        return false;
    }
    // Takes precedence over the proxy entered by hand, whose type, host and password are then not
    // consulted.
    if (FSettings.UseSystemProxy) {
        TSystemProxy system = SystemProxyFor(host, tls, GetEnv);
        if (!system.Problem.empty()) {
            // Not straight to the server instead: the user asked for the proxy.
            problem = "The system proxy cannot be used: " + system.Problem + "; the connection was not tried";
            return false;
        }
        reach.Proxy = std::move(system.Proxy);
        return true;
    }
    if (FSettings.ProxyType == TProxyKind::None)
        return true;
    if (FSettings.ProxyHost.empty()) {
        problem = "Connection > Proxy... names no proxy host; the connection was not tried";
        return false;
    }
    reach.Proxy.Kind = FSettings.ProxyType;
    reach.Proxy.Host = FSettings.ProxyHost;
    reach.Proxy.Port = FSettings.ProxyPort;
    reach.Proxy.User = FSettings.ProxyUser;
    // SOCKS4a turns this on whatever the setting says.
    reach.Proxy.RemoteNames = FSettings.ProxyRemoteNames || FSettings.ProxyType == TProxyKind::Socks4a;
    // SOCKS4 knows no password; over UDP the proxy is not used at all.
    const bool wantsPassword =
        !reach.Proxy.User.empty() && protocol == TProtocol::Tcp &&
        (reach.Proxy.Kind == TProxyKind::Socks5 || reach.Proxy.Kind == TProxyKind::Http);
    if (!wantsPassword)
        return true;
    // A cancelled box stores nothing, so the next attempt that needs the password asks again.
    if (!FHavePassword) {
        std::string value;
        if (Prompt == nullptr || !Prompt->Ask(ProxyPasswordPrompt(reach.Proxy), value, true)) {
            problem = NoProxyPasswordText;
            return false;
        }
        SetProxyPassword(value);
        // The planner has its own copy by now.
        Wipe(value);
    }
    reach.Proxy.Password = FPassword;
    return true;
}
