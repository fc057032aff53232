// SPDX-License-Identifier: MIT
#include "core/net/Transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

TIoResult Outcome(ssize_t n, TIoWait wouldBlock)
{
    TIoResult r;
    r.Bytes = n;
    if (n < 0) {
        r.Error = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (r.Error == EAGAIN)
            r.Wait = wouldBlock;
    }
    return r;
}

} // namespace

TIoResult TSocketTransport::Receive(char* data, std::size_t size)
{
    ssize_t n;
    do {
        n = recv(FSocket, data, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return Outcome(n, TIoWait::Read);
}

TIoResult TSocketTransport::Read(char* data, std::size_t size)
{
    // A datagram is read whole into the caller's room; so is a read as
    // large as the read-ahead itself.
    if (!FStream || (Buffered() == 0 && size >= ReadAheadBytes))
        return Receive(data, size);
    if (Buffered() == 0) {
        FRoom.resize(ReadAheadBytes);
        const TIoResult r = Receive(FRoom.data(), FRoom.size());
        if (r.Bytes <= 0)
            return r; // the end, an error or nothing now: as one small read would say
        FRoom.resize(static_cast<std::size_t>(r.Bytes));
        FAhead.swap(FRoom);
        FAt = 0;
    }
    const std::size_t n = std::min(size, Buffered());
    std::memcpy(data, FAhead.data() + FAt, n);
    FAt += n;
    if (FAt == FAhead.size()) {
        FRoom.swap(FAhead);
        FAhead.clear();
        FAt = 0;
    }
    return TIoResult{static_cast<std::int64_t>(n), 0, TIoWait::None};
}

TIoResult TSocketTransport::Write(const char* data, std::size_t size)
{
    ssize_t n;
    do {
        n = send(FSocket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return Outcome(n, TIoWait::Write);
}
