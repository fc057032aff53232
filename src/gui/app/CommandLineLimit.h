// SPDX-License-Identifier: MIT
#pragma once
// The command line takes what one line may put into the connection's output
// queue: up to a number of bytes of the UTF-8 it sends. A paste (or anything
// else put in) that goes past it is cut where it crosses the limit, and the
// user is told how much was not taken; nothing is cut without a word.

#include <QString>
#include <QValidator>
#include <cstddef>
#include <functional>
#include <string>

class QLineEdit;

// Bytes of the UTF-8 the text becomes when sent (FromTyped).
std::size_t SentSize(const QString& text);

// Cuts text to maxBytes of UTF-8 by taking characters out just before pos
// (where an insertion ends), never half of a pair; pos follows. The bytes
// taken out.
std::size_t CutToBytes(QString& text, int& pos, std::size_t maxBytes);

// The error line for bytes not taken.
std::string NotTakenText(std::size_t notTaken, std::size_t maxBytes);

// Cuts every change of a line edit to maxBytes and calls OnCut with what was
// not taken. The edit's own limit of characters is lifted, so that it cuts
// nothing unseen before this does.
class TByteLimit : public QValidator {
    Q_OBJECT
public:
    TByteLimit(QLineEdit& edit, std::size_t maxBytes);
    State validate(QString& input, int& pos) const override;

    std::function<void(std::size_t notTaken)> OnCut;

private:
    std::size_t FMaxBytes;
};
