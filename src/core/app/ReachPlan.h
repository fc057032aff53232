// SPDX-License-Identifier: MIT
#pragma once
// What one connection attempt needs beyond host and port, made from the
// settings and this run's own state: the proxy (Connection > Proxy... or the
// environment) with its password, a Unix-domain socket target, the local
// address, the address family of -4 and -6, the multicast TTL.
//
// The proxy's password lives here and nowhere else: typed in Connection >
// Proxy... or asked for (masked) at the first connection that needs it, kept
// for this run, never written to the settings file or the log.

#include <cstdint>
#include <string>

#include "core/app/Logins.h"
#include "core/app/Settings.h"
#include "core/net/Reach.h"
#include "core/net/SystemProxy.h"

// The error line of an attempt the user did not give the proxy's password for.
inline constexpr const char* NoProxyPasswordText = "No password for the proxy: the connection was not tried";

// "Password of anon for the SOCKS5 proxy 127.0.0.1:1080 (kept for this run only):".
std::string ProxyPasswordPrompt(const TProxyConfig& proxy);

class TReachPlanner {
public:
    explicit TReachPlanner(const TSettings& settings);
    ~TReachPlanner();
    TReachPlanner(const TReachPlanner&) = delete;
    TReachPlanner& operator=(const TReachPlanner&) = delete;

    // -4 (AF_INET) or -6 (AF_INET6) for this run; 0 both.
    int Family = 0;
    // Asks for the proxy's password, masked; null: nobody to ask.
    IInputPrompt* Prompt = nullptr;
    // The environment; getenv unless a test stands in.
    TGetEnv GetEnv;

    // Connection > Proxy...'s password, for this run.
    void SetProxyPassword(const std::string& password);
    void ForgetProxyPassword();
    bool HasProxyPassword() const { return FHavePassword; }
    // The proxy turned the password down: the next attempt asks again.
    void LoginRefused() { ForgetProxyPassword(); }

    // For an attempt at host (a name, an address, or a Unix socket target)
    // and port; false with the error line when it is not to be made.
    bool Plan(const std::string& host, std::uint16_t port, TProtocol protocol, bool tls, TReachOptions& reach,
              std::string& problem);

private:
    const TSettings& FSettings;
    std::string FPassword;
    bool FHavePassword = false;
};
