// SPDX-License-Identifier: MIT
#include "gui/http/HttpRequest.h"

#include <QCheckBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

std::function<void(TFormHttpRequest&)> TFormHttpRequest::ShownHook;

namespace {

constexpr const char* FieldFontSpec = "\"Courier New\" 10";
constexpr int FieldLeft = 88;
constexpr int FieldRightMargin = 8; // 96 = FieldLeft + this
constexpr int FieldPitch = 32;
constexpr int BodyTop = 232;
constexpr int BodyHeight = 100;
constexpr int ButtonRowTop = BodyTop + BodyHeight + 8; // 340
constexpr int ClientWidth = 472;
constexpr int ClientHeight = ButtonRowTop + 32; // 372

// The kind of the line break in front of a block, as a block format property;
// absent on breaks made with Enter.
constexpr int BreakKindProperty = QTextFormat::UserProperty + 1;
enum TBreakKind { BreakCrLf = 0, BreakCr = 1, BreakLf = 2 };

QTextBlockFormat BreakFormat(TBreakKind kind)
{
    QTextBlockFormat format;
    if (kind != BreakCrLf)
        format.setProperty(BreakKindProperty, static_cast<int>(kind));
    return format;
}

QString BreakText(const QTextBlock& block)
{
    switch (block.blockFormat().intProperty(BreakKindProperty)) {
    case BreakCr:
        return QStringLiteral("\r");
    case BreakLf:
        return QStringLiteral("\n");
    default:
        return QStringLiteral("\r\n");
    }
}

} // namespace

// ---- TBodyMemo ----------------------------------------------------------------

TBodyMemo::TBodyMemo(QWidget* parent) : QPlainTextEdit(parent) {}

QString TBodyMemo::ExactText() const
{
    return ExactText(0, document()->characterCount() - 1);
}

QString TBodyMemo::ExactText(int from, int to) const
{
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int start = block.position();
        if (start > from)
            text += BreakText(block);
        // QTextBlock::text() is the raw content: no-break spaces stay.
        const QString content = block.text();
        const int first = std::max(from - start, 0);
        const int last = std::min(to - start, static_cast<int>(content.size()));
        if (last > first)
            text += content.mid(first, last - first);
    }
    return text;
}

void TBodyMemo::SetExactText(const QString& text)
{
    clear();
    QTextCursor cursor(document());
    InsertExact(cursor, text);
    cursor.movePosition(QTextCursor::Start);
    setTextCursor(cursor);
}

void TBodyMemo::InsertExact(QTextCursor& cursor, const QString& text)
{
    // Qt's own insertion makes every CR, LF and CR LF the same paragraph
    // break; here each break keeps its kind.
    cursor.beginEditBlock();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            continue;
        if (i > start)
            cursor.insertText(text.mid(start, i - start));
        if (i == text.size())
            break;
        TBreakKind kind = text[i] == QLatin1Char('\n') ? BreakLf : BreakCr;
        if (kind == BreakCr && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            kind = BreakCrLf;
            ++i;
        }
        cursor.insertBlock(BreakFormat(kind));
        start = i + 1;
    }
    cursor.endEditBlock();
}

void TBodyMemo::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter and Shift+Enter both make a CR LF break. Qt would give Shift+Enter
    // a line separator (U+2028), and a plain Enter the break kind of the block
    // it splits.
    if (enter && !isReadOnly() && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        QTextCursor cursor = textCursor();
        cursor.insertBlock(BreakFormat(BreakCrLf));
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool TBodyMemo::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasText();
}

void TBodyMemo::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source->hasText())
        return;
    QTextCursor cursor = textCursor();
    InsertExact(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* TBodyMemo::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    mime->setText(ExactText(cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}

// ---- TFormHttpRequest -----------------------------------------------------------

TFormHttpRequest::TFormHttpRequest(QWidget* owner, std::string iniPath)
    : TNvForm(owner), FIniPath(std::move(iniPath))
{
    setWindowTitle(QStringLiteral("HTTP Request"));
    CreateControls();
    LoadHistory();
    FillOfferedItems(FHistories);
    for (int i = 0; i < FieldCount; ++i)
        FillCombo(i);
    CenterOnScreen();
}

TFormHttpRequest::~TFormHttpRequest()
{
    SaveHistory();
}

void TFormHttpRequest::CreateControls()
{
    const QFont fieldFont = CreateQFontFromSpec(FieldFontSpec);
    // Creation order is the tab order: the labels take no focus.
    for (int i = 0; i < FieldCount; ++i) {
        auto* box = new TNvComboBox(this);
        box->setEditable(true);
        box->setFont(fieldFont);
        // Enter must reach the dialog's default button and never add an item.
        box->setInsertPolicy(QComboBox::NoInsert);
        // No inline completion: it keeps the current entry as its prefix, so
        // Enter on a selected text would take the completion (and not press
        // OK), and Tab would keep a completed tail the user never typed.
        box->setCompleter(nullptr);
        // A picked entry shows its stored bytes again (activated also fires
        // when the user picks the entry that was already current).
        const auto picked = [this, i](int index) {
            const auto& items = FHistories.Items[i];
            if (index >= 0 && static_cast<std::size_t>(index) < items.size())
                FShownBytes[i] = items[index];
        };
        connect(box, &QComboBox::currentIndexChanged, this, picked);
        connect(box, &QComboBox::activated, this, picked);
        FieldBoxes[i] = box;

        auto* label = new QLabel(QString::fromLatin1(HttpFieldNames[i]), this);
        label->setTextFormat(Qt::PlainText);
        label->adjustSize();
        FLabels[i] = label;
    }
    // The labels share the 80 pixels left of the fields; a desktop font wider
    // than the one the layout was drawn for would run them under the fields.
    int widest = 0;
    for (QWidget* label : FLabels)
        widest = std::max(widest, label->width());
    constexpr int LabelRoom = 78;
    if (widest > LabelRoom) {
        QFont small = font();
        if (small.pointSizeF() > 0)
            small.setPointSizeF(small.pointSizeF() * LabelRoom / widest);
        else
            small.setPixelSize(std::max(1, small.pixelSize() * LabelRoom / widest));
        for (QWidget* label : FLabels) {
            label->setFont(small);
            label->adjustSize();
        }
    }

    BodyMemo = new TBodyMemo(this);
    BodyMemo->setFont(fieldFont);
    BodyMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    BodyMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Enter makes a new line; Tab moves on like in every other field.
    BodyMemo->setTabChangesFocus(true);

    Http11Box = new QCheckBox(QStringLiteral("&HTTP/1.1"), this);

    OkButton = new TNvButton(this);
    OkButton->setText(QStringLiteral("&OK"));
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, [this] {
        BuildRequest();
        accept();
    });

    CancelButton = new TNvButton(this);
    CancelButton->setText(QStringLiteral("&Cancel"));
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    resize(ClientWidth, ClientHeight);
    // A hidden widget gets its resize event only when shown.
    LayoutControls();
}

void TFormHttpRequest::LayoutControls()
{
    if (!OkButton)
        return;
    const QRect client = ClientRect();
    const int x0 = client.left();
    const int y0 = client.top();
    const int w = client.width();
    const int fieldWidth = w - FieldLeft - FieldRightMargin;
    for (int i = 0; i < FieldCount; ++i) {
        const int y = y0 + 8 + FieldPitch * i;
        FieldBoxes[i]->setGeometry(x0 + FieldLeft, y, fieldWidth, FieldBoxes[i]->sizeHint().height());
        FLabels[i]->move(x0 + 8, y + 6);
    }
    BodyMemo->setGeometry(x0 + FieldLeft, y0 + BodyTop, fieldWidth, BodyHeight);
    Http11Box->setGeometry(x0 + FieldLeft, y0 + ButtonRowTop, 80, 24);
    OkButton->setGeometry(x0 + w - 160, y0 + ButtonRowTop, 72, 24);
    CancelButton->setGeometry(x0 + w - 80, y0 + ButtonRowTop, 72, 24);
}

void TFormHttpRequest::resizeEvent(QResizeEvent* event)
{
    TNvForm::resizeEvent(event);
    LayoutControls();
}

void TFormHttpRequest::showEvent(QShowEvent* event)
{
    TNvForm::showEvent(event);
    // Again now that the window has its frame.
    if (!FCentred) {
        FCentred = true;
        CenterOnScreen();
    }
    // Without a window manager nothing else gives the new window the keyboard.
    activateWindow();
    // The first field takes the keyboard with its text selected, as a
    // drop-down combo does when it gets the focus: typing replaces it.
    if (QLineEdit* edit = FieldBoxes[0]->lineEdit())
        edit->selectAll();
}

void TFormHttpRequest::LoadHistory()
{
    FHistories = LoadHttpHistory(FIniPath);
    Http11Box->setChecked(FHistories.Http11);
}

void TFormHttpRequest::SaveHistory()
{
    FHistories.Http11 = Http11Box->isChecked();
    SaveHttpHistory(FIniPath, FHistories);
}

void TFormHttpRequest::FillCombo(int field)
{
    TNvComboBox* box = FieldBoxes[field];
    const auto& items = FHistories.Items[field];
    {
        const QSignalBlocker blocker(box);
        box->clear();
        for (const std::string& item : items)
            box->addItem(ToDisplay(item));
    }
    if (items.empty()) {
        box->setEditText(QString());
        FShownBytes[field].clear();
    } else {
        {
            const QSignalBlocker blocker(box);
            box->setCurrentIndex(0);
        }
        FShownBytes[field] = items.front();
    }
}

void TFormHttpRequest::SetFieldText(int field, const std::string& bytes)
{
    FieldBoxes[field]->setEditText(ToDisplay(bytes));
    FShownBytes[field] = bytes;
}

std::string TFormHttpRequest::FieldText(int field) const
{
    return FromShown(FieldBoxes[field]->currentText(), FShownBytes[field]);
}

void TFormHttpRequest::BuildRequest()
{
    std::array<std::string, FieldCount> texts;
    for (int i = 0; i < FieldCount; ++i)
        texts[i] = FieldText(i);
    const std::array<std::string, 5> headers = {texts[2], texts[3], texts[4], texts[5], texts[6]};

    // Breaks made with Enter are CR LF, which the request text turns into
    // "\n"; a lone CR or LF goes out as that byte.
    const std::string body = FromTyped(BodyMemo->ExactText());
    RequestText = BuildRequestText(texts[0], texts[1], headers, body, Http11Box->isChecked());
    RequestHasBody = !body.empty();

    for (int i = 0; i < FieldCount; ++i) {
        PushHistory(FHistories.Items[i], texts[i]);
        // The list follows the history; the field keeps showing its text.
        const QString shown = FieldBoxes[i]->currentText();
        FillCombo(i);
        FieldBoxes[i]->setEditText(shown);
        FShownBytes[i] = texts[i];
    }
}

std::string TFormHttpRequest::ShowHttpRequestDialog(QWidget* parent, const std::string& iniPath,
                                                    const std::string& host, bool* hasBody)
{
    std::string result;
    // The destructor saves the histories, whatever way the window closed.
    TFormHttpRequest form(parent, iniPath);
    form.SetFieldText(2, host);
    if (ShownHook) {
        QTimer::singleShot(0, &form, [&form, hook = ShownHook] { hook(form); });
    }
    if (form.exec() == QDialog::Accepted) {
        result = form.RequestText;
        if (hasBody != nullptr)
            *hasBody = form.RequestHasBody;
    }
    return result;
}
