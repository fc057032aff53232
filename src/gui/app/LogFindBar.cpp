// SPDX-License-Identifier: MIT
#include "gui/app/LogFindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <chrono>

#include "core/log/EventLogger.h"
#include "gui/lib/NvClasses.h"
#include "gui/lib/TextCodec.h"

namespace {

// Searches the log without blocking the window: a changed text or case option restarts the search,
// and each slice judges some rows before a zero-interval timer queues the next. The row the user
// wants to reach is kept as a goal in FGoal until the search can answer it, and Resolve then
// selects that row. A slower timer resumes the scan when rows were added and refreshes the status.
// Close stops both timers and the search, and Restart does nothing while the bar is hidden.
char32_t UnicodeCaseFold(char32_t c)
{
    return QChar::toCaseFolded(c);
}

} // namespace

TLogFindBar::TLogFindBar(QWidget* parent, const ILogEntries& log, TNvListBox& list)
    : QWidget(parent), FLog(log), FList(list), FSearch(log)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    setAccessibleName(QStringLiteral("Find in the log"));
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    Field = new TNvEdit(this);
    Field->setObjectName(QStringLiteral("FindField"));
    Field->setAccessibleName(QStringLiteral("Find"));
    Field->setAccessibleDescription(
        QStringLiteral("Text to find in the log. Enter: next match, Shift+Enter: previous, Esc: close"));
    label->setBuddy(Field);
    PreviousButton = new QPushButton(QStringLiteral("Previous"), this);
    PreviousButton->setAccessibleDescription(QStringLiteral("The previous row with the text (Shift+F3)"));
    NextButton = new QPushButton(QStringLiteral("Next"), this);
    NextButton->setAccessibleDescription(QStringLiteral("The next row with the text (F3)"));
    MatchCase = new QCheckBox(QStringLiteral("Match case"), this);
    Status = new QLabel(this);
    Status->setAccessibleName(QStringLiteral("Matches"));
    // Room for long counts is kept from the start, so the field beside it does not change width as
    // the numbers grow.
    Status->setMinimumWidth(Status->fontMetrics().horizontalAdvance(QStringLiteral("0000000 of 0000000")));
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setAccessibleDescription(QStringLiteral("Closes the find bar (Esc)"));
    // Tab reaches every control of the bar, and Enter or Space presses the
    // button that has the keys; a click leaves the keys in the field.
    for (QPushButton* button : {PreviousButton, NextButton, CloseButton}) {
        button->setAutoDefault(true);
        button->setFocusPolicy(Qt::TabFocus);
    }
    MatchCase->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(label);
    layout->addWidget(Field, 1);
    layout->addWidget(PreviousButton);
    layout->addWidget(NextButton);
    layout->addWidget(MatchCase);
    layout->addWidget(Status);
    layout->addWidget(CloseButton);

    Field->OnKeyDown = [this](QKeyEvent& event) {
        if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
            FindNext(!event.modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        return false;
    };
    connect(Field, &QLineEdit::textChanged, this, [this] { Restart(); });
    // The lambda drops the signal's checked flag, which would otherwise arrive as the seek
    // argument of Restart.
    connect(MatchCase, &QCheckBox::toggled, this, [this] { Restart(); });
    connect(PreviousButton, &QPushButton::clicked, this, [this] { FindNext(false); });
    connect(NextButton, &QPushButton::clicked, this, [this] { FindNext(true); });
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        // Close emits nothing itself; the signal follows it, so a receiver finds the bar already
        // hidden and the search stopped.
        Close();
        emit Closed();
    });
    connect(&FList, &TNvListBox::ItemIndexChanged, this, &TLogFindBar::UpdateStatus);

    FSliceTimer.setSingleShot(true);
    FSliceTimer.setInterval(0);
    connect(&FSliceTimer, &QTimer::timeout, this, &TLogFindBar::RunSlice);
    FWatchTimer.setInterval(250);
    connect(&FWatchTimer, &QTimer::timeout, this, &TLogFindBar::Watch);
    hide();
}

void TLogFindBar::Open(bool seek)
{
    // Read before show() changes it. The bar must also be visible before Restart, which returns at
    // once for a hidden one.
    const bool wasHidden = isHidden();
    show();
    Field->setFocus(Qt::ShortcutFocusReason);
    Field->selectAll();
    if (wasHidden && !Field->text().isEmpty())
        Restart(seek);
    FWatchTimer.start();
}

void TLogFindBar::Close()
{
    FSliceTimer.stop();
    FWatchTimer.stop();
    FSearch.Stop();
    FGoal = {};
    hide();
}

void TLogFindBar::Restart(bool seek)
{
    if (isHidden())
        return;
    const std::string needle = FromTyped(Field->text());
    if (needle.empty()) {
        FSearch.Stop();
        FGoal = {};
        FSliceTimer.stop();
        UpdateStatus();
        return;
    }
    // From the row the user is on, that row included: a longer text keeps a
    // match that still fits.
    const int origin = std::max(0, FList.ItemIndex());
    FSearch.Start(TTextMatcher(needle, MatchCase->isChecked(), UnicodeCaseFold), origin);
    FGoal = {};
    // The search goes on from the row after From, so origin - 1 makes the current row the first
    // candidate: on row 10 From is 9, on row 0 it is -1.
    if (seek)
        FGoal = {true, origin - 1, true, FLog.Generation()};
    // The first slice runs right here, so a match close by is selected without waiting for the
    // event loop.
    RunSlice();
}

void TLogFindBar::FindNext(bool forward)
{
    if (isHidden()) {
        // Opened without seek, as the goal set below makes the move.
        Open(false);
        if (Field->text().isEmpty())
            return;
    }
    if (!FSearch.Active())
        return;
    const int caret = FList.ItemIndex();
    // With no row selected the start lies just outside the log: -1 makes row 0 the first candidate
    // going forward, Count() the last row going back.
    const int from = caret >= 0 ? caret : (forward ? -1 : FLog.Count());
    FGoal = {true, from, forward, FLog.Generation()};
    // Rows judged earlier may already hold the answer; the timer is needed only if the goal or the
    // scan is still open.
    Resolve();
    if (Searching() && !FSliceTimer.isActive())
        FSliceTimer.start();
    UpdateStatus();
}

void TLogFindBar::RunSlice()
{
    using TClock = std::chrono::steady_clock;
    const TClock::time_point start = TClock::now();
    const auto budget = std::chrono::milliseconds(SliceMs);
    bool more = FSearch.Active();
    while (more) {
        // The clock is read once per batch of SliceRows, so a slice can run over its budget by the
        // batch in progress.
        more = FSearch.Step(SliceRows);
        // The match the user waits for comes first: stop as soon as it is known.
        if (FGoal.Active && FSearch.Next(FGoal.From, FGoal.Forward).State != TFindState::Pending)
            Resolve();
        if (TClock::now() - start >= budget)
            break;
    }
    LongestSliceMs =
        std::max(LongestSliceMs, std::chrono::duration<double, std::milli>(TClock::now() - start).count());
    Resolve();
    if (more)
        FSliceTimer.start();
    UpdateStatus();
}

void TLogFindBar::Resolve()
{
    if (!FGoal.Active)
        return;
    // Checked before asking the search, since a row number from an older generation may now mean
    // another row or none.
    if (FGoal.Generation != FLog.Generation()) {
        FGoal = {}; // the rows it was counted from are gone
        return;
    }
    const TFindResult result = FSearch.Next(FGoal.From, FGoal.Forward);
    if (result.State == TFindState::Pending)
        return;
    // Cleared before the selection moves: a status update set off by the move would otherwise
    // still count the goal as searching. A search that ends without a match drops the goal here
    // too.
    FGoal = {};
    if (result.State == TFindState::Found)
        FList.SetItemIndex(result.Row);
}

void TLogFindBar::Watch()
{
    // New rows (or a cleared log) while the bar is open: judge them too.
    if (FSearch.Active() && !FSearch.Done() && !FSliceTimer.isActive())
        FSliceTimer.start();
    UpdateStatus();
}

bool TLogFindBar::Searching() const
{
    return FSearch.Active() && (FGoal.Active || !FSearch.Done());
}

QString TLogFindBar::StatusText() const
{
    if (!FSearch.Active())
        return {};
    if (Searching())
        return QStringLiteral("searching\u2026");
    const std::int32_t count = FSearch.Count();
    if (count == 0)
        return QStringLiteral("No matches");
    // Above 0 only when the selected row is itself a match: "3 of 17" there, "17 matches" on other
    // rows.
    const std::int32_t place = FSearch.Ordinal(FList.ItemIndex());
    if (place > 0)
        return QStringLiteral("%1 of %2").arg(place).arg(count);
    return count == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(count);
}

void TLogFindBar::UpdateStatus()
{
    const QString text = StatusText();
    // Watch calls this four times a second, so an unchanged text is not set again.
    if (Status->text() != text)
        Status->setText(text);
}
