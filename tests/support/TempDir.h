// SPDX-License-Identifier: MIT
#pragma once
// A fresh folder under /tmp for one test, removed with its content afterwards.

#include <string>
#include <string_view>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, with a trailing "/".
    const std::string& Path() const { return FPath; }
    // Path() + name.
    std::string File(std::string_view name) const { return FPath + std::string(name); }

private:
    std::string FPath;
};

// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Creates or replaces the file with exactly these bytes.
bool WriteFile(const std::string& path, std::string_view bytes);
// True when the file (or folder) exists.
bool FileExists(const std::string& path);
// True when `text` (a file's bytes) holds `line` as a whole line, ended by CR,
// LF or the end of the text.
bool HasLine(const std::string& text, const std::string& line);
