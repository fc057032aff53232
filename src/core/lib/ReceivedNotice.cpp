// SPDX-License-Identifier: MIT
#include "core/lib/ReceivedNotice.h"

// Formats the count in decimal, so zero gives "<0 bytes received>".
std::string BytesReceivedNotice(std::uint64_t bytes)
{
    return "<" + std::to_string(bytes) + " bytes received>";
}
