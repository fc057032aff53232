// SPDX-License-Identifier: MIT
#pragma once
// The program's options, colours, last target, recent commands and one
// statistic, read from the settings file once at start and written at exit.

#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/lib/DvLib.h"
#include "core/lib/Placement.h"
#include "core/net/Protocol.h"
#include "core/net/Proxy.h"

// A quarter of the machine's memory, at least 256 MB: what the stored log may
// take before its oldest lines leave the view.
std::int32_t DefaultLogMemoryLimitMB();

// The initial values are the defaults: a key missing from the file keeps them.
struct TSettings {
    std::uint16_t LastPort = 21;
    std::string LastServer;
    std::int32_t DefaultTimeOut = 5000; // kept in the file, used nowhere else
    TColour Back = 0x3A2E23;
    TColour Mark = 0x807141;
    TColour Connect = 0x00FF00;
    TColour Receive = 0x00FFFF;
    TColour Send = 0xFFFFFF;
    TColour Error = 0xAF91FF;
    bool ClearLogOnConnect = false;
    bool CRLFTerminateCommands = false;
    TProtocol ActiveProtocol = TProtocol::Tcp; // stored as 0 UDP, 1 TCP
    std::vector<std::string> RecentCommands;   // oldest first, at most 32
    std::int32_t BufferSize = 4095;
    bool DumpPackets = false;
    bool ShowTimePanel = true;
    bool DisplayDeltaTime = false;
    std::string Font = "\"Courier New\" 10";
    std::int32_t biggestblockevergotten = 0;
    // Password of the anonymous FTP login (General/AnonymousPassword).
    std::string AnonymousPassword = "guestuser";
    // Binary chunks shown as hex-dump lines instead of the byte-count notice.
    bool ShowBinaryAsHex = false;
    // Connection > TLS: every TCP connection gets a TLS session.
    bool UseTls = false;
    // Options > Log Memory Limit: megabytes of stored log; 0: no limit.
    std::int32_t LogMemoryLimitMB = DefaultLogMemoryLimitMB();
    // Connection > Local Address...: ADDRESS[:PORT] every socket is bound to
    // before it connects; "" for the system's choice.
    std::string LocalAddress;
    // Options > Multicast TTL...: the TTL (hop limit) of datagrams to a group.
    std::int32_t MulticastTtl = 1;
    // Connection > Proxy... (section Proxy); its password is never stored.
    TProxyKind ProxyType = TProxyKind::None;
    std::string ProxyHost;
    std::uint16_t ProxyPort = DefaultProxyPort;
    std::string ProxyUser;
    bool ProxyRemoteNames = true; // SOCKS5: the proxy looks names up
    // Options > Use the system proxy: ALL_PROXY, HTTPS_PROXY and NO_PROXY
    // decide instead.
    bool UseSystemProxy = false;

    // Connection > TLS Settings, section TLS: a CA file or folder trusted
    // besides the system's store, the client certificate and its key (PEM;
    // "" with the key in the certificate's file), the server name to send in
    // place of the host typed, the ALPN protocols to offer ("h2,http/1.1"),
    // the lowest TLS version ("1.2" or "1.3") and no verification at all.
    std::string TlsCaFile;
    std::string TlsClientCertificate;
    std::string TlsClientKey;
    std::string TlsServerName;
    std::string TlsAlpn;
    std::string TlsMinVersion = "1.2";
    bool TlsNoVerify = false;
    // Section TrustedCertificates: the SHA-256 fingerprint trusted for a
    // server, by TrustedCertificateKey ("localhost:4433").
    std::map<std::string, std::string> TrustedCertificates;

    bool operator==(const TSettings&) const = default;
};

// Reads every value (missing ones get the defaults above; RecentCommands is
// replaced) and applies the stored window placement to window.
void LoadSettings(TSettings& settings, const std::string& iniPath, IWindowPlacement& window);
// Writes every value and the window's placement; other sections stay. The
// file is readable by its user alone, whatever the umask. Returns why the
// settings could not be saved; empty when they were.
std::error_code SaveSettings(const TSettings& settings, const std::string& iniPath, IWindowPlacement& window);

// What the program says when the settings could not be saved: the file and the reason.
std::string SettingsNotSavedText(const std::string& iniPath, const std::error_code& error);
