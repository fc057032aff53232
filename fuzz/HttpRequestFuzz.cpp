// SPDX-License-Identifier: MIT
// The HTTP composer's screen-free half on any field texts, backslashes
// included: the request text decodes to the request the fields describe (each
// field decoded on its own, every line break where the composer put it), a
// pushed history keeps its rule, and histories saved to the settings file
// load back as the store's reading rules say, beside other sections that stay
// as they were.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "EscapesModel.h"
#include "FuzzCheck.h"
#include "core/http/HttpRequestText.h"
#include "core/lib/DvIni.h"
#include "core/net/Escapes.h"

namespace {

fuzz::TScratch& Scratch()
{
    static fuzz::TScratch scratch;
    return scratch;
}

// What the wire gets once the sender has decoded the escapes: each field's
// own escapes decoded as if it stood alone, and the line breaks the composer
// puts between the request line, the headers and the body's lines, whatever
// the fields end with.
std::string WireModel(const std::string& method, const std::string& file,
                      const std::array<std::string, 5>& headers, const std::string& body, bool http11)
{
    using fuzz::ModelDecode;
    std::string wire =
        ModelDecode(method) + " " + ModelDecode(file) + (http11 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (!headers[i].empty())
            wire += std::string(HttpFieldNames[i + 2]) + ": " + ModelDecode(headers[i]) + "\r\n";
    if (body.empty())
        return wire;
    // The body's CR LF pairs, taken from the left, are its line breaks; a lone
    // CR or LF is text of its line.
    wire += "\r\n";
    std::size_t from = 0;
    for (std::size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", from)) {
        wire += ModelDecode(std::string_view(body).substr(from, at - from)) + "\r\n";
        from = at + 2;
    }
    return wire + ModelDecode(std::string_view(body).substr(from));
}

std::vector<std::string> PushModel(const std::vector<std::string>& items, const std::string& text)
{
    std::vector<std::string> out{text};
    for (const std::string& item : items)
        if (item != text && out.size() < HistoryLimit)
            out.push_back(item);
    return out;
}

// A history entry as it reads back: the first line only, at most 511 bytes;
// an entry that reads as the lone ESC of an absent key ends the list.
std::vector<std::string> LoadModel(const std::vector<std::string>& items)
{
    std::vector<std::string> out;
    for (const std::string& item : items) {
        std::string value = item.substr(0, item.find_first_of(std::string_view("\r\n\0", 3)));
        if (value.size() > 511)
            value.resize(511);
        if (value == "\x1b" || out.size() == HistoryLimit)
            break;
        out.push_back(value);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string method = in.ConsumeRandomLengthString(16);
    const std::string file = in.ConsumeRandomLengthString(32);
    std::array<std::string, 5> headers;
    for (std::string& header : headers)
        header = in.ConsumeRandomLengthString(32);
    const std::string body = in.ConsumeRandomLengthString(128);
    const bool http11 = in.ConsumeBool();

    // CR LF in the body goes out as \n and comes back as CR LF; a lone CR or
    // LF goes through as it is; a field's backslash never takes the line break
    // or the blank after it.
    const std::string request = BuildRequestText(method, file, headers, body, http11);
    FUZZ_CHECK(DecodeEscapes(request) == WireModel(method, file, headers, body, http11));

    THttpHistories histories;
    histories.Http11 = http11;
    for (std::vector<std::string>& items : histories.Items) {
        const int count = in.ConsumeIntegralInRange(0, 20);
        for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
            std::string text = in.ConsumeRandomLengthString(24);
            if (in.ConsumeIntegralInRange(0, 15) == 15 && !text.empty())
                while (text.size() < 520)
                    text += text;
            const std::vector<std::string> expected = PushModel(items, text);
            PushHistory(items, text);
            FUZZ_CHECK(items == expected);
        }
    }

    fuzz::TScratch::Empty(Scratch().Path());
    const std::string path = Scratch().File("lintrel.ini");
    const std::string other = "[General]\nLastPort=21\n\n[HttpReq.Method]\n0=stale\n99=gone\n";
    fuzz::WriteAll(path, other);
    SaveHttpHistory(path, histories);
    const THttpHistories loaded = LoadHttpHistory(path);
    FUZZ_CHECK(loaded.Http11 == http11);
    for (int field = 0; field < HttpFieldCount; ++field)
        FUZZ_CHECK(loaded.Items[static_cast<std::size_t>(field)] ==
                   LoadModel(histories.Items[static_cast<std::size_t>(field)]));
    TDvIni ini(path);
    FUZZ_CHECK(ini.ReadInteger("General", "LastPort", 0) == 21);
    FUZZ_CHECK(ini.ReadString("HttpReq.Method", "99", "\x1b") == "\x1b");
    FUZZ_CHECK(fuzz::TScratch::Entries(Scratch().Path()) == std::vector<std::string>{"lintrel.ini"});
    return 0;
}
