// SPDX-License-Identifier: MIT
#include "core/net/Transport.h"

#include <cerrno>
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

TIoResult TSocketTransport::Read(char* data, std::size_t size)
{
    ssize_t n;
    do {
        n = recv(FSocket, data, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return Outcome(n, TIoWait::Read);
}

TIoResult TSocketTransport::Write(const char* data, std::size_t size)
{
    ssize_t n;
    do {
        n = send(FSocket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return Outcome(n, TIoWait::Write);
}
