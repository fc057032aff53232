// SPDX-License-Identifier: MIT
#include "gui/lib/DvDialogs.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "core/lib/DvLib.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

std::function<bool(const std::string& prompt, std::string& value, const std::string& caption, bool masked)>
    InputDialogAnswer;
std::function<void(const TInputDialogParts& parts)> InputDialogShownHook;

QFont DialogTemplateFont()
{
    TFontDescription description;
    description.Face = "Tahoma";
    description.Height = -MulDiv(8, ScreenDpi(), 72);
    return QFontFromDescription(description);
}

TDialogUnits::TDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width the dialog manager uses: the 52 letters, rounded.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    AverageCharWidth = std::max(1, (letters / 26 + 1) / 2);
    CharHeight = std::max(1, metrics.height());
}

int TDialogUnits::X(int units) const
{
    return MulDiv(units, AverageCharWidth, 4);
}

int TDialogUnits::Y(int units) const
{
    return MulDiv(units, CharHeight, 8);
}

QRect TDialogUnits::Rect(int x, int y, int width, int height) const
{
    return QRect(X(x), Y(y), X(width), Y(height));
}

namespace {

void CenterOnScreenOf(QWidget& dialog, const QWidget* parent)
{
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect work = screen->availableGeometry();
    dialog.move(work.x() + (work.width() - dialog.width()) / 2,
                work.y() + (work.height() - dialog.height()) / 2);
}

} // namespace

bool ShowInputDialog(QWidget* parent, const std::string& prompt, std::string& value,
                     const std::string& caption, bool masked)
{
    const std::string title = caption.empty() ? std::string("Please Enter a Value") : caption;
    if (InputDialogAnswer)
        return InputDialogAnswer(prompt, value, title, masked);

    QDialog dialog(parent,
                   Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(ToDisplay(title));
    dialog.setFont(DialogTemplateFont());
    const TDialogUnits du(dialog.font());
    dialog.setFixedSize(du.X(340), du.Y(48));

    auto* label = new QLabel(&dialog);
    label->setTextFormat(Qt::PlainText);
    label->setText(ToDisplay(prompt));
    label->setGeometry(du.Rect(6, 3, 288, 9));

    auto* edit = new QLineEdit(&dialog);
    edit->setGeometry(du.Rect(6, 13, 328, 15));
    TFontDescription editFont;
    editFont.Face = "Courier New";
    editFont.Height = -13;
    edit->setFont(QFontFromDescription(editFont));
    // The limit is for typing: a longer value handed in is shown, and given
    // back, whole (a line edit cuts its text to the limit).
    const QString shown = ToDisplay(value);
    edit->setMaxLength(std::max<int>(32766, static_cast<int>(shown.size())));
    edit->setText(shown);
    if (masked)
        edit->setEchoMode(QLineEdit::Password);
    edit->selectAll();
    // The prompt names the field, for a screen reader too.
    label->setBuddy(edit);
    edit->setAccessibleName(ToDisplay(prompt));
    if (masked)
        edit->setAccessibleDescription(QStringLiteral("What is typed is not shown"));
    dialog.setAccessibleDescription(ToDisplay(prompt));

    auto* ok = new QPushButton(QStringLiteral("&OK"), &dialog);
    ok->setGeometry(du.Rect(226, 31, 52, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), &dialog);
    cancel->setGeometry(du.Rect(282, 31, 52, 14));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    edit->setFocus();
    CenterOnScreenOf(dialog, parent);

    const TInputDialogParts parts{&dialog, label, edit, ok, cancel};
    // Runs once the modal loop is up: without a window manager a new window
    // would not get the keyboard by itself.
    QTimer::singleShot(0, &dialog, [&dialog, edit, parts] {
        dialog.activateWindow();
        edit->setFocus();
        if (InputDialogShownHook)
            InputDialogShownHook(parts);
    });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Text shown unchanged gives back its bytes, even when they are not UTF-8.
    value = FromShown(edit->text(), value);
    return true;
}
