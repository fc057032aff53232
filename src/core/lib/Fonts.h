// SPDX-License-Identifier: MIT
#pragma once
// The font description: a font as the screen-free core describes it, made
// from a one-line spec such as "\"Courier New\" 10".

#include <string>
#include <string_view>

// Height < 0 is a character height, > 0 a cell height, in pixels at the given DPI.
struct TFontDescription {
    int Height = 0;
    std::string Face;
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TFontDescription&) const = default;
};

// The font description of a spec on top of a base font (the desktop's
// icon-title font: face and height are kept). A base with no face means the
// desktop gave none: Tahoma at 8 points stands in.
TFontDescription CreateFontFromSpec(std::string_view spec, int dpi, const TFontDescription& base);
