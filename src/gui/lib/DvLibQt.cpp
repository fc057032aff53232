// SPDX-License-Identifier: MIT
#include "gui/lib/DvLibQt.h"

#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "gui/lib/TextCodec.h"

// Brings Qt's screen services to the core: modal boxes, clipboard, fonts, locale formats, wait
// cursor and colour contrast. Text goes from the core's bytes to QString through ToDisplay and
// comes back through FromTyped. Fonts pass through TFontDescription, so a spec becomes a QFont in
// two steps, and FontSpecOf makes the return trip. The two hooks are globals that their box
// functions test first; a hook that is set replaces the box entirely.
TMessageBoxHook MessageBoxHook;
TYesNoBoxHook YesNoBoxHook;

namespace {

// Tab stops every 8 average characters of the box's font: texts such as the
// statistics line their columns up on them. Qt's default stop of 80 pixels
// puts a label just wider than 80 pixels one column further right.
void SetMessageTabStops(QMessageBox& box, const QString& shown)
{
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text() != shown)
            continue;
        // Plain text has its tab stops only when laid out through a text
        // document, which a label uses once its text can be selected.
        label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        // Polishing lets the style settle the label's font, from which the tab width is measured
        // below.
        label->ensurePolished();
        if (auto* document = label->findChild<QTextDocument*>()) {
            QTextOption option = document->defaultTextOption();
            // With an average character 6 pixels wide the stops fall at 48, 96, 144 and so on.
            option.setTabStopDistance(8 * QFontMetrics(label->font()).averageCharWidth());
            document->setDefaultTextOption(option);
        }
        return;
    }
}

} // namespace

void ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t flags, QWidget* owner,
                    const std::string& accessibleName)
{
    if (MessageBoxHook) {
        MessageBoxHook(text, caption, flags, owner);
        return;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The icon is a number in bits 4 to 7, not a set of flags: 0x30 is a warning although it
    // contains the bits of 0x10 and 0x20. So the whole field is compared.
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONWARNING:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    const QString shown = ToDisplay(text);
    QMessageBox box(icon, ToDisplay(caption), shown, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setAccessibleName(ToDisplay(accessibleName.empty() ? caption : accessibleName));
    box.setAccessibleDescription(shown);
    SetMessageTabStops(box, shown);
    // Without a window manager a new window does not get the keyboard by itself.
    QTimer::singleShot(0, &box, [&box] { box.activateWindow(); });
    box.exec();
}

bool AskYesNo(const std::string& text, const std::string& caption, QWidget* owner)
{
    if (YesNoBoxHook)
        return YesNoBoxHook(text, caption, owner);
    QMessageBox box(QMessageBox::Warning, ToDisplay(caption), ToDisplay(text),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    // A key pressed in haste must not say yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    QTimer::singleShot(0, &box, [&box] { box.activateWindow(); });
    return box.exec() == QMessageBox::Yes;
}

bool CopyTextToClipboard(QWidget* owner, const std::string& text)
{
    (void)owner; // the clipboard of a Qt application has no owner window
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return false;
    const QString shown = ToDisplay(text);
    clipboard->setText(shown);
    // setText reports no failure, so the text is read back; the shown forms are compared, not the
    // original bytes.
    return clipboard->text() == shown;
}

int ScreenDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 96;
    // Rounds a fractional value, 95.6 to 96; zero or less would make font heights collapse, so it
    // becomes 96.
    const int dpi = qRound(screen->logicalDotsPerInchY());
    return dpi > 0 ? dpi : 96;
}

TFontDescription IconTitleFontDescription(int dpi)
{
    TFontDescription base;
    if (qGuiApp == nullptr)
        return base;
    // A QFont holds its size either in pixels or in points and answers -1 for the other, hence the
    // two tests below. 10 points at 96 dpi are 13.33 pixels, giving a Height of -13; the minus
    // sign marks a character height.
    const QFont font = QGuiApplication::font();
    base.Face = FromTyped(font.family());
    if (font.pixelSize() > 0)
        base.Height = -font.pixelSize();
    else if (font.pointSizeF() > 0)
        base.Height = -static_cast<int>(std::lround(font.pointSizeF() * dpi / 72.0));
    else
        base.Height = -MulDiv(8, dpi, 72);
    return base;
}

QFont QFontFromDescription(const TFontDescription& description)
{
    QFont font;
    if (!description.Face.empty())
        font.setFamily(ToDisplay(description.Face));
    // Zero or less means normal weight, 400; the upper limit is the largest weight QFont accepts.
    font.setWeight(
        static_cast<QFont::Weight>(description.Weight <= 0 ? 400 : std::min(description.Weight, 1000)));
    font.setItalic(description.Italic);
    font.setUnderline(description.Underline);
    font.setStrikeOut(description.StrikeOut);
    if (description.Height < 0) {
        font.setPixelSize(-description.Height);
    } else if (description.Height > 0) {
        // A cell height: the largest size whose ascent + descent still fits.
        int size = description.Height;
        // Starts at the cell height and steps down: for 16, if size 14 measures 17 and size 13
        // measures 16, the result is 13.
        for (; size > 1; --size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).height() <= description.Height)
                break;
        }
        // Needed for size 1, which the loop ends on without having set it.
        font.setPixelSize(size);
    }
    return font;
}

QFont CreateQFontFromSpec(std::string_view spec)
{
    const int dpi = ScreenDpi();
    return QFontFromDescription(CreateFontFromSpec(spec, dpi, IconTitleFontDescription(dpi)));
}

std::string FontSpecOf(const QFont& font)
{
    std::string face = FromTyped(font.family());
    // The family Qt matched stands in only if the spec can hold that name; if neither fits, the
    // requested name is passed on.
    if (!FontSpecKeepsFace(face)) {
        const std::string matched = FromTyped(QFontInfo(font).family());
        if (FontSpecKeepsFace(matched))
            face = matched;
    }
    // A font sized in pixels reports -1 points, so the size then comes from the font Qt resolved.
    // Halves round up, 10.5 to 11.
    double points = font.pointSizeF();
    if (points <= 0)
        points = QFontInfo(font).pointSizeF();
    return MakeFontSpec(face, static_cast<int>(std::lround(points)), font.weight() >= QFont::DemiBold,
                        font.italic(), font.underline(), font.strikeOut());
}

namespace {

// Qt's date-time patterns use the letters the core reads; only the time-zone
// field goes: a time of day in the log carries no zone.
std::string CorePattern(const QString& qtPattern)
{
    const std::string in = FromTyped(qtPattern);
    std::string out;
    TPatternTokenizer tokens(in);
    TPatternToken token;
    while (tokens.Next(token)) {
        // "h:mm:ss AP t" becomes "h:mm:ss AP": the spaces already copied before the zone go with
        // it. The kind test leaves literal text beginning with t in place.
        if (token.Kind == TPatternToken::Field && token.Text.front() == 't') {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            continue;
        }
        out += token.Text;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    return out;
}

// The character after the hours in a time pattern.
std::string TimeSeparatorOf(const QString& pattern)
{
    // "HH.mm" gives ".", "HH'h'mm" gives "h" from inside the quotes, and "hmm" has a letter
    // straight after the hours, so it gets the colon.
    const qsizetype hour = pattern.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (hour < 0)
        return ":";
    qsizetype i = hour;
    while (i < pattern.size() && (pattern[i] == QLatin1Char('h') || pattern[i] == QLatin1Char('H')))
        ++i;
    if (i >= pattern.size() || pattern[i].isLetter())
        return ":";
    if (pattern[i] == QLatin1Char('\'')) {
        const qsizetype close = pattern.indexOf(QLatin1Char('\''), i + 1);
        if (close > i + 1)
            return FromTyped(pattern.mid(i + 1, close - i - 1));
        return ":";
    }
    return FromTyped(QString(pattern[i]));
}

} // namespace

TLocaleFormats LocaleFormatsFromLocale(const QLocale& locale)
{
    TLocaleFormats formats;
    formats.ShortDate = CorePattern(locale.dateFormat(QLocale::ShortFormat));
    formats.LongDate = CorePattern(locale.dateFormat(QLocale::LongFormat));
    formats.LongTime = CorePattern(locale.timeFormat(QLocale::LongFormat));
    formats.TimeSeparator = TimeSeparatorOf(locale.timeFormat(QLocale::ShortFormat));
    formats.ThousandSeparator = FromTyped(locale.groupSeparator());
    for (int m = 1; m <= 12; ++m) {
        formats.LongMonthNames[m - 1] = FromTyped(locale.monthName(m, QLocale::LongFormat));
        formats.ShortMonthNames[m - 1] = FromTyped(locale.monthName(m, QLocale::ShortFormat));
    }
    // Qt counts Monday as 1 and Sunday as 7; the core starts at Sunday.
    for (int d = 0; d < 7; ++d) {
        // d = 0 asks Qt for day 7, Sunday; 1 to 6 are Monday to Saturday in both counts.
        const int qtDay = d == 0 ? 7 : d;
        formats.LongDayNames[d] = FromTyped(locale.dayName(qtDay, QLocale::LongFormat));
        formats.ShortDayNames[d] = FromTyped(locale.dayName(qtDay, QLocale::ShortFormat));
    }
    formats.AmText = FromTyped(locale.amText());
    formats.PmText = FromTyped(locale.pmText());
    return formats;
}

TLocaleFormats LocaleFormatsFromSystem()
{
    return LocaleFormatsFromLocale(QLocale::system());
}

// Qt keeps override cursors on a stack, so scopes can nest: each constructor pushes one and its
// destructor pops one.
TBusyCursor::TBusyCursor()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

namespace {

// Undoes the sRGB curve of each channel before weighting: a channel of 0.5 counts as about 0.214.
// The weights add up to 1, so black gives 0 and white 1.
double RelativeLuminance(const QColor& colour)
{
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

// The lighter colour is the numerator whatever the order of the arguments. Black and white give
// 1.05 / 0.05 = 21.
double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& background, std::initializer_list<QColor> choices)
{
    QColor best;
    double bestRatio = 0;
    for (const QColor& choice : choices) {
        const double ratio = ContrastRatio(choice, background);
        // The order of the choices is a preference: one at 4.6 is taken even if a later one would
        // reach 12.
        if (ratio >= 4.5)
            return choice;
        // Strictly greater, so a tie keeps the earlier choice. An empty list leaves best as an
        // invalid QColor.
        if (ratio > bestRatio) {
            bestRatio = ratio;
            best = choice;
        }
    }
    return best;
}
