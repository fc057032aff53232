// SPDX-License-Identifier: MIT
#pragma once
// Drawing of the log rows: the time panel, the selection, separator rules and
// the entry text, plus the font metrics the rows are laid out with.

#include <QFont>
#include <QPen>
#include <QRect>
#include <cstdint>
#include <string>

#include "core/lib/DvLib.h"

class QPainter;
class ILogEntries;
struct TSettings;

// 0x00BBGGRR (red in the low byte) to a Qt colour.
QColor QColorFromColour(TColour colour);

// The panel text of one row: "+%7d" milliseconds since the nearest earlier
// time mark in delta mode (time marks show their clock), else "HH:NN:SS".
std::string FormatPanelText(const ILogEntries& log, std::int32_t index, bool deltaMode,
                            const TLocaleFormats& locale);

// "+%7d" of a day difference in milliseconds, truncated toward zero.
std::string FormatDeltaMilliseconds(double days);

// The drawing state of the main window's log list. The settings are read at
// every paint, so toggling the panel or delta mode needs only a repaint.
class TLogRenderer {
public:
    TLogRenderer(const ILogEntries& log, const TSettings& settings, const TLocaleFormats& locale);

    // Replaces LogFont with the font a description such as "\"Courier New\" 10" names and
    // measures it; returns the row height the list must use.
    int SetLogFont(const std::string& spec);
    // MarkPen: solid, 1 pixel, Mark mixed half-way to white. Run after the
    // first SetLogFont and again after Mark changed.
    void CreateMarkPen();
    // Paints entry `index` into `rect` (the row in the list's viewport
    // coordinates; QRect's right()/bottom() are the last pixels inside).
    void DrawLogItem(QPainter& painter, std::int32_t index, const QRect& rect, bool selected) const;

    int PanelWidth() const { return 10 * CharWidth; }
    // Where the text of an entry without indent starts in an unscrolled row.
    int TextOffset() const;

    QFont LogFont;
    QPen MarkPen;
    int CharWidth = 0;
    int IndentWidth = 0;
    int RowHeight = 0; // the value SetLogFont returned last

private:
    const ILogEntries& FLog;
    const TSettings& FSettings;
    const TLocaleFormats& FLocale;
};
