// SPDX-License-Identifier: MIT
#include "gui/lib/DvDialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QTimer>
#include <algorithm>

#include "core/lib/DvLib.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

std::function<bool(const std::string& prompt, std::string& value, const std::string& caption, bool masked)>
    InputDialogAnswer;
std::function<void(const TInputDialogParts& parts)> InputDialogShownHook;
std::function<bool(QFont& font, const QString& title)> FontDialogAnswer;
std::function<void(QFontDialog& dialog)> FontDialogShownHook;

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

QStringList MonospacedFirst(const QStringList& families)
{
    QStringList fixed;
    QStringList others;
    for (const QString& family : families)
        (QFontDatabase::isFixedPitch(family) ? fixed : others) << family;
    return fixed + others;
}

namespace {

// The dialog's family list is the first list view it holds; its model is
// reordered in place and the family shown before is picked again. Nothing
// happens with a dialog built otherwise.
void PutMonospacedFirst(QFontDialog& dialog)
{
    const QList<QListView*> views = dialog.findChildren<QListView*>();
    if (views.isEmpty())
        return;
    QListView* families = views.front();
    auto* model = qobject_cast<QStringListModel*>(families->model());
    if (model == nullptr)
        return;
    const QStringList ordered = MonospacedFirst(model->stringList());
    if (ordered == model->stringList())
        return;
    const QString current = families->currentIndex().data().toString();
    model->setStringList(ordered);
    const qsizetype row = ordered.indexOf(current);
    if (row >= 0) {
        families->setCurrentIndex(model->index(static_cast<int>(row)));
        families->scrollTo(families->currentIndex());
    }
}

} // namespace

bool ShowFontDialog(QWidget* parent, QFont& font, const QString& title)
{
    if (FontDialogAnswer)
        return FontDialogAnswer(font, title);
    QFontDialog dialog(parent);
    // Qt's own dialog: a desktop's dialog would not list the monospaced
    // families first.
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    dialog.setWindowTitle(title);
    dialog.setCurrentFont(font);
    PutMonospacedFirst(dialog);
    // The writing system chosen rebuilds the list.
    for (QComboBox* box : dialog.findChildren<QComboBox*>())
        QObject::connect(box, &QComboBox::currentIndexChanged, &dialog, [&dialog] {
            QTimer::singleShot(0, &dialog, [&dialog] { PutMonospacedFirst(dialog); });
        });
    CenterOnScreenOf(dialog, parent);
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.activateWindow();
        if (FontDialogShownHook)
            FontDialogShownHook(dialog);
    });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    font = dialog.selectedFont();
    return true;
}
