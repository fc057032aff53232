// SPDX-License-Identifier: MIT
// The HTTP request composer driven like a user would: through the seam that
// hands the live, modal window to the test.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "core/lib/DvIni.h"
#include "gui/GuiTest.h"
#include "gui/http/HttpRequest.h"
#include "gui/lib/DvLibQt.h"
#include "support/TempDir.h"

namespace {

using Strings = std::vector<std::string>;

enum { Method, File, Host, Connection, UserAgent, ContentType, ContentLength };

const Strings OfferedMethods = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"};

class HttpComposerTest : public GuiTest {
protected:
    // Opens the composer as the main window does and lets `user` work in it.
    std::string Run(const std::function<void(TFormHttpRequest&)>& user, const std::string& host = "10.0.0.5")
    {
        bool ran = false;
        bool leftOpen = false;
        TFormHttpRequest::ShownHook = [&](TFormHttpRequest& form) {
            ran = true;
            EXPECT_TRUE(form.isVisible());
            user(form);
            if (form.isVisible()) {
                leftOpen = true;
                form.reject();
            }
        };
        const std::string result = TFormHttpRequest::ShowHttpRequestDialog(nullptr, Ini, host);
        TFormHttpRequest::ShownHook = nullptr;
        EXPECT_TRUE(ran);
        EXPECT_FALSE(leftOpen) << "the composer was still open";
        return result;
    }

    // Replaces a field's text with real keystrokes.
    static void Type(TNvComboBox* box, const QString& text)
    {
        box->setFocus();
        QLineEdit* edit = box->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        for (const QChar ch : text) {
            if (ch.unicode() < 128)
                QTest::keyClick(edit, static_cast<char>(ch.unicode()));
            else // beyond what QTest can map to a key: the character alone
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        ASSERT_EQ(box->currentText(), text);
    }
    static QStringList Items(const TNvComboBox* box)
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }

    TempDir Dir;
    std::string Ini = Dir.File("lintrel.ini");
};

TEST_F(HttpComposerTest, FirstUseOffersItemsAndCancelStillSaves)
{
    const std::string result = Run([](TFormHttpRequest& f) {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("HTTP Request"));
        const char* shown[] = {"OPTIONS",    "/", "10.0.0.5", "close", "Lintrel (Mozilla Compatible)",
                               "text/plain", ""};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(f.FieldBoxes[i]->currentText(), QString::fromUtf8(shown[i])) << "field " << i;
        EXPECT_EQ(f.FieldBoxes[Method]->count(), 8);
        EXPECT_EQ(f.FieldBoxes[Host]->count(), 0);
        EXPECT_EQ(f.FieldBoxes[ContentLength]->count(), 0);
        EXPECT_TRUE(f.Http11Box->isChecked());
        EXPECT_TRUE(f.BodyMemo->toPlainText().isEmpty());
        QTest::mouseClick(f.CancelButton, Qt::LeftButton);
    });
    EXPECT_EQ(result, "");

    const THttpHistories stored = LoadHttpHistory(Ini);
    EXPECT_EQ(stored.Items[Method], OfferedMethods);
    EXPECT_EQ(stored.Items[File], (Strings{"/", "/index.html", "index.html"}));
    EXPECT_EQ(stored.Items[Connection], (Strings{"close", "keep-alive"}));
    EXPECT_EQ(stored.Items[UserAgent], (Strings{"Lintrel (Mozilla Compatible)", "SHOUTcast Song Status"}));
    EXPECT_EQ(stored.Items[ContentType], (Strings{"text/plain", "text/html", "application/json"}));
    // The preset host is not history.
    EXPECT_TRUE(stored.Items[Host].empty());
    EXPECT_TRUE(stored.Items[ContentLength].empty());
    TDvIni ini(Ini);
    EXPECT_EQ(ini.ReadString("HttpReq", "HttpVers11", ""), "true");
    EXPECT_EQ(ini.ReadString("HttpReq.User-Agent", "0", ""), "Lintrel (Mozilla Compatible)");
}

TEST_F(HttpComposerTest, OkBuildsTheRequestAndUpdatesTheHistories)
{
    const std::string result = Run([](TFormHttpRequest& f) {
        Type(f.FieldBoxes[Method], "GET");
        Type(f.FieldBoxes[UserAgent], "");
        Type(f.FieldBoxes[ContentType], "");
        QTest::mouseClick(f.OkButton, Qt::LeftButton);
    });
    EXPECT_EQ(result, "GET / HTTP/1.1\\nHost: 10.0.0.5\\nConnection: close\\n");
    EXPECT_EQ(result.size(), 51u);

    THttpHistories stored = LoadHttpHistory(Ini);
    EXPECT_EQ(stored.Items[Method],
              (Strings{"GET", "OPTIONS", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"}));
    EXPECT_EQ(stored.Items[Host], (Strings{"10.0.0.5"}));
    EXPECT_EQ(stored.Items[ContentType], (Strings{"", "text/plain", "text/html", "application/json"}));
    EXPECT_EQ(stored.Items[ContentLength], (Strings{""}));

    // The next composer opens on the newest entries; the empty Content-Type
    // keeps the offered items from coming back.
    Run(
        [](TFormHttpRequest& f) {
            EXPECT_EQ(f.FieldBoxes[Method]->currentText(), QStringLiteral("GET"));
            EXPECT_EQ(f.FieldBoxes[ContentType]->currentText(), QString());
            EXPECT_EQ(Items(f.FieldBoxes[ContentType]),
                      (QStringList{"", "text/plain", "text/html", "application/json"}));
            EXPECT_EQ(f.FieldBoxes[UserAgent]->currentText(), QString());
            // The preset host replaces the newest Host entry on screen only.
            EXPECT_EQ(f.FieldBoxes[Host]->currentText(), QStringLiteral("192.0.2.9"));
            EXPECT_EQ(Items(f.FieldBoxes[Host]), QStringList{"10.0.0.5"});
            QTest::mouseClick(f.CancelButton, Qt::LeftButton);
        },
        "192.0.2.9");
    stored = LoadHttpHistory(Ini);
    EXPECT_EQ(stored.Items[Host], (Strings{"10.0.0.5"}));
}

TEST_F(HttpComposerTest, OneEnterInAnyFieldPressesOk)
{
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        Ini = Dir.File("enter" + std::to_string(i) + ".ini");
        const std::string result = Run([i](TFormHttpRequest& f) {
            Type(f.FieldBoxes[i], "x");
            QTest::keyClick(f.FieldBoxes[i]->lineEdit(), Qt::Key_Return);
        });
        EXPECT_FALSE(result.empty());
        EXPECT_EQ(result.find(i == Method ? "x / HTTP/1.1\\n" : "OPTIONS "), 0u) << result;
    }
    // The version box passes Enter on as well.
    Ini = Dir.File("enter-check.ini");
    const std::string result = Run([](TFormHttpRequest& f) {
        f.Http11Box->setFocus();
        QTest::keyClick(f.Http11Box, Qt::Key_Enter);
    });
    EXPECT_EQ(result.find("OPTIONS / HTTP/1.1\\n"), 0u) << result;
}

// The request of the offered items, with the method, file and host given.
std::string OfferedRequest(const std::string& method = "OPTIONS", const std::string& file = "/",
                           const std::string& host = "10.0.0.5")
{
    return method + " " + file + " HTTP/1.1\\nHost: " + host +
           "\\nConnection: close\\nUser-Agent: Lintrel (Mozilla Compatible)\\nContent-Type: text/plain\\n";
}

// A key, or text typed key by key, sent where the keyboard focus is.
struct TStroke {
    Qt::Key Key = Qt::Key_unknown;
    const char* Text = nullptr;
};

// The keys a user presses on the values the composer offers. An inline
// completer would take the first Enter on a selected field for itself, turn a
// typed prefix into a history entry, and put one over the preset host.
TEST_F(HttpComposerTest, OneEnterSendsTheFieldsAsTyped)
{
    const struct {
        const char* Name;
        std::vector<TStroke> Keys;
        std::string Expected;
        std::string Host = "10.0.0.5";
    } cases[] = {
        {"Enter at once", {{Qt::Key_Return}}, OfferedRequest()},
        {"Tab into File, Enter", {{Qt::Key_Tab}, {Qt::Key_Return}}, OfferedRequest()},
        {"Tab into Host, Enter", {{Qt::Key_Tab}, {Qt::Key_Tab}, {Qt::Key_Return}}, OfferedRequest()},
        {"Tab into Content-Length, keypad Enter",
         {{Qt::Key_Tab},
          {Qt::Key_Tab},
          {Qt::Key_Tab},
          {Qt::Key_Tab},
          {Qt::Key_Tab},
          {Qt::Key_Tab},
          {Qt::Key_Enter}},
         OfferedRequest()},
        {"preset host kept over the Host history",
         {{Qt::Key_Tab}, {Qt::Key_Tab}, {Qt::Key_Return}},
         OfferedRequest("OPTIONS", "/", "localhost"),
         "localhost"},
        {"method prefix, Tab, Enter",
         {{Qt::Key_unknown, "HE"}, {Qt::Key_Tab}, {Qt::Key_Return}},
         OfferedRequest("HE")},
        {"method in other letter case, Tab, Enter",
         {{Qt::Key_unknown, "head"}, {Qt::Key_Tab}, {Qt::Key_Return}},
         OfferedRequest("head")},
        {"file prefix, Enter",
         {{Qt::Key_Tab}, {Qt::Key_unknown, "/i"}, {Qt::Key_Return}},
         OfferedRequest("OPTIONS", "/i")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A Host history that differs from the preset host.
        THttpHistories seeded;
        seeded.Items[Host] = {"127.0.0.1"};
        SaveHttpHistory(Ini, seeded);
        const std::string result = Run(
            [&](TFormHttpRequest& f) {
                ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
                for (const TStroke& stroke : c.Keys) {
                    QWidget* focus = QApplication::focusWidget();
                    ASSERT_NE(focus, nullptr);
                    if (stroke.Text)
                        QTest::keyClicks(focus, stroke.Text);
                    else
                        QTest::keyClick(focus, stroke.Key,
                                        stroke.Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                }
            },
            c.Host);
        EXPECT_EQ(result, c.Expected);
    }
}

TEST_F(HttpComposerTest, EnterInTheBodyIsALineBreak)
{
    const std::string result = Run([](TFormHttpRequest& f) {
        f.BodyMemo->setFocus();
        QTest::keyClicks(f.BodyMemo, "a");
        QTest::keyClick(f.BodyMemo, Qt::Key_Return);
        QTest::keyClicks(f.BodyMemo, "b");
        // Shift+Enter is a line break like Enter, not a line separator.
        QTest::keyClick(f.BodyMemo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(f.BodyMemo, "c");
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(f.BodyMemo->toPlainText(), QStringLiteral("a\nb\nc"));
        QTest::mouseClick(f.OkButton, Qt::LeftButton);
    });
    EXPECT_EQ(result, OfferedRequest() + "\\na\\nb\\nc");
}

// Only CR LF pairs become the escape; a lone CR or LF and a no-break space go
// out as they came, also after editing around them and through the clipboard.
TEST_F(HttpComposerTest, BodyKeepsLoneBreaksAndNoBreakSpaces)
{
    const QString pasted = QStringLiteral("a\nb\rc\r\nd\u00A0e\nfg");
    const std::string result = Run([&](TFormHttpRequest& f) {
        f.BodyMemo->setFocus();
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(f.BodyMemo, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(f.BodyMemo->ExactText(), pasted);
        // Enter inside the line after a lone LF: the new break is CR LF, the
        // lone LF before it stays.
        QTest::keyClick(f.BodyMemo, Qt::Key_Left);
        QTest::keyClick(f.BodyMemo, Qt::Key_Return);
        const QString edited = QStringLiteral("a\nb\rc\r\nd\u00A0e\nf\r\ng");
        EXPECT_EQ(f.BodyMemo->ExactText(), edited);
        QTest::keyClick(f.BodyMemo, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(f.BodyMemo->ExactText(), pasted);
        QTest::keyClick(f.BodyMemo, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(f.BodyMemo->ExactText(), edited);
        // Copied and pasted back over itself, nothing changes.
        QTest::keyClick(f.BodyMemo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(f.BodyMemo, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), edited);
        QTest::keyClick(f.BodyMemo, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(f.BodyMemo->ExactText(), edited);
        QTest::mouseClick(f.OkButton, Qt::LeftButton);
    });
    EXPECT_EQ(result, OfferedRequest() + "\\na\nb\rc\\nd\xC2\xA0"
                                         "e\nf\\ng");
}

TEST_F(HttpComposerTest, EscCancels)
{
    for (const bool inBody : {false, true}) {
        SCOPED_TRACE(inBody ? "in the body" : "in a field");
        const std::string result = Run([inBody](TFormHttpRequest& f) {
            Type(f.FieldBoxes[Method], "PUT");
            QWidget* target = f.FieldBoxes[Method]->lineEdit();
            if (inBody) {
                f.BodyMemo->setFocus();
                target = f.BodyMemo;
            }
            QTest::keyClick(target, Qt::Key_Escape);
        });
        EXPECT_EQ(result, "");
        // Saved, but nothing pushed.
        EXPECT_EQ(LoadHttpHistory(Ini).Items[Method], OfferedMethods);
    }
}

TEST_F(HttpComposerTest, LetterCaseAndProtocolVersion)
{
    std::string result = Run([](TFormHttpRequest& f) {
        Type(f.FieldBoxes[Method], "GET");
        QTest::mouseClick(f.Http11Box, Qt::LeftButton);
        EXPECT_FALSE(f.Http11Box->isChecked());
        Type(f.FieldBoxes[Host], "");
        QTest::mouseClick(f.OkButton, Qt::LeftButton);
    });
    EXPECT_EQ(result.find("GET / HTTP/1.0\\nConnection: close\\n"), 0u) << result;
    EXPECT_EQ(result.find("Host"), std::string::npos);

    result = Run([](TFormHttpRequest& f) {
        EXPECT_FALSE(f.Http11Box->isChecked());
        // A completer that ignores case would turn this into "GET".
        Type(f.FieldBoxes[Method], "get");
        QTest::keyClick(f.FieldBoxes[Method]->lineEdit(), Qt::Key_Return);
    });
    EXPECT_EQ(result.find("get / HTTP/1.0\\n"), 0u) << result;
    const THttpHistories stored = LoadHttpHistory(Ini);
    EXPECT_EQ(stored.Items[Method],
              (Strings{"get", "GET", "OPTIONS", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"}));
    EXPECT_FALSE(stored.Http11);
    EXPECT_EQ(stored.Items[Host], (Strings{"10.0.0.5", ""}));
}

TEST_F(HttpComposerTest, BytesPassTheScreenUnchanged)
{
    // A stored entry that is not UTF-8 shows byte by byte and is sent as stored;
    // what the user types is sent as UTF-8.
    THttpHistories seeded;
    seeded.Items[UserAgent] = {"Agent\xFF"};
    SaveHttpHistory(Ini, seeded);

    const std::string result = Run(
        [](TFormHttpRequest& f) {
            EXPECT_EQ(f.FieldBoxes[UserAgent]->currentText(), QStringLiteral("Agent\u00FF"));
            EXPECT_EQ(f.FieldBoxes[Host]->currentText(), QStringLiteral("h\u00E9st"));
            Type(f.FieldBoxes[ContentType], QStringLiteral("t\u00E9xt"));
            QTest::mouseClick(f.OkButton, Qt::LeftButton);
        },
        "h\xE9st");
    EXPECT_NE(result.find("\\nHost: h\xE9st\\n"), std::string::npos) << result;
    EXPECT_NE(result.find("\\nUser-Agent: Agent\xFF\\n"), std::string::npos) << result;
    EXPECT_NE(result.find("\\nContent-Type: t\xC3\xA9xt\\n"), std::string::npos) << result;
    EXPECT_EQ(LoadHttpHistory(Ini).Items[UserAgent], (Strings{"Agent\xFF"}));
}

// The label of a field: the one whose access key goes to it.
QLabel* LabelOf(const TFormHttpRequest& f, int field)
{
    for (QLabel* label : f.findChildren<QLabel*>())
        if (label->buddy() == f.FieldBoxes[field])
            return label;
    return nullptr;
}

// Nothing clipped, nothing overlapping, everything inside the window, the
// labels left of their fields, and the fields, body and buttons in their order.
void ExpectLaidOutWhole(const TFormHttpRequest& f)
{
    const QRect client = f.rect();
    const auto whole = [&](const QWidget* w, const char* what) {
        EXPECT_TRUE(client.contains(w->geometry())) << what;
        EXPECT_GE(w->width(), w->sizeHint().width()) << what;
        EXPECT_GE(w->height(), w->sizeHint().height()) << what;
    };
    const int fieldLeft = f.FieldBoxes[0]->x();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const QLabel* label = LabelOf(f, i);
        ASSERT_NE(label, nullptr);
        whole(label, "label");
        whole(f.FieldBoxes[i], "field");
        EXPECT_EQ(f.FieldBoxes[i]->x(), fieldLeft);
        EXPECT_LT(label->geometry().right(), fieldLeft);
        if (i > 0) {
            EXPECT_GT(f.FieldBoxes[i]->y(), f.FieldBoxes[i - 1]->geometry().bottom());
            EXPECT_GT(label->y(), LabelOf(f, i - 1)->geometry().bottom());
        }
    }
    EXPECT_GT(f.BodyMemo->y(), f.FieldBoxes[6]->geometry().bottom());
    EXPECT_EQ(f.BodyMemo->x(), fieldLeft);
    EXPECT_GE(f.BodyMemo->height(), 100);
    whole(f.Http11Box, "HTTP/1.1");
    // A button needs room for its caption; the style may like it wider.
    for (const QPushButton* button : {f.OkButton, f.CancelButton}) {
        EXPECT_TRUE(client.contains(button->geometry()));
        EXPECT_GT(button->width(),
                  button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() + 8);
        EXPECT_GE(button->height(), button->sizeHint().height());
    }
    EXPECT_GT(f.Http11Box->y(), f.BodyMemo->geometry().bottom());
    EXPECT_EQ(f.Http11Box->x(), fieldLeft);
    EXPECT_LT(f.Http11Box->geometry().right(), f.OkButton->x());
    EXPECT_LT(f.OkButton->geometry().right(), f.CancelButton->x());
    EXPECT_EQ(f.CancelButton->geometry().right(), client.right() - 8);
}

// With a desktop font whose labels fit the 80 pixels left of the fields,
// the composer is laid out exactly as drawn.
TEST_F(HttpComposerTest, LayoutStretchesWithTheWidth)
{
    const QFont desktop = QApplication::font();
    QFont small = desktop;
    small.setPixelSize(9);
    QApplication::setFont(small);
    Run([](TFormHttpRequest& f) {
        EXPECT_EQ(f.size(), QSize(472, 372));
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE((f.frameGeometry().center() - work.center()).manhattanLength(), 2);

        const QFont fieldFont = CreateQFontFromSpec("\"Courier New\" 10");
        const char* names[] = {"Method",     "File",         "Host",          "Connection",
                               "User-Agent", "Content-Type", "Content-Length"};
        for (int i = 0; i < 7; ++i) {
            const QRect g = f.FieldBoxes[i]->geometry();
            EXPECT_EQ(g.topLeft(), QPoint(88, 8 + 32 * i)) << i;
            EXPECT_EQ(g.width(), 376) << i;
            EXPECT_EQ(f.FieldBoxes[i]->font(), fieldFont);
            EXPECT_TRUE(f.FieldBoxes[i]->isEditable());
            const QLabel* label = LabelOf(f, i);
            ASSERT_NE(label, nullptr) << names[i];
            // The caption as specified, an access key marked in it.
            EXPECT_EQ(label->text().remove(QLatin1Char('&')), QLatin1String(names[i]));
            EXPECT_EQ(label->pos(), QPoint(8, 8 + 32 * i + 6));
        }
        EXPECT_EQ(f.BodyMemo->geometry(), QRect(88, 232, 376, 100));
        EXPECT_EQ(f.BodyMemo->font(), fieldFont);
        EXPECT_EQ(f.Http11Box->geometry(), QRect(88, 340, 80, 24));
        EXPECT_EQ(f.Http11Box->text(), QStringLiteral("&HTTP/1.1"));
        EXPECT_EQ(f.OkButton->geometry(), QRect(312, 340, 72, 24));
        EXPECT_EQ(f.OkButton->text(), QStringLiteral("&OK"));
        EXPECT_TRUE(f.OkButton->isDefault());
        EXPECT_EQ(f.CancelButton->geometry(), QRect(392, 340, 72, 24));
        EXPECT_EQ(f.CancelButton->text(), QStringLiteral("&Cancel"));
        ExpectLaidOutWhole(f);

        f.resize(600, 400);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(f.FieldBoxes[i]->geometry().width(), 504) << i;
        EXPECT_EQ(f.BodyMemo->geometry(), QRect(88, 232, 504, 100));
        EXPECT_EQ(f.Http11Box->geometry(), QRect(88, 340, 80, 24));
        EXPECT_EQ(f.OkButton->geometry(), QRect(440, 340, 72, 24));
        EXPECT_EQ(f.CancelButton->geometry(), QRect(520, 340, 72, 24));
        QTest::mouseClick(f.CancelButton, Qt::LeftButton);
    });
    QApplication::setFont(desktop);
}

// Access keys: each label's letter takes the keyboard to its field, and
// every key of the window is a letter of its own.
TEST_F(HttpComposerTest, AccessKeysReachEveryField)
{
    Run([](TFormHttpRequest& f) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        QSet<QChar> keys;
        const auto keyOf = [](const QString& caption) {
            const qsizetype at = caption.indexOf(QLatin1Char('&'));
            return at >= 0 && at + 1 < caption.size() ? caption.at(at + 1).toLower() : QChar();
        };
        for (const QString& caption : {f.Http11Box->text(), f.OkButton->text(), f.CancelButton->text()})
            keys.insert(keyOf(caption));
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            const QChar key = keyOf(LabelOf(f, i)->text());
            ASSERT_FALSE(key.isNull());
            EXPECT_FALSE(keys.contains(key)) << QString(key).toStdString();
            keys.insert(key);
            f.FieldBoxes[(i + 3) % 7]->setFocus();
            QTest::keyClick(QApplication::focusWidget(), key.toLatin1(), Qt::AltModifier);
            QWidget* focused = QApplication::focusWidget();
            EXPECT_TRUE(focused == f.FieldBoxes[i] ||
                        (focused && focused->parentWidget() == f.FieldBoxes[i]));
            EXPECT_EQ(f.FieldBoxes[i]->accessibleName().toStdString(), HttpFieldNames[i]);
        }
        QTest::mouseClick(f.CancelButton, Qt::LeftButton);
    });
}

// The first field has the keyboard with its text selected, so what is typed
// first replaces the offered method instead of running on from it.
TEST_F(HttpComposerTest, TypingAtOnceReplacesTheFirstField)
{
    const std::string result = Run([](TFormHttpRequest& f) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        ASSERT_EQ(QApplication::focusWidget(), f.FieldBoxes[Method]);
        QTest::keyClicks(QApplication::focusWidget(), "GET");
        EXPECT_EQ(f.FieldBoxes[Method]->currentText(), QStringLiteral("GET"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(result.find("GET / HTTP/1.1\\n"), 0u) << result;
}

TEST_F(HttpComposerTest, TabFollowsCreationOrder)
{
    Run([](TFormHttpRequest& f) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        std::vector<QWidget*> order(f.FieldBoxes.begin(), f.FieldBoxes.end());
        order.insert(order.end(), {f.BodyMemo, f.Http11Box, f.OkButton, f.CancelButton, f.FieldBoxes[0]});
        // The edit inside a combo box stands for the box.
        const auto focused = [] {
            QWidget* w = QApplication::focusWidget();
            if (w && qobject_cast<QComboBox*>(w->parentWidget()))
                w = w->parentWidget();
            return w;
        };
        f.FieldBoxes[0]->setFocus();
        ASSERT_EQ(focused(), order[0]);
        for (std::size_t k = 1; k < order.size(); ++k) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(focused(), order[k]) << "after " << k << " tabs";
        }
        QTest::mouseClick(f.CancelButton, Qt::LeftButton);
    });
}

} // namespace

// A larger desktop font makes the rows, the label column and the buttons
// grow: nothing is cut and the window keeps the order it was drawn in.
TEST_F(HttpComposerTest, LayoutGrowsWithTheDesktopFont)
{
    const QFont desktop = QApplication::font();
    for (const double points : {0.0, 16.0, 24.0}) {
        SCOPED_TRACE(points);
        QFont font = desktop;
        if (points > 0)
            font.setPointSizeF(points);
        QApplication::setFont(font);
        Run([&](TFormHttpRequest& f) {
            ExpectLaidOutWhole(f);
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(LabelOf(f, i)->font().pointSizeF(), font.pointSizeF())
                    << "labels keep the window's font";
            EXPECT_GE(f.width(), 472);
            // Narrower than it needs is not possible.
            f.resize(100, 100);
            EXPECT_GE(f.width(), f.minimumWidth());
            ExpectLaidOutWhole(f);
            QTest::mouseClick(f.CancelButton, Qt::LeftButton);
        });
    }
    QApplication::setFont(desktop);
}
