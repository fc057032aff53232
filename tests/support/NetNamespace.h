// SPDX-License-Identifier: MIT
#pragma once
// Network namespaces of a test's own: a forked child gets a fresh namespace
// with only its loopback interface, brought up. No lookup in there can reach
// a real name server, and no packet can leave the machine.

#include <cstdint>
#include <functional>
#include <string>

// Runs body in such a child and returns what it reported; "unshare failed"
// when the machine allows no namespace. Bounded: a child that hangs is killed.
std::string InOwnNetwork(const std::function<std::string()>& body, int timeoutSeconds = 30);

// The first IPv4 name server of /etc/resolv.conf, "" when there is none.
std::string ConfiguredNameServer();

// Inside InOwnNetwork only: gives loopback the name server's address and
// listens there on UDP port 53 without ever answering. The socket, or -1.
int SilentNameServer(const std::string& address);
// True once the silent server has a query waiting.
bool NameServerWasAsked(int socket);

// A socket of type bound to an IPv4 address and port (0: any); -1 on failure.
int BoundSocket(int type, const char* address, std::uint16_t port);
std::uint16_t LocalPort(int socket);
