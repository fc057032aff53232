// SPDX-License-Identifier: MIT
#pragma once
// Unix-domain sockets as connection targets: unix:/path (a stream),
// unix-dgram:/path (datagrams) and unix:@name, a name in the abstract
// namespace that no file stands for. "unix:///path" is taken too, as many
// programs write it.

#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

struct TUnixTarget {
    std::string Path; // the file's path; for an abstract name the name, without its "@"
    bool Abstract = false;
    bool Datagram = false;
    bool Named() const { return !Path.empty(); }
    bool operator==(const TUnixTarget&) const = default;
};

// A path (or name) takes at most this many bytes: sun_path, less the NUL.
inline constexpr std::size_t MaxUnixPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// The text starts with "unix:" or "unix-dgram:", in any letter case.
bool IsUnixTarget(std::string_view text);
// False for an empty path or one too long, with the reason.
bool ParseUnixTarget(std::string_view text, TUnixTarget& target, std::string& problem);
// "/run/x.sock", "@name": as the log and the statistics show it.
std::string UnixPathText(const TUnixTarget& target);
// "unix:/run/x.sock", "unix-dgram:@name": the target as it can be typed again.
std::string UnixTargetText(const TUnixTarget& target);
// "Unix stream socket /run/x.sock", "Unix datagram socket @name".
std::string UnixSocketDescription(const TUnixTarget& target);
// The socket address; its length.
socklen_t ToSockaddr(const TUnixTarget& target, sockaddr_un& out);
