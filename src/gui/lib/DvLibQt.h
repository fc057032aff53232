// SPDX-License-Identifier: MIT
#pragma once
// The routines of DvLib that need the screen: message box, clipboard, fonts,
// the system's locale formats and the busy cursor.

#include <QColor>
#include <QFont>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/lib/DvLib.h"

class QWidget;
class QLocale;

// Message box style bits (the subset the program uses: buttons, then icon).
constexpr std::uint32_t MB_OK = 0x00000000;
constexpr std::uint32_t MB_ICONERROR = 0x00000010;
constexpr std::uint32_t MB_ICONQUESTION = 0x00000020;
constexpr std::uint32_t MB_ICONWARNING = 0x00000030;
constexpr std::uint32_t MB_ICONINFORMATION = 0x00000040;

// The contrast of two colours as the web's accessibility guidelines define
// it: 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// The first of the choices that reads well on the background (a contrast of
// 4.5 or more); the one with the best contrast when none does.
QColor ReadableOn(const QColor& background, std::initializer_list<QColor> choices);

// Test seam: when set, ShowMessageBox calls it instead of showing anything.
using TMessageBoxHook = std::function<void(const std::string& text, const std::string& caption,
                                           std::uint32_t flags, QWidget* owner)>;
extern TMessageBoxHook MessageBoxHook;

// A modal message box with an OK button over `owner` (may be null); returns
// when it has been closed. Text and caption pass through the codec. A screen
// reader gets the text as the box's description, and accessibleName (or else
// the caption) as its name.
void ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags, QWidget* owner,
                    const std::string& accessibleName = "");

// Test seam: when set, AskYesNo calls it instead of showing anything and
// returns its answer.
using TYesNoBoxHook =
    std::function<bool(const std::string& text, const std::string& caption, QWidget* owner)>;
extern TYesNoBoxHook YesNoBoxHook;

// A modal question with Yes and No over `owner` (may be null), No the
// default: Enter, Esc and closing the box all answer no. True for yes.
bool AskYesNo(const std::string& text, const std::string& caption, QWidget* owner);

// Puts the shown form of the bytes (ToDisplay) on the clipboard; true when
// the clipboard holds it afterwards.
bool CopyTextToClipboard(QWidget* owner, const std::string& text);

// Logical DPI of the primary screen (96 when there is no screen).
int ScreenDpi();

// The desktop's icon-title font as a description: the application's default
// font, its height as a character height in pixels at `dpi`. Face empty when
// there is no application font.
TFontDescription IconTitleFontDescription(int dpi);

// A QFont for a description: negative Height = character height in pixels,
// positive = cell height (ascent + descent) in pixels, 0 = the family's default.
QFont QFontFromDescription(const TFontDescription& description);

// CreateFontFromSpec for the screen: the font description applied on top of the icon-title
// font at the primary screen's DPI.
QFont CreateQFontFromSpec(std::string_view spec);
// The spec CreateQFontFromSpec reads back as this font: its family (or the
// family it stands for, where the spec cannot hold the name), its size in
// whole points, bold when it is at least semi-bold, italic, underline and
// strike-out.
std::string FontSpecOf(const QFont& font);

// The locale's formats as the core wants them (patterns, separators, names).
TLocaleFormats LocaleFormatsFromLocale(const QLocale& locale);
TLocaleFormats LocaleFormatsFromSystem();

// The hourglass for the life of the scope.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
