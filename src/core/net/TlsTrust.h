// SPDX-License-Identifier: MIT
#pragma once
// What the user chose for TLS beyond the defaults: authorities trusted
// besides the system's (a CA file or folder), a client certificate and its
// key, the server name and the ALPN protocols to offer, the lowest version,
// certificates trusted by their fingerprint for one host and port, and no
// verification at all. Also the client contexts these need: one per
// distinct trust store, all made from a single reading of the system's store.
//
//   std::string error;
//   SSL_CTX* context = AcquireClientContext("/etc/myca.pem", error);   // a reference of ours
//   TIdentityLoad id = LoadTlsIdentity("client.pem", "client.key", nullptr);
//   if (id.Outcome == TIdentityLoad::NeedsPassphrase) ... ask, load again with it

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// OpenSSL's own types, so that this header needs none of its headers.
struct ssl_st;
struct ssl_ctx_st;
struct X509_name_st;

enum class TTlsMinVersion : std::uint8_t { Tls12, Tls13 };

// "1.2" or "1.3", also written "TLSv1.3" or "tls1.3"; nullopt for anything else.
std::optional<TTlsMinVersion> ParseTlsMinVersion(std::string_view text);
// "1.2", "1.3".
const char* TlsMinVersionText(TTlsMinVersion version);

// "h2,http/1.1" as the protocols to offer, in that order; blanks around each
// name are dropped and an empty text is no list. False, with the reason, for
// an empty name between commas or a name longer than 255 bytes.
bool ParseAlpnList(std::string_view text, std::vector<std::string>& protocols, std::string& error);
// "h2, http/1.1".
std::string AlpnListText(const std::vector<std::string>& protocols);

// A client certificate (with the chain that followed it in its file) and
// its private key, read and decrypted once; shared by the sessions that send it.
class TTlsIdentity;

// What one connection's TLS session is to do besides the defaults.
struct TTlsChoices {
    // Sent as the server name and what the certificate must be valid for,
    // in place of the host typed; "" for the host.
    std::string ServerName;
    std::vector<std::string> Alpn; // offered in this order; none when empty
    TTlsMinVersion MinVersion = TTlsMinVersion::Tls12;
    // Nothing is checked, and every session says so.
    bool NoVerify = false;
    std::shared_ptr<const TTlsIdentity> Identity; // null: no client certificate
    // The SHA-256 fingerprint trusted for this host and port; "" for none.
    // A certificate that has it is verified by it, any other is not.
    std::string PinnedFingerprint;
};

struct TIdentityLoad {
    enum TOutcome : std::uint8_t { Loaded, NeedsPassphrase, WrongPassphrase, Failed };
    TOutcome Outcome = Failed;
    std::shared_ptr<const TTlsIdentity> Identity; // Loaded
    std::string Error;                            // WrongPassphrase, Failed: why, in one line
};
// certFile: PEM, the certificate and then the chain to send with it.
// keyFile: PEM, its private key; "" when the key is in certFile too. An
// encrypted key needs passphrase; without one (null) the outcome says it
// needs one. Never asks anyone anything itself.
TIdentityLoad LoadTlsIdentity(const std::string& certFile, const std::string& keyFile,
                              const std::string* passphrase);
// "CN = client, O = Example".
std::string IdentitySubject(const TTlsIdentity& identity);
// Makes the session send the identity when the server asks for one.
bool UseTlsIdentity(ssl_st* ssl, const TTlsIdentity& identity);

// The key a certificate is trusted under: the host in lower case (an IPv6
// address without brackets), ":" and the port; the port is after the last ":".
std::string TrustedCertificateKey(std::string_view host, std::uint16_t port);
// Fingerprints as "AB:CD:..." compare without regard to letter case and colons.
bool SameFingerprint(std::string_view a, std::string_view b);

// A certificate name on one line, UTF-8 as it is; control characters stay
// escaped, so a certificate cannot break or clear the log.
std::string TlsNameText(const X509_name_st* name);

// The client context for a trust store of the system's authorities and those
// in caPath (a PEM or DER file, or a folder of such files; "" for none), with
// a reference for the caller (SSL_CTX_free). Contexts are kept for the life of
// the process, one per path, and made again when the path's files change;
// the system's store is read once, at the first, and shared. Null, with
// error set, when caPath cannot be read or holds no certificate.
ssl_ctx_st* AcquireClientContext(const std::string& caPath, std::string& error);
// How often this process has read the system's trust store: once at most.
int SystemStoreReads();
