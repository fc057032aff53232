#include "gui/http/HttpRequest.h"

#include <QCheckBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QShowEvent>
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

} // namespace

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
        // Enter must reach the dialog's default button and never add an item;
        // a case-blind completer would turn a typed "get" into "GET".
        box->setInsertPolicy(QComboBox::NoInsert);
        if (box->completer())
            box->completer()->setCaseSensitivity(Qt::CaseSensitive);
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

    BodyMemo = new QPlainTextEdit(this);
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

    // The body in the line-break form of a multi-line field (CR LF), which
    // the request text turns into "\n".
    QString body = BodyMemo->toPlainText();
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));

    RequestText = BuildRequestText(texts[0], texts[1], headers, FromTyped(body), Http11Box->isChecked());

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
                                                    const std::string& host)
{
    std::string result;
    // The destructor saves the histories, whatever way the window closed.
    TFormHttpRequest form(parent, iniPath);
    form.SetFieldText(2, host);
    if (ShownHook) {
        QTimer::singleShot(0, &form, [&form, hook = ShownHook] { hook(form); });
    }
    if (form.exec() == QDialog::Accepted)
        result = form.RequestText;
    return result;
}
