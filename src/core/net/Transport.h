// SPDX-License-Identifier: MIT
#pragma once
// The byte stream of an open connection. The connector reads and writes only
// through this seam, so that a layer such as TLS can sit between the socket
// and the data events; such a layer may need the other direction before it
// can go on, which its results say.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TIoWait : std::uint8_t { None, Read, Write };

struct TIoResult {
    // > 0: bytes moved. 0: a read at the end of the stream, or an empty datagram.
    // < 0: failed with Error; Error EAGAIN means "not now": Wait tells what
    // has to happen before trying again.
    std::int64_t Bytes = 0;
    int Error = 0;
    TIoWait Wait = TIoWait::None;
};

class ITransport {
public:
    virtual ~ITransport() = default;
    virtual TIoResult Read(char* data, std::size_t size) = 0;
    virtual TIoResult Write(const char* data, std::size_t size) = 0;
    // Bytes already read from the socket and held here, which no readiness
    // of the socket would announce.
    virtual std::size_t Buffered() const { return 0; }
};

// The plain socket: non-blocking reads and writes, no SIGPIPE. A stream
// socket is read ahead in large pieces, which the reads then hand out in the
// sizes asked for: the same chunks as one small read at a time would give,
// for a fraction of the system calls. A datagram socket is read a datagram
// at a time, as ever.
class TSocketTransport : public ITransport {
public:
    static constexpr std::size_t ReadAheadBytes = 64u << 10;

    TSocketTransport(int socket, bool stream) : FSocket(socket), FStream(stream) {}
    TIoResult Read(char* data, std::size_t size) override;
    TIoResult Write(const char* data, std::size_t size) override;
    std::size_t Buffered() const override { return FAhead.size() - FAt; }

private:
    TIoResult Receive(char* data, std::size_t size);

    int FSocket;
    bool FStream;
    std::vector<char> FAhead; // read from the socket, not handed out yet from FAt on
    std::size_t FAt = 0;
    std::vector<char> FRoom; // the read-ahead buffer, its room kept
};
