// SPDX-License-Identifier: MIT
#include "support/TlsServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Makes certificates and runs TLS servers on loopback for tests. TestPki creates a CA and writes
// the certificates it issues as PEM files, which LoopbackTlsServer loads in this process and
// OpenSslServer passes to the openssl tool. LoopbackTlsServer serves one client at a time on its
// own thread: Run resets the per-client state, Serve plays the chosen mode, and the test's calls
// talk to that thread through fields guarded by FMutex, with FChanged notified when they change.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

EVP_PKEY* NewKey()
{
    // The caller owns the key; Write or the destructor of TestPki frees it.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr)
        throw std::runtime_error("TestPki: no key");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells the extension code whose keys to use: "hash" is computed from the public
    // key of cert, so NewCert must have set it. Extensions have to be added before Sign, as the
    // signature covers them.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr)
        throw std::runtime_error("TestPki: bad extension " + value);
    // X509_add_ext stores a copy, so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// issuer null: the certificate signs itself.
X509* NewCert(EVP_PKEY* key, const std::string& commonName, int serial, X509* issuer)
{
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago for a week from now, so a clock slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Lintrel Tests"), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    return cert;
}

void Sign(X509* cert, EVP_PKEY* key)
{
    if (X509_sign(cert, key, EVP_sha256()) == 0)
        throw std::runtime_error("TestPki: signing failed");
}

void WritePem(const std::string& path, X509* cert)
{
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr || PEM_write_X509(f, cert) != 1)
        throw std::runtime_error("TestPki: cannot write " + path);
    fclose(f);
}

void WritePem(const std::string& path, EVP_PKEY* key)
{
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("TestPki: cannot write " + path);
    fclose(f);
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

bool WaitFd(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, ms) > 0;
}

} // namespace

// ---- certificates ---------------------------------------------------------

TestPki::TestPki(const std::string& caName)
{
    EVP_PKEY* key = NewKey();
    // The CA takes a serial number of its own here. Issue and IssueClient pass FSerial on
    // unchanged, and Write advances it.
    X509* ca = NewCert(key, caName, FSerial++, nullptr);
    AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca, ca, NID_subject_key_identifier, "hash");
    Sign(ca, key);
    FCaFile = FDir.File("ca.pem");
    WritePem(FCaFile, ca);
    // Held as void pointers and owned from here on; they are cast back wherever they are used.
    FCaKey = key;
    FCaCert = ca;
}

TestPki::~TestPki()
{
    X509_free(static_cast<X509*>(FCaCert));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(FCaKey));
}

TTestCert TestPki::Issue(const std::string& commonName, const std::vector<std::string>& dnsNames,
                         const std::vector<std::string>& ipAddresses, bool selfSigned)
{
    auto* caKey = static_cast<EVP_PKEY*>(FCaKey);
    auto* caCert = static_cast<X509*>(FCaCert);
    EVP_PKEY* key = NewKey();
    X509* cert = NewCert(key, commonName, FSerial, selfSigned ? nullptr : caCert);
    // A self-signed certificate is its own issuer, in the extensions as in the name and the
    // signature. No client that trusts only the CA can build a chain for it.
    X509* issuer = selfSigned ? cert : caCert;
    AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
    std::string names;
    for (const std::string& dns : dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : ipAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    if (!names.empty())
        AddExtension(cert, issuer, NID_subject_alt_name, names);
    Sign(cert, selfSigned ? key : caKey);
    return Write(cert, key, "");
}

TTestCert TestPki::IssueClient(const std::string& commonName, const std::string& passphrase)
{
    auto* caKey = static_cast<EVP_PKEY*>(FCaKey);
    auto* caCert = static_cast<X509*>(FCaCert);
    EVP_PKEY* key = NewKey();
    X509* cert = NewCert(key, commonName, FSerial, caCert);
    AddExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, caCert, NID_key_usage, "critical,digitalSignature");
    // Marks the certificate for clients only, where Issue has "serverAuth"; a peer that checks the
    // purpose refuses it for a server.
    AddExtension(cert, caCert, NID_ext_key_usage, "clientAuth");
    Sign(cert, caKey);
    return Write(cert, key, passphrase);
}

// Takes over both objects and frees them once they are written, so callers must not use them
// afterwards. The number in the file name is the serial number of the certificate.
TTestCert TestPki::Write(void* certificate, void* privateKey, const std::string& passphrase)
{
    auto* cert = static_cast<X509*>(certificate);
    auto* key = static_cast<EVP_PKEY*>(privateKey);
    TTestCert out;
    const std::string base = "cert" + std::to_string(FSerial++);
    out.CertFile = FDir.File(base + ".pem");
    out.KeyFile = FDir.File(base + ".key");
    WritePem(out.CertFile, cert);
    if (passphrase.empty()) {
        WritePem(out.KeyFile, key);
    } else {
        // A passphrase leads to an encrypted PKCS#8 key file, which a reader can open only with
        // that passphrase.
        FILE* f = fopen(out.KeyFile.c_str(), "w");
        std::string pass = passphrase;
        if (f == nullptr || PEM_write_PKCS8PrivateKey(f, key, EVP_aes_256_cbc(), pass.data(),
                                                      static_cast<int>(pass.size()), nullptr, nullptr) != 1)
            throw std::runtime_error("TestPki: cannot write " + out.KeyFile);
        fclose(f);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

std::string OpenSslFingerprint(const std::string& certFile)
{
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + certFile + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[512] = {};
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    if (!got)
        return {};
    std::string text = line;
    // The tool prints a label, '=' and the digest in hex pairs with colons; only what follows the
    // '=' is kept, without the line end. An empty result means that the tool failed or printed
    // something else.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return {};
    text = text.substr(eq + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// ---- the TLS server ---------------------------------------------------------

LoopbackTlsServer::LoopbackTlsServer(const TTestCert& cert, TMode mode, int family) : FMode(mode)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, cert.CertFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("LoopbackTlsServer: cannot load the certificate");
    FContext = ctx;

    FListen = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    FPort = BindLoopback(FListen, family);
    if (listen(FListen, 8) != 0)
        throw std::runtime_error("LoopbackTlsServer: cannot listen");
    // A connection can vanish between poll and accept4. A blocking accept4 would then hang, and
    // the destructor with it.
    SetNonBlocking(FListen);
    FThread = std::thread([this] { Run(); });
}

LoopbackTlsServer::~LoopbackTlsServer()
{
    {
        std::lock_guard lock(FMutex);
        // FStop is a plain bool, so it is written under the mutex that Stopping reads it with. The
        // thread must be joined before the socket and the context go, as Run and Serve use both.
        FStop = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
    close(FListen);
    SSL_CTX_free(static_cast<SSL_CTX*>(FContext));
}

bool LoopbackTlsServer::Stopping() const
{
    std::lock_guard lock(FMutex);
    return FStop;
}

// Later clients wait in the listen queue until the current one is done. Waits are cut into short
// polls so that a stop is noticed soon.
void LoopbackTlsServer::Run()
{
    // A client that has gone makes a write raise SIGPIPE; blocked in this
    // thread only, the write just fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!Stopping()) {
        if (!WaitFd(FListen, POLLIN, 20))
            continue;
        const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(FMutex);
            // A new client wipes what the last one left, so a test reads its results before the
            // next connection. A close asked for before this point is forgotten too.
            FSession = FClientEnded = FGoodbye = FCloseRequested = FClosed = false;
            FServerName.clear();
            FPlain.clear();
            FReceived.clear();
            FOutgoing.clear();
        }
        Serve(fd);
        close(fd);
        std::lock_guard lock(FMutex);
        // Set however Serve ended, a failed handshake included, so that waiting Send and Close
        // calls wake up. FSession keeps its value until the next client.
        FClientEnded = true;
        FChanged.notify_all();
    }
}

void LoopbackTlsServer::Serve(int fd)
{
    char chunk[16384];
    // Reads and drops without an answer, and ends when the client closes.
    if (FMode == TMode::Silent) {
        while (!Stopping()) {
            if (WaitFd(fd, POLLIN, 20) && recv(fd, chunk, sizeof chunk, 0) == 0)
                return;
        }
        return;
    }
    if (FMode == TMode::CloseDuringHandshake) {
        // Takes the whole client hello, so that the close is a clean one.
        const auto until = Clock::now() + kLoopbackWait;
        while (!Stopping() && Clock::now() < until && !WaitFd(fd, POLLIN, 20)) {
        }
        // The hello may come in several segments, so the rest gets a moment to arrive before the
        // socket is emptied. Closing with unread bytes would make Linux send a reset instead of a
        // normal end.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        while (recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        return;
    }
    if (FMode == TMode::StartTls) {
        const std::string banner = "220 lintrel.test ready\r\n";
        send(fd, banner.data(), banner.size(), MSG_NOSIGNAL);
        // One byte at a time, so that nothing of the handshake is taken for text.
        std::string line;
        while (!Stopping()) {
            if (!WaitFd(fd, POLLIN, 20))
                continue;
            char c = 0;
            const ssize_t n = recv(fd, &c, 1, 0);
            if (n == 0)
                return;
            if (n < 0)
                continue;
            line += c;
            {
                std::lock_guard lock(FMutex);
                FPlain += c;
                FChanged.notify_all();
            }
            if (c != '\n')
                continue;
            // The match is exact, with capitals and CR LF. Any other line, such as "EHLO x\r\n",
            // gets "250 ok" and the loop goes on.
            const bool start = line == "STARTTLS\r\n";
            const std::string answer = start ? "220 2.0.0 Ready to start TLS\r\n" : "250 ok\r\n";
            line.clear();
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (start)
                break;
        }
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(HandshakeDelayMs.load()));
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(FContext));
    SSL_set_fd(ssl, fd);
    const auto until = Clock::now() + kLoopbackWait;
    bool up = false;
    while (!Stopping() && Clock::now() < until) {
        // SSL_get_error also looks at this thread's error queue. An old entry left there would
        // make a mere "want read" look like a failure, so the queue is emptied before each call.
        ERR_clear_error();
        const int r = SSL_accept(ssl);
        if (r == 1) {
            up = true;
            break;
        }
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ)
            WaitFd(fd, POLLIN, 20);
        else if (e == SSL_ERROR_WANT_WRITE)
            WaitFd(fd, POLLOUT, 20);
        else
            break;
    }
    // FSession stays false, so WaitForSession and Send do not take a failed handshake for a
    // session.
    if (!up) {
        SSL_free(ssl);
        return;
    }
    {
        std::lock_guard lock(FMutex);
        FSession = true;
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        // Copied while ssl is alive, since the text belongs to it. A client that sent no server
        // name leaves it empty.
        FServerName = name != nullptr ? name : "";
        FChanged.notify_all();
    }

    bool fatal = false;
    while (!Stopping() && !fatal) {
        std::string out;
        bool closing = false;
        {
            std::lock_guard lock(FMutex);
            // Copied but left in the queue while it is written, because Send takes an empty queue
            // as its sign that the writing is over. The lock is not held during the write, so a
            // test can still call the other methods.
            if (!FOutgoing.empty())
                out = FOutgoing.front();
            // A requested close waits until the queue is empty, so bytes queued earlier go out
            // first.
            closing = FCloseRequested && FOutgoing.empty();
        }
        if (closing) {
            // Sends our close notice once and does not wait for the client's.
            SSL_shutdown(ssl);
            std::lock_guard lock(FMutex);
            FClosed = true;
            FChanged.notify_all();
            break;
        }
        if (!out.empty()) {
            std::size_t at = 0;
            while (at < out.size() && !Stopping()) {
                ERR_clear_error();
                // OpenSSL wants an unfinished write repeated with the same data. That holds here:
                // out does not change, and at moves only after a success.
                const int n = SSL_write(ssl, out.data() + at, static_cast<int>(out.size() - at));
                if (n > 0) {
                    at += static_cast<std::size_t>(n);
                    continue;
                }
                const int e = SSL_get_error(ssl, n);
                if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
                    fatal = true;
                    break;
                }
                WaitFd(fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, 20);
            }
            std::lock_guard lock(FMutex);
            FOutgoing.pop_front();
            FChanged.notify_all();
            continue;
        }
        // SSL may hold decrypted bytes that poll cannot see; without the SSL_pending test they
        // would lie there until more arrived. The 10 ms limit is also how long a new Send or Close
        // may go unnoticed.
        if (SSL_pending(ssl) == 0 && !WaitFd(fd, POLLIN, 10))
            continue;
        ERR_clear_error();
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n > 0) {
            std::lock_guard lock(FMutex);
            FReceived.append(chunk, static_cast<std::size_t>(n));
            FChanged.notify_all();
            continue;
        }
        const int e = SSL_get_error(ssl, n);
        // The bytes that arrived made no whole record or carried no application data, so there is
        // nothing to store yet.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            continue;
        std::lock_guard lock(FMutex);
        // Only a TLS close notice counts as a goodbye; a connection merely dropped leaves it
        // false. Both end the loop through fatal.
        FGoodbye = e == SSL_ERROR_ZERO_RETURN;
        FChanged.notify_all();
        fatal = true;
    }
    // SSL_set_fd leaves the descriptor with the caller, so this does not close it; Run does.
    SSL_free(ssl);
}

bool LoopbackTlsServer::WaitForSession(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FSession; });
}

std::string LoopbackTlsServer::ServerName() const
{
    std::lock_guard lock(FMutex);
    return FServerName;
}

std::string LoopbackTlsServer::PlainReceived() const
{
    std::lock_guard lock(FMutex);
    return FPlain;
}

std::string LoopbackTlsServer::Received() const
{
    std::lock_guard lock(FMutex);
    return FReceived;
}

bool LoopbackTlsServer::WaitForBytes(std::size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    // Counts everything from the current client so far, not just what came since the last call.
    return FChanged.wait_for(lock, timeout, [&] { return FReceived.size() >= n; });
}

bool LoopbackTlsServer::Send(const std::string& bytes, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    // The timeout applies to each of the two waits, so a call can take twice as long. With the
    // client gone and bytes still queued, the result is false.
    if (!FChanged.wait_for(lock, timeout, [&] { return FSession; }))
        return false;
    FOutgoing.push_back(bytes);
    return FChanged.wait_for(lock, timeout, [&] { return FOutgoing.empty() || FClientEnded; }) &&
           FOutgoing.empty();
}

bool LoopbackTlsServer::Close(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    FCloseRequested = true;
    // Also true when the client ended first, so true does not prove that our close notice was
    // sent.
    return FChanged.wait_for(lock, timeout, [&] { return FClosed || FClientEnded; });
}

bool LoopbackTlsServer::WaitForClientEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FClientEnded; });
}

bool LoopbackTlsServer::Goodbye() const
{
    // Settled before FClientEnded is set, so ask after WaitForClientEnd; earlier, false may just
    // mean not yet.
    std::lock_guard lock(FMutex);
    return FGoodbye;
}

// ---- openssl s_server --------------------------------------------------------

OpenSslServer::OpenSslServer(const TTestCert& cert, const std::vector<std::string>& extraArguments)
{
    int out[2];
    // Both ends close on exec, so the tool keeps only the copy that dup2 puts at its standard
    // output.
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments = {"openssl", "s_server",    "-accept", "127.0.0.1:0",
                                          "-cert",   cert.CertFile, "-key",    cert.KeyFile,
                                          "-rev",    "-naccept",    "1"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    // argv points into the strings of arguments, so that vector must be complete before this loop
    // and outlive the spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int r = posix_spawnp(&FPid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end too, reading would never see the end of the output if
    // the tool quit early, and the loop below would run to its time limit.
    close(out[1]);
    FOutput = out[0];
    if (r != 0) {
        // A failed spawn may leave any value in FPid; -1 keeps the destructor from signalling a
        // stranger.
        FPid = -1;
        return;
    }
    // It names its port on a line of its own: "ACCEPT 127.0.0.1:PORT".
    std::string text;
    const auto until = Clock::now() + kLoopbackWait;
    while (Clock::now() < until && FPort == 0) {
        if (!WaitFd(FOutput, POLLIN, 50))
            continue;
        char buf[256];
        const ssize_t n = read(FOutput, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        const std::size_t at = text.find("ACCEPT 127.0.0.1:");
        const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos)
            FPort = static_cast<std::uint16_t>(std::stoi(text.substr(at + 17, end - at - 17)));
    }
}

OpenSslServer::~OpenSslServer()
{
    if (FPid > 0) {
        // The tool may have quit by itself after its one connection. Until waitpid reaps it the
        // process id is not reused, so the signal cannot hit another process.
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
    if (FOutput >= 0)
        close(FOutput);
}
