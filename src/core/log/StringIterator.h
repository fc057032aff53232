// SPDX-License-Identifier: MIT
#pragma once
// Line splitters. Positions count from 1.

#include <cstdint>
#include <string>
#include <string_view>

class TStringIterator {
public:
    explicit TStringIterator(std::string text = {});
    virtual ~TStringIterator() = default;

    // Copies the text into Text, reusing its storage.
    virtual void SetText(std::string_view text);
    // Hands out the next line; false (and an empty line) once Remaining() is 0.
    virtual bool NextLine(std::string& line) = 0;
    // Above 0 while another NextLine is due.
    virtual std::int32_t Remaining() const;
    virtual void Reset();

    std::int32_t Position = 1;
    std::int32_t TextLength = 0;
    std::string Text;
};

// One break is one CR or LF together with one directly following CR or LF.
class TStringIteratorCrLf : public TStringIterator {
public:
    using TStringIterator::TStringIterator;
    bool NextLine(std::string& line) override;
    // The same without a copy: the line is a view into Text, valid until the
    // next SetText.
    bool NextLine(std::string_view& line);
};
