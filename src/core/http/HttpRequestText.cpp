// SPDX-License-Identifier: MIT
#include "core/http/HttpRequestText.h"

#include <string_view>

#include "core/lib/DvIni.h"

// Composes the text of an HTTP request from the composer's fields, and loads, extends and saves
// one history per field. The field index ties everything together: it picks the name below, the
// settings section, the offered items and the history slot, so these tables must keep one order.
// Loading leaves an empty history empty; FillOfferedItems is a separate step after it.
const std::array<const char*, HttpFieldCount> HttpFieldNames = {
    "Method", "File", "Host", "Connection", "User-Agent", "Content-Type", "Content-Length"};

namespace {

const char* const Escape = "\\n";

// The names are part of the stored format: renaming one makes its saved history unfindable.
std::string SectionOf(int field)
{
    return std::string("HttpReq.") + HttpFieldNames[static_cast<std::size_t>(field)];
}

} // namespace

const std::vector<std::string>& HttpOfferedItems(int field)
{
    static const std::array<std::vector<std::string>, HttpFieldCount> offered = {{
        {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"},
        {"/", "/index.html", "index.html"},
        {},
        {"close", "keep-alive"},
        {"Lintrel (Mozilla Compatible)", "SHOUTcast Song Status"},
        {"text/plain", "text/html", "application/json"},
        {},
    }};
    // Static because a reference to it is returned.
    static const std::vector<std::string> none;
    if (field < 0 || field >= HttpFieldCount)
        return none;
    return offered[static_cast<std::size_t>(field)];
}

void PushHistory(std::vector<std::string>& items, const std::string& text)
{
    items.insert(items.begin(), text);
    // Walks from the back so that an erase only shifts entries already checked. Stopping at 1
    // spares the new entry and keeps the unsigned index from wrapping.
    for (std::size_t i = items.size() - 1; i >= 1; --i)
        if (items[i] == text)
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    while (items.size() > HistoryLimit)
        items.pop_back();
}

// A piece that ends in a backslash pairing with nothing would take the first
// character after it as its pair when the line is decoded: the line break or
// the blank that follows would vanish, and the backslash with it. One more
// backslash makes the pair, and the piece decodes as it would on its own.
std::string Closed(std::string_view piece)
{
    std::string closed(piece);
    std::size_t run = 0;
    while (run < piece.size() && piece[piece.size() - 1 - run] == '\\')
        ++run;
    // Three trailing backslashes are one pair and a leftover, so a fourth is added; two are left
    // alone.
    if (run % 2 == 1)
        closed += '\\';
    return closed;
}

std::string BuildRequestText(const std::string& method, const std::string& file,
                             const std::array<std::string, 5>& headers, const std::string& body, bool http11)
{
    std::string text = Closed(method) + " " + Closed(file) + " HTTP/1." + (http11 ? "1" : "0") + Escape;
    // headers[i] belongs to field i + 2, as method and file have no header line.
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (!headers[i].empty())
            text += std::string(HttpFieldNames[i + 2]) + ": " + Closed(headers[i]) + Escape;
    if (body.empty())
        return text;
    // Every CR LF pair, from the left, becomes the escape; a lone CR or LF stays.
    text += Escape;
    const std::string_view rest(body);
    std::size_t from = 0;
    for (std::size_t at = rest.find("\r\n"); at != std::string_view::npos; at = rest.find("\r\n", from)) {
        text += Closed(rest.substr(from, at - from)) + Escape;
        from = at + 2;
    }
    // The tail is not passed through Closed: nothing follows it that a final backslash could take.
    text += rest.substr(from);
    return text;
}

THttpHistories LoadHttpHistory(const std::string& iniPath)
{
    THttpHistories histories;
    TDvIni ini(iniPath);
    histories.Http11 = ini.ReadBool("HttpReq", "HttpVers11", true);
    for (int field = 0; field < HttpFieldCount; ++field)
        histories.Items[static_cast<std::size_t>(field)] = ini.ReadList(SectionOf(field), HistoryLimit);
    return histories;
}

void SaveHttpHistory(const std::string& iniPath, const THttpHistories& histories)
{
    TDvIni ini(iniPath, PrivateFileMode);
    ini.WriteBool("HttpReq", "HttpVers11", histories.Http11);
    for (int field = 0; field < HttpFieldCount; ++field)
        ini.WriteList(SectionOf(field), histories.Items[static_cast<std::size_t>(field)]);
}

void FillOfferedItems(THttpHistories& histories)
{
    for (int field : {0, 1, 3, 4, 5}) {
        auto& items = histories.Items[static_cast<std::size_t>(field)];
        // One entry is enough to keep a history as it is; offered items are not merged in.
        if (items.empty())
            items = HttpOfferedItems(field);
    }
}

// A colon marks the host as an IPv6 address, so it must come without a port or brackets. For
// example, fe80::1%eth0 with port 8080 gives [fe80::1%25eth0]:8080.
std::string HostHeaderValue(const std::string& host, std::uint16_t port, bool tls)
{
    std::string value;
    if (host.find(':') != std::string::npos) {
        value = "[";
        for (char c : host)
            value += c == '%' ? std::string("%25") : std::string(1, c);
        value += "]";
    } else {
        value = host;
    }
    // The default depends on tls, so port 443 without TLS is still written out.
    if (port != (tls ? 443 : 80))
        value += ":" + std::to_string(port);
    return value;
}
