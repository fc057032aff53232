// SPDX-License-Identifier: MIT
#include "core/app/TlsSetup.h"

#include <algorithm>
#include <sys/stat.h>

#include "core/lib/ProfileFile.h"
#include "core/net/Proxy.h"

namespace {

constexpr const char* TrustedSection = "TrustedCertificates";

// A secret typed once, gone from memory once used; the compiler may not
// leave the writes out.
void Wipe(std::string& secret)
{
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = '\0';
    secret.clear();
}

// Replaces only the first %s and inserts the value as it is, so a percent sign in a file path is
// not read as a format.
std::string Formatted(const char* pattern, const std::string& value)
{
    std::string text(pattern);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// The file's identity and times: another file, or the same one changed,
// is read again.
std::string FileStamp(const std::string& path)
{
    // A file that cannot be examined yields its path alone, so the stamp changes once the file
    // appears. An empty key path adds just a newline.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return path + "\n";
    return path + "\n" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // For " a b " first is 1 and the last kept index is 3, so the length is 3 and the inner blank
    // stays.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

TTlsMinVersion TlsMinVersionOf(const TSettings& settings)
{
    return ParseTlsMinVersion(settings.TlsMinVersion).value_or(TTlsMinVersion::Tls12);
}

bool TTlsSetupMaker::Make(const TSettings& settings, const std::string& host, std::uint16_t port,
                          IPassphrasePrompt& prompt, TTlsChoices& choices, std::string& error)
{
    // Starting from empty choices keeps a fingerprint or identity of an earlier connection out of
    // this one. After a failure the choices may be partly filled, so they count only when true is
    // returned.
    choices = {};
    choices.ServerName = Trimmed(settings.TlsServerName);
    choices.MinVersion = TlsMinVersionOf(settings);
    choices.NoVerify = settings.TlsNoVerify;
    std::string alpnError;
    if (!ParseAlpnList(settings.TlsAlpn, choices.Alpn, alpnError)) {
        error = "the ALPN protocols of TLS Settings are not valid: " + alpnError;
        return false;
    }
    // The key comes from the same function TrustCertificate stores under, so both agree on how
    // host and port are written.
    const auto pinned = settings.TrustedCertificates.find(TrustedCertificateKey(host, port));
    if (pinned != settings.TrustedCertificates.end())
        choices.PinnedFingerprint = pinned->second;
    // Having no client certificate is a success, not an error. An identity loaded earlier is
    // dropped here, since the settings no longer name one.
    if (Trimmed(settings.TlsClientCertificate).empty()) {
        Forget();
        return true;
    }
    if (!Identity(settings, prompt, error))
        return false;
    choices.Identity = FIdentity;
    return true;
}

void TTlsSetupMaker::Forget()
{
    // This releases only the maker's own reference; choices already handed out share the identity
    // and keep it alive.
    FIdentity.reset();
    FIdentityStamp.clear();
}

bool TTlsSetupMaker::Identity(const TSettings& settings, IPassphrasePrompt& prompt, std::string& error)
{
    const std::string certFile = Trimmed(settings.TlsClientCertificate);
    const std::string keyFile = Trimmed(settings.TlsClientKey);
    // The stamp is taken before the files are read. If one changes during loading, the next call
    // sees a different stamp and reads again.
    const std::string stamp = FileStamp(certFile) + FileStamp(keyFile);
    // Read once and kept for the run: the passphrase is asked once, not at
    // every connection.
    if (FIdentity && stamp == FIdentityStamp)
        return true;
    // The old identity goes before loading starts, so a failed load or a cancelled prompt leaves
    // nothing that a later call could take as current.
    Forget();
    const std::string keyShown = keyFile.empty() ? certFile : keyFile;
    // The first load passes no passphrase, so the user is asked only when the key turns out to
    // need one.
    TIdentityLoad load = LoadTlsIdentity(certFile, keyFile, nullptr);
    // After NeedsPassphrase at tries 0, wrong answers bring further prompts at tries 1 and 2. A
    // third wrong answer leaves tries at 3 and ends the loop, so the user is asked three times in
    // all.
    for (int tries = 0; load.Outcome == TIdentityLoad::NeedsPassphrase ||
                        (load.Outcome == TIdentityLoad::WrongPassphrase && tries < PassphraseTries);
         ++tries) {
        const bool wrong = load.Outcome == TIdentityLoad::WrongPassphrase;
        std::string passphrase;
        if (!prompt.AskPassphrase(
                Formatted(wrong ? WrongPassphrasePromptText : PassphrasePromptText, keyShown), passphrase)) {
            Wipe(passphrase);
            error = "no passphrase was given for the client key " + keyShown;
            return false;
        }
        load = LoadTlsIdentity(certFile, keyFile, &passphrase);
        Wipe(passphrase);
    }
    if (load.Outcome != TIdentityLoad::Loaded) {
        error = "the client certificate cannot be used: " + load.Error;
        return false;
    }
    FIdentity = load.Identity;
    FIdentityStamp = stamp;
    return true;
}

bool TrustCertificate(TSettings& settings, const std::string& host, std::uint16_t port, const TTlsPeer& peer,
                      std::string& line)
{
    const std::string server = HostPortText(host, port);
    const std::string key = TrustedCertificateKey(host, port);
    if (!peer.HasCertificate || peer.Fingerprint.empty()) {
        line = "The server " + server + " sent no certificate to trust";
        return false;
    }
    // Both refusals come before the map is touched, because operator[] below would otherwise leave
    // an empty entry for the server.
    if (!TProfileFile::AcceptsNames(TrustedSection, key)) {
        line = "The certificate of " + server + " cannot be trusted: its host name cannot be stored as a key";
        return false;
    }
    std::string& stored = settings.TrustedCertificates[key];
    // A copy is needed because stored is a reference about to be overwritten. It is empty when the
    // server had no entry until now.
    const std::string before = stored;
    stored = peer.Fingerprint;
    line = "Trusted the certificate of " + server + " by its SHA-256 fingerprint " + peer.Fingerprint;
    // The old fingerprint is named only when it differs, so trusting the same certificate again
    // does not report a replacement.
    if (!before.empty() && !SameFingerprint(before, peer.Fingerprint))
        line += " in place of " + before;
    line += ": the next connections to it verify by that";
    return true;
}
