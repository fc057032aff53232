// SPDX-License-Identifier: MIT
#include "gui/lib/NvListBox.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "gui/lib/NvAccessible.h"
#include "gui/lib/TextCodec.h"

QWidget* NvParentOf(QObject* owner)
{
    // Null and owners that are not widgets both give null, so the control starts without a parent;
    // NvTieToOwner() covers the second case.
    return qobject_cast<QWidget*>(owner);
}

void NvTieToOwner(QWidget* control, QObject* owner)
{
    if (owner == nullptr || owner->isWidgetType())
        return; // a widget owner is the parent and deletes its children itself
    // A widget cannot have a plain object as its parent: follow the owner's end.
    QObject::connect(owner, &QObject::destroyed, control, [control] { delete control; });
}

TNvListBox::TNvListBox(QObject* owner) : QAbstractScrollArea(NvParentOf(owner))
{
    NvTieToOwner(this, owner);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // Qt no longer erases the viewport before painting, so paintEvent() has to fill the whole area
    // it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The vertical bar counts rows, the horizontal one pixels.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(16);
    FFrameTimer.setSingleShot(true);
    FFrameTimer.setTimerType(Qt::PreciseTimer);
    connect(&FFrameTimer, &QTimer::timeout, this, &TNvListBox::Frame);
    // ScheduleFrame() reads this clock, so it has to run before the first request for a frame.
    FSinceFrame.start();
    FReaderTimer.setSingleShot(true);
    connect(&FReaderTimer, &QTimer::timeout, this, &TNvListBox::TellReaderRowsAdded);
    InstallNvAccessibleFactory();
    UpdateScrollBars();
}

int TNvListBox::AddItem()
{
    // Only a count grows here. Text is fetched by index through ItemTextSource when it is needed,
    // so the source must be able to answer for this row by the next frame.
    const int index = FCount++;
    // A new range for the scroll bar costs a layout of the scroll area: a
    // stream of rows gets one a frame.
    FScrollBarsDirty = true;
    ScheduleFrame();
    // Asked once a row: the flag first, then whether anyone listens at all.
    if (!FReaderPending && (ReaderActive || ReaderEventHook))
        RowsAddedForReader();
    return index;
}

void TNvListBox::AddItems(int count)
{
    if (count <= 0)
        return;
    // Adding many rows at once costs one frame request and one piece of news for the reader,
    // whatever the count.
    FCount += count;
    FScrollBarsDirty = true;
    ScheduleFrame();
    if (!FReaderPending && (ReaderActive || ReaderEventHook))
        RowsAddedForReader();
}

void TNvListBox::RemoveFirst(int count)
{
    count = std::min(count, FCount);
    if (count <= 0)
        return;
    FCount -= count;
    // Every row a reader was told of has another index now.
    if (auto* reader = dynamic_cast<TNvListBoxAccessible*>(QAccessible::queryAccessibleInterface(this)))
        reader->RowsReset();
    const int oldIndex = FItemIndex;
    // The selection moves with its rows. Removing 25 rows with the caret at 30, the anchor at 20
    // and the top at 25 gives caret 5, anchor 0 (its row went) and top 0. If the caret's own row
    // goes, the whole selection is dropped.
    FItemIndex = FItemIndex >= count ? FItemIndex - count : -1;
    FAnchor = FItemIndex == -1 ? -1 : std::max(FAnchor - count, 0);
    FTopIndex = std::max(FTopIndex - count, 0);
    FScrollBarsDirty = true;
    ScheduleFrame();
    viewport()->update();
    // The signal comes last, when the fields agree with each other. It is also sent when the same
    // row stays selected under a new index.
    if (oldIndex != FItemIndex)
        emit ItemIndexChanged(FItemIndex);
}

bool TNvListBox::ReaderListens()
{
    return ReaderActive || ReaderEventHook;
}

void TNvListBox::TellReader(QAccessibleEvent& event)
{
    // A hook takes the place of Qt's own delivery; an event goes to one or the other.
    if (ReaderEventHook)
        ReaderEventHook(event);
    else
        QAccessible::updateAccessibility(&event);
}

void TNvListBox::RowsAddedForReader()
{
    // While this is set, AddItem() and AddItems() skip the reader's side altogether, so a stream
    // of rows starts the timer once.
    FReaderPending = true;
    // The first news since a quiet second goes out at once.
    const qint64 since = FSinceReader.isValid() ? FSinceReader.elapsed() : AccessibleRowsMs;
    // News told 300 ms ago leaves AccessibleRowsMs - 300 to wait. Even a wait of 0 goes through
    // the event loop, so rows added in one run of code are told as one.
    FReaderTimer.start(since >= AccessibleRowsMs ? 0 : static_cast<int>(AccessibleRowsMs - since));
}

void TNvListBox::TellReaderRowsAdded()
{
    // Cleared before anything is sent, so that rows added while the event is handled get news of
    // their own.
    FReaderPending = false;
    FSinceReader.start();
    // The list may have been emptied, or the reader gone, while the timer ran.
    if (Count() == 0 || !ReaderListens())
        return;
    // The newest row, once for all that came since the last news.
    QAccessibleEvent event(this, QAccessible::ObjectCreated);
    event.setChild(Count() - 1);
    TellReader(event);
}

void TNvListBox::TellReaderCaret()
{
    // Without the focus nothing is said: a list changed by code must not pull the reader away from
    // the control in use. focusInEvent() makes up for it when the focus arrives.
    if (FItemIndex < 0 || !hasFocus() || !ReaderListens())
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(FItemIndex);
    TellReader(focus);
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(FItemIndex);
    TellReader(selection);
}

QString TNvListBox::ShownText(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    // ShownTextSource gives the finished text itself; without it the raw text goes through
    // ToDisplay().
    if (ShownTextSource)
        return ShownTextSource(index);
    return ToDisplay(ItemText(index));
}

void TNvListBox::UpdateItem(int index)
{
    UpdateRow(index);
}

std::string_view TNvListBox::ItemText(int index) const
{
    // An index outside the list or an unset source gives an empty view. The view does not own its
    // characters, so use it before the source changes its storage.
    if (index < 0 || index >= Count() || !ItemTextSource)
        return {};
    return ItemTextSource(index);
}

void TNvListBox::Clear()
{
    FCount = 0;
    // The rows a reader was told of are gone, whoever asked for them.
    if (auto* reader = dynamic_cast<TNvListBoxAccessible*>(QAccessible::queryAccessibleInterface(this)))
        reader->RowsReset();
    // Noted before the reset; the signal waits until the list is empty in every field, so a slot
    // that looks at the list finds it consistent.
    const bool hadSelection = FItemIndex != -1;
    FItemIndex = -1;
    FAnchor = -1;
    FTopIndex = 0;
    UpdateScrollBars();
    viewport()->update();
    if (hadSelection)
        emit ItemIndexChanged(-1);
}

void TNvListBox::SetItemIndex(int index)
{
    // Anchor and caret on one row make a single selection; an index outside the list, such as -1,
    // clears it.
    SetSelection(index, index, true);
}

void TNvListBox::ExtendSelection(int index)
{
    // With nothing selected there is no anchor to keep, so the selection starts as the one row
    // given.
    SetSelection(FItemIndex == -1 ? index : FAnchor, index, true);
}

void TNvListBox::SelectAll()
{
    if (Count() > 0)
        SetSelection(0, Count() - 1, false);
}

int TNvListBox::SelectionFirst() const
{
    // FItemIndex alone tells whether anything is selected. Otherwise the selection runs between
    // anchor and caret in either order: anchor 7 and caret 3 select rows 3 to 7, five in all.
    return FItemIndex == -1 ? -1 : std::min(FAnchor, FItemIndex);
}

int TNvListBox::SelectionLast() const
{
    return FItemIndex == -1 ? -1 : std::max(FAnchor, FItemIndex);
}

int TNvListBox::SelectedCount() const
{
    return FItemIndex == -1 ? 0 : SelectionLast() - SelectionFirst() + 1;
}

bool TNvListBox::IsSelected(int index) const
{
    return FItemIndex != -1 && index >= SelectionFirst() && index <= SelectionLast();
}

void TNvListBox::SetSelection(int anchor, int caret, bool scroll)
{
    // A caret outside the list clears the selection, whatever the anchor; with a good caret a
    // stray anchor is only pulled into range.
    if (caret < 0 || caret >= Count())
        anchor = caret = -1;
    else
        anchor = std::clamp(anchor, 0, Count() - 1);
    const int oldCaret = FItemIndex;
    // Taken before the fields change. An empty selection, -1 and -1, counts as single too, and
    // UpdateRow(-1) then does nothing.
    const bool wasSingle = FAnchor == FItemIndex;
    const bool changed = anchor != FAnchor || caret != FItemIndex;
    FAnchor = anchor;
    FItemIndex = caret;
    if (caret != -1 && scroll)
        EnsureVisible(caret);
    if (changed) {
        if (wasSingle && anchor == caret) {
            UpdateRow(oldCaret);
            UpdateRow(caret);
        } else {
            ScheduleFrame(); // a range: the visible rows, with the next frame
        }
    }
    // Only a moved caret is reported; a change of the anchor alone repaints but sends no signal.
    if (oldCaret != caret) {
        TellReaderCaret();
        emit ItemIndexChanged(caret);
    }
}

void TNvListBox::SetItemHeight(int height)
{
    // The height is a divisor in VisibleRows(), ItemAt() and paintEvent(), so it must not fall
    // below 1.
    FItemHeight = std::max(1, height);
    UpdateScrollBars();
    viewport()->update();
}

int TNvListBox::TopIndex() const
{
    return FTopIndex;
}

void TNvListBox::SetTopIndex(int index)
{
    index = std::clamp(index, 0, MaxTopIndex());
    if (index == FTopIndex)
        return;
    // The field is the real scroll position; the scroll bar catches up with the next frame or
    // paint, whichever is first.
    FTopIndex = index;
    FScrollBarsDirty = true;
    ScheduleFrame();
}

int TNvListBox::MaxTopIndex() const
{
    // The last page is full: 100 rows with 20 visible give 80, and a list that fits gives 0.
    return std::max(0, Count() - VisibleRows());
}

int TNvListBox::VisibleRows() const
{
    // Only whole rows count: 205 pixels at a height of 20 make 10. A viewport lower than one row
    // still counts as 1, so paging and scrolling keep working.
    return std::max(1, viewport()->height() / FItemHeight);
}

int TNvListBox::ItemAt(const QPoint& viewportPos) const
{
    // Division rounds towards zero, so without this test y = -5 would hit the top row. With top
    // row 40 and height 20, y = 65 gives 40 + 3 = 43.
    if (viewportPos.y() < 0)
        return -1;
    const int index = TopIndex() + viewportPos.y() / FItemHeight;
    return index < Count() ? index : -1;
}

QRect TNvListBox::ItemRect(int index) const
{
    const int scroll = horizontalScrollBar()->value();
    const int width = std::max(viewport()->width(), FHorizontalExtent);
    // Rows above the top row get a negative y. The width covers the horizontal extent as well, so
    // a row's background reaches its end when scrolled sideways.
    return QRect(-scroll, (index - TopIndex()) * FItemHeight, width, FItemHeight);
}

void TNvListBox::SetHorizontalExtent(int pixels)
{
    FHorizontalExtent = std::max(0, pixels);
    UpdateScrollBars();
    viewport()->update();
}

void TNvListBox::SetBackgroundColor(const QColor& color)
{
    // An invalid colour makes paintEvent() fall back to the palette's Base colour.
    FBackground = color;
    viewport()->update();
}

void TNvListBox::Invalidate()
{
    ScheduleFrame();
}

void TNvListBox::UpdateScrollBars()
{
    FScrollBarsDirty = false;
    const int rows = VisibleRows();
    // Fewer rows or a taller viewport can leave the top beyond the last full page.
    FTopIndex = std::clamp(FTopIndex, 0, MaxTopIndex());
    // The bar follows the scroll position here, not the other way round.
    FSyncingScrollBar = true;
    QScrollBar* v = verticalScrollBar();
    v->setPageStep(rows);
    v->setRange(0, std::max(0, Count() - rows));
    v->setValue(FTopIndex);
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    h->setPageStep(std::max(1, width));
    h->setRange(0, std::max(0, FHorizontalExtent - width));
    FSyncingScrollBar = false;
}

void TNvListBox::FlushScrollBars()
{
    if (FScrollBarsDirty)
        UpdateScrollBars();
}

void TNvListBox::ScheduleFrame()
{
    // Asked for once a row: a flag, not the timer's own state.
    if (FFramePending)
        return;
    FFramePending = true;
    const qint64 since = FSinceFrame.elapsed();
    // Frames keep at least FrameMs apart: 5 ms after the last one the wait is FrameMs - 5. After a
    // longer pause the frame comes as soon as the event loop is reached.
    FFrameTimer.start(since >= FrameMs ? 0 : static_cast<int>(FrameMs - since));
}

void TNvListBox::Frame()
{
    // Cleared first, so that a request made during the update gets a frame of its own.
    FFramePending = false;
    FSinceFrame.restart();
    FlushScrollBars();
    viewport()->update();
}

void TNvListBox::EnsureVisible(int index)
{
    const int rows = VisibleRows();
    int top = FTopIndex;
    if (index < top)
        top = index;
    else if (index >= top + rows)
        top = index - rows + 1;
    // The view moves as little as possible. With 10 rows visible from 20 on, row 35 makes the top
    // 35 - 10 + 1 = 26 and becomes the last whole row.
    SetTopIndex(top);
}

void TNvListBox::UpdateRow(int index)
{
    if (index < 0 || index >= Count())
        return;
    const int top = TopIndex();
    // The comparison is > and not >= because one more row may show in part below the whole ones.
    // Rows out of view need no frame.
    if (index < top || index > top + VisibleRows())
        return;
    ScheduleFrame();
}

void TNvListBox::SelectAt(const QPoint& viewportPos, bool extend)
{
    if (Count() == 0)
        return;
    int index = ItemAt(viewportPos);
    if (index < 0)
        index = viewportPos.y() < 0 ? TopIndex() : Count() - 1; // below the rows: the last one
    if (extend)
        ExtendSelection(index);
    else
        SetItemIndex(index);
}

void TNvListBox::paintEvent(QPaintEvent* event)
{
    // A paint can come before the pending frame, and the top row and horizontal position must be
    // up to date before rows are placed.
    FlushScrollBars();
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, FBackground.isValid() ? FBackground : palette().color(QPalette::Base));

    const int top = TopIndex();
    // Only rows touching the area are drawn. With top row 100 and height 20, an area from y = 45
    // to 124 takes rows 102 to 106.
    const int first = top + std::max(0, area.top()) / FItemHeight;
    const int last = std::min(Count() - 1, top + area.bottom() / FItemHeight);
    for (int index = first; index <= last; ++index) {
        const QRect rect = ItemRect(index);
        // Each row gets its own painter state and clip, so a pen, font or overlong text from
        // OnDrawItem does not carry over into the next row.
        painter.save();
        painter.setClipRect(rect.intersected(area));
        const bool selected = IsSelected(index);
        if (OnDrawItem) {
            OnDrawItem(painter, index, rect, selected);
        } else {
            if (selected)
                painter.fillRect(rect, palette().color(QPalette::Highlight));
            painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
            painter.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             ToDisplay(ItemText(index)));
        }
        painter.restore();
    }
}

void TNvListBox::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Qt tells the reader of the list itself once this has returned; the
    // row the keys are on follows it.
    if (ReaderListens())
        QTimer::singleShot(0, this, &TNvListBox::TellReaderCaret);
}

void TNvListBox::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The number of visible rows depends on the height, so the range and the top row are worked
    // out again at once.
    UpdateScrollBars();
}

void TNvListBox::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown && OnKeyDown(*event)) {
        event->accept();
        return;
    }
    const int count = Count();
    // Other flags, such as the one for keypad keys, are masked out so that the comparison with
    // plain Ctrl holds.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_A && mods == Qt::ControlModifier) {
        SelectAll();
        event->accept();
        return;
    }
    // A page is one row short, so the row at the edge stays in view for orientation.
    const int step = std::max(1, VisibleRows() - 1);
    int target = FItemIndex;
    switch (event->key()) {
    // With no current row the up, down and page keys all begin at row 0. Targets may run past
    // either end here and are clamped below: caret 95 plus 9 in a list of 100 ends at 99.
    case Qt::Key_Up:
        target = FItemIndex <= 0 ? 0 : FItemIndex - 1;
        break;
    case Qt::Key_Down:
        target = FItemIndex < 0 ? 0 : FItemIndex + 1;
        break;
    case Qt::Key_PageUp:
        target = FItemIndex < 0 ? 0 : FItemIndex - step;
        break;
    case Qt::Key_PageDown:
        target = FItemIndex < 0 ? 0 : FItemIndex + step;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = count - 1;
        break;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    default:
        // Keys the list has no use for go on to its parent widget.
        event->ignore();
        return;
    }
    event->accept();
    // The key is already accepted, so navigation keys in an empty list do not wander to the
    // parent; returning here also keeps clamp() from a range of 0 to -1.
    if (count == 0)
        return;
    // Shift moves the caret and keeps the anchor: the rows between are selected.
    if (mods.testFlag(Qt::ShiftModifier))
        ExtendSelection(std::clamp(target, 0, count - 1));
    else
        SetItemIndex(std::clamp(target, 0, count - 1));
}

void TNvListBox::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        SelectAt(pos, event->modifiers().testFlag(Qt::ShiftModifier));
    } else if (event->button() == Qt::RightButton) {
        // A right-click inside the selection keeps it, for the context menu.
        const int index = ItemAt(pos);
        if (index < 0 || !IsSelected(index))
            SelectAt(pos, false);
    }
    event->accept();
}

void TNvListBox::mouseMoveEvent(QMouseEvent* event)
{
    // Dragging selects the rows from the one pressed on.
    if (event->buttons() & Qt::LeftButton)
        SelectAt(event->position().toPoint(), true);
    event->accept();
}

void TNvListBox::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void TNvListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Qt sends the second press of a double click here instead of to mousePressEvent(), so the row
    // is selected here too.
    SelectAt(event->position().toPoint(), false);
    emit DoubleClicked(ItemAt(event->position().toPoint()));
    event->accept();
}

void TNvListBox::contextMenuEvent(QContextMenuEvent* event)
{
    if (!OnContextMenu) {
        event->ignore();
        return;
    }
    event->accept();
    if (event->reason() == QContextMenuEvent::Mouse) {
        const int row = ItemAt(event->pos());
        // A click below the rows passes the caret row instead, which is -1 when nothing is
        // selected; the handler has to expect that.
        OnContextMenu(event->globalPos(), row >= 0 ? row : FItemIndex);
        return;
    }
    // From the keyboard: beside the current row, or the top of the list.
    QPoint at(viewport()->width() / 4, 0);
    if (FItemIndex != -1) {
        // Scroll first, since the position depends on the top row. Row 7 with top row 5 and height
        // 20 puts the menu at 2 * 20 + 10 = 50, the middle of the row.
        EnsureVisible(FItemIndex);
        at.setY(
            std::clamp((FItemIndex - TopIndex()) * FItemHeight + FItemHeight / 2, 0, viewport()->height()));
    }
    OnContextMenu(viewport()->mapToGlobal(at), FItemIndex);
}

void TNvListBox::wheelEvent(QWheelEvent* event)
{
    // The wheel moves the bar from where the rows are now.
    FlushScrollBars();
    QAbstractScrollArea::wheelEvent(event);
}

void TNvListBox::scrollContentsBy(int dx, int dy)
{
    (void)dx;
    (void)dy;
    // Moved by the user (dragged, clicked, wheeled): the rows follow the bar.
    if (!FSyncingScrollBar)
        FTopIndex = verticalScrollBar()->value();
    // The vertical bar moves in rows, not pixels, so the contents are not shifted by dx and dy;
    // everything visible is painted anew.
    viewport()->update();
}
