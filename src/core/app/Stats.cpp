#include "core/app/Stats.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>

#include "core/app/Controller.h"
#include "core/app/Settings.h"
#include "core/net/ServerConnectors.h"

namespace {

const char* const CrLf = "\r\n";

std::string Header(const char* name)
{
    return std::string("----[ ") + name + " ]----";
}

// Shared by the caller and the lookup thread; whichever lets go last frees it.
struct TLookup {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::string Name;
};

} // namespace

std::string ReverseLookup(std::uint32_t address, std::chrono::milliseconds bound)
{
    auto lookup = std::make_shared<TLookup>();
    try {
        std::thread([lookup, address] {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = address;
            char host[NI_MAXHOST] = {};
            const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host,
                                       nullptr, 0, NI_NAMEREQD);
            std::lock_guard<std::mutex> lock(lookup->Mutex);
            if (rc == 0)
                lookup->Name = host;
            lookup->Finished = true;
            lookup->Done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {}; // no thread to be had: no name rather than a frozen window
    }
    std::unique_lock<std::mutex> lock(lookup->Mutex);
    // A name server that never answers must not hold the window for ever.
    if (!lookup->Done.wait_for(lock, bound, [&] { return lookup->Finished; }))
        return {};
    return lookup->Name;
}

std::string BuildStatsText(std::uint32_t bytesSent, std::uint32_t bytesReceived, const TSettings& settings,
                           const TNetConnector* connector, const TLocaleFormats& locale,
                           std::chrono::milliseconds lookupBound)
{
    std::string text = Header("Metrics") + CrLf + CrLf;
    text += "Data Sent\t" + FormatGrouped(bytesSent, locale) + " bytes" + CrLf;
    text += "Data Received\t" + FormatGrouped(bytesReceived, locale) + " bytes" + CrLf;
    text += "Buffer Size\t" + FormatGrouped(settings.BufferSize, locale) + " bytes" + CrLf;
    text +=
        "Largest Block\t" + FormatGrouped(settings.biggestblockevergotten, locale) + " bytes" + CrLf + CrLf;
    if (connector != nullptr) {
        text += Header("Server") + CrLf + CrLf;
        const std::string name = ReverseLookup(connector->Address, lookupBound);
        if (!name.empty())
            text += "Host Name\t" + name + CrLf;
        text += "IP Address\t" + DottedAddress(connector->Address) + CrLf;
        text += "Server\t\t" + connector->Host + CrLf;
        text += "Port\t\t" + std::to_string(connector->Port) + CrLf + CrLf;
    }
    text.resize(text.size() - 4);
    return text;
}

std::string BuildStatsText(const TConnectionController& controller, const TSettings& settings,
                           const TLocaleFormats& locale)
{
    return BuildStatsText(controller.BytesSent, controller.BytesReceived, settings, controller.Connector(),
                          locale);
}
