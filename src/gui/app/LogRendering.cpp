// SPDX-License-Identifier: MIT
#include "gui/app/LogRendering.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/app/Settings.h"
#include "core/log/EventLogger.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

QColor QColorFromColour(TColour colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

std::string FormatDeltaMilliseconds(double days)
{
    // Truncated, not rounded: a difference that the date arithmetic makes a
    // hair under 250 ms shows 249.
    const double ms = std::trunc(days * 86400000.0);
    std::int64_t value = 0;
    if (ms >= 9.2e18)
        value = INT64_MAX;
    else if (ms <= -9.2e18)
        value = INT64_MIN;
    else if (!std::isnan(ms))
        value = static_cast<std::int64_t>(ms);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "+%7" PRId64, value);
    return buffer;
}

std::string FormatPanelText(const ILogEntries& log, std::int32_t index, bool deltaMode,
                            const TLocaleFormats& locale)
{
    const TLogEntry entry = log.Entry(index);
    if (deltaMode && (entry.Flags & lfTimeMark) == 0)
        return FormatDeltaMilliseconds(log.DeltaTime(index));
    return FormatClockTime(entry.Time, locale);
}

TLogRenderer::TLogRenderer(const ILogEntries& log, const TSettings& settings, const TLocaleFormats& locale)
    : FLog(log), FSettings(settings), FLocale(locale)
{
}

int TLogRenderer::SetLogFont(const std::string& spec)
{
    LogFont = CreateQFontFromSpec(spec);
    // Whole-pixel advances: four blanks measure four times "0", so indents and
    // the margin line up with the glyphs as drawn.
    LogFont.setHintingPreference(QFont::PreferFullHinting);
    const QFontMetrics metrics(LogFont);
    CharWidth = metrics.horizontalAdvance(QStringLiteral("0"));
    IndentWidth = metrics.horizontalAdvance(QStringLiteral("    "));
    RowHeight = metrics.height() + 5;
    return RowHeight;
}

int TLogRenderer::TextOffset() const
{
    // The panel, its edge line, then the one-character margin.
    return (FSettings.ShowTimePanel ? PanelWidth() + 1 : 0) + CharWidth;
}

void TLogRenderer::CreateMarkPen()
{
    MarkPen =
        QPen(QColorFromColour(BlendColor(FSettings.Mark, 0xFFFFFF, 128)), 1, Qt::SolidLine, Qt::FlatCap);
    MarkPen.setCosmetic(true);
}

namespace {

// One-pixel line from (x1, y1) to (x2, y2) with the end point left out, as a
// GDI line is drawn.
void DrawLineTo(QPainter& painter, const QPen& pen, int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return;
    // A single row or column of pixels; a fill is exact where a stroked line
    // leaves the last-pixel rule to the rasteriser.
    QRect pixels;
    if (y1 == y2)
        pixels =
            x2 > x1 ? QRect(QPoint(x1, y1), QPoint(x2 - 1, y1)) : QRect(QPoint(x2 + 1, y1), QPoint(x1, y1));
    else
        pixels =
            y2 > y1 ? QRect(QPoint(x1, y1), QPoint(x1, y2 - 1)) : QRect(QPoint(x1, y2 + 1), QPoint(x1, y1));
    painter.fillRect(pixels, pen.brush());
}

} // namespace

void TLogRenderer::DrawLogItem(QPainter& painter, std::int32_t index, const QRect& rect, bool selected) const
{
    // Edges as exclusive coordinates from here on: right and bottom are the
    // first pixels outside the row.
    const int left = rect.left();
    const int top = rect.top();
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();

    const int panelWidth = PanelWidth();
    const TLogEntry entry = FLog.Entry(index);
    const bool showPanel = FSettings.ShowTimePanel;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(LogFont);
    painter.setBackgroundMode(Qt::TransparentMode);

    // A row scrolled sideways starts left of the client area. The panel stays
    // put as a fixed column and the text moves under it, so the scroll bar
    // reveals the rest of a long line instead of shifting the times away.
    const int scrolled = showPanel ? std::min(left, 0) : 0;
    int textLeft = showPanel ? panelWidth + 1 : left;
    const QRect panel(QPoint(left - scrolled, top), QPoint(panelWidth - 1, bottom - 1));

    const TColour fill = static_cast<TColour>(IfThenInt(static_cast<std::int32_t>(FSettings.Back),
                                                        static_cast<std::int32_t>(FSettings.Mark), selected));
    if (right > textLeft)
        painter.fillRect(QRect(QPoint(textLeft, top), QPoint(right - 1, bottom - 1)), QColorFromColour(fill));

    if (showPanel) {
        DrawLineTo(painter, MarkPen, panelWidth, top, panelWidth, bottom);
        if (panel.isValid())
            painter.fillRect(panel, QColorFromColour(BlendColor(FSettings.Back, FSettings.Mark, 128)));
    }

    if (entry.Flags & lfSeparator) {
        const int y = top + (bottom - top) / 2;
        DrawLineTo(painter, MarkPen, textLeft, y, right, y);
        painter.restore();
        return;
    }

    const int clipLeft = textLeft;
    textLeft += scrolled + entry.Indent * IndentWidth + CharWidth;
    // No mnemonic flag: an ampersand is drawn as itself.
    constexpr int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    constexpr int panelFlags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
    if (right > textLeft && right > clipLeft) {
        const QRect textArea(QPoint(textLeft, top), QPoint(right - 1, bottom - 1));
        painter.setClipRect(QRect(QPoint(std::max(clipLeft, textLeft), top), QPoint(right - 1, bottom - 1)));
        painter.setPen(QColorFromColour(entry.Colour));
        painter.drawText(textArea, textFlags, ToDisplay(entry.Text));
        painter.setClipping(false);
    }

    if (showPanel && panel.isValid()) {
        painter.setClipRect(panel);
        painter.setPen(QColorFromColour(0xFFFFFF));
        painter.drawText(panel, panelFlags,
                         ToDisplay(FormatPanelText(FLog, index, FSettings.DisplayDeltaTime, FLocale)));
    }
    painter.restore();
}
