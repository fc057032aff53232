// SPDX-License-Identifier: MIT
#include "core/net/TlsTrust.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

namespace {

// Supplies what a TLS client needs before its handshake: parsed choices, pin comparison, a client
// certificate with its key, and client contexts. The contexts live in one process-wide cache
// guarded by a mutex. AcquireClientContext stamps the CA path's files, and only a new path or a
// changed stamp leads to a new store, which copies the system store's objects and adds the path's
// certificates. LoadTlsIdentity builds an identity that UseTlsIdentity then attaches to a session.
// OpenSSL's error queue is cleared around most calls, so that leftovers are not taken for the
// failure of a later operation.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string ErrnoText(int error)
{
    char scratch[256];
    return strerror_r(error, scratch, sizeof scratch);
}

// OpenSSL's text of the oldest queued error; the queue is emptied.
std::string QueuedErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // Code 0 means that nothing was queued, so the caller gets an empty text.
    if (code == 0)
        return {};
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

// ---- choices ------------------------------------------------------------------

std::optional<TTlsMinVersion> ParseTlsMinVersion(std::string_view text)
{
    text = TrimBlanks(text);
    // The longest prefix comes first and only one is removed: "TLSv1.3" loses "TLSv" and leaves
    // "1.3". With "TLS" tried first, "v1.3" would remain and be refused. A prefix with nothing
    // after it is not removed, so a bare "TLS" ends as nullopt.
    for (std::string_view prefix : {"TLSv", "TLS", "v"})
        if (text.size() > prefix.size() && SameWord(text.substr(0, prefix.size()), prefix)) {
            text.remove_prefix(prefix.size());
            break;
        }
    if (text == "1.2")
        return TTlsMinVersion::Tls12;
    if (text == "1.3")
        return TTlsMinVersion::Tls13;
    return std::nullopt;
}

const char* TlsMinVersionText(TTlsMinVersion version)
{
    return version == TTlsMinVersion::Tls13 ? "1.3" : "1.2";
}

bool ParseAlpnList(std::string_view text, std::vector<std::string>& protocols, std::string& error)
{
    // Cleared at the start and again on each failure, so a caller never sees old names or half a
    // list.
    protocols.clear();
    if (TrimBlanks(text).empty())
        return true;
    for (;;) {
        // For "h2, http/1.1" the comma is at 2: "h2" is taken and " http/1.1" stays for the next
        // round, where its blank is trimmed. Without a comma, substr takes all the rest. A
        // trailing comma leaves an empty rest, which the next round refuses as an empty name.
        const std::size_t comma = text.find(',');
        const std::string_view name = TrimBlanks(text.substr(0, comma));
        if (name.empty()) {
            error = "an empty protocol name in the ALPN list";
            protocols.clear();
            return false;
        }
        // The wire form gives each name one length byte.
        if (name.size() > 255) {
            error = "an ALPN protocol name longer than 255 bytes";
            protocols.clear();
            return false;
        }
        protocols.emplace_back(name);
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

std::string AlpnListText(const std::vector<std::string>& protocols)
{
    std::string text;
    for (const std::string& name : protocols) {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

// ---- pins -----------------------------------------------------------------------

std::string TrustedCertificateKey(std::string_view host, std::uint16_t port)
{
    std::string key;
    for (char c : host)
        key += LowerAscii(c);
    return key + ":" + std::to_string(port);
}

bool SameFingerprint(std::string_view a, std::string_view b)
{
    const auto digits = [](std::string_view s) {
        std::string out;
        for (char c : s)
            if (c != ':' && c != ' ')
                out += LowerAscii(c);
        return out;
    };
    const std::string x = digits(a);
    // Two empty fingerprints do not match: an unset pin must not accept a certificate whose
    // fingerprint is empty too.
    return !x.empty() && x == digits(b);
}

std::string TlsNameText(const X509_name_st* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    // Clearing ESC_MSB keeps bytes above 127 as they are instead of as hex escapes; the other
    // escapes of the one-line form stay on.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and has no terminating NUL, so it is copied by its length before
    // the BIO is freed.
    std::string text =
        n > 0 && data != nullptr ? std::string(data, static_cast<std::size_t>(n)) : std::string();
    BIO_free(bio);
    return text;
}

// ---- the client identity ----------------------------------------------------------

class TTlsIdentity {
public:
    TTlsIdentity() = default;
    // Each of these calls accepts null, so an identity left half filled by an early return of
    // LoadTlsIdentity is released correctly as well.
    ~TTlsIdentity()
    {
        X509_free(Certificate);
        EVP_PKEY_free(Key);
        sk_X509_pop_free(Chain, X509_free);
    }
    // The raw pointers are owned here; a copy would free them a second time.
    TTlsIdentity(const TTlsIdentity&) = delete;
    TTlsIdentity& operator=(const TTlsIdentity&) = delete;

    X509* Certificate = nullptr;
    STACK_OF(X509) * Chain = nullptr;
    EVP_PKEY* Key = nullptr;
    std::string Subject;
};

namespace {

struct TPassphraseRequest {
    const std::string* Passphrase = nullptr;
    // Set as soon as OpenSSL wants a passphrase. This is how LoadTlsIdentity tells an encrypted
    // key from a file without a key, since both give a null key.
    bool Asked = false;
};

// Never the terminal: without a callback OpenSSL would ask on stdin.
int PassphraseCallback(char* buffer, int size, int /*writing*/, void* data)
{
    auto* request = static_cast<TPassphraseRequest*>(data);
    if (request == nullptr)
        return -1;
    request->Asked = true;
    // A passphrase that does not fit the buffer is refused rather than cut short. The buffer needs
    // no NUL, as the returned length says how much of it counts.
    if (request->Passphrase == nullptr || size < 0 ||
        request->Passphrase->size() > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, request->Passphrase->data(), request->Passphrase->size());
    return static_cast<int>(request->Passphrase->size());
}

// A PEM file; null with the reason when it cannot be opened.
BIO* OpenPem(const std::string& path, const char* what, std::string& error)
{
    ERR_clear_error();
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
        // Saved first, because clearing the error queue may itself change errno.
        const int saved = errno;
        ERR_clear_error();
        error = std::string("the ") + what + " " + path +
                " cannot be read: " + ErrnoText(saved != 0 ? saved : EIO);
    }
    return bio;
}

} // namespace

TIdentityLoad LoadTlsIdentity(const std::string& certFile, const std::string& keyFile,
                              const std::string* passphrase)
{
    TIdentityLoad out;
    auto identity = std::make_shared<TTlsIdentity>();

    BIO* bio = OpenPem(certFile, "client certificate", out.Error);
    if (bio == nullptr)
        return out;
    // The certificate reads get a request without a passphrase, so an encrypted block there fails
    // instead of prompting; the caller's passphrase is offered for the key alone.
    TPassphraseRequest none;
    identity->Certificate = PEM_read_bio_X509(bio, nullptr, PassphraseCallback, &none);
    if (identity->Certificate == nullptr) {
        BIO_free(bio);
        ERR_clear_error();
        out.Error = "no certificate in the PEM file " + certFile;
        return out;
    }
    identity->Chain = sk_X509_new_null();
    // The certificates after the first are the chain, in file order. The loop ends when a read
    // gives null, which also happens at the end of the file and queues an error, hence the
    // clearing below.
    while (X509* more = PEM_read_bio_X509(bio, nullptr, PassphraseCallback, &none))
        sk_X509_push(identity->Chain, more);
    BIO_free(bio);
    ERR_clear_error();

    // With no key file the certificate file is opened again from its start, so the key may stand
    // before or after the certificates; the PEM reader skips blocks of other kinds.
    const std::string& keyPath = keyFile.empty() ? certFile : keyFile;
    bio = OpenPem(keyPath, "client key", out.Error);
    if (bio == nullptr)
        return out;
    TPassphraseRequest request;
    request.Passphrase = passphrase;
    identity->Key = PEM_read_bio_PrivateKey(bio, nullptr, PassphraseCallback, &request);
    BIO_free(bio);
    if (identity->Key == nullptr) {
        const std::string reason = QueuedErrorText();
        // Asked without a passphrase means the caller can prompt and load again; asked with one
        // means it did not work. If OpenSSL never asked, encryption was not the obstacle and
        // Outcome stays Failed.
        if (request.Asked && passphrase == nullptr) {
            out.Outcome = TIdentityLoad::NeedsPassphrase;
        } else if (request.Asked) {
            out.Outcome = TIdentityLoad::WrongPassphrase;
            out.Error = "the passphrase does not open the client key " + keyPath;
        } else {
            out.Error = "no private key in the PEM file " + keyPath;
        }
        return out;
    }
    ERR_clear_error();
    // Compares the key with the certificate's public key, so a mixed-up pair of files is reported
    // here and not in a later handshake.
    if (X509_check_private_key(identity->Certificate, identity->Key) != 1) {
        ERR_clear_error();
        out.Error = "the client key " + keyPath + " does not belong to the certificate " + certFile;
        return out;
    }
    identity->Subject = TlsNameText(X509_get_subject_name(identity->Certificate));
    out.Outcome = TIdentityLoad::Loaded;
    out.Identity = std::move(identity);
    return out;
}

std::string IdentitySubject(const TTlsIdentity& identity)
{
    return identity.Subject;
}

bool UseTlsIdentity(ssl_st* ssl, const TTlsIdentity& identity)
{
    ERR_clear_error();
    // The final 1 lets this identity replace one already set on the session. The session takes its
    // own references, so the identity may be released afterwards.
    const bool ok = SSL_use_cert_and_key(ssl, identity.Certificate, identity.Key, identity.Chain, 1) == 1;
    ERR_clear_error();
    return ok;
}

// ---- contexts -----------------------------------------------------------------------

namespace {

// What a CA path holds now: its files with their identities and times, so a
// changed file makes a new store.
struct TCaPathState {
    // Only chooses the word "folder" or "file" in the message about a path without certificates.
    bool Folder = false;
    std::vector<std::string> Files;
    std::string Stamp;
};

std::string StampOf(const std::string& name, const struct stat& st)
{
    // A NUL cannot occur in a file name, so it separates the name from the numbers without
    // ambiguity. A file a.pem on device 1 with inode 7, size 1200 and time 50.9 gives "a.pem",
    // NUL, "1:7:1200:50.9" and a newline. A file replaced by rename shows in the inode even if
    // size and time are equal.
    return name + '\0' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
           std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec) + '\n';
}

// Appends to state.Files, so the state must be fresh. Only the path itself can cause a failure;
// entries of a folder that cannot be examined are passed over.
bool ReadCaPath(const std::string& path, TCaPathState& state, std::string& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "the CA file " + path + " cannot be read: " + ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        state.Files.push_back(path);
        state.Stamp = StampOf(path, st);
        return true;
    }
    state.Folder = true;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        error = "the CA folder " + path + " cannot be read: " + ErrnoText(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order; without sorting, an unchanged folder could give another stamp and
    // so a needless new context.
    std::sort(names.begin(), names.end());
    const std::string folder = path.ends_with('/') ? path : path + "/";
    state.Stamp = StampOf(path, st);
    for (const std::string& name : names) {
        struct stat file {};
        // Links, as in a folder of hashed names, count as what they name.
        if (::stat((folder + name).c_str(), &file) != 0 || !S_ISREG(file.st_mode))
            continue;
        state.Files.push_back(folder + name);
        state.Stamp += StampOf(name, file);
    }
    return true;
}

// The certificates of one file, PEM (any number) or DER (one); their count.
int LoadCaFile(X509_LOOKUP* lookup, const std::string& file)
{
    ERR_clear_error();
    // PEM is tried first, and a file that yields nothing that way is read again as DER. A failure
    // counts as 0, so one unusable file in a folder does not lower the sum of the others.
    int added = X509_load_cert_crl_file(lookup, file.c_str(), X509_FILETYPE_PEM);
    if (added <= 0) {
        ERR_clear_error();
        added = X509_load_cert_file(lookup, file.c_str(), X509_FILETYPE_ASN1);
    }
    ERR_clear_error();
    return std::max(added, 0);
}

struct TCachedContext {
    std::string Stamp;
    SSL_CTX* Context = nullptr;
};

// Never freed: OpenSSL's own clean-up at exit may come before the
// destructors of statics.
struct TContextCache {
    // Held for every access to the fields below, including the whole making of a context, so two
    // threads cannot build the same one at once.
    std::mutex Mutex;
    X509_STORE* System = nullptr;
    int SystemReads = 0;
    // By the path as given, with "" for the system's authorities alone.
    std::map<std::string, TCachedContext> Contexts;
};

TContextCache& ContextCache()
{
    static auto* cache = new TContextCache;
    return *cache;
}

// The system's authorities, read once: some 45 ms of parsing.
X509_STORE* SystemStore(TContextCache& cache)
{
    if (cache.System == nullptr) {
        cache.System = X509_STORE_new();
        if (cache.System == nullptr)
            return nullptr;
        // Counted after the allocation succeeded: a failed one leaves System null, and the next
        // call tries again.
        ++cache.SystemReads;
        // No store at all only makes every certificate fail its check.
        X509_STORE_set_default_paths(cache.System);
        ERR_clear_error();
    }
    return cache.System;
}

// The system's authorities (as read once, and the system's hashed folder as
// the system store looks into it) and those of the path.
X509_STORE* StoreWith(X509_STORE* system, const TCaPathState& path, const std::string& caPath,
                      std::string& error)
{
    X509_STORE* store = X509_STORE_new();
    X509_LOOKUP* folder = store != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()) : nullptr;
    X509_LOOKUP* files = store != nullptr ? X509_STORE_add_lookup(store, X509_LOOKUP_file()) : nullptr;
    if (folder == nullptr || files == nullptr) {
        error = QueuedErrorText();
        X509_STORE_free(store);
        return nullptr;
    }
    // Certificates of a hashed folder are loaded only when a check looks for them, so copying the
    // objects below would miss those not used yet.
    X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    // Sessions verifying against the system store can add objects to it without holding the
    // cache's mutex; the store's own lock keeps the list still during the walk.
    X509_STORE_lock(system);
    const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(system);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        const X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
        if (X509* certificate = X509_OBJECT_get0_X509(object))
            X509_STORE_add_cert(store, certificate);
        else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object))
            X509_STORE_add_crl(store, crl);
    }
    X509_STORE_unlock(system);
    ERR_clear_error();

    int added = 0;
    for (const std::string& file : path.Files)
        added += LoadCaFile(files, file);
    // Files without certificates are tolerated as long as one gives something: a readme and a
    // bundle of two add up to 2.
    if (added == 0) {
        error = std::string("no certificate in the CA ") + (path.Folder ? "folder " : "file ") + caPath;
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

SSL_CTX* NewClientContext(X509_STORE* store, std::string& error)
{
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        error = QueuedErrorText();
        return nullptr;
    }
    SSL_CTX_set1_cert_store(context, store);
    // Many servers just close the connection after their last answer; that
    // is the end of the stream, as over plain TCP.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The output queue hands a stalled write back from its own copy.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

} // namespace

ssl_ctx_st* AcquireClientContext(const std::string& caPath, std::string& error)
{
    TCaPathState path;
    // The stamp is taken before the files are loaded. If one changes in between, the next call
    // sees a different stamp and loads it again.
    if (!caPath.empty() && !ReadCaPath(caPath, path, error))
        return nullptr;

    TContextCache& cache = ContextCache();
    const std::lock_guard<std::mutex> lock(cache.Mutex);
    auto found = cache.Contexts.find(caPath);
    // An empty path has an empty stamp, so its context, once made, is kept.
    if (found == cache.Contexts.end() || found->second.Stamp != path.Stamp) {
        X509_STORE* system = SystemStore(cache);
        if (system == nullptr) {
            error = QueuedErrorText();
            return nullptr;
        }
        X509_STORE* store = caPath.empty() ? system : StoreWith(system, path, caPath, error);
        if (store == nullptr)
            return nullptr;
        SSL_CTX* context = NewClientContext(store, error);
        if (store != system)
            X509_STORE_free(store); // the context holds its own reference
        // Returning before the entry is touched keeps the earlier context and its stamp, so the
        // next call tries again.
        if (context == nullptr)
            return nullptr;
        if (found != cache.Contexts.end()) {
            // Sessions of the old one keep it until they end.
            SSL_CTX_free(found->second.Context);
            found->second = {path.Stamp, context};
        } else {
            found = cache.Contexts.emplace(caPath, TCachedContext{path.Stamp, context}).first;
        }
    }
    // One reference stays with the cache and this one goes to the caller. It is taken under the
    // lock, before another thread can replace the entry and free the context.
    SSL_CTX_up_ref(found->second.Context);
    return found->second.Context;
}

int SystemStoreReads()
{
    TContextCache& cache = ContextCache();
    const std::lock_guard<std::mutex> lock(cache.Mutex);
    return cache.SystemReads;
}
