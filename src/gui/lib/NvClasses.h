// SPDX-License-Identifier: MIT
#pragma once
// Windows built entirely in code: a base form with fixed settings and edge
// snapping, controls that attach themselves to their owner, and a menu bar
// built from constant tables of menu rows.

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QMenuBar>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <span>

#include "gui/lib/NvListBox.h"

class QAction;
class QKeyEvent;
class QMenu;

// Where a window of `width` x `height` at (left, top) ends after snapping to
// the work area's edges (the edges of workArea are x(), y(), x() + width(),
// y() + height(), exclusive on the right and bottom as the window's are).
// Left, then top, then right (from the new left), then bottom (from the new
// top); a later edge wins. snapDistance 0 snaps nothing.
QPoint SnapToWorkArea(int left, int top, int width, int height, const QRect& workArea, int snapDistance);

// The base of every window of the program. It runs modally with a result
// (exec()) and as the main window (show()); see SetDialogKeys.
class TNvForm : public QDialog {
    Q_OBJECT
public:
    explicit TNvForm(QWidget* owner = nullptr);
    ~TNvForm() override;

    // Pixels; 0 switches snapping off.
    int SnapDistance = 16;
    // Quiet time after the last move or resize before the window snaps.
    int SnapDelayMs = 300;

    // Key preview: sees every key press meant for any control of this window
    // before the control does. Return true to consume the key (no character,
    // no beep, nothing else sees it).
    std::function<bool(QKeyEvent& event)> OnKeyPreview;

    // Esc closes the dialog and Enter presses its default button (on by
    // default). The main window turns it off, so those keys reach its own
    // handlers and never close it.
    void SetDialogKeys(bool enabled) { FDialogKeys = enabled; }
    bool DialogKeys() const { return FDialogKeys; }

    // Turns the form into a top-level application window: no dialog keys,
    // minimise and maximise buttons; a screen reader sees a window, not a
    // dialog.
    void MakeMainWindow();
    bool IsMainWindow() const { return FMainWindow; }

    // Puts a menu bar at the top of the form. Without a layout on the form the
    // bar is kept across the top on every resize and ClientRect() is the area
    // below it; with a layout, the layout takes it (QLayout::setMenuBar).
    void SetMainMenu(QMenuBar* menu);
    QMenuBar* MainMenu() const { return FMenuBar; }
    QRect ClientRect() const;

    // Moves the window (frame included) to the centre of the primary
    // screen's work area.
    void CenterOnScreen();

    // Snaps the frame to the primary screen's work area now, where the window
    // system lets programs place windows. Runs by itself once moving or
    // resizing has stopped.
    void SnapNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ArmSnap();
    void SnapTimerFired();
    void PlaceMenuBar();

    QTimer FSnapTimer;
    QMenuBar* FMenuBar = nullptr;
    bool FDialogKeys = true;
    bool FMainWindow = false;
    bool FSnapping = false;
    bool FShown = false;
    // The key press last previewed and where it went first: Qt hands an
    // ignored key on to the parents, and the preview must see it once.
    const QEvent* FPreviewedEvent = nullptr;
    QPointer<QWidget> FPreviewedReceiver;
};

// A one-line edit. Parents itself to its owner when the owner is a widget;
// with any other owner (or none) it has no parent and dies with the owner.
class TNvEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNvEdit(QObject* owner = nullptr);
    // The control's own key-down handler, after the form's preview and before
    // the edit's own handling. Return true to consume the key.
    std::function<bool(QKeyEvent& event)> OnKeyDown;
    void SetColors(const QColor& background, const QColor& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A combo box; drop-down-list style (no free text) until setEditable(true).
class TNvComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TNvComboBox(QObject* owner = nullptr);
};

class TNvButton : public QPushButton {
    Q_OBJECT
public:
    explicit TNvButton(QObject* owner = nullptr);
};

// One row of a menu table. Tables are constant arrays that outlive the menu:
// each item keeps a pointer to its row.
struct TNvMenuEntry {
    std::uint16_t Id = 0;       // command id; 0 on separator rows
    std::uint16_t ShortCut = 0; // virtual-key code | 0x2000 Shift | 0x4000 Ctrl | 0x8000 Alt
    std::uint32_t Flags = 0;    // bit 0: radio item
    std::int32_t Reserved = 0;
    const char* Caption = ""; // "&" marks the hot key; "-" is a separator
};
constexpr std::uint32_t nmfRadioItem = 0x1;

// The key sequences of a shortcut code (Enter gives Return and keypad Enter);
// empty for 0 or a key outside F1-F12, A-Z and Enter.
QList<QKeySequence> ShortCutToKeySequences(std::uint16_t code);

// The row an item was built from, or null (top-level items, foreign actions).
const TNvMenuEntry* MenuEntryOf(const QAction* item);

class TNvMainMenu : public QMenuBar {
    Q_OBJECT
public:
    using TClickHandler = std::function<void(QAction* item)>;

    // Parents itself to its owner when it is a widget.
    explicit TNvMainMenu(QObject* owner = nullptr);

    // Appends a drop-down menu with one item per row, in table order; returns
    // it (its menuAction() is the top-level item). Captions keep exactly their
    // "&" marks; the radio items of one drop-down form one exclusive group.
    // Shortcuts work application-wide unless a modal window blocks this one.
    QMenu* AddMenu(const QString& caption, std::span<const TNvMenuEntry> entries, TClickHandler onClick);

    // The first item in menu order (one level deep) whose row has this id;
    // null when none does. FindItem(0) is the first separator.
    QAction* FindItem(std::int32_t id) const;

    // A tick on an item (a check mark, or the dot of a radio item).
    static void SetItemChecked(QAction* item, bool checked);
};
