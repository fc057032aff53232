// SPDX-License-Identifier: MIT
#include "gui/lib/DvAboutBox.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>
#include <QUrl>

#include "core/lib/DvLib.h"
#include "gui/lib/DvDialogs.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/MainIcon.h"
#include "gui/lib/TextCodec.h"

std::function<void(const QUrl& url)> OpenUrlHook;
std::function<void(const TAboutBoxParts& parts)> AboutBoxShownHook;

const char* const AboutCreditText = "Written by the Lintrel developers\nLintrel Project";
const char* const AboutMailText = "contact@lintrel.example";
const char* const AboutWebText = "https://lintrel.example";

namespace {

// A static that reports clicks, with the modifiers held at the click. As a
// link it also takes the keyboard: Tab reaches it, Enter or Space opens it.
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void(Qt::KeyboardModifiers)> OnClick;

    void MakeLink()
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text());
        setAccessibleDescription(QStringLiteral("Link: Enter opens it"));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (OnClick && focusPolicy() != Qt::NoFocus &&
            (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            event->accept();
            OnClick(event->modifiers());
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        if (!hasFocus())
            return;
        // Where the keyboard is: the frame every style draws for focus.
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = contentsRect().intersected(
            QRect(contentsRect().topLeft(), fontMetrics().size(0, text()) + QSize(2, 1)));
        option.backgroundColor = palette().color(backgroundRole());
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        FDoubleClick = false;
    }
    // The second press of a double-click is a double-click notice, not a
    // click: its release must not open the link a second time.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        event->accept();
        FDoubleClick = true;
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        const bool second = FDoubleClick;
        FDoubleClick = false;
        if (!second && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            OnClick)
            OnClick(event->modifiers());
    }

private:
    bool FDoubleClick = false;
};

void OpenUrl(const QUrl& url)
{
    if (OpenUrlHook) {
        OpenUrlHook(url);
        return;
    }
    // A missing document is no error worth a word, not even the desktop's.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile())
        return;
    QDesktopServices::openUrl(url);
}

void OpenDocument(const std::string& path)
{
    OpenUrl(QUrl::fromLocalFile(ToDisplay(path)));
}

// The first 23 characters of a contact text.
QString Cut23(const QString& text)
{
    return text.left(23);
}

QColor FromColour(TColour colour)
{
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

} // namespace

void ShowAboutBox(QWidget* parent, std::uint32_t buildDate, const std::string& product,
                  const TAboutDocuments& documents)
{
    QDialog dialog(parent,
                   Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(QStringLiteral("About ") + ToDisplay(product));
    dialog.setFont(DialogTemplateFont());
    const TDialogUnits du(dialog.font());
    dialog.setFixedSize(du.X(210), du.Y(101));

    // The dialog stands on the window colour; the band below on the button face.
    const QPalette palette = dialog.palette();
    const QColor windowColour = palette.color(QPalette::Base);
    const QColor buttonFace = palette.color(QPalette::Button);
    // The texts in their own colours while those read well on the palette's
    // window colour; on a dark one, in the palette's text and link colours.
    const QColor plain = palette.color(QPalette::Text);
    const QColor titleColour = ReadableOn(windowColour, {FromColour(0x804000), plain});
    // A palette's link colour may be too dark for its own window colour; a
    // lighter one still tells the links from the text.
    const QColor link = palette.color(QPalette::Link);
    const QColor linkColour =
        ReadableOn(windowColour, {FromColour(0xFF0000), link, link.lighter(150), link.lighter(200), plain});
    const QColor dateColour =
        ReadableOn(windowColour, {FromColour(0x505050), palette.color(QPalette::PlaceholderText), plain});
    QPalette background = dialog.palette();
    background.setColor(QPalette::Window, windowColour);
    dialog.setPalette(background);
    dialog.setAutoFillBackground(true);

    auto* icon = new TClickLabel(&dialog);
    // The window's icon, at the size drawn from its own 32-pixel image.
    icon->setPixmap(MainIcon().pixmap(QSize(32, 32), dialog.devicePixelRatioF()));
    icon->setGeometry(du.X(8), du.Y(8), std::max(du.X(21), 32), std::max(du.Y(20), 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setCursor(Qt::PointingHandCursor);

    auto makeStatic = [&](int x, int y, int w, int h, const QString& text, const QColor& colour) {
        auto* label = new TClickLabel(&dialog);
        label->setTextFormat(Qt::PlainText); // "&" shows as is
        label->setText(text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(du.Rect(x, y, w, h));
        SetTextColour(label, colour);
        return label;
    };

    TFontDescription productFont;
    productFont.Face = "Verdana";
    productFont.Height = -19;
    productFont.Weight = 700;
    auto* productLabel = makeStatic(40, 8, 160, 20, ToDisplay(product), titleColour);
    productLabel->setFont(QFontFromDescription(productFont));
    auto* credits = makeStatic(42, 26, 160, 16, QString::fromUtf8(AboutCreditText), titleColour);
    credits->setWordWrap(true);
    auto* mail = makeStatic(42, 42, 160, 8, QString::fromUtf8(AboutMailText), linkColour);
    auto* web = makeStatic(42, 50, 160, 8, QString::fromUtf8(AboutWebText), linkColour);
    const std::string date = FormatBuildDate(buildDate, false, LocaleFormatsFromSystem());
    auto* dateLabel =
        makeStatic(42, 63, 160, 8, QStringLiteral("Compiled on ") + ToDisplay(date), dateColour);
    for (TClickLabel* label : {mail, web})
        label->MakeLink();

    auto* rule = new QFrame(&dialog);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(du.X(-2), du.Y(78), du.X(214), std::max(2, du.Y(1)));

    auto* band = new QWidget(&dialog);
    QPalette bandPalette = band->palette();
    bandPalette.setColor(QPalette::Window, buttonFace);
    band->setPalette(bandPalette);
    band->setAutoFillBackground(true);
    band->setGeometry(0, dialog.height() - 35, dialog.width(), 35);
    rule->raise();

    auto* readme = new QPushButton(QStringLiteral("&Readme"), &dialog);
    readme->setGeometry(du.Rect(6, 83, 54, 14));
    auto* close = new QPushButton(QStringLiteral("&Close"), &dialog);
    close->setGeometry(du.Rect(150, 83, 54, 14));
    close->setDefault(true);
    readme->setEnabled(documents.ReadmeFound);

    // Readme opens the readme and the icon the change log; Shift swaps them.
    auto openDocs = [documents](bool fromIcon, Qt::KeyboardModifiers mods) {
        const bool shift = mods.testFlag(Qt::ShiftModifier);
        OpenDocument(shift != fromIcon ? documents.Changelog : documents.Readme);
    };
    icon->OnClick = [openDocs](Qt::KeyboardModifiers mods) { openDocs(true, mods); };
    QObject::connect(readme, &QPushButton::clicked, &dialog,
                     [openDocs] { openDocs(false, QGuiApplication::queryKeyboardModifiers()); });
    mail->OnClick = [mail](Qt::KeyboardModifiers) {
        OpenUrl(QUrl(QStringLiteral("mailto:") + Cut23(mail->text())));
    };
    web->OnClick = [web](Qt::KeyboardModifiers) { OpenUrl(QUrl(Cut23(web->text()))); };
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);

    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect work = screen->availableGeometry();
        dialog.move(work.x() + (work.width() - dialog.width()) / 2,
                    work.y() + (work.height() - dialog.height()) / 2);
    }
    close->setFocus();

    const TAboutBoxParts parts{&dialog, icon, productLabel, credits, mail, web, dateLabel, readme, close};
    QTimer::singleShot(0, &dialog, [&dialog, close, parts] {
        dialog.activateWindow();
        close->setFocus();
        if (AboutBoxShownHook)
            AboutBoxShownHook(parts);
    });
    dialog.exec();
}
