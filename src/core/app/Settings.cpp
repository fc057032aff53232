// SPDX-License-Identifier: MIT
#include "core/app/Settings.h"

#include <algorithm>
#include <climits>
#include <unistd.h>
#include <variant>

#include "core/app/RecentCommands.h"
#include "core/lib/DvIni.h"
#include "core/lib/Text.h"

std::int32_t DefaultLogMemoryLimitMB()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    std::int64_t megabytes = 0;
    if (pages > 0 && pageSize > 0)
        megabytes = static_cast<std::int64_t>(pages) * pageSize / 4 / (1 << 20);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(megabytes, 256, INT32_MAX));
}

namespace {

constexpr const char* General = "General";
// The colours are written as 0x00BBGGRR values.
constexpr const char* ColourHexPrefix = "0x";

// What a stored integer becomes before it reaches its member.
using TReadRule = std::int32_t (*)(std::int32_t stored, std::int32_t def);

std::int32_t LowSixteenBits(std::int32_t stored, std::int32_t)
{
    return stored & 0xFFFF;
}

std::int32_t UdpOrTcp(std::int32_t stored, std::int32_t)
{
    return ClampInt(stored, 0, 1);
}

// Receiving needs room for one byte and the terminating NUL; every connect
// allocates and clears the whole buffer, so a damaged file cannot ask for gigabytes.
std::int32_t ReceiveBufferSize(std::int32_t stored, std::int32_t def)
{
    constexpr std::int32_t Largest = 1 << 20;
    return stored < 2 ? def : std::min(stored, Largest);
}

// Megabytes, 0 for none; a negative value is no choice of the user's.
std::int32_t MemoryLimit(std::int32_t stored, std::int32_t def)
{
    return stored < 0 ? def : stored;
}

// A TTL; another number is no choice of the user's.
std::int32_t Ttl(std::int32_t stored, std::int32_t def)
{
    return stored < 0 || stored > 255 ? def : stored;
}

// Port 0 names no proxy.
std::int32_t ProxyPortRule(std::int32_t stored, std::int32_t def)
{
    return stored < 1 || stored > 65535 ? def : stored;
}

// The window's placement, under the store's five keys of its section.
struct TPlacementRow {
    int DefaultWidth;
    int DefaultHeight;
};

// A list section: keys "0", "1", ..., oldest first.
struct TListRow {
    std::vector<std::string> TSettings::*Member;
    std::size_t Limit;
};

// A section of keys chosen at run time, each with its value.
struct TKeyedRow {
    std::map<std::string, std::string> TSettings::*Member;
};

// Integers are written in decimal, colours with WriteHex.
// The proxy's kind is written as its word (socks5, http, ...).
using TMember = std::variant<std::uint16_t TSettings::*, TProtocol TSettings::*, std::int32_t TSettings::*,
                             bool TSettings::*, std::string TSettings::*, TColour TSettings::*,
                             TProxyKind TSettings::*, TPlacementRow, TListRow, TKeyedRow>;

struct TSettingRow {
    const char* Section;
    const char* Key; // unused by the placement and list rows
    TMember Member;
    TReadRule Rule = nullptr; // integer rows only
    // Not written while it holds its default and the file has no such key:
    // a file of a user who never set it stays as it was.
    bool OnlyWhenSet = false;
};

// In the order of the settings file: load and save both walk it from the top,
// so biggestblockevergotten comes last in either. Defaults come from TSettings.
const TSettingRow SettingRows[] = {
    {General, "LastPort", &TSettings::LastPort, LowSixteenBits},
    {General, "LastServer", &TSettings::LastServer},
    {General, "DefaultTimeOut", &TSettings::DefaultTimeOut},
    {General, "ActiveProtocol", &TSettings::ActiveProtocol, UdpOrTcp},
    {General, "ClearLogOnConnect", &TSettings::ClearLogOnConnect},
    {General, "CRLFTerminateCommands", &TSettings::CRLFTerminateCommands},
    {General, "BufferSize", &TSettings::BufferSize, ReceiveBufferSize},
    {General, "DumpPackets", &TSettings::DumpPackets},
    {General, "Font", &TSettings::Font},
    {General, "DisplayDeltaTime", &TSettings::DisplayDeltaTime},
    {General, "ShowTimePanel", &TSettings::ShowTimePanel},
    {General, "AnonymousPassword", &TSettings::AnonymousPassword},
    {General, "ShowBinaryAsHex", &TSettings::ShowBinaryAsHex},
    {General, "UseTls", &TSettings::UseTls},
    {General, "LogMemoryLimitMB", &TSettings::LogMemoryLimitMB, MemoryLimit},
    {General, "LocalAddress", &TSettings::LocalAddress},
    {General, "MulticastTtl", &TSettings::MulticastTtl, Ttl},
    {"WindowState", nullptr, TPlacementRow{980, 560}},
    {"Colors", "Back", &TSettings::Back},
    {"Colors", "Mark", &TSettings::Mark},
    {"Colors", "Connect", &TSettings::Connect},
    {"Colors", "Receive", &TSettings::Receive},
    {"Colors", "Send", &TSettings::Send},
    {"Colors", "Error", &TSettings::Error},
    {"RecentCommands", nullptr, TListRow{&TSettings::RecentCommands, RecentCommandLimit}},
    {"Proxy", "Type", &TSettings::ProxyType},
    {"Proxy", "Host", &TSettings::ProxyHost},
    {"Proxy", "Port", &TSettings::ProxyPort, ProxyPortRule},
    {"Proxy", "User", &TSettings::ProxyUser},
    {"Proxy", "RemoteNames", &TSettings::ProxyRemoteNames},
    {"Proxy", "UseSystemProxy", &TSettings::UseSystemProxy},
    {General, "biggestblockevergotten", &TSettings::biggestblockevergotten},
    {"TLS", "CAFile", &TSettings::TlsCaFile, nullptr, true},
    {"TLS", "ClientCertificate", &TSettings::TlsClientCertificate, nullptr, true},
    {"TLS", "ClientKey", &TSettings::TlsClientKey, nullptr, true},
    {"TLS", "ServerName", &TSettings::TlsServerName, nullptr, true},
    {"TLS", "ALPN", &TSettings::TlsAlpn, nullptr, true},
    {"TLS", "MinVersion", &TSettings::TlsMinVersion, nullptr, true},
    {"TLS", "NoVerify", &TSettings::TlsNoVerify, nullptr, true},
    {"TrustedCertificates", nullptr, TKeyedRow{&TSettings::TrustedCertificates}, nullptr, true},
};

// Keys of names compare without regard to letter case, as in the file.
std::string LowerCaseKey(std::string key)
{
    for (char& c : key)
        c = LowerAscii(c);
    return key;
}

template <typename... F> struct TOverload : F... {
    using F::operator()...;
};
template <typename... F> TOverload(F...) -> TOverload<F...>;

} // namespace

void LoadSettings(TSettings& s, const std::string& iniPath, IWindowPlacement& window)
{
    static const TSettings defaults;
    TDvIni ini(iniPath);
    for (const TSettingRow& row : SettingRows) {
        const auto readInteger = [&](std::int32_t def) {
            const std::int32_t stored = ini.ReadInteger(row.Section, row.Key, def);
            return row.Rule ? row.Rule(stored, def) : stored;
        };
        std::visit(
            TOverload{
                [&](std::uint16_t TSettings::*m) {
                    s.*m = static_cast<std::uint16_t>(readInteger(defaults.*m));
                },
                [&](TProtocol TSettings::*m) {
                    s.*m = static_cast<TProtocol>(readInteger(static_cast<std::int32_t>(defaults.*m)));
                },
                [&](std::int32_t TSettings::*m) { s.*m = readInteger(defaults.*m); },
                [&](TColour TSettings::*m) {
                    s.*m = static_cast<TColour>(readInteger(static_cast<std::int32_t>(defaults.*m)));
                },
                [&](bool TSettings::*m) { s.*m = ini.ReadBool(row.Section, row.Key, defaults.*m); },
                [&](std::string TSettings::*m) { s.*m = ini.ReadString(row.Section, row.Key, defaults.*m); },
                [&](TProxyKind TSettings::*m) {
                    s.*m = ProxyKindFromKey(ini.ReadString(row.Section, row.Key, ProxyKindKey(defaults.*m)));
                },
                [&](const TPlacementRow& p) {
                    LoadWindowPlacement(ini, row.Section, window, true, p.DefaultWidth, p.DefaultHeight);
                },
                [&](const TListRow& l) { s.*l.Member = ini.ReadList(row.Section, l.Limit); },
                [&](const TKeyedRow& k) {
                    auto& values = s.*k.Member;
                    values.clear();
                    for (const std::string& key : ini.ReadKeys(row.Section)) {
                        std::string value = ini.ReadString(row.Section, key, "");
                        if (!value.empty())
                            values[LowerCaseKey(key)] = std::move(value);
                    }
                },
            },
            row.Member);
    }
}

std::error_code SaveSettings(const TSettings& s, const std::string& iniPath, IWindowPlacement& window)
{
    static const TSettings defaults;
    // A lone ESC tells an absent key from an empty value.
    const std::string absent(1, '\x1b');
    TDvIni ini(iniPath, PrivateFileMode);
    for (const TSettingRow& row : SettingRows) {
        if (row.OnlyWhenSet && row.Key != nullptr && ini.ReadString(row.Section, row.Key, absent) == absent) {
            const bool isDefault =
                std::visit(TOverload{
                               [&](std::string TSettings::*m) { return s.*m == defaults.*m; },
                               [&](bool TSettings::*m) { return s.*m == defaults.*m; },
                               [](const auto&) { return false; },
                           },
                           row.Member);
            if (isDefault)
                continue;
        }
        std::visit(
            TOverload{
                [&](std::uint16_t TSettings::*m) { ini.WriteInteger(row.Section, row.Key, s.*m); },
                [&](TProtocol TSettings::*m) {
                    ini.WriteInteger(row.Section, row.Key, static_cast<std::int32_t>(s.*m));
                },
                [&](std::int32_t TSettings::*m) { ini.WriteInteger(row.Section, row.Key, s.*m); },
                [&](TColour TSettings::*m) { ini.WriteHex(row.Section, row.Key, s.*m, ColourHexPrefix); },
                [&](bool TSettings::*m) { ini.WriteBool(row.Section, row.Key, s.*m); },
                [&](std::string TSettings::*m) { ini.WriteString(row.Section, row.Key, s.*m); },
                [&](TProxyKind TSettings::*m) { ini.WriteString(row.Section, row.Key, ProxyKindKey(s.*m)); },
                [&](const TPlacementRow&) { SaveWindowPlacement(ini, row.Section, window, true); },
                [&](const TListRow& l) { ini.WriteList(row.Section, s.*l.Member); },
                [&](const TKeyedRow& k) {
                    if (row.OnlyWhenSet && (s.*k.Member).empty() && ini.ReadKeys(row.Section).empty())
                        return;
                    // Erased first, so a key the user removed goes from the file too.
                    ini.EraseSection(row.Section);
                    for (const auto& [key, value] : s.*k.Member)
                        ini.WriteString(row.Section, key, value);
                },
            },
            row.Member);
    }
    ini.Flush();
    return ini.Error();
}

std::string SettingsNotSavedText(const std::string& iniPath, const std::error_code& error)
{
    return "The settings could not be saved to " + iniPath + ": " + error.message() + ".";
}
