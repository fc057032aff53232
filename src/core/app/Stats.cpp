// SPDX-License-Identifier: MIT
#include "core/app/Stats.h"

#include <memory>
#include <string>

#include "core/app/Controller.h"
#include "core/app/Settings.h"
#include "core/net/ServerConnectors.h"

namespace {

const char* const CrLf = "\r\n";

std::string Header(const char* name)
{
    return std::string("----[ ") + name + " ]----";
}

} // namespace

std::string ReverseLookup(const TNetAddress& address, std::chrono::milliseconds bound)
{
    // The pool bounds the threads; asked again while the first lookup still
    // waits for a dead name server, the report joins that same lookup.
    const std::shared_ptr<TLookup> lookup = StartNameLookup(address);
    // A name server that never answers must not hold the window for ever.
    if (!lookup->Wait(bound) || lookup->Code() != 0)
        return {};
    return lookup->Name();
}

std::string ReverseLookup(std::uint32_t address, std::chrono::milliseconds bound)
{
    return ReverseLookup(Ipv4Address(address), bound);
}

std::string BuildStatsText(std::uint32_t bytesSent, std::uint32_t bytesReceived, const TSettings& settings,
                           const TConnectionSnapshot* connection, const TLocaleFormats& locale,
                           std::chrono::milliseconds lookupBound)
{
    std::string text = Header("Metrics") + CrLf + CrLf;
    text += "Data Sent\t" + FormatGrouped(bytesSent, locale) + " bytes" + CrLf;
    text += "Data Received\t" + FormatGrouped(bytesReceived, locale) + " bytes" + CrLf;
    text += "Buffer Size\t" + FormatGrouped(settings.BufferSize, locale) + " bytes" + CrLf;
    text +=
        "Largest Block\t" + FormatGrouped(settings.biggestblockevergotten, locale) + " bytes" + CrLf + CrLf;
    if (connection != nullptr) {
        text += Header("Server") + CrLf + CrLf;
        const TReachReport& reach = connection->Reach;
        if (!reach.UnixPath.empty()) {
            text += "Socket Path\t" + reach.UnixPath + CrLf;
            text +=
                std::string("Socket Type\t") + (reach.UnixDatagram ? "Unix datagram" : "Unix stream") + CrLf;
        } else {
            // Through a proxy the socket's peer is the proxy: the server's
            // address is known only when it was looked up here.
            const TNetAddress& address = reach.Proxy.empty() ? connection->PeerAddress : reach.TargetAddress;
            if (!reach.Proxy.empty())
                text += "Proxy\t\t" + reach.Proxy + CrLf;
            if (address.Family != 0) {
                const std::string name = ReverseLookup(address, lookupBound);
                if (!name.empty())
                    text += "Host Name\t" + name + CrLf;
                text += "IP Address\t" + AddressText(address) + CrLf;
            }
            text += "Server\t\t" + connection->Host + CrLf;
            text += "Port\t\t" + std::to_string(connection->Port) + CrLf;
        }
        if (!reach.LocalEnd.empty())
            text += "Local Address\t" + reach.LocalEnd + CrLf;
        if (!connection->TlsSummary.empty())
            text += "TLS\t\t" + connection->TlsSummary + CrLf;
        text += CrLf;
    }
    text.resize(text.size() - 4);
    return text;
}

std::string BuildStatsText(const TConnectionController& controller, const TSettings& settings,
                           const TLocaleFormats& locale)
{
    // The server block is for an open connection, not for an attempt. The
    // largest block is the engine's, which the settings take at exit.
    TSettings now = settings;
    now.biggestblockevergotten = controller.Engine().BiggestBlock();
    return BuildStatsText(controller.BytesSent(), controller.BytesReceived(), now,
                          controller.Connected() ? &controller.Connection() : nullptr, locale);
}
