// SPDX-License-Identifier: MIT
// What a screen reader sees of the list box and the forms, through Qt's
// accessibility interfaces and the events they send.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "gui/GuiTest.h"
#include "gui/lib/NvAccessible.h"
#include "gui/lib/NvClasses.h"
#include "gui/lib/NvListBox.h"

namespace {

struct TSeenEvent {
    QAccessible::Event Type;
    int Child;
    QString ChildName;
};
std::vector<TSeenEvent>* Seen = nullptr;

void RecordEvent(QAccessibleEvent& event)
{
    if (Seen == nullptr || qobject_cast<TNvListBox*>(event.object()) == nullptr)
        return;
    QAccessibleInterface* iface = event.accessibleInterface();
    Seen->push_back({event.type(), event.child(), iface ? iface->text(QAccessible::Name) : QString()});
}

class NvAccessible : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        Seen = &Events;
        TNvListBox::ReaderEventHook = RecordEvent;
        List.resize(300, 100); // 6 rows of 16 pixels
        List.ShownTextSource = [this](int index) { return QString::fromStdString(Texts.at(index)); };
        List.setAccessibleName(QStringLiteral("Log"));
        List.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&List));
    }
    void TearDown() override
    {
        TNvListBox::ReaderEventHook = nullptr;
        Seen = nullptr;
        GuiTest::TearDown();
    }
    void Add(const std::string& text)
    {
        Texts.push_back(text);
        List.AddItem();
    }
    QAccessibleInterface* Reader() { return QAccessible::queryAccessibleInterface(&List); }
    int Count(QAccessible::Event type) const
    {
        return static_cast<int>(std::count_if(Events.begin(), Events.end(),
                                              [type](const TSeenEvent& e) { return e.Type == type; }));
    }

    std::vector<std::string> Texts;
    std::vector<TSeenEvent> Events;
    TNvListBox List;
};

TEST_F(NvAccessible, TheListIsAListOfItsRows)
{
    for (const char* text : {"12:00:01\tfirst line", "\t-", "12:00:02\tsecond line"})
        Add(text);
    QAccessibleInterface* list = Reader();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Log"));
    ASSERT_EQ(list->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* row = list->child(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Name).toStdString(), Texts[i]);
        EXPECT_EQ(row->parent(), list);
        EXPECT_EQ(list->indexOfChild(row), i);
        // The same row, the same interface.
        EXPECT_EQ(list->child(i), row);
        EXPECT_TRUE(row->state().selectable);
        EXPECT_FALSE(row->state().selected);
    }
    EXPECT_EQ(list->child(3), nullptr);
    EXPECT_EQ(list->child(-1), nullptr);
    // The second row on the screen, where a pointer finds it.
    QAccessibleInterface* second = list->child(1);
    const QRect rect = second->rect();
    EXPECT_EQ(rect.height(), List.ItemHeight());
    EXPECT_EQ(list->childAt(rect.center().x(), rect.center().y()), second);
    EXPECT_EQ(rect.topLeft(), List.viewport()->mapToGlobal(QPoint(0, List.ItemHeight())));

    // Without a text source the row's own text shows, through the codec.
    List.ShownTextSource = nullptr;
    List.ItemTextSource = [this](int index) { return std::string_view(Texts.at(index)); };
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("12:00:01\tfirst line"));
}

TEST_F(NvAccessible, TheRowTheKeysAreOnIsTheFocusedItem)
{
    for (int i = 0; i < 20; ++i)
        Add("row " + std::to_string(i));
    QAccessibleInterface* list = Reader();
    List.setFocus();
    QApplication::processEvents();
    EXPECT_EQ(list->focusChild(), nullptr); // no row yet
    Events.clear();
    List.SetItemIndex(4);
    QAccessibleInterface* row = list->focusChild();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("row 4"));
    EXPECT_TRUE(row->state().focused);
    EXPECT_TRUE(row->state().selected);
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events[0].Type, QAccessible::Focus);
    EXPECT_EQ(Events[0].ChildName, QStringLiteral("row 4"));

    // The keys move it, and the reader is told each time.
    Events.clear();
    QTest::keyClick(&List, Qt::Key_Down);
    QTest::keyClick(&List, Qt::Key_End);
    ASSERT_EQ(Count(QAccessible::Focus), 2);
    EXPECT_EQ(Events.back().ChildName, QStringLiteral("row 19"));
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), QStringLiteral("row 19"));
    EXPECT_FALSE(list->child(4)->state().selected);
    // A row scrolled out of the view is off the screen.
    EXPECT_TRUE(list->child(0)->state().offscreen);
    EXPECT_FALSE(list->child(19)->state().offscreen);
}

// A stream of rows: the first news goes out at once, the rest once a
// second at most, each naming the newest row.
TEST_F(NvAccessible, RowsAddedReachTheReaderRateLimited)
{
    Reader();
    Add("first");
    QTest::qWait(50);
    ASSERT_EQ(Count(QAccessible::ObjectCreated), 1);
    EXPECT_EQ(Events.back().ChildName, QStringLiteral("first"));
    EXPECT_EQ(Events.back().Child, 0);

    QElapsedTimer clock;
    clock.start();
    int added = 1;
    while (clock.elapsed() < 1500) {
        for (int i = 0; i < 100; ++i, ++added)
            Add("line " + std::to_string(added));
        QTest::qWait(5);
    }
    QTest::qWait(TNvListBox::AccessibleRowsMs + 100);
    const int news = Count(QAccessible::ObjectCreated);
    EXPECT_GE(news, 2);
    EXPECT_LE(news, 3) << "for " << added << " rows in 1.5 s";
    EXPECT_EQ(Events.back().ChildName.toStdString(), "line " + std::to_string(added - 1));
}

TEST_F(NvAccessible, ClearedRowsAreGoneAndOnlyAFewRowsAreKept)
{
    for (int i = 0; i < 2000; ++i)
        Add("row " + std::to_string(i));
    QAccessibleInterface* list = Reader();
    // A reader walking every row holds a bounded number of them.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(list->child(i)->text(QAccessible::Name).toStdString(), "row " + std::to_string(i));
    // The newest few are still the ones handed out; the first is long gone.
    const QAccessible::Id newest = QAccessible::uniqueId(list->child(1999));
    EXPECT_EQ(QAccessible::uniqueId(list->child(1999)), newest);
    const QAccessible::Id first = QAccessible::uniqueId(list->child(0));
    for (int i = 1000; i < 1000 + static_cast<int>(TNvListBoxAccessible::KeptRows); ++i)
        list->child(i);
    EXPECT_EQ(QAccessible::accessibleInterface(first), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(newest), nullptr);

    QAccessibleInterface* kept = list->child(1999);
    const QAccessible::Id keptId = QAccessible::uniqueId(kept);
    List.Clear();
    EXPECT_EQ(list->childCount(), 0);
    EXPECT_EQ(QAccessible::accessibleInterface(keptId), nullptr);
    Texts.clear();
    Add("new");
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("new"));
}

// A form is a dialog to a reader, the main window a window.
TEST_F(NvAccessible, TheMainWindowIsAWindow)
{
    TNvForm dialog;
    TNvForm main;
    main.MakeMainWindow();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&dialog)->role(), QAccessible::Dialog);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&main)->role(), QAccessible::Window);
}

} // namespace
