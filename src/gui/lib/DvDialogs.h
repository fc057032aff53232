// SPDX-License-Identifier: MIT
#pragma once
// The input box: one line of text, plain or masked.

#include <QFont>
#include <QRect>
#include <QStringList>
#include <functional>
#include <string>

class QDialog;
class QFontDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The font of the dialog templates: Tahoma 8 pt at the screen's DPI.
QFont DialogTemplateFont();

// Dialog units of a font: x units are a quarter of its average character
// width, y units an eighth of its height.
struct TDialogUnits {
    explicit TDialogUnits(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    int AverageCharWidth = 0;
    int CharHeight = 0;
};

// The live widgets of an open input box, for the test seam.
struct TInputDialogParts {
    QDialog* Dialog = nullptr;
    QLabel* Prompt = nullptr;
    QLineEdit* Edit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// Test seams. InputDialogAnswer, when set, answers in place of the dialog
// (nothing is shown): it gets prompt, value (in/out) and the caption shown,
// and returns what the dialog would. InputDialogShownHook, when set, runs once
// the real dialog is shown and its modal loop runs, so a test can type into
// it and press OK or Cancel.
extern std::function<bool(const std::string& prompt, std::string& value, const std::string& caption,
                          bool masked)>
    InputDialogAnswer;
extern std::function<void(const TInputDialogParts& parts)> InputDialogShownHook;

// Asks for one line, prefilled with `value` (fully selected). OK: true and
// `value` becomes the text (even empty). Cancel, Esc or closing: false and
// `value` stays. An empty caption shows "Please Enter a Value"; `masked`
// hides what is typed.
bool ShowInputDialog(QWidget* parent, const std::string& prompt, std::string& value,
                     const std::string& caption = "", bool masked = false);

// Test seams of the font dialog, as for the input box: FontDialogAnswer
// answers in its place (font in/out, the title shown); FontDialogShownHook
// runs once the real dialog is shown and its modal loop runs.
extern std::function<bool(QFont& font, const QString& title)> FontDialogAnswer;
extern std::function<void(QFontDialog& dialog)> FontDialogShownHook;

// The families, monospaced ones first, each group in its own order.
QStringList MonospacedFirst(const QStringList& families);

// Qt's font dialog over `parent`, starting at `font`, with the monospaced
// families at the top of its list. OK: true and `font` is the choice.
bool ShowFontDialog(QWidget* parent, QFont& font, const QString& title);
