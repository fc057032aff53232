// SPDX-License-Identifier: MIT
#pragma once
// The program's colour value and the mixing of two colours.

#include <cstdint>

using TColour = std::uint32_t; // 0x00BBGGRR, red in the low byte

TColour BlendColor(TColour colorA, TColour colorB, std::uint8_t alpha);
