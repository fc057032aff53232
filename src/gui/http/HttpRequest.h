// SPDX-License-Identifier: MIT
#pragma once
// The HTTP request composer: a modal window that turns method, path, five
// headers, a body and the protocol version into one escaped command line,
// with a history per field kept in the settings file.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <QPlainTextEdit>
#include <QSize>

#include "core/http/HttpRequestText.h"
#include "gui/lib/NvClasses.h"

class QCheckBox;
class QMimeData;
class QResizeEvent;
class QShowEvent;

// The body field. Its text is exact: a line break made with Enter is CR LF,
// a CR or LF that arrived alone (pasted or dropped) stays that one character,
// and every other character, U+00A0 included, stays as it is. The document
// keeps each break's kind on the block that follows it, so editing, undo and
// redo carry it along.
class TBodyMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TBodyMemo(QWidget* parent = nullptr);

    QString ExactText() const;
    // Replaces the content; CR LF, CR and LF each become a break of that kind.
    void SetExactText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void InsertExact(QTextCursor& cursor, const QString& text);
    QString ExactText(int from, int to) const;
};

class TFormHttpRequest : public TNvForm {
    Q_OBJECT
public:
    static constexpr int FieldCount = HttpFieldCount;

    // Builds the window, loads the histories from iniPath and fills the fields.
    TFormHttpRequest(QWidget* owner, std::string iniPath);
    // Saves the histories, whether the window was closed with OK or Cancel.
    ~TFormHttpRequest() override;

    // Runs the composer modally with the Host field preset; the composed
    // request, or "" when the user cancelled. hasBody, when given, tells
    // whether the request carries a body.
    static std::string ShowHttpRequestDialog(QWidget* parent, const std::string& iniPath,
                                             const std::string& host, bool* hasBody = nullptr);

    // Test seam: when set, called with the live composer once it is shown and
    // its modal loop runs, so a test can type into it and press OK or Cancel.
    static std::function<void(TFormHttpRequest&)> ShownHook;

    // OK's click: composes RequestText and puts every field's text on top of
    // its history (empty texts too).
    void BuildRequest();

    // A field's text as bytes: a history entry shown unchanged gives its
    // stored bytes, anything typed goes through the codec.
    std::string FieldText(int field) const;
    // The history of a field, newest first, as bytes.
    const std::vector<std::string>& History(int field) const { return FHistories.Items[field]; }

    std::array<TNvComboBox*, FieldCount> FieldBoxes{};
    TBodyMemo* BodyMemo = nullptr;
    QCheckBox* Http11Box = nullptr;
    TNvButton* OkButton = nullptr;
    TNvButton* CancelButton = nullptr;
    std::string RequestText;
    bool RequestHasBody = false;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Where the rows go: the sizes the layout was drawn for, or more where
    // the fonts need it.
    struct TGrid {
        int FieldLeft = 0;
        int FieldHeight = 0;
        int FieldDrop = 0;
        int LabelHeight = 0;
        int LabelDrop = 0;
        int Pitch = 0;
        int BodyTop = 0;
        int BodyHeight = 0;
        int ButtonTop = 0;
        int CheckWidth = 0;
        int ButtonWidth = 0;
        int ButtonHeight = 0;
        QSize MinSize;
    };
    TGrid Grid() const;
    void FitToContents();
    void CreateControls();
    void LayoutControls();
    void LoadHistory();
    void SaveHistory();
    void FillCombo(int field);

    void SetFieldText(int field, const std::string& bytes);

    std::string FIniPath;
    THttpHistories FHistories;
    // The bytes behind what each field shows, until the user edits it.
    std::array<std::string, FieldCount> FShownBytes;
    std::array<QWidget*, FieldCount> FLabels{};
    bool FCentred = false;
    bool FFitted = false; // sized once: a new font keeps the user's width
};
