// SPDX-License-Identifier: MIT
// Forms, controls and the table-driven menu bar.
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "gui/lib/NvClasses.h"

namespace {

// ---- snapping ---------------------------------------------------------------

using EdgeSnapping = GuiTest;

// Runs the pure position arithmetic without a window. Each axis is handled on its own, and where
// both edges of an axis are in reach the right or bottom one has the last word.
TEST_F(EdgeSnapping, EdgeCases)
{
    // A work area away from the origin, so an edge taken from the wrong side shows.
    const QRect work(100, 50, 1000, 800); // right edge 1100, bottom edge 850
    // left and top are the position asked for, expected is the top-left corner that comes back.
    // The size only serves to find the right and bottom edges.
    struct Case {
        const char* name;
        int left, top, width, height, distance;
        QPoint expected;
    };
    // The limit is inclusive: 116 is 16 px from 100 and snaps, 117 is 17 px away and stays. For
    // the far edge the size counts: 688 + 400 = 1088 is 12 short of 1100, so left becomes 700. A
    // width of 990 at 103 could sit at 100, but its right edge is then 10 short, which gives 110.
    // With distance 0 even a single pixel stays: 699 + 400 = 1099.
    const Case cases[] = {
        {"left 16 px inside snaps", 116, 300, 400, 300, 16, {100, 300}},
        {"left 17 px inside stays", 117, 300, 400, 300, 16, {117, 300}},
        {"left 16 px outside is pulled in", 84, 300, 400, 300, 16, {100, 300}},
        {"10 px above the top moves down", 300, 40, 400, 300, 16, {300, 50}},
        {"right edge 12 px short snaps", 688, 300, 400, 300, 16, {700, 300}},
        {"bottom edge 12 px short snaps", 300, 538, 400, 300, 16, {300, 550}},
        {"10 px narrower: left, then right wins", 103, 300, 990, 300, 16, {110, 300}},
        {"20 px narrower stays flush left", 103, 300, 980, 300, 16, {100, 300}},
        {"10 px lower than tall: bottom wins", 300, 53, 400, 790, 16, {300, 60}},
        {"corner snaps both ways", 105, 60, 400, 300, 16, {100, 50}},
        {"distance 0 snaps nothing", 101, 51, 400, 300, 0, {101, 51}},
        {"distance 0 even flush-ish right", 699, 549, 400, 300, 0, {699, 549}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SnapToWorkArea(c.left, c.top, c.width, c.height, work, c.distance), c.expected) << c.name;
}

using NvForm = GuiTest;

// Drives a real window through move, resize and a switched-off snap. Snapping happens after a
// delay, so the checks have to wait for it instead of reading the position at once.
TEST_F(NvForm, SnapsOnceMovingHasStoppedAndNeverResizes)
{
    // All positions below are relative to this rectangle, because panels of the desktop can shift
    // its origin away from 0, 0.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    TNvForm form;
    EXPECT_EQ(form.SnapDistance, 16);
    // Set before the first move. The fixed waits further down, 60 and 100 ms, are chosen to be
    // several times this delay.
    form.SnapDelayMs = 20;
    form.resize(300, 200);
    form.move(work.x() + 200, work.y() + 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Taken once the window is exposed, as the frame's margins may not be known before that.
    const QSize size = form.frameGeometry().size();

    // 12 and 9 are both within 16, so both axes snap and the window lands exactly in the corner.
    form.move(work.x() + 12, work.y() + 9);
    QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().topLeft(), work.topLeft(), 2000);
    EXPECT_EQ(form.frameGeometry().size(), size);

    // Ending a resize snaps too: the right edge comes flush, the size stays.
    form.move(work.x() + 200, work.y() + 200);
    // Lets the delay of the move run out first, so that the snap checked next comes from the
    // resize.
    QTest::qWait(60);
    // The left edge is at 200, so this width leaves the right edge 10 px short of the work area,
    // or less if the window has a frame.
    form.resize(work.width() - 200 - 10, 200);
    const QSize resized = form.frameGeometry().size();
    QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().right(), work.right(), 2000);
    EXPECT_EQ(form.frameGeometry().size(), resized);

    form.SnapDistance = 0;
    // 5 px would be well inside the default distance, so staying here shows that 0 turns snapping
    // off.
    form.move(work.x() + 5, work.y() + 5);
    // A move that must not happen can't be polled for, so this waits five times the delay and then
    // looks once.
    QTest::qWait(100);
    EXPECT_EQ(form.frameGeometry().topLeft(), work.topLeft() + QPoint(5, 5));
}

// ---- key preview and dialog keys -----------------------------------------------

TEST_F(NvForm, KeyPreviewSeesEveryKeyOnceAndFirst)
{
    TNvForm form;
    auto* edit = new TNvEdit(&form);
    std::vector<std::string> seen;
    // Returning true consumes the key before the edit gets it; here only Esc is consumed.
    form.OnKeyPreview = [&](QKeyEvent& e) {
        seen.push_back("form " + QKeySequence(e.key()).toString().toStdString());
        return e.key() == Qt::Key_Escape;
    };
    // Returning false leaves the key to the edit, which is why the A still arrives as text.
    edit->OnKeyDown = [&](QKeyEvent& e) {
        seen.push_back("edit " + QKeySequence(e.key()).toString().toStdString());
        return false;
    };
    form.show();

    QTest::keyClick(edit, Qt::Key_A);
    QTest::keyClick(edit, Qt::Key_F5); // the edit ignores it and Qt offers it to the form
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Escape);
    // F5 appears once for the form although it comes back from the edit, so the preview must not
    // count the second delivery. Esc has no edit line because the form took it, and pressing it
    // twice gives two entries.
    const std::vector<std::string> expected = {"form A",  "edit A",   "form F5",
                                               "edit F5", "form Esc", "form Esc"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(edit->text(), QStringLiteral("a"));
    EXPECT_TRUE(form.isVisible()); // the consumed Esc closed nothing
}

// Runs the same keys against a modal form and a main window, both with a default button that
// Return could press.
TEST_F(NvForm, DialogKeysCloseAModalFormButNeverTheMainWindow)
{
    auto runModal = [](Qt::Key key) {
        TNvForm form;
        auto* edit = new TNvEdit(&form);
        auto* ok = new TNvButton(&form);
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
        // Queued before exec() blocks, and run by the event loop that exec() starts, so the key
        // arrives while the form is modal.
        QTimer::singleShot(0, &form, [&form, edit, key] {
            QTest::keyClick(edit, key);
            // If the key closed nothing, 42 ends the loop with a result that is neither Accepted
            // nor Rejected: the test fails instead of hanging.
            if (form.isVisible())
                form.done(42);
        });
        return form.exec();
    };
    EXPECT_EQ(runModal(Qt::Key_Escape), QDialog::Rejected);
    EXPECT_EQ(runModal(Qt::Key_Return), QDialog::Accepted);
    EXPECT_EQ(runModal(Qt::Key_Enter), QDialog::Accepted);

    TNvForm main;
    main.MakeMainWindow();
    EXPECT_FALSE(main.DialogKeys());
    auto* edit = new TNvEdit(&main);
    auto* button = new TNvButton(&main);
    button->setDefault(true);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    main.show();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(edit, key);
    // Esc must not have hidden the window, and neither Return nor Enter may have clicked the
    // default button.
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(clicks, 0);
}

TEST_F(NvForm, ConstructionSettings)
{
    TNvForm form;
    EXPECT_EQ(form.SnapDistance, 16);
    EXPECT_EQ(form.font(), QApplication::font());
    form.move(37, 41);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.pos(), QPoint(37, 41)); // not re-centred by the dialog
}

// ---- controls ------------------------------------------------------------------

template <typename T> class NvControlParenting : public GuiTest {
};
using ControlTypes = ::testing::Types<TNvEdit, TNvComboBox, TNvButton, TNvListBox, TNvMainMenu>;
// Every test of the suite is run once for each control type in the list.
TYPED_TEST_SUITE(NvControlParenting, ControlTypes);

// Covers the three kinds of owner: a widget, none at all, and a plain QObject, which can own a
// control but not be its parent widget.
TYPED_TEST(NvControlParenting, ParentIsTheOwnerOnlyWhenItIsAWidget)
{
    QWidget window;
    auto* inWindow = new TypeParam(&window);
    EXPECT_EQ(inWindow->parentWidget(), &window);

    TypeParam orphan(nullptr);
    EXPECT_EQ(orphan.parentWidget(), nullptr);

    auto* owner = new QObject;
    // QPointer becomes null when its object is destroyed, so it can be asked after the owner is
    // deleted.
    QPointer<TypeParam> owned = new TypeParam(owner);
    EXPECT_EQ(owned->parentWidget(), nullptr);
    delete owner; // it still dies with its owner
    EXPECT_TRUE(owned.isNull());
}

using NvComboBox = GuiTest;

TEST_F(NvComboBox, IsADropDownListUntilMadeEditable)
{
    QWidget window;
    // Declared after the window, so it is destroyed first and leaves its parent before the parent
    // deletes its children.
    TNvComboBox combo(&window);
    combo.addItems({"close", "keep-alive"});
    EXPECT_FALSE(combo.isEditable());
    EXPECT_EQ(combo.lineEdit(), nullptr);
    // No item starts with z, so the typed letters must not become the text. Which of the two items
    // is current doesn't matter here.
    QTest::keyClicks(&combo, "zz");
    EXPECT_TRUE(combo.currentText() == "close" || combo.currentText() == "keep-alive");
    combo.setEditable(true);
    EXPECT_NE(combo.lineEdit(), nullptr);
}

// ---- menus ---------------------------------------------------------------------

// The rows' ids; a separator's is 0.
enum TTestId : std::uint16_t {
    idSeparator = 0,
    idAbout = 1,
    idStats = 2,
    idQuit = 3,
    idDisconnect = 4,
    idReconnect = 5,
    idUdp = 6,
    idTcp = 7,
    idHttp = 13,
    idOne = 20,
    idTwo = 21,
};

// The second field is a shortcut code as in the ShortCutKeys table, for example 0x0070 for F1.
// MenuEntryOf returns pointers to these very rows, so they must outlive the menus built from them.
const TNvMenuEntry MainEntries[] = {
    {idAbout, 0x0070, 0, 0, "&About..."},      {idSeparator, 0, 0, 0, "-"},
    {idStats, 0x800D, 0, 0, "&Show Stats..."}, {idSeparator, 0, 0, 0, "-"},
    {idQuit, 0x8051, 0, 0, "&Quit"},
};
// The two rows with 1 in the third field are expected to become radio items of one group.
const TNvMenuEntry ConnectionEntries[] = {
    {idDisconnect, 0x4057, 0, 0, "&Disconnect"},
    {idReconnect, 0x4052, 0, 0, "&Reconnect"},
    {idSeparator, 0, 0, 0, "-"},
    {idUdp, 0x0076, 1, 0, "&UDP"},
    {idTcp, 0x0077, 1, 0, "&TCP"},
};
// Uses the same group number 1 as the UDP and TCP rows on purpose: the number only counts within
// its own drop-down.
const TNvMenuEntry OtherRadios[] = {
    {idOne, 0, 1, 0, "One"},
    {idTwo, 0, 1, 0, "Two"},
    {idHttp, 0x4048, 0, 0, "HTTP Request..."},
};

// Builds a bar of four drop-downs, one of them without rows, and collects the ids of the triggered
// items in order.
class NvMainMenu : public GuiTest {
protected:
    NvMainMenu() : Menu(&Form)
    {
        auto record = [this](QAction* item) { Clicked.push_back(MenuEntryOf(item)->Id); };
        Main = Menu.AddMenu("&Main", MainEntries, record);
        Connection = Menu.AddMenu("&Connection", ConnectionEntries, record);
        Empty = Menu.AddMenu("&Empty", {}, record);
        Other = Menu.AddMenu("&Other", OtherRadios, record);
    }
    // Must stay before Menu: members are constructed in this order, and Menu's constructor is
    // given the form.
    TNvForm Form;
    TNvMainMenu Menu;
    QMenu* Main = nullptr;
    QMenu* Connection = nullptr;
    QMenu* Empty = nullptr;
    QMenu* Other = nullptr;
    std::vector<int> Clicked;
};

TEST_F(NvMainMenu, BuildsItemsFromTheRowsInOrder)
{
    ASSERT_EQ(Menu.actions().size(), 4);
    EXPECT_EQ(Menu.actions()[0], Main->menuAction());
    EXPECT_EQ(Main->title(), QStringLiteral("&Main"));
    EXPECT_EQ(MenuEntryOf(Main->menuAction()), nullptr); // the top level carries no row

    const QList<QAction*> items = Main->actions();
    ASSERT_EQ(items.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(MenuEntryOf(items[i]), &MainEntries[i]) << i; // the row itself, not a copy
    EXPECT_EQ(items[0]->text(), QStringLiteral("&About..."));
    EXPECT_EQ(Other->actions()[2]->text(), QStringLiteral("HTTP Request..."));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_FALSE(items[0]->isSeparator());
    EXPECT_FALSE(items[0]->isCheckable());
    EXPECT_EQ(items[0]->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_TRUE(Empty->actions().isEmpty());

    // trigger() takes the way of a click, so the shared callback sees items from different
    // drop-downs.
    items[2]->trigger();
    Connection->actions()[0]->trigger();
    EXPECT_EQ(Clicked, (std::vector<int>{idStats, idDisconnect}));
}

TEST_F(NvMainMenu, FindItemGoesInMenuOrderAndMatchesOnlyRealIds)
{
    EXPECT_EQ(Menu.FindItem(idSeparator), Main->actions()[1]); // the first separator
    EXPECT_EQ(Menu.FindItem(idTcp), Connection->actions()[4]);
    EXPECT_EQ(Menu.FindItem(idHttp), Other->actions()[2]);
    // The ids in the rows are 16 bits wide, but the search must compare the whole int. Cut to 16
    // bits, 65536 + 4 would find Disconnect, and 65536 and -65536 would find a separator.
    for (int id : {99, -1, 65536 + 4, 65536, -65536})
        EXPECT_EQ(Menu.FindItem(id), nullptr) << id;
}

TEST_F(NvMainMenu, RadioItemsFormOneGroupPerDropDown)
{
    QAction* udp = Menu.FindItem(idUdp);
    QAction* tcp = Menu.FindItem(idTcp);
    QAction* one = Menu.FindItem(idOne);
    ASSERT_TRUE(udp && tcp && one);
    EXPECT_TRUE(udp->isCheckable() && tcp->isCheckable());
    EXPECT_EQ(udp->actionGroup(), tcp->actionGroup());
    EXPECT_NE(udp->actionGroup(), one->actionGroup());

    // Both are checked beforehand so that triggering TCP has something to clear in its own group
    // and something to spare in the other.
    TNvMainMenu::SetItemChecked(udp, true);
    TNvMainMenu::SetItemChecked(one, true);
    tcp->trigger();
    EXPECT_TRUE(tcp->isChecked());
    EXPECT_FALSE(udp->isChecked());
    EXPECT_TRUE(one->isChecked()); // another drop-down's group is untouched

    // About starts out not checkable, and only a checkable QAction can be checked, so
    // SetItemChecked has to see to that as well.
    QAction* about = Menu.FindItem(idAbout);
    TNvMainMenu::SetItemChecked(about, true);
    EXPECT_TRUE(about->isChecked());
    TNvMainMenu::SetItemChecked(about, false);
    EXPECT_FALSE(about->isChecked());
}

using ShortCutKeys = GuiTest;

TEST_F(ShortCutKeys, Table)
{
    // expected is a list because one code can stand for several key sequences; it is empty when
    // the code gives no shortcut.
    struct Case {
        std::uint16_t code;
        QList<QKeySequence> expected;
    };
    // The low byte is the key, and the high bits add 0x2000 for Shift, 0x4000 for Ctrl and 0x8000
    // for Alt: 0x6041 is Ctrl+Shift plus 0x41, the A. Qt tells Return from the keypad's Enter, so
    // 0x800D yields two sequences.
    const Case cases[] = {
        {0x0070, {QKeySequence("F1")}},
        {0x007B, {QKeySequence("F12")}},
        {0x007C, {}}, // F13: not in the table
        {0x4057, {QKeySequence("Ctrl+W")}},
        {0x8051, {QKeySequence("Alt+Q")}},
        {0x0041, {QKeySequence("A")}},
        {0x005A, {QKeySequence("Z")}},
        {0x6041, {QKeySequence("Ctrl+Shift+A")}},
        {0xE070, {QKeySequence("Ctrl+Alt+Shift+F1")}},
        {0x800D,
         {QKeySequence(Qt::AltModifier | Qt::Key_Return), QKeySequence(Qt::AltModifier | Qt::Key_Enter)}},
        {0x0030, {}}, // a digit: not in the table
        {0x0000, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortCutToKeySequences(c.code), c.expected) << std::hex << c.code;
}

TEST_F(NvMainMenu, ShortcutsWorkWhileTheFocusIsInAnEdit)
{
    Form.SetMainMenu(&Menu);
    Form.MakeMainWindow();
    auto* edit = new TNvEdit(&Form);
    edit->setGeometry(Form.ClientRect().adjusted(0, 0, 0, -10));
    Form.show();
    Form.activateWindow();
    // Qt runs a window's shortcuts only while that window is active, so the keys have to wait for
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
    edit->setFocus();

    QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_F7);
    QTest::keyClick(edit, Qt::Key_Return, Qt::AltModifier);
    QTest::keyClick(edit, Qt::Key_H, Qt::ControlModifier);
    // Traced through the tables: Ctrl+W is 0x4057, F7 is 0x0076, Alt+Return is 0x800D and Ctrl+H
    // is 0x4048.
    EXPECT_EQ(Clicked, (std::vector<int>{idDisconnect, idUdp, idStats, idHttp}));
    EXPECT_TRUE(edit->text().isEmpty());
    // The shortcut must check the radio item just as a click does.
    EXPECT_TRUE(Menu.FindItem(idUdp)->isChecked());
}

TEST_F(NvMainMenu, SetMainMenuKeepsTheBarAboveTheClientArea)
{
    Form.resize(400, 300);
    Form.SetMainMenu(&Menu);
    Form.show();
    EXPECT_EQ(Menu.geometry().top(), 0);
    EXPECT_EQ(Menu.width(), 400);
    // QRect::bottom() is the last row of pixels inside the bar, so the client area starts one
    // further down.
    EXPECT_EQ(Form.ClientRect().top(), Menu.geometry().bottom() + 1);
    Form.resize(500, 300);
    EXPECT_EQ(Menu.width(), 500);
}

} // namespace
