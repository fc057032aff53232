// SPDX-License-Identifier: MIT
#pragma once
// The find bar above the command line: typing selects the next log row that
// contains the text, Enter / Shift+Enter (and F3 / Shift+F3, which the window
// passes on) go to the next / previous one, and the number of matches shows.
// The search runs in slices on the event loop (TLogSearch), so millions of
// rows keep the window answering; until it has got far enough the bar says
// "searching…".

#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "core/log/LogSearch.h"

class QCheckBox;
class QLabel;
class QPushButton;
class ILogEntries;
class TNvEdit;
class TNvListBox;

class TLogFindBar : public QWidget {
    Q_OBJECT
public:
    TLogFindBar(QWidget* parent, const ILogEntries& log, TNvListBox& list);

    // Shows the bar and gives its field the keys, the text selected. A bar
    // that was hidden takes up its text again; with `seek`, as if typed.
    void Open(bool seek = true);
    // Hides the bar and ends the search.
    void Close();
    // The next (forward) or previous match from the selected row, going round
    // the end; opens the bar when it is hidden.
    void FindNext(bool forward);

    bool Searching() const; // a scan or a wanted match still in the works
    QString StatusText() const;

    TNvEdit* Field = nullptr;
    QCheckBox* MatchCase = nullptr;
    QLabel* Status = nullptr;
    QPushButton* PreviousButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // One slice: rows judged between clock readings, and the time it may take.
    std::int32_t SliceRows = 512;
    int SliceMs = 5;
    double LongestSliceMs = 0; // the longest slice so far

signals:
    void Closed(); // by Esc or the Close button: the window takes the keys back

private:
    void Restart(bool seek = true);
    void RunSlice();
    void Resolve();
    void UpdateStatus();
    void Watch();

    const ILogEntries& FLog;
    TNvListBox& FList;
    TLogSearch FSearch;
    QTimer FSliceTimer; // zero interval: the next slice once the queued events are handled
    QTimer FWatchTimer; // rows added or cleared while the bar is open

    // The match the user asked for and that the scan has not reached yet.
    struct TGoal {
        bool Active = false;
        std::int32_t From = -1;
        bool Forward = true;
        std::uint64_t Generation = 0;
    } FGoal;
};
