#include "core/net/ParseUrl.h"

#include "core/lib/DvLib.h"

bool ParseUrl(std::string text, TParsedUrl& url)
{
    std::string& s = text;
    if (s.empty())
        return false;

    // Drop "scheme://", but only when something follows it: "abcd://" is a
    // host with a stray path, not an empty target.
    if (s.size() >= 4) {
        const std::size_t sep = s.find("://");
        if (sep != std::string::npos && sep + 3 < s.size())
            s.erase(0, sep + 3);
    }

    const std::size_t slash = s.rfind('/');
    if (slash != std::string::npos)
        s.erase(slash);

    // at: index of the first "@", or npos. Everything before it is the user
    // part, so the host starts right after it.
    const std::size_t at = s.find('@');
    std::size_t hostStart = 0;
    if (at != std::string::npos) {
        const std::size_t colon = s.find(':');
        if (colon < at) {
            url.Password = s.substr(colon + 1, at - colon - 1);
            url.User = s.substr(0, colon);
        } else {
            url.User = s.substr(0, at);
        }
        hostStart = at + 1;
    }

    std::size_t portColon = s.find(':', hostStart);
    if (portColon == std::string::npos)
        portColon = s.size();
    else if (portColon + 1 < s.size())
        url.Port =
            static_cast<std::uint16_t>(StrToIntDef(std::string_view(s).substr(portColon + 1), url.Port));

    url.Host = s.substr(hostStart, portColon - hostStart);
    return !url.Host.empty();
}
