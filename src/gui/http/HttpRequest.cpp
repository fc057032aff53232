// SPDX-License-Identifier: MIT
#include "gui/http/HttpRequest.h"

#include <QCheckBox>
#include <QCompleter>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

std::function<void(TFormHttpRequest&)> TFormHttpRequest::ShownHook;

namespace {

constexpr const char* FieldFontSpec = "\"Courier New\" 10";
// The layout at the sizes it was drawn for; it grows where a larger font needs more.
constexpr int Margin = 8;
constexpr int LabelColumn = 80; // labels at x 8, fields at x 88
constexpr int FieldPitch = 32;
constexpr int LabelDrop = 6; // a label's top below its field's
constexpr int BodyHeight = 100;
constexpr int BodyLines = 5;
constexpr int CheckWidth = 80;
constexpr int ButtonWidth = 72;
constexpr int ButtonHeight = 24;
constexpr int MinFieldWidth = 160;
constexpr int ClientWidth = 472;

// What a push button's caption needs: the style's own minimum width (80 in
// some styles) is no need, and the buttons were drawn 72 pixels wide.
int CaptionWidth(const QPushButton* button)
{
    const QStyle* style = button->style();
    const int text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    return text + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button) +
           2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, nullptr, button);
}

// Access keys of the labels, unique with those of HTTP/1.1, OK and Cancel.
constexpr std::array<const char*, HttpFieldCount> FieldCaptions = {
    "&Method", "&File", "Ho&st", "Co&nnection", "&User-Agent", "Content-&Type", "Content-&Length"};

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

        auto* label = new QLabel(QString::fromLatin1(FieldCaptions[i]), this);
        label->setTextFormat(Qt::PlainText);
        // Alt and the marked letter go to the field; a reader names the field by it.
        label->setBuddy(box);
        box->setAccessibleName(QString::fromLatin1(HttpFieldNames[i]));
        box->lineEdit()->setAccessibleName(QString::fromLatin1(HttpFieldNames[i]));
        FLabels[i] = label;
    }
    FieldBoxes[0]->setAccessibleDescription(QStringLiteral("The request method, such as GET"));
    FieldBoxes[1]->setAccessibleDescription(QStringLiteral("The path asked for"));
    FieldBoxes[2]->setAccessibleDescription(QStringLiteral("The Host header; left empty, none is sent"));

    BodyMemo = new TBodyMemo(this);
    BodyMemo->setFont(fieldFont);
    BodyMemo->setAccessibleName(QStringLiteral("Body"));
    BodyMemo->setAccessibleDescription(QStringLiteral("The request body; Enter makes a new line"));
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

    FitToContents();
}

TFormHttpRequest::TGrid TFormHttpRequest::Grid() const
{
    TGrid g;
    int labelWidth = 0;
    for (QWidget* label : FLabels) {
        labelWidth = std::max(labelWidth, label->sizeHint().width());
        g.LabelHeight = std::max(g.LabelHeight, label->sizeHint().height());
    }
    for (TNvComboBox* box : FieldBoxes)
        g.FieldHeight = std::max(g.FieldHeight, box->sizeHint().height());
    g.FieldLeft = Margin + std::max(LabelColumn, labelWidth + Margin);
    const int row = std::max(g.FieldHeight, g.LabelHeight);
    g.Pitch = std::max(FieldPitch, row + Margin);
    // As drawn while the label fits beside its field, else the two centred.
    g.LabelDrop = g.LabelHeight <= g.FieldHeight && LabelDrop + g.LabelHeight <= g.Pitch - 2
                      ? LabelDrop
                      : (row - g.LabelHeight) / 2;
    g.FieldDrop = g.LabelDrop == LabelDrop ? 0 : (row - g.FieldHeight) / 2;
    g.BodyTop = Margin + g.Pitch * FieldCount;
    const int lines = QFontMetrics(BodyMemo->font()).lineSpacing() * BodyLines;
    g.BodyHeight = std::max(BodyHeight, lines + 2 * BodyMemo->frameWidth() +
                                            2 * static_cast<int>(BodyMemo->document()->documentMargin()));
    g.ButtonTop = g.BodyTop + g.BodyHeight + Margin;
    const QSize check = Http11Box->sizeHint();
    g.CheckWidth = std::max(CheckWidth, check.width());
    g.ButtonWidth = std::max({ButtonWidth, CaptionWidth(OkButton), CaptionWidth(CancelButton)});
    g.ButtonHeight = std::max(
        {ButtonHeight, check.height(), OkButton->sizeHint().height(), CancelButton->sizeHint().height()});
    g.MinSize =
        QSize(g.FieldLeft + std::max(MinFieldWidth, g.CheckWidth + 3 * Margin + 2 * g.ButtonWidth) + Margin,
              g.ButtonTop + g.ButtonHeight + Margin);
    return g;
}

void TFormHttpRequest::FitToContents()
{
    const TGrid g = Grid();
    setMinimumSize(g.MinSize);
    // The width drawn for, or what the font needs, or what the user made
    // it; the height is the rows'.
    const int wanted = FFitted ? width() : ClientWidth;
    FFitted = true;
    resize(std::max(wanted, g.MinSize.width()), g.MinSize.height());
    // A hidden widget gets its resize event only when shown.
    LayoutControls();
}

void TFormHttpRequest::LayoutControls()
{
    if (!OkButton)
        return;
    const TGrid g = Grid();
    const QRect client = ClientRect();
    const int x0 = client.left();
    const int y0 = client.top();
    const int w = client.width();
    const int fieldWidth = w - g.FieldLeft - Margin;
    for (int i = 0; i < FieldCount; ++i) {
        const int y = y0 + Margin + g.Pitch * i;
        FieldBoxes[i]->setGeometry(x0 + g.FieldLeft, y + g.FieldDrop, fieldWidth, g.FieldHeight);
        // The whole column: a glyph may reach past the width the text measures.
        FLabels[i]->setGeometry(x0 + Margin, y + g.LabelDrop, g.FieldLeft - 2 * Margin + 4, g.LabelHeight);
    }
    BodyMemo->setGeometry(x0 + g.FieldLeft, y0 + g.BodyTop, fieldWidth, g.BodyHeight);
    Http11Box->setGeometry(x0 + g.FieldLeft, y0 + g.ButtonTop, g.CheckWidth, g.ButtonHeight);
    CancelButton->setGeometry(x0 + w - Margin - g.ButtonWidth, y0 + g.ButtonTop, g.ButtonWidth,
                              g.ButtonHeight);
    OkButton->setGeometry(CancelButton->x() - Margin - g.ButtonWidth, y0 + g.ButtonTop, g.ButtonWidth,
                          g.ButtonHeight);
}

void TFormHttpRequest::changeEvent(QEvent* event)
{
    TNvForm::changeEvent(event);
    // A new desktop font or style: the rows take what it needs.
    if (OkButton && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        FitToContents();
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
