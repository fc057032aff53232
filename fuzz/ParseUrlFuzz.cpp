// SPDX-License-Identifier: MIT
// Feeds any bytes to the target parser and checks it against the model in
// the tests: the same record and fault, no password byte in Host, and a
// shown target with the password masked.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/net/ParseUrlModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string why = urlmodel::CheckAgainstModel(text);
    if (!why.empty()) {
        std::fprintf(stderr, "ParseUrl and its model differ: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
