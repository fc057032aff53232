// SPDX-License-Identifier: MIT
#pragma once
// A small window with the hex dump of one received chunk, as it came: the
// bytes behind a byte-count notice of the log.

#include <QString>
#include <string_view>

#include "gui/lib/NvClasses.h"

class QPlainTextEdit;

class TFormBytes : public TNvForm {
    Q_OBJECT
public:
    // Not modal: several can stay open beside the log for comparing. Esc or
    // the close box closes it, and it is deleted then.
    TFormBytes(QWidget* owner, std::string_view bytes, const QString& caption, const QFont& font);

    QPlainTextEdit* Text = nullptr;
};
