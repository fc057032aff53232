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

// The spec of a font that CreateFontFromSpec reads back: the face in double
// quotes (a quote in it dropped), the size in points (at least 1) and the
// style words it knows: "b" bold, "i" italic, "u" underline, "s" strike-out.
// "\"Liberation Mono\" 11 b i". See FontSpecKeepsFace for the faces it can hold.
std::string MakeFontSpec(std::string_view face, int points, bool bold, bool italic, bool underline,
                         bool strikeOut);
// Whether a spec reads this face back as it is: the reader takes a word of at
// most four characters that starts with a lower-case b, i, s or u for style
// words (even in quotes), a word that starts with a digit or "-" for the
// size, and keeps 31 bytes of a face.
bool FontSpecKeepsFace(std::string_view face);
