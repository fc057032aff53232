// SPDX-License-Identifier: MIT
#include "core/net/SocketErrors.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

// Turns an errno or resolver code into a quoted error line, trying the system's wording first and
// falling back on this table when that comes back empty.
const char* CustomErrorText(int code)
{
    switch (code) {
    case EADDRNOTAVAIL:
        return "Address not available";
    case ECONNABORTED:
        return "Terminated";
    case ECONNRESET:
        return "Connection reset by server";
    case ENOTCONN:
        return "Not connected";
    case ETIMEDOUT:
        return "Time out";
    case ECONNREFUSED:
        return "Connection refused by server";
    case EAI_NODATA:
        return "No data returned";
    case EAI_NONAME: // host not found: nothing to add
    default:
        return "";
    }
}

std::string SystemErrorText(int code)
{
    std::string text;
    if (code < 0) {
        text = gai_strerror(code);
        if (text == "Unknown error")
            text.clear();
    } else {
        char scratch[256];
        // GNU strerror_r may return a static string and leave scratch untouched, so the returned
        // pointer is used.
        text = strerror_r(code, scratch, sizeof scratch);
        // An unknown 9999 comes back as "Unknown error 9999", which counts as no text.
        if (text == "Unknown error " + std::to_string(code))
            text.clear();
    }
    if (text.size() > 255)
        text.resize(255);
    // Without the cast, UTF-8 bytes above 127 would be negative where char is signed, and be
    // trimmed.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) < '!' || text.back() == '.'))
        text.pop_back();
    return text;
}

TSocketErrorText DescribeSocketError(const std::string& name, std::int32_t value, int code)
{
    TSocketErrorText out;
    std::string text = SystemErrorText(code);
    if (text.empty()) {
        // Set even if the custom text is empty too; the line then shows empty quotes.
        out.TextMissing = true;
        text = CustomErrorText(code);
    }
    out.Line =
        name + " = " + std::to_string(value) + "; WSAError = " + std::to_string(code) + "; \"" + text + "\";";
    return out;
}

std::string MissingErrorTextNotice(int code)
{
    return "********** FormatError(): Custom text needed for code: " + std::to_string(code);
}
