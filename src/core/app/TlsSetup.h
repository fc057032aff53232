// SPDX-License-Identifier: MIT
#pragma once
// The TLS settings as one connection's session needs them: the server name,
// the ALPN protocols, the lowest version, Do not verify, the fingerprint
// trusted for its host and port, and the client certificate, whose key is
// read (and, with a passphrase, opened) on the window's thread before the
// session begins. Also "Trust This Certificate": a session's certificate
// stored as the one to verify that server by from now on.

#include <cstdint>
#include <memory>
#include <string>

#include "core/app/Settings.h"
#include "core/net/TlsTransport.h"
#include "core/net/TlsTrust.h"

// Asks for the passphrase of an encrypted client key; the answer is used
// once and never kept.
class IPassphrasePrompt {
public:
    virtual ~IPassphrasePrompt() = default;
    // Typed masked; false for Cancel.
    virtual bool AskPassphrase(const std::string& prompt, std::string& passphrase) = 0;
};

inline constexpr const char* PassphrasePromptText = "Passphrase for the client key %s:";
inline constexpr const char* WrongPassphrasePromptText =
    "Wrong passphrase. Passphrase for the client key %s:";
// Tries before a wrong passphrase gives up.
inline constexpr int PassphraseTries = 3;

class TTlsSetupMaker {
public:
    // The choices for a session with host and port. False, with the reason
    // in error, when the settings cannot be used as they stand: the ALPN
    // list is not valid, the client certificate or key cannot be read or
    // opened, or no passphrase was given.
    bool Make(const TSettings& settings, const std::string& host, std::uint16_t port,
              IPassphrasePrompt& prompt, TTlsChoices& choices, std::string& error);
    // The loaded client certificate is read again at the next session.
    void Forget();

private:
    bool Identity(const TSettings& settings, IPassphrasePrompt& prompt, std::string& error);

    std::string FIdentityStamp; // the files as they were when FIdentity was read
    std::shared_ptr<const TTlsIdentity> FIdentity;
};

// The lowest version the settings name; 1.2 for anything but 1.3.
TTlsMinVersion TlsMinVersionOf(const TSettings& settings);

// Stores the certificate of the session with host and port as the one that
// server is verified by from now on. line: what the log says of it, either way.
bool TrustCertificate(TSettings& settings, const std::string& host, std::uint16_t port, const TTlsPeer& peer,
                      std::string& line);
