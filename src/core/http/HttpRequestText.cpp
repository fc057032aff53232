// SPDX-License-Identifier: MIT
#include "core/http/HttpRequestText.h"

#include "core/lib/DvIni.h"
#include "core/lib/DvLib.h"

const std::array<const char*, HttpFieldCount> HttpFieldNames = {
    "Method", "File", "Host", "Connection", "User-Agent", "Content-Type", "Content-Length"};

namespace {

const char* const Escape = "\\n";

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
    static const std::vector<std::string> none;
    if (field < 0 || field >= HttpFieldCount)
        return none;
    return offered[static_cast<std::size_t>(field)];
}

void PushHistory(std::vector<std::string>& items, const std::string& text)
{
    items.insert(items.begin(), text);
    for (std::size_t i = items.size() - 1; i >= 1; --i)
        if (items[i] == text)
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    while (items.size() > HistoryLimit)
        items.pop_back();
}

std::string BuildRequestText(const std::string& method, const std::string& file,
                             const std::array<std::string, 5>& headers, const std::string& body, bool http11)
{
    std::string text = method + " " + file + " HTTP/1." + (http11 ? "1" : "0") + Escape;
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (!headers[i].empty())
            text += std::string(HttpFieldNames[i + 2]) + ": " + headers[i] + Escape;
    std::string escapedBody = body;
    ReplaceAll(escapedBody, "\r\n", Escape);
    if (!escapedBody.empty())
        text += Escape + escapedBody;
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
        if (items.empty())
            items = HttpOfferedItems(field);
    }
}
