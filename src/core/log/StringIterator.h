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
    // Splits the caller's text without a copy (Text stays empty): it must
    // outlive the lines handed out. The next SetText or Borrow ends it.
    void Borrow(std::string_view text);
    // Hands out the next line; false (and an empty line) once Remaining() is 0.
    virtual bool NextLine(std::string& line) = 0;
    // Above 0 while another NextLine is due.
    virtual std::int32_t Remaining() const;
    virtual void Reset();

    std::int32_t Position = 1;
    std::int32_t TextLength = 0;
    std::string Text;

protected:
    // What is split: Text, or the borrowed text.
    std::string_view Data() const { return FBorrowed ? FBorrowedText : std::string_view(Text); }

private:
    bool FBorrowed = false;
    std::string_view FBorrowedText;
};

// One break is one CR or LF together with one directly following CR or LF.
class TStringIteratorCrLf : public TStringIterator {
public:
    using TStringIterator::TStringIterator;
    bool NextLine(std::string& line) override;
    // The same without a copy: the line is a view into the text split,
    // valid until the next SetText or Borrow.
    bool NextLine(std::string_view& line);
};
