// SPDX-License-Identifier: MIT
#pragma once
// What screen readers see of our own controls (through Qt's accessibility, so
// AT-SPI on Linux): the list box as a list whose rows are its items, and a
// form that serves as the main window as a window, not as a dialog.

#include <QAccessibleWidget>
#include <QPointer>
#include <deque>
#include <unordered_map>

class TNvForm;
class TNvListBox;

// Installs the factory that makes the interfaces below, and keeps
// TNvListBox::ReaderActive up to date; once is enough, more calls do nothing.
void InstallNvAccessibleFactory();

class TNvListRowAccessible;

// The list box: role list, one child per row, the caret row as the focused
// child. Row interfaces are made when asked for and the oldest of them go
// once many are kept, so a reader walking millions of rows holds a few
// hundred at a time.
class TNvListBoxAccessible : public QAccessibleWidget {
public:
    explicit TNvListBoxAccessible(TNvListBox* list);
    ~TNvListBoxAccessible() override;

    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The rows were removed: every row interface made so far goes.
    void RowsReset();

    static constexpr std::size_t KeptRows = 512;

private:
    TNvListBox* List() const;

    mutable std::unordered_map<int, QAccessible::Id> FRows; // row index -> interface
    mutable std::deque<int> FMadeOrder;                     // oldest first
};

// One row of the list box, by its index.
class TNvListRowAccessible : public QAccessibleInterface {
public:
    TNvListRowAccessible(TNvListBox* list, int index);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

    int Index() const { return FIndex; }

private:
    QPointer<TNvListBox> FList;
    int FIndex;
};

// A form: a window when it is the program's main window, else a dialog.
class TNvFormAccessible : public QAccessibleWidget {
public:
    explicit TNvFormAccessible(TNvForm* form);
    QAccessible::Role role() const override;
};
