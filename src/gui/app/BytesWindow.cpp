// SPDX-License-Identifier: MIT
#include "gui/app/BytesWindow.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "core/log/HexDump.h"

// Builds the whole dump once, as text held by the editor, so the bytes need only live for the
// constructor call. The window is then sized from the font and centred over its owner.
TFormBytes::TFormBytes(QWidget* owner, std::string_view bytes, const QString& caption, const QFont& font)
    : TNvForm(owner)
{
    // Closing deletes the object, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Text = new QPlainTextEdit(this);
    Text->setReadOnly(true);
    Text->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text->setFont(font);
    // The dump is ASCII through and through.
    Text->setPlainText(QString::fromLatin1(HexDump(bytes, HexAllLines, "\n")));
    layout->addWidget(Text);

    // Wide enough for a whole line, some 24 lines high.
    const QFontMetrics metrics(font);
    // The offset column grows with the chunk, so its digits are counted in: 8 digits would measure
    // 76 zeros.
    const int lineWidth =
        metrics.horizontalAdvance(QString(HexOffsetDigits(bytes.size()) + 68, QLatin1Char('0')));
    resize(lineWidth + 40, metrics.lineSpacing() * 24 + 16);
    if (owner != nullptr) {
        const QRect over = owner->frameGeometry();
        move(over.x() + (over.width() - width()) / 2, over.y() + (over.height() - height()) / 2);
    }
}
