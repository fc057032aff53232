// SPDX-License-Identifier: MIT
#pragma once
// A list box of our own: rows of one fixed height, only the visible rows
// painted (through the owner's callback). The rows keep nothing of their own:
// the owner holds what they show and hands a row's text out on request, so
// appending a row costs O(1) and no memory, and the list holds logs of
// millions of lines.

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <string_view>

class QAccessibleEvent;
class QKeyEvent;
class QPainter;

// The parenting rule of the Nv controls: a control shows inside its owner when
// the owner is a widget; with any other owner it has no parent and is deleted
// together with the owner.
QWidget* NvParentOf(QObject* owner);
void NvTieToOwner(QWidget* control, QObject* owner);

class TNvListBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Paints row `index` into `rect`, in viewport coordinates: the row's top
    // and height, and the full scrollable width shifted left by the horizontal
    // scroll position (x = -scroll, width = max(viewport width, extent)).
    using TDrawItem = std::function<void(QPainter& painter, int index, const QRect& rect, bool selected)>;
    // The text of row `index` as the owner holds it, for the default drawing
    // and ItemText; valid until the owner changes it.
    using TItemText = std::function<std::string_view(int index)>;
    // What row `index` shows on the screen, as a screen reader reads it.
    using TShownText = std::function<QString(int index)>;
    // The control's key-down handler; return true to consume the key.
    using TKeyDown = std::function<bool(QKeyEvent& event)>;
    // A context menu is asked for at a screen position, for `row` (the row
    // under the mouse, or the current one from the keyboard; -1 for none).
    using TContextMenu = std::function<void(const QPoint& globalPos, int row)>;

    // Parents itself to its owner when the owner is a widget; with any other
    // owner (or none) it has no parent and dies with the owner.
    explicit TNvListBox(QObject* owner = nullptr);

    int Count() const { return FCount; }
    // Appends a row; returns its index.
    int AddItem();
    // Appends `count` rows at once.
    void AddItems(int count);
    // Removes the first `count` rows: the selection, the anchor and the view
    // move up with the rows they were on (a selection on a removed row goes).
    void RemoveFirst(int count);
    // The owner changed what row `index` shows: repaint it (ignored out of range).
    void UpdateItem(int index);
    std::string_view ItemText(int index) const; // "" out of range or without a source
    // ShownTextSource's text, or else ItemText through the codec; "" out of range.
    QString ShownText(int index) const;
    void Clear(); // rows and selection; the extent stays

    // Selected row, -1 = none. Setting scrolls the row into view; an index
    // outside the rows selects nothing. With several rows selected it is the
    // row the selection was last moved to (the caret).
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int index); // that row alone

    // Several rows: every row from the anchor to the caret, either way round.
    int SelectionAnchor() const { return FAnchor; }
    int SelectionFirst() const; // -1 when nothing is selected
    int SelectionLast() const;
    int SelectedCount() const;
    bool IsSelected(int index) const;
    // Moves the caret to `index` and keeps the anchor (Shift+click, Shift+arrows).
    void ExtendSelection(int index);
    // Every row, the caret on the last one; the view stays where it is.
    void SelectAll();

    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int height); // at least 1
    // First (partly) visible row.
    int TopIndex() const;
    void SetTopIndex(int index);
    // Rows that fit completely into the viewport (at least 1).
    int VisibleRows() const;
    // Row under a viewport point, or -1.
    int ItemAt(const QPoint& viewportPos) const;
    // The rectangle the draw callback gets for a row.
    QRect ItemRect(int index) const;

    // Scrollable width in pixels; the horizontal scroll bar shows when the
    // viewport is narrower.
    int HorizontalExtent() const { return FHorizontalExtent; }
    void SetHorizontalExtent(int pixels);

    void SetBackgroundColor(const QColor& color);
    QColor BackgroundColor() const { return FBackground; }

    // Repaints every visible row.
    void Invalidate();

    // Rows added, the selection and the scroll position take effect at once
    // (Count, ItemIndex, TopIndex); the scroll bars and the repaint follow at
    // most once a frame, however many rows arrive in between.
    static constexpr int FrameMs = 16;
    // A screen reader hears of rows added at the end at most this often: a
    // flood of lines must not drown what it says.
    static constexpr int AccessibleRowsMs = 1000;
    // Test seam: when set, gets what the list would tell a running screen
    // reader (Qt passes nothing on while none runs).
    static inline std::function<void(QAccessibleEvent& event)> ReaderEventHook;
    // Qt's accessibility is on (a reader listens), as InstallNvAccessibleFactory
    // keeps it: asking Qt costs more than the rest of adding a row.
    static inline bool ReaderActive = false;

    TItemText ItemTextSource;
    TShownText ShownTextSource;
    TDrawItem OnDrawItem; // unset: ItemText through the codec, with the selection
    TKeyDown OnKeyDown;
    TContextMenu OnContextMenu;

signals:
    void DoubleClicked(int index); // the row under the mouse, or -1
    void ItemIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();
    // The scroll bars caught up with the rows and the scroll position.
    void FlushScrollBars();
    void ScheduleFrame();
    void Frame();
    int MaxTopIndex() const;
    void EnsureVisible(int index);
    void UpdateRow(int index);
    void SelectAt(const QPoint& viewportPos, bool extend);
    void SetSelection(int anchor, int caret, bool scroll);
    static bool ReaderListens();
    static void TellReader(QAccessibleEvent& event);
    void RowsAddedForReader();
    void TellReaderRowsAdded();
    void TellReaderCaret();

    int FCount = 0;
    int FItemIndex = -1;
    int FAnchor = -1;
    int FItemHeight = 16;
    int FTopIndex = 0; // what the vertical scroll bar shows once it has caught up
    int FHorizontalExtent = 0;
    QColor FBackground;
    bool FScrollBarsDirty = false;
    bool FSyncingScrollBar = false;
    QTimer FFrameTimer;
    bool FFramePending = false; // the frame timer runs
    QElapsedTimer FSinceFrame;
    QTimer FReaderTimer;         // the next news of added rows for a screen reader
    bool FReaderPending = false; // the reader timer runs
    QElapsedTimer FSinceReader;
};
