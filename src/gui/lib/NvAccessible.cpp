// SPDX-License-Identifier: MIT
#include "gui/lib/NvAccessible.h"

#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include "gui/lib/NvClasses.h"
#include "gui/lib/NvListBox.h"

namespace {

// Gives screen readers a view of the list box, its rows and the forms. Qt calls this factory with
// a class name, going up the object's base classes; null leaves the object to other factories. The
// list makes row interfaces when asked, registers them with Qt and keeps their ids by index beside
// a queue of the order they were made in; the two must change together. A row holds just its list
// and an index and reads its answers from the list when asked.
QAccessibleInterface* NvFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TNvListBox"))
        if (auto* list = qobject_cast<TNvListBox*>(object))
            return new TNvListBoxAccessible(list);
    if (className == QLatin1String("TNvForm"))
        if (auto* form = qobject_cast<TNvForm*>(object))
            return new TNvFormAccessible(form);
    return nullptr;
}

// Qt turns its accessibility on when a reader starts listening, and off.
class TActivationWatch : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override { TNvListBox::ReaderActive = active; }
};

} // namespace

void InstallNvAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(NvFactory);
        // Static: Qt's list of observers only points to it, and at the end
        // it goes without deleting anything in it.
        static TActivationWatch watch;
        QAccessible::installActivationObserver(&watch);
        // The observer hears only of later changes, so a reader that is already active is picked
        // up here.
        TNvListBox::ReaderActive = QAccessible::isActive();
        return true;
    }();
    (void)installed;
}

// ---- the list ------------------------------------------------------------------

TNvListBoxAccessible::TNvListBoxAccessible(TNvListBox* list) : QAccessibleWidget(list, QAccessible::List) {}

// Registered rows belong to Qt's accessibility cache, so they must be deleted explicitly or they
// would outlive the list's interface.
TNvListBoxAccessible::~TNvListBoxAccessible()
{
    RowsReset();
}

TNvListBox* TNvListBoxAccessible::List() const
{
    return static_cast<TNvListBox*>(widget());
}

QAccessible::State TNvListBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiSelectable = true;
    s.extSelectable = true;
    return s;
}

int TNvListBoxAccessible::childCount() const
{
    return List()->Count();
}

QAccessibleInterface* TNvListBoxAccessible::child(int index) const
{
    // Negative indexes give null too, so childAt and focusChild pass on what the list tells them
    // without checking.
    if (index < 0 || index >= List()->Count())
        return nullptr;
    const auto found = FRows.find(index);
    if (found != FRows.end())
        return QAccessible::accessibleInterface(found->second);
    // The oldest go; the row the keys are on stays once more, readers come
    // back to it.
    const int caret = List()->ItemIndex();
    bool caretKept = false;
    // With a limit of 3, the order 5, 8, 9 and the caret on row 5, row 5 moves to the back and row
    // 8 is deleted, leaving 9, 5. The caret is spared once per call, so the loop ends even when
    // its row is the only one. Row pointers handed out earlier end with their deletion.
    while (FMadeOrder.size() >= KeptRows) {
        const int oldest = FMadeOrder.front();
        FMadeOrder.pop_front();
        if (oldest == caret && !caretKept) {
            FMadeOrder.push_back(oldest);
            caretKept = true;
            continue;
        }
        const auto old = FRows.find(oldest);
        QAccessible::deleteAccessibleInterface(old->second);
        FRows.erase(old);
    }
    auto* row = new TNvListRowAccessible(List(), index);
    FRows[index] = QAccessible::registerAccessibleInterface(row);
    FMadeOrder.push_back(index);
    return row;
}

int TNvListBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* row = dynamic_cast<const TNvListRowAccessible*>(child);
    // Foreign interfaces fail the cast, and rows of another list fail the parent test.
    if (row == nullptr || !row->isValid() || row->parent() != this)
        return -1;
    return row->Index();
}

QAccessibleInterface* TNvListBoxAccessible::childAt(int x, int y) const
{
    const TNvListBox* list = List();
    const QPoint at = list->viewport()->mapFromGlobal(QPoint(x, y));
    // Points over the scroll bars or the frame lie outside the viewport and have no row.
    if (!list->viewport()->rect().contains(at))
        return nullptr;
    return child(list->ItemAt(at));
}

QAccessibleInterface* TNvListBoxAccessible::focusChild() const
{
    const TNvListBox* list = List();
    if (!list->hasFocus())
        return nullptr;
    return child(list->ItemIndex());
}

void TNvListBoxAccessible::RowsReset()
{
    for (const auto& [index, id] : FRows)
        QAccessible::deleteAccessibleInterface(id);
    FRows.clear();
    FMadeOrder.clear();
}

// ---- a row -----------------------------------------------------------------------

TNvListRowAccessible::TNvListRowAccessible(TNvListBox* list, int index) : FList(list), FIndex(index) {}

bool TNvListRowAccessible::isValid() const
{
    // The list may be gone or shorter since the row was made; the pointer is tested before Count
    // is called.
    return FList && FIndex >= 0 && FIndex < FList->Count();
}

QWindow* TNvListRowAccessible::window() const
{
    return FList ? FList->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TNvListRowAccessible::parent() const
{
    return FList ? QAccessible::queryAccessibleInterface(FList.data()) : nullptr;
}

QString TNvListRowAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return {};
    return FList->ShownText(FIndex);
}

QRect TNvListRowAccessible::rect() const
{
    if (!isValid())
        return {};
    // The row as far as the viewport shows it, on the screen.
    QWidget* viewport = FList->viewport();
    QRect row = FList->ItemRect(FIndex);
    // setLeft keeps the right edge, so the width must come second. With a viewport 200 wide and a
    // row starting at -30 this gives 0 and 200; the other way round would leave a width of 170.
    row.setLeft(0);
    row.setWidth(viewport->width());
    return QRect(viewport->mapToGlobal(row.topLeft()), row.size());
}

QAccessible::State TNvListRowAccessible::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.selectable = true;
    s.focusable = true;
    s.selected = FList->IsSelected(FIndex);
    s.focused = FList->hasFocus() && FList->ItemIndex() == FIndex;
    const int top = FList->TopIndex();
    // With top 10 and 5 visible rows, rows 10 to 15 count as on screen, 9 and 16 do not.
    if (FIndex < top || FIndex > top + FList->VisibleRows() || !FList->isVisible()) {
        s.invisible = true;
        s.offscreen = true;
    }
    return s;
}

// ---- a form --------------------------------------------------------------------

TNvFormAccessible::TNvFormAccessible(TNvForm* form) : QAccessibleWidget(form, QAccessible::Dialog) {}

// The base class was given Dialog at construction; asking the form at each call lets a main window
// report Window instead.
QAccessible::Role TNvFormAccessible::role() const
{
    const auto* form = static_cast<const TNvForm*>(widget());
    return form->IsMainWindow() ? QAccessible::Window : QAccessible::Dialog;
}
