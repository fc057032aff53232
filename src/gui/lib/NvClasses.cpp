// SPDX-License-Identifier: MIT
#include "gui/lib/NvClasses.h"

#include <QActionGroup>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <cstdlib>

#include "gui/lib/NvAccessible.h"

// ---- snapping -----------------------------------------------------------------

QPoint SnapToWorkArea(int left, int top, int width, int height, const QRect& workArea, int snapDistance)
{
    if (snapDistance == 0)
        return {left, top};
    // The right and bottom edges are computed from the size because QRect::right() and bottom()
    // name the last pixel inside, one less than the exclusive edges used here.
    const int workLeft = workArea.x();
    const int workTop = workArea.y();
    const int workRight = workArea.x() + workArea.width();
    const int workBottom = workArea.y() + workArea.height();
    if (std::abs(workLeft - left) <= snapDistance)
        left = workLeft;
    if (std::abs(workTop - top) <= snapDistance)
        top = workTop;
    // This tests the left that the left edge may already have changed. With a work area from 0 to
    // 1920, a distance of 16 and a 1910 wide window at 5, left first becomes 0, then 1920 - 0 -
    // 1910 = 10 is within reach and left ends at 10.
    if (std::abs(workRight - left - width) <= snapDistance)
        left = workRight - width;
    if (std::abs(workBottom - top - height) <= snapDistance)
        top = workBottom - height;
    return {left, top};
}

// ---- TNvForm ------------------------------------------------------------------

TNvForm::TNvForm(QWidget* owner) : QDialog(owner)
{
    // Keep the position given in code: QDialog would centre itself over its
    // parent on the first show.
    setAttribute(Qt::WA_Moved);
    // A dialog neither scrolls nor scales its contents, so those settings
    // need nothing here.
    InstallNvAccessibleFactory();
    // The filter sits on the application, so it is offered the events of every object on the GUI
    // thread; eventFilter() narrows them down to keys of this window.
    qApp->installEventFilter(this); // key preview
    setFont(QApplication::font());

    FSnapTimer.setSingleShot(true);
    connect(&FSnapTimer, &QTimer::timeout, this, &TNvForm::SnapTimerFired);
}

TNvForm::~TNvForm()
{
    // From here on the preview gets no events while the form's members and child controls are
    // being destroyed.
    qApp->removeEventFilter(this);
}

void TNvForm::MakeMainWindow()
{
    FMainWindow = true;
    SetDialogKeys(false);
    // Changing the flags hides a window that is already on screen, so call MakeMainWindow() before
    // the first show.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
}

void TNvForm::SetMainMenu(QMenuBar* menu)
{
    FMenuBar = menu;
    // Null makes the form forget its bar; the earlier bar is neither deleted nor hidden here.
    if (menu == nullptr)
        return;
    if (menu->parentWidget() != this)
        menu->setParent(this);
    if (QLayout* l = layout()) {
        l->setMenuBar(menu);
    } else {
        PlaceMenuBar();
        // setParent() hides a widget, so the bar must be shown again explicitly.
        menu->show();
    }
}

QRect TNvForm::ClientRect() const
{
    QRect r = rect();
    // isHidden() is true only for a bar that was hidden explicitly, so the area is right even
    // before the form itself is on screen. A bar 22 pixels high at the top has bottom() 21, and
    // the client area starts at 22.
    if (FMenuBar != nullptr && layout() == nullptr && !FMenuBar->isHidden())
        r.setTop(FMenuBar->geometry().bottom() + 1);
    return r;
}

void TNvForm::PlaceMenuBar()
{
    if (FMenuBar == nullptr || layout() != nullptr)
        return;
    // A narrow form can wrap the bar onto more lines, so the height is asked for at the present
    // width. A result of zero or less means no such height is known, and the size hint serves
    // instead.
    const int h = FMenuBar->heightForWidth(width());
    FMenuBar->setGeometry(0, 0, width(), h > 0 ? h : FMenuBar->sizeHint().height());
}

void TNvForm::CenterOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect work = screen->availableGeometry();
    // move() places the frame, not the client area, so the frame's size has to be centred. An 800
    // x 600 frame in a 1920 x 1040 work area at (0, 0) goes to (560, 220).
    const QSize frame = frameGeometry().size();
    move(work.x() + (work.width() - frame.width()) / 2, work.y() + (work.height() - frame.height()) / 2);
}

bool TNvForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // The same key also passes through the QWindow on its way in; that object is no widget and is
    // skipped here, as are the controls of other windows.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this)
        return false;
    if (type == QEvent::KeyRelease) {
        // Events are told apart by address only, and a later press may be built at the same
        // address. Forgetting the pointer on release keeps that press from being taken for one
        // already seen.
        FPreviewedEvent = nullptr;
        return false;
    }
    // Qt offers a key the focused control ignored to its parents, with the
    // same event object; the preview has seen it already.
    if (event == FPreviewedEvent && FPreviewedReceiver && widget != FPreviewedReceiver &&
        widget->isAncestorOf(FPreviewedReceiver))
        return false;
    // A menu bar holding the keyboard (a lone Alt) is a menu loop: its keys
    // are its own, and Esc must only leave it.
    if (FMenuBar != nullptr && FMenuBar->hasFocus())
        return false;
    FPreviewedEvent = event;
    // Being a QPointer, this turns null if the handler deletes the control, and the test above
    // then no longer matches it.
    FPreviewedReceiver = widget;
    if (OnKeyPreview) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (OnKeyPreview(*key)) {
            // Both steps are needed: returning true keeps the key from the control, and accepting
            // it stops Qt from offering it to the control's parents.
            key->accept();
            return true;
        }
    }
    return false;
}

void TNvForm::keyPressEvent(QKeyEvent* event)
{
    if (!FDialogKeys) {
        switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Returning before QDialog's handler is what keeps Esc from rejecting the form and
            // Enter from pressing the default button.
            event->ignore();
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

void TNvForm::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    ArmSnap();
}

void TNvForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    PlaceMenuBar();
    ArmSnap();
}

void TNvForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Moves and sizes set before the first show are placement by code and must not arm the snap.
    // The flag is not cleared on hiding; ArmSnap() asks isVisible() as well.
    FShown = true;
}

void TNvForm::ArmSnap()
{
    // FSnapping masks the move that SnapNow() makes itself. Starting a running timer restarts it,
    // so each further move pushes the snap back by SnapDelayMs.
    if (SnapDistance == 0 || FSnapping || !FShown || !isVisible())
        return;
    // The window system reports no end of a move: wait for a quiet moment.
    FSnapTimer.start(SnapDelayMs);
}

void TNvForm::SnapTimerFired()
{
    // A drag can pause longer than the delay; snapping now would pull the window out from under
    // the mouse.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        FSnapTimer.start(SnapDelayMs); // still dragging
        return;
    }
    SnapNow();
}

void TNvForm::SnapNow()
{
    if (SnapDistance == 0 || !isVisible())
        return;
    // Wayland lets no program place its windows.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect frame = frameGeometry();
    const QPoint to = SnapToWorkArea(frame.x(), frame.y(), frame.width(), frame.height(),
                                     screen->availableGeometry(), SnapDistance);
    // This also ends the cycle of move and snap: a move event that arrives after FSnapping is
    // cleared arms the timer once more, and that run finds the frame in place.
    if (to == frame.topLeft())
        return;
    FSnapping = true;
    move(to);
    FSnapping = false;
}

// ---- controls -----------------------------------------------------------------

TNvEdit::TNvEdit(QObject* owner) : QLineEdit(NvParentOf(owner))
{
    NvTieToOwner(this, owner);
}

void TNvEdit::SetColors(const QColor& background, const QColor& text)
{
    // Working on a copy of the current palette leaves its other colour roles as they are.
    QPalette p = palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Text, text);
    setPalette(p);
}

void TNvEdit::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown && OnKeyDown(*event)) {
        // Accepting the key keeps it from going on to the parent widgets.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

TNvComboBox::TNvComboBox(QObject* owner) : QComboBox(NvParentOf(owner))
{
    NvTieToOwner(this, owner);
    setEditable(false); // a drop-down list: no free text
}

TNvButton::TNvButton(QObject* owner) : QPushButton(NvParentOf(owner))
{
    NvTieToOwner(this, owner);
}

// ---- menus --------------------------------------------------------------------

QList<QKeySequence> ShortCutToKeySequences(std::uint16_t code)
{
    struct TKeyRange {
        int FirstCode;
        int LastCode;
        int FirstKey;
    };
    static constexpr TKeyRange Keys[] = {
        {0x0D, 0x0D, Qt::Key_Return},
        {0x41, 0x5A, Qt::Key_A},
        {0x70, 0x7B, Qt::Key_F1},
    };
    const int vk = code & 0xFF;
    int key = 0;
    // Code and key advance together within a range. For 0x4053 the low byte 0x53 lies 0x12 after
    // 0x41, which gives Key_S, and bit 0x4000 adds Ctrl: the result is Ctrl+S.
    for (const TKeyRange& range : Keys)
        if (vk >= range.FirstCode && vk <= range.LastCode)
            key = range.FirstKey + (vk - range.FirstCode);
    if (key == 0)
        return {};
    Qt::KeyboardModifiers mods;
    // The modifier bits are independent and add up, so 0x6000 means Ctrl and Shift together.
    if (code & 0x2000)
        mods |= Qt::ShiftModifier;
    if (code & 0x4000)
        mods |= Qt::ControlModifier;
    if (code & 0x8000)
        mods |= Qt::AltModifier;
    QList<QKeySequence> result{QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key)))};
    if (key == Qt::Key_Return) // the keypad's Enter is a key of its own
        result.append(QKeySequence(QKeyCombination(mods, Qt::Key_Enter)));
    return result;
}

const TNvMenuEntry* MenuEntryOf(const QAction* item)
{
    if (item == nullptr)
        return nullptr;
    const QVariant data = item->data();
    // The type must match exactly what AddMenu() stored, so an action with other data, or none,
    // gives null and no foreign value is read as a row pointer.
    if (data.metaType() != QMetaType::fromType<const TNvMenuEntry*>())
        return nullptr;
    return data.value<const TNvMenuEntry*>();
}

TNvMainMenu::TNvMainMenu(QObject* owner) : QMenuBar(NvParentOf(owner))
{
    NvTieToOwner(this, owner);
}

QMenu* TNvMainMenu::AddMenu(const QString& caption, std::span<const TNvMenuEntry> entries,
                            TClickHandler onClick)
{
    QMenu* menu = addMenu(caption);
    QActionGroup* radioGroup = nullptr;
    for (const TNvMenuEntry& row : entries) {
        const bool separator = std::string_view(row.Caption) == "-";
        // A separator with a text shows that text beside its line.
        auto* item = new QAction(separator ? QString() : QString::fromUtf8(row.Caption), menu);
        item->setSeparator(separator);
        // This stores the address of the row in the caller's table, not a copy; MenuEntryOf() and
        // FindItem() read through it for as long as the item lives.
        item->setData(QVariant::fromValue(&row));
        const QList<QKeySequence> keys = ShortCutToKeySequences(row.ShortCut);
        if (!keys.isEmpty()) {
            item->setShortcuts(keys);
            // Also while the focus is in a control that would keep the key.
            item->setShortcutContext(Qt::ApplicationShortcut);
        }
        if (row.Flags & nmfRadioItem) {
            // The group is made at the first radio row and belongs to the menu. Separators do not
            // start a new one.
            if (radioGroup == nullptr) {
                radioGroup = new QActionGroup(menu);
                radioGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
            }
            item->setCheckable(true);
            item->setActionGroup(radioGroup);
        }
        // Each connection holds its own copy of the handler and ends with its item. QAction emits
        // triggered on activation, not on setChecked(), so SetItemChecked() does not run the
        // handler.
        if (onClick)
            connect(item, &QAction::triggered, item, [onClick, item] { onClick(item); });
        menu->addAction(item);
    }
    return menu;
}

QAction* TNvMainMenu::FindItem(std::int32_t id) const
{
    // Row ids are 16 bits wide and widen to 0..65535, while a negative id turns into a huge
    // unsigned number: -1 becomes 0xFFFFFFFF and matches no row.
    const auto wanted = static_cast<std::uint32_t>(id);
    for (QAction* top : actions()) {
        const QMenu* menu = top->menu();
        if (menu == nullptr)
            continue;
        for (QAction* item : menu->actions()) {
            const TNvMenuEntry* row = MenuEntryOf(item);
            if (row != nullptr && static_cast<std::uint32_t>(row->Id) == wanted)
                return item;
        }
    }
    return nullptr;
}

void TNvMainMenu::SetItemChecked(QAction* item, bool checked)
{
    if (item == nullptr)
        return;
    // A tick shows only on a checkable item. Outside a radio group, a click on such an item then
    // flips the tick before triggered is emitted.
    if (checked && !item->isCheckable())
        item->setCheckable(true);
    item->setChecked(checked);
}
