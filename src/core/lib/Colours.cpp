// SPDX-License-Identifier: MIT
#include "core/lib/Colours.h"

TColour BlendColor(TColour colorA, TColour colorB, std::uint8_t alpha)
{
    TColour result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((colorA >> shift) & 0xFF);
        const int b = static_cast<int>((colorB >> shift) & 0xFF);
        // Signed product, truncated toward zero: the mix leans toward colorA.
        const int channel = a + (b - a) * alpha / 255;
        result |= static_cast<TColour>(channel) << shift;
    }
    return result;
}
