// SPDX-License-Identifier: MIT
#include "core/net/Reach.h"

#include <sys/socket.h>

std::string AttemptTargetText(const std::string& host, std::uint16_t port, const TReachOptions& reach)
{
    // Checked first, as TNetConnector::Start does, so a named Unix socket wins over host and port.
    if (reach.Unix.Named())
        return UnixTargetText(reach.Unix);
    return HostPortText(host, port);
}

std::string FamilyOnlyText(int family)
{
    // Family 0 (both) would also read as IPv4, so FamilyMismatch rules it out before calling.
    return family == AF_INET6 ? "Only IPv6 addresses are used (-6)" : "Only IPv4 addresses are used (-4)";
}
