// SPDX-License-Identifier: MIT
// Our own list box: rows whose texts the owner keeps, fixed row height, only
// the visible rows painted through the owner's callback.
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "gui/lib/NvListBox.h"

namespace {

// Plays the owner of the list: it keeps the texts and records what the draw callback is asked to
// paint. The viewport is 200 by 100 with rows of 10 px, so ten rows show, and with the list at its
// top a mouse position y falls on row y / 10.
class NvListBox : public GuiTest {
protected:
    NvListBox()
    {
        List.SetItemHeight(10);
        // The frame is added on both sides so that the viewport inside it is exactly 200 by 100.
        List.resize(200 + 2 * List.frameWidth(), 100 + 2 * List.frameWidth());
        // A scroll bar appearing as rows are added would shrink the viewport and upset the numbers
        // in the tests.
        List.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        List.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        List.show();
        // Under a real X server a repaint before the window is mapped draws nothing.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&List));
        QApplication::processEvents();
        // at() throws on a bad index, so the list must not ask for rows the owner doesn't have.
        // The view points into Texts and copies nothing.
        List.ItemTextSource = [this](int index) { return std::string_view(Texts.at(index)); };
        List.OnDrawItem = [this](QPainter&, int index, const QRect& rect, bool selected) {
            Drawn.push_back(index);
            Rects.push_back(rect);
            if (selected)
                SelectedDrawn.push_back(index);
        };
    }
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
            Add("row " + std::to_string(i));
    }
    // The text is stored before the row is announced, so it is there whenever the list asks for
    // it. Returns the index of the new row.
    int Add(std::string text)
    {
        Texts.push_back(std::move(text));
        return List.AddItem();
    }
    // Paints the whole viewport now and returns the rows drawn.
    std::vector<int> Paint()
    {
        // Paints that Qt ran on its own may have left entries, so the records start empty.
        Drawn.clear();
        Rects.clear();
        SelectedDrawn.clear();
        // repaint() paints before it returns, while update() would only queue it and Drawn would
        // still be empty.
        List.viewport()->repaint();
        return Drawn;
    }
    std::vector<std::string> Texts; // what the owner keeps for the rows
    TNvListBox List;
    std::vector<int> Drawn, SelectedDrawn;
    std::vector<QRect> Rects;
};

TEST_F(NvListBox, AppendUpdateClear)
{
    EXPECT_EQ(Add("first"), 0);
    // The length is given because a plain literal would end at the zero byte. The text has to come
    // back with all three bytes.
    EXPECT_EQ(Add(std::string("a\0b", 3)), 1);
    EXPECT_EQ(List.Count(), 2);
    EXPECT_EQ(List.ItemText(1), std::string("a\0b", 3));
    // The owner changes its own text first and then tells the list which row is affected.
    Texts[0] = "changed";
    List.UpdateItem(0);
    List.UpdateItem(5); // out of range: ignored
    EXPECT_EQ(List.ItemText(0), "changed");
    EXPECT_EQ(List.ItemText(5), "");
    EXPECT_EQ(List.ItemText(-1), "");
    EXPECT_EQ(List.Count(), 2);

    List.SetHorizontalExtent(500);
    List.SetItemIndex(1);
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(List.ItemIndex(), -1);
    EXPECT_EQ(List.TopIndex(), 0);
    EXPECT_EQ(List.HorizontalExtent(), 500); // clearing the rows leaves the extent
    EXPECT_EQ(List.ItemText(0), "");         // the owner's text is no row any more
    EXPECT_TRUE(Paint().empty());
}

TEST_F(NvListBox, PaintsOnlyTheVisibleRowsAtTheirPlaces)
{
    Fill(50);
    ASSERT_EQ(List.VisibleRows(), 10);
    EXPECT_EQ(Paint(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Row 3 starts at 3 * 10 = 30, and without a wider extent a row spans the viewport's 200 px.
    EXPECT_EQ(Rects[3], QRect(0, 30, 200, 10));

    // 40 is the last possible top row, as 50 rows less the 10 visible ones leaves 40.
    List.SetTopIndex(40);
    EXPECT_EQ(Paint(), (std::vector<int>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49}));
    EXPECT_EQ(Rects[0].top(), 0);

    List.SetItemIndex(45);
    Paint();
    EXPECT_EQ(SelectedDrawn, std::vector<int>{45});
}

// The list scrolls only as far as needed: a row below the view becomes the last one shown, 50 - 10
// + 1 = 41, and a row above it becomes the first.
TEST_F(NvListBox, SelectingScrollsTheRowIntoView)
{
    Fill(100);
    QSignalSpy changed(&List, &TNvListBox::ItemIndexChanged);
    List.SetItemIndex(50);
    EXPECT_EQ(List.ItemIndex(), 50);
    EXPECT_EQ(List.TopIndex(), 41); // the row is the last one shown
    List.SetItemIndex(3);
    EXPECT_EQ(List.TopIndex(), 3);
    List.SetItemIndex(7); // already visible: no scrolling
    EXPECT_EQ(List.TopIndex(), 3);
    // One past the last row, 99. Such an index clears the selection and is not moved to the
    // nearest row.
    List.SetItemIndex(100);
    EXPECT_EQ(List.ItemIndex(), -1);
    List.SetItemIndex(5);
    List.SetItemIndex(-1);
    EXPECT_EQ(List.ItemIndex(), -1);
    // Six calls, each of which changed the index: 50, 3, 7, -1, 5 and -1.
    EXPECT_EQ(changed.count(), 6);
    EXPECT_EQ(changed.last().at(0).toInt(), -1);
}

TEST_F(NvListBox, KeysOfAListBox)
{
    struct Case {
        const char* name;
        int from;
        Qt::Key key;
        int expected;
    };
    // A page is 10 - 1 = 9 rows, so one row stays in sight: 0 goes to 9 and 20 to 11. Targets past
    // either end stop there: 25 + 9 gives 29, and 3 - 9 gives 0.
    const Case cases[] = {
        {"Down without selection picks the first", -1, Qt::Key_Down, 0},
        {"Down", 4, Qt::Key_Down, 5},
        {"Down stops at the last", 29, Qt::Key_Down, 29},
        {"Up", 4, Qt::Key_Up, 3},
        {"Up stops at the first", 0, Qt::Key_Up, 0},
        {"PageDown moves a page less one row", 0, Qt::Key_PageDown, 9},
        {"PageDown stops at the last", 25, Qt::Key_PageDown, 29},
        {"PageUp", 20, Qt::Key_PageUp, 11},
        {"PageUp stops at the first", 3, Qt::Key_PageUp, 0},
        {"Home", 17, Qt::Key_Home, 0},
        {"End", 2, Qt::Key_End, 29},
    };
    Fill(30);
    for (const Case& c : cases) {
        List.SetItemIndex(c.from);
        QTest::keyClick(&List, c.key);
        EXPECT_EQ(List.ItemIndex(), c.expected) << c.name;
        // Wherever a key leads, the current row must be among those shown.
        EXPECT_GE(List.ItemIndex(), List.TopIndex()) << c.name;
        EXPECT_LT(List.ItemIndex(), List.TopIndex() + List.VisibleRows()) << c.name;
    }

    List.Clear();
    QTest::keyClick(&List, Qt::Key_Down);
    EXPECT_EQ(List.ItemIndex(), -1);
}

TEST_F(NvListBox, ShiftExtendsTheSelectionFromItsAnchor)
{
    // The anchor stays put while the caret moves. first and last are in ascending order, whichever
    // side of the anchor the caret is on.
    struct Case {
        const char* name;
        int anchor, caret;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int first, last, expectedCaret;
    };
    // A range can flip over its anchor: with anchor 7 and caret 9, Shift+Home drops rows 8 and 9
    // and selects 0 to 7. Without Shift the step starts at the caret, not the anchor, so 12
    // becomes 13 and the range is gone.
    const Case cases[] = {
        {"Shift+Down", 4, 4, Qt::Key_Down, Qt::ShiftModifier, 4, 5, 5},
        {"Shift+Up back onto the anchor", 4, 5, Qt::Key_Up, Qt::ShiftModifier, 4, 4, 4},
        {"Shift+Up", 4, 4, Qt::Key_Up, Qt::ShiftModifier, 3, 4, 3},
        {"Shift+PageDown", 2, 2, Qt::Key_PageDown, Qt::ShiftModifier, 2, 11, 11},
        {"Shift+PageUp", 20, 20, Qt::Key_PageUp, Qt::ShiftModifier, 11, 20, 11},
        {"Shift+Home", 7, 9, Qt::Key_Home, Qt::ShiftModifier, 0, 7, 0},
        {"Shift+End", 7, 3, Qt::Key_End, Qt::ShiftModifier, 7, 29, 29},
        {"a key without Shift leaves one row", 7, 12, Qt::Key_Down, Qt::NoModifier, 13, 13, 13},
        {"Ctrl+A selects every row", 7, 7, Qt::Key_A, Qt::ControlModifier, 0, 29, 29},
    };
    Fill(30);
    for (const Case& c : cases) {
        // SetItemIndex drops the range of the previous case and sets the anchor; ExtendSelection
        // then moves only the caret. The order matters.
        List.SetItemIndex(c.anchor);
        List.ExtendSelection(c.caret);
        QTest::keyClick(&List, c.key, c.mods);
        EXPECT_EQ(List.SelectionFirst(), c.first) << c.name;
        EXPECT_EQ(List.SelectionLast(), c.last) << c.name;
        EXPECT_EQ(List.ItemIndex(), c.expectedCaret) << c.name;
        // Both ends count, so 2 to 11 are ten rows.
        EXPECT_EQ(List.SelectedCount(), c.last - c.first + 1) << c.name;
    }

    // Every selected row paints as selected.
    List.SetItemIndex(2);
    List.ExtendSelection(5);
    Paint();
    EXPECT_EQ(SelectedDrawn, (std::vector<int>{2, 3, 4, 5}));
    List.Clear();
    EXPECT_EQ(List.SelectionFirst(), -1);
    EXPECT_EQ(List.SelectedCount(), 0);
    List.SelectAll(); // nothing to select
    EXPECT_EQ(List.ItemIndex(), -1);
}

TEST_F(NvListBox, ShiftClickDragAndRightClickInsideARange)
{
    Fill(8);
    std::vector<std::pair<QPoint, int>> menus;
    List.OnContextMenu = [&](const QPoint& at, int row) { menus.push_back({at, row}); };

    // y 15 is in row 1 and y 45 in row 4, so the Shift-click selects rows 1 to 4.
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, QPoint(20, 15));
    QTest::mouseClick(List.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 45));
    EXPECT_EQ(List.SelectionFirst(), 1);
    EXPECT_EQ(List.SelectionLast(), 4);

    // A right-click inside keeps the range and names the row under the mouse.
    QTest::mousePress(List.viewport(), Qt::RightButton, {}, QPoint(20, 25));
    // The simulated press brings no context menu event with it, so the test sends one itself at
    // the same place.
    QContextMenuEvent inside(QContextMenuEvent::Mouse, QPoint(20, 25),
                             List.viewport()->mapToGlobal(QPoint(20, 25)));
    QApplication::sendEvent(List.viewport(), &inside);
    EXPECT_EQ(List.SelectedCount(), 4);
    ASSERT_EQ(menus.size(), 1u);
    // Row 2 is under the mouse at y 25; the caret is still on row 4, so the callback isn't simply
    // given the current row.
    EXPECT_EQ(menus[0].second, 2);
    // Outside it selects the row alone.
    QTest::mousePress(List.viewport(), Qt::RightButton, {}, QPoint(20, 65));
    EXPECT_EQ(List.SelectedCount(), 1);
    EXPECT_EQ(List.ItemIndex(), 6);
    // From the keyboard: the current row.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0),
                          List.viewport()->mapToGlobal(QPoint(0, 0)));
    // The position in this event lies over row 0, yet row 6 must be reported: from the keyboard
    // the position doesn't count.
    QApplication::sendEvent(List.viewport(), &key);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[1].second, 6);

    // Dragging selects from the row pressed on.
    QTest::mousePress(List.viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    // Built by hand to say that the left button is held during the move, which is what makes it a
    // drag. y 35 is in row 3.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 35), List.viewport()->mapToGlobal(QPointF(20, 35)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List.viewport(), &move);
    QTest::mouseRelease(List.viewport(), Qt::LeftButton, {}, QPoint(20, 35));
    EXPECT_EQ(List.SelectionFirst(), 0);
    EXPECT_EQ(List.SelectionLast(), 3);
}

TEST_F(NvListBox, KeyDownHookSeesKeysFirstAndCanConsumeThem)
{
    Fill(5);
    List.SetItemIndex(2);
    std::vector<int> seen;
    List.OnKeyDown = [&](QKeyEvent& e) {
        // A simulated Ctrl+C also presses the Ctrl key itself; leaving it out keeps the record to
        // the keys under test.
        if (e.key() != Qt::Key_Control)
            seen.push_back(e.key());
        return e.key() == Qt::Key_Down || (e.key() == Qt::Key_C && e.modifiers() == Qt::ControlModifier);
    };
    QTest::keyClick(&List, Qt::Key_Down);
    // The hook returned true for Down, so the list's own handling was skipped and the row stayed.
    // Up gets false and moves from 2 to 1.
    EXPECT_EQ(List.ItemIndex(), 2);
    QTest::keyClick(&List, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&List, Qt::Key_Up);
    EXPECT_EQ(List.ItemIndex(), 1);
    EXPECT_EQ(seen, (std::vector<int>{Qt::Key_Down, Qt::Key_C, Qt::Key_Up}));
}

TEST_F(NvListBox, ClickSelectsAndDoubleClickReportsTheRow)
{
    Fill(5);
    QSignalSpy doubled(&List, &TNvListBox::DoubleClicked);
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, QPoint(20, 35));
    EXPECT_EQ(List.ItemIndex(), 3);
    QTest::mouseDClick(List.viewport(), Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(List.ItemIndex(), 1);
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled.at(0).at(0).toInt(), 1);

    // Below the last row: the last row is selected, a double-click reports none.
    QTest::mouseDClick(List.viewport(), Qt::LeftButton, {}, QPoint(20, 90));
    // Five rows end at y 50, so y 90 is empty area: the selection goes to the nearest row, while
    // the signal says that no row was hit.
    EXPECT_EQ(List.ItemIndex(), 4);
    EXPECT_EQ(doubled.at(1).at(0).toInt(), -1);
}

TEST_F(NvListBox, HorizontalExtentIsTheScrollRange)
{
    Fill(3);
    const int width = List.viewport()->width();
    // The range and the rectangle below are worked out from this width.
    ASSERT_EQ(width, 200);
    List.SetHorizontalExtent(816);
    EXPECT_EQ(List.HorizontalExtent(), 816);
    // The bar covers what doesn't fit: 816 - 200 = 616.
    EXPECT_EQ(List.horizontalScrollBar()->maximum(), 816 - width);
    List.horizontalScrollBar()->setValue(100);
    Paint();
    ASSERT_FALSE(Rects.empty());
    EXPECT_EQ(Rects[0], QRect(-100, 0, 816, 10)); // the full width, shifted by the scroll
    List.SetHorizontalExtent(0);
    EXPECT_EQ(List.horizontalScrollBar()->maximum(), 0);
    // A negative extent is taken as 0.
    List.SetHorizontalExtent(-5);
    EXPECT_EQ(List.HorizontalExtent(), 0);
}

TEST_F(NvListBox, BackgroundColourFillsTheEmptyArea)
{
    List.SetBackgroundColor(QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(List.BackgroundColor(), QColor(0x10, 0x20, 0x30));
    Fill(2);
    const QImage image = List.viewport()->grab().toImage();
    // Two rows cover y 0 to 19, so the pixel at y 80 belongs to no row.
    EXPECT_EQ(QColor(image.pixel(100, 80)), QColor(0x10, 0x20, 0x30));
}

TEST_F(NvListBox, DefaultDrawingShowsTheTextThroughTheCodec)
{
    List.OnDrawItem = nullptr;
    List.SetBackgroundColor(Qt::white);
    // 0xFF is not valid anywhere in UTF-8, so these bytes show only if the codec turns them into
    // something drawable. What they turn into is left open.
    Add("\xFF\xFF\xFF\xFF");
    const QImage image = List.viewport()->grab().toImage();
    int dark = 0;
    // Counts dark pixels on the white background in the first 60 px of row 0; any glyph will do,
    // whatever the font.
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 10; ++y)
            dark += QColor(image.pixel(x, y)).lightness() < 128;
    EXPECT_GT(dark, 0); // something was drawn in the first row
}

TEST_F(NvListBox, AMillionRowsAppendAndPaint)
{
    const int n = 1000000;
    // One constant text for every row, so the test needs no million strings and loads only the
    // list itself.
    List.ItemTextSource = [](int) { return std::string_view("row"); };
    for (int i = 0; i < n; ++i)
        List.AddItem();
    EXPECT_EQ(List.Count(), n);
    QApplication::processEvents();
    EXPECT_EQ(Paint().size(), 10u);
    List.SetItemIndex(n - 1);
    // The last ten rows are shown, so the top one is 999990.
    EXPECT_EQ(List.TopIndex(), n - 10);
    const std::vector<int> drawn = Paint();
    ASSERT_EQ(drawn.size(), 10u);
    EXPECT_EQ(drawn.back(), n - 1);
    EXPECT_EQ(SelectedDrawn, std::vector<int>{n - 1});
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
}

} // namespace
