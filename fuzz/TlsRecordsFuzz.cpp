// SPDX-License-Identifier: MIT
// TLS records cut and joined as the input says, read through the
// connector's session (TTlsTransport) over one end of a socket pair. On the
// other end an OpenSSL server, over a pair of memory buffers, writes records
// of the sizes the input picks, TLS 1.2 or 1.3, with key updates and a
// closing notice where it says; what it sends reaches the socket in pieces
// of the sizes the input picks, between reads of the sizes it picks.
//
// Properties: the handshake completes; the client reads exactly the bytes
// the server wrote, in order, and the server exactly what the client wrote;
// a read never fails. And what the connector relies on to never leave data
// behind: once everything sent has reached the socket, reading while the
// session says it holds bytes (Buffered) or the socket has bytes, as the
// connector's Poll does, delivers all of it.

#include <fuzzer/FuzzedDataProvider.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "core/net/TlsTransport.h"

namespace {

// A server context with a throw-away self-signed certificate, made once.
SSL_CTX* ServerContext()
{
    static SSL_CTX* const context = [] {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509* cert = X509_new();
        FUZZ_CHECK(key != nullptr && cert != nullptr);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        FUZZ_CHECK(X509_sign(cert, key, EVP_sha256()) > 0);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        FUZZ_CHECK(ctx != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                   SSL_CTX_use_PrivateKey(ctx, key) == 1);
        X509_free(cert);
        EVP_PKEY_free(key);
        return ctx;
    }();
    return context;
}

std::size_t SocketWaiting(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

struct TSession {
    int Client = -1; // the connector's end
    int Wire = -1;   // the server's end, pumped by hand
    SSL* Server = nullptr;
    BIO* ServerIn = nullptr;  // what reached the server
    BIO* ServerOut = nullptr; // what the server sent, not yet on the wire
    std::unique_ptr<TTlsTransport> Tls;

    ~TSession()
    {
        Tls.reset();
        SSL_free(Server); // frees both memory buffers
        if (Client >= 0)
            close(Client);
        if (Wire >= 0)
            close(Wire);
        ERR_clear_error();
    }

    // What the client sent, into the server.
    void ToServer()
    {
        char block[16384];
        for (;;) {
            const ssize_t n = recv(Wire, block, sizeof block, MSG_DONTWAIT);
            if (n <= 0)
                return;
            FUZZ_CHECK(BIO_write(ServerIn, block, static_cast<int>(n)) == n);
        }
    }

    std::size_t Unsent() const { return BIO_ctrl_pending(ServerOut); }

    // Up to n bytes of what the server sent onto the wire.
    void ToClient(std::size_t n)
    {
        char block[4096];
        while (n > 0 && Unsent() > 0) {
            const int want = static_cast<int>(std::min({n, sizeof block, Unsent()}));
            const int got = BIO_read(ServerOut, block, want);
            FUZZ_CHECK(got == want);
            FUZZ_CHECK(send(Wire, block, static_cast<std::size_t>(got), MSG_NOSIGNAL) == got);
            n -= static_cast<std::size_t>(got);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    TSession s;
    int pair[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0);
    s.Client = pair[0];
    s.Wire = pair[1];
    // Room for every record of one input: the wire never pushes back.
    const int room = 4 << 20;
    setsockopt(s.Wire, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(s.Client, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);

    std::string error;
    s.Tls = TTlsTransport::Create(s.Client, {"localhost", ""}, error);
    FUZZ_CHECK(s.Tls != nullptr);
    s.Server = SSL_new(ServerContext());
    s.ServerIn = BIO_new(BIO_s_mem());
    s.ServerOut = BIO_new(BIO_s_mem());
    FUZZ_CHECK(s.Server != nullptr && s.ServerIn != nullptr && s.ServerOut != nullptr);
    SSL_set_bio(s.Server, s.ServerIn, s.ServerOut);
    SSL_set_accept_state(s.Server);
    const bool tls13 = in.ConsumeBool();
    SSL_set_max_proto_version(s.Server, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);

    // The handshake, the server's flights cut into pieces of one size (0: whole).
    const std::size_t flightPiece = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(1, 64) : 0;
    bool serverDone = false;
    for (int round = 0; round < 10000 && !(s.Tls->Established() && serverDone); ++round) {
        const TIoResult r = s.Tls->Handshake();
        FUZZ_CHECK(r.Bytes == 1 || (r.Bytes < 0 && r.Error == EAGAIN));
        s.ToServer();
        if (!serverDone) {
            const int h = SSL_do_handshake(s.Server);
            serverDone = h == 1;
            FUZZ_CHECK(serverDone || SSL_get_error(s.Server, h) == SSL_ERROR_WANT_READ);
        }
        s.ToClient(flightPiece > 0 ? flightPiece : s.Unsent());
    }
    FUZZ_CHECK(s.Tls->Established() && serverDone);

    std::string written; // by the server
    std::string read;    // by the client
    std::string clientWrote;
    std::string serverRead;
    bool closed = false;
    bool ended = false;
    char buffer[20000];
    // The reads at the end are of one size, as the connector's are.
    const std::size_t readSize = in.ConsumeIntegralInRange<std::size_t>(1, sizeof buffer);
    const auto readOnce = [&](std::size_t want) {
        const TIoResult r = s.Tls->Read(buffer, want);
        if (r.Bytes > 0) {
            FUZZ_CHECK(static_cast<std::size_t>(r.Bytes) <= want);
            read.append(buffer, static_cast<std::size_t>(r.Bytes));
        } else if (r.Bytes == 0) {
            FUZZ_CHECK(closed); // the end comes only after the server's notice
            ended = true;
        } else {
            FUZZ_CHECK(r.Error == EAGAIN); // never a failure
        }
        return r.Bytes;
    };

    while (in.remaining_bytes() > 0 && !closed) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: { // the server writes one record
            const std::string record = in.ConsumeRandomLengthString(3000);
            if (record.empty())
                break;
            FUZZ_CHECK(SSL_write(s.Server, record.data(), static_cast<int>(record.size())) ==
                       static_cast<int>(record.size()));
            written += record;
            break;
        }
        case 1: // part of what the server sent reaches the socket
            s.ToClient(in.ConsumeIntegralInRange<std::size_t>(1, 6000));
            break;
        case 2: // the client reads once
            if (!ended)
                readOnce(in.ConsumeIntegralInRange<std::size_t>(1, sizeof buffer));
            break;
        case 3: // a key update, which carries no data
            if (tls13) {
                FUZZ_CHECK(SSL_key_update(s.Server, in.ConsumeBool() ? SSL_KEY_UPDATE_REQUESTED
                                                                     : SSL_KEY_UPDATE_NOT_REQUESTED) == 1);
                FUZZ_CHECK(SSL_do_handshake(s.Server) == 1);
            }
            break;
        case 4: { // the client writes; the server reads it all
            const std::string text = in.ConsumeRandomLengthString(500);
            if (text.empty())
                break;
            const TIoResult w = s.Tls->Write(text.data(), text.size());
            FUZZ_CHECK(w.Bytes == static_cast<std::int64_t>(text.size()));
            clientWrote += text;
            s.ToServer();
            for (;;) {
                const int n = SSL_read(s.Server, buffer, sizeof buffer);
                if (n <= 0) {
                    FUZZ_CHECK(SSL_get_error(s.Server, n) == SSL_ERROR_WANT_READ);
                    break;
                }
                serverRead.append(buffer, static_cast<std::size_t>(n));
            }
            break;
        }
        case 5: // the server says goodbye
            if (in.ConsumeBool()) {
                SSL_shutdown(s.Server);
                closed = true;
            }
            break;
        }
    }
    FUZZ_CHECK(serverRead == clientWrote);

    // Everything onto the wire, then read as the connector's Poll does: on
    // while the session holds bytes or the socket has some.
    s.ToClient(s.Unsent());
    for (int guard = 0; !ended && guard < 100000; ++guard) {
        if (s.Tls->Buffered() == 0 && SocketWaiting(s.Client) == 0)
            break;
        if (readOnce(readSize) < 0 && SocketWaiting(s.Client) == 0)
            break; // it waits for bytes that are not there yet: none are coming
    }
    FUZZ_CHECK(read == written);
    if (closed) {
        // The notice itself comes to the next read: the end, once.
        if (!ended)
            readOnce(readSize);
        FUZZ_CHECK(ended);
    }
    return 0;
}
