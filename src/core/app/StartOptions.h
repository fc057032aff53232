// SPDX-License-Identifier: MIT
#pragma once
// What the program's command line asks of one start: a target to connect to,
// and the protocol, the CR/LF option, the local address and the address
// family for this start only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/Settings.h"

struct TStartOptions {
    std::optional<std::string> Target; // submitted as if typed and Enter pressed
    std::optional<TProtocol> Protocol;
    bool CrLf = false;                       // CR/LF Terminated Commands on
    std::optional<std::string> LocalAddress; // -b ADDRESS[:PORT]
    int Family = 0;                          // -4: AF_INET, -6: AF_INET6; 0 both
    // The TLS Settings for this start, each as its setting holds it
    // (initialised here, so that a brace list may leave them out).
    std::optional<std::string> TlsCaFile = std::nullopt;
    std::optional<std::string> TlsClientCertificate = std::nullopt;
    std::optional<std::string> TlsClientKey = std::nullopt;
    std::optional<std::string> TlsServerName = std::nullopt;
    std::optional<std::string> TlsAlpn = std::nullopt;
    std::optional<std::string> TlsMinVersion = std::nullopt;
    bool TlsNoVerify = false;

    bool operator==(const TStartOptions&) const = default;
};

// The stored settings that start options replaced. They go back into the file
// unless the user sets that option again in the window.
class TStartOverrides {
public:
    // Applies the options to the loaded settings, remembering what they replaced.
    void Apply(const TStartOptions& options, TSettings& settings);
    // The user chose a protocol (F7, F8) or flipped CR/LF in the window: the
    // window's value is the one to keep from now on.
    void ProtocolChosen() { FStoredProtocol.reset(); }
    void CrLfChosen() { FStoredCrLf.reset(); }
    void LocalAddressChosen() { FStoredLocalAddress.reset(); }
    // The user closed TLS Settings with OK: each TLS setting whose value
    // changed there is the window's from now on.
    void TlsChosen(const TSettings& before, const TSettings& after);
    // The settings as they are to be saved.
    TSettings ForSaving(const TSettings& settings) const;

private:
    std::optional<TProtocol> FStoredProtocol;
    std::optional<bool> FStoredCrLf;
    std::optional<std::string> FStoredLocalAddress;
    // The stored values of the TLS settings an option replaced, by setting.
    std::vector<std::pair<std::string TSettings::*, std::string>> FStoredTls;
    std::optional<bool> FStoredNoVerify;
};

// The variable that supplies the password of a start target naming a user and
// no password: unlike the command line, the environment is not shown to
// other users.
inline constexpr const char* PasswordVariable = "LINTREL_PASSWORD";

// The variable's value, taken out of the environment (blanked where the
// process's start left it, then unset), so that no program started from here
// inherits it; nullopt when it is unset or empty.
std::optional<std::string> TakePasswordVariable(const char* name = PasswordVariable);

// Blanks the password of the connection target in one argument of the
// program's own command line, in place: ":password" is taken out and the rest
// moved up, NULs filling the end, so that the process list and
// /proc/PID/cmdline show the target without it. True when there was one.
bool BlankTargetPassword(char* argument);
