// SPDX-License-Identifier: MIT
#include "core/net/TlsTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace {

// ---- the socket under the session ------------------------------------------
// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the
// server has gone: this one sends as the plain transport does.

int SocketOf(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = send(SocketOf(bio), data, static_cast<std::size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = recv(SocketOf(bio), data, static_cast<std::size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long BioCtrl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/)
{
    // Nothing is buffered here, so a flush has nothing to do; every other
    // question gets "no".
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod()
{
    // Made once and kept for the life of the process, as OpenSSL's own are.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
        if (m != nullptr) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
            BIO_meth_set_create(m, BioCreate);
        }
        return m;
    }();
    return method;
}

// The session's own transport object, for the verification callback.
int TransportIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL's text of the oldest queued error; the queue is emptied.
std::string QueuedErrorText()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string MemoryText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 && data != nullptr ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string TimeText(const ASN1_TIME* time)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    ASN1_TIME_print_ex(bio, time, ASN1_DTFLGS_ISO8601);
    std::string text = MemoryText(bio);
    BIO_free(bio);
    return text;
}

std::string Sha256Fingerprint(const X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

// An address is checked against the certificate's addresses and gets no
// server name: the name extension carries names only.
bool IsAddress(const std::string& host)
{
    const std::string bare = host.substr(0, host.find('%'));
    in6_addr scratch{};
    return inet_pton(AF_INET, bare.c_str(), &scratch) == 1 ||
           inet_pton(AF_INET6, bare.c_str(), &scratch) == 1;
}

} // namespace

std::string ProblemText(const TTlsPeer& peer)
{
    std::string text;
    for (const std::string& problem : peer.Problems) {
        if (!text.empty())
            text += "; ";
        text += problem;
    }
    return text;
}

bool PrepareTlsContext(const std::string& extraCaFile, std::string& error)
{
    SSL_CTX* context = AcquireClientContext(extraCaFile, error);
    SSL_CTX_free(context);
    return context != nullptr;
}

namespace {

// The names to offer in the wire form: each after its length byte.
std::string AlpnWireForm(const std::vector<std::string>& protocols)
{
    std::string wire;
    for (const std::string& name : protocols) {
        wire += static_cast<char>(static_cast<unsigned char>(name.size()));
        wire += name;
    }
    return wire;
}

} // namespace

std::unique_ptr<TTlsTransport> TTlsTransport::Create(int socket, const TTlsOptions& options,
                                                     std::string& error)
{
    std::unique_ptr<TTlsTransport> tls(new TTlsTransport);
    ERR_clear_error();
    if (SocketMethod() == nullptr || TransportIndex() < 0) {
        error = QueuedErrorText();
        return nullptr;
    }
    tls->FContext = AcquireClientContext(options.ExtraCaFile, error);
    if (tls->FContext == nullptr)
        return nullptr;
    const TTlsChoices& choices = options.Choices;
    tls->FChoices = choices;

    tls->FSsl = SSL_new(tls->FContext);
    BIO* bio = tls->FSsl != nullptr ? BIO_new(SocketMethod()) : nullptr;
    if (bio == nullptr) {
        error = QueuedErrorText();
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    SSL_set_bio(tls->FSsl, bio, bio);
    SSL_set_ex_data(tls->FSsl, TransportIndex(), tls.get());
    // Verified, but never refused: the callback notes each problem and lets
    // the handshake go on.
    SSL_set_verify(tls->FSsl, SSL_VERIFY_NONE, VerifyCallback);
    SSL_set_cert_cb(tls->FSsl, CertificateCallback, tls.get());
    SSL_set_min_proto_version(tls->FSsl,
                              choices.MinVersion == TTlsMinVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
    if (!choices.Alpn.empty()) {
        const std::string wire = AlpnWireForm(choices.Alpn);
        // Zero is success here.
        if (SSL_set_alpn_protos(tls->FSsl, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0) {
            error = "the ALPN list cannot be offered: " + QueuedErrorText();
            return nullptr;
        }
    }
    if (choices.Identity && !UseTlsIdentity(tls->FSsl, *choices.Identity)) {
        error = "the client certificate cannot be used with this session";
        return nullptr;
    }

    const std::string& name = choices.ServerName.empty() ? options.Host : choices.ServerName;
    tls->FPeer.CheckedName = name;
    if (IsAddress(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->FSsl), name.substr(0, name.find('%')).c_str());
    } else {
        SSL_set_tlsext_host_name(tls->FSsl, name.c_str());
        SSL_set1_host(tls->FSsl, name.c_str());
    }
    SSL_set_connect_state(tls->FSsl);
    ERR_clear_error();
    return tls;
}

TTlsTransport::~TTlsTransport()
{
    if (FSsl != nullptr) {
        // OpenSSL forbids a shutdown after a fatal error.
        if (FEstablished && !FFailed)
            SSL_shutdown(FSsl);
        SSL_free(FSsl);
    }
    if (FContext != nullptr)
        SSL_CTX_free(FContext);
    ERR_clear_error();
}

int TTlsTransport::VerifyCallback(int ok, x509_store_ctx_st* store)
{
    if (ok != 1) {
        auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self =
            ssl != nullptr ? static_cast<TTlsTransport*>(SSL_get_ex_data(ssl, TransportIndex())) : nullptr;
        const int code = X509_STORE_CTX_get_error(store);
        if (self != nullptr && std::find(self->FProblemCodes.begin(), self->FProblemCodes.end(), code) ==
                                   self->FProblemCodes.end()) {
            self->FProblemCodes.push_back(code);
            self->FPeer.Problems.emplace_back(X509_verify_cert_error_string(code));
        }
    }
    return 1;
}

int TTlsTransport::CertificateCallback(ssl_st* /*ssl*/, void* self)
{
    static_cast<TTlsTransport*>(self)->FPeer.ClientCertificateAsked = true;
    return 1;
}

void TTlsTransport::ReadPeer()
{
    FPeer.Protocol = SSL_get_version(FSsl);
    FPeer.Cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(FSsl));
    const X509* certificate = SSL_get0_peer_certificate(FSsl);
    FPeer.HasCertificate = certificate != nullptr;
    if (certificate != nullptr) {
        FPeer.Subject = TlsNameText(X509_get_subject_name(certificate));
        FPeer.Issuer = TlsNameText(X509_get_issuer_name(certificate));
        FPeer.ValidFrom = TimeText(X509_get0_notBefore(certificate));
        FPeer.ValidUntil = TimeText(X509_get0_notAfter(certificate));
        FPeer.Fingerprint = Sha256Fingerprint(certificate);
    } else if (FPeer.Problems.empty()) {
        FPeer.Problems.emplace_back("no peer certificate");
    }
    const long result = SSL_get_verify_result(FSsl);
    if (result != X509_V_OK && std::find(FProblemCodes.begin(), FProblemCodes.end(),
                                         static_cast<int>(result)) == FProblemCodes.end()) {
        FProblemCodes.push_back(static_cast<int>(result));
        FPeer.Problems.emplace_back(X509_verify_cert_error_string(result));
    }

    if (!FChoices.Alpn.empty()) {
        FPeer.AlpnOffered = FChoices.Alpn;
        const unsigned char* chosen = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(FSsl, &chosen, &length);
        if (chosen != nullptr)
            FPeer.Alpn.assign(reinterpret_cast<const char*>(chosen), length);
    }
    if (FChoices.Identity)
        FPeer.ClientSubject = IdentitySubject(*FChoices.Identity);

    if (FChoices.NoVerify) {
        FPeer.VerifyOff = true;
        FPeer.CheckProblems = std::move(FPeer.Problems);
        FPeer.Problems = {"verification is turned off (Do not verify)"};
    } else if (!FChoices.PinnedFingerprint.empty() && certificate != nullptr) {
        if (SameFingerprint(FPeer.Fingerprint, FChoices.PinnedFingerprint)) {
            // The user trusted exactly this certificate for this server.
            FPeer.PinMatched = true;
            FPeer.CheckProblems = std::move(FPeer.Problems);
            FPeer.Problems.clear();
        } else {
            FPeer.PinnedFingerprint = FChoices.PinnedFingerprint;
            FPeer.Problems.insert(FPeer.Problems.begin(), "not the certificate trusted for this server");
        }
    }
}

TIoResult TTlsTransport::Outcome(int result)
{
    const int savedErrno = errno;
    TIoResult out;
    out.Bytes = -1;
    switch (SSL_get_error(FSsl, result)) {
    case SSL_ERROR_WANT_READ:
        out.Error = EAGAIN;
        out.Wait = TIoWait::Read;
        return out;
    case SSL_ERROR_WANT_WRITE:
        out.Error = EAGAIN;
        out.Wait = TIoWait::Write;
        return out;
    case SSL_ERROR_ZERO_RETURN:
        // close_notify, or a plain close (SSL_OP_IGNORE_UNEXPECTED_EOF).
        out.Bytes = 0;
        FFailure = "the server closed the connection";
        return out;
    case SSL_ERROR_SYSCALL:
        FFailed = true;
        if (ERR_peek_error() != 0) {
            out.Error = EPROTO;
            FFailure = QueuedErrorText();
        } else if (savedErrno == 0) {
            out.Bytes = 0;
            FFailure = "the server closed the connection";
        } else {
            out.Error = savedErrno;
            char scratch[256];
            FFailure = strerror_r(savedErrno, scratch, sizeof scratch);
        }
        return out;
    default:
        FFailed = true;
        out.Error = EPROTO;
        FFailure = QueuedErrorText();
        if (FFailure.empty())
            FFailure = "TLS failure";
        return out;
    }
}

TIoResult TTlsTransport::Handshake()
{
    if (FEstablished)
        return {1, 0, TIoWait::None};
    if (FFailed)
        return {-1, EPROTO, TIoWait::None};
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(FSsl);
    if (r == 1) {
        FEstablished = true;
        ReadPeer();
        return {1, 0, TIoWait::None};
    }
    return Outcome(r);
}

TIoResult TTlsTransport::Read(char* data, std::size_t size)
{
    if (FFailed)
        return {-1, EPROTO, TIoWait::None};
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(FSsl, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0)
        return {n, 0, TIoWait::None};
    return Outcome(n);
}

TIoResult TTlsTransport::Write(const char* data, std::size_t size)
{
    if (FFailed)
        return {-1, EPROTO, TIoWait::None};
    if (size == 0)
        return {0, 0, TIoWait::None};
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(FSsl, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0)
        return {n, 0, TIoWait::None};
    return Outcome(n);
}

std::size_t TTlsTransport::Buffered() const
{
    if (FFailed || FSsl == nullptr)
        return 0;
    const int pending = SSL_pending(FSsl);
    if (pending > 0)
        return static_cast<std::size_t>(pending);
    return SSL_has_pending(FSsl) == 1 ? 1 : 0;
}
