// SPDX-License-Identifier: MIT
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

// Gives a test a folder of its own and small helpers to write, read and check files in it. The
// folder lives as long as its TempDir; the helpers are free functions that take any path and
// report failure by their result.
TempDir::TempDir()
{
    char name[] = "/tmp/lintrel-test-XXXXXX";
    if (mkdtemp(name) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    FPath = std::string(name) + "/";
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw, which in a destructor would end the process.
    std::error_code ec;
    // A test may have taken the write bit off a subfolder; root removes it anyway.
    std::filesystem::remove_all(FPath, ec);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed here because a full disk may show only now; the destructor would swallow the error.
    return static_cast<bool>(out.flush());
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool HasLine(const std::string& text, const std::string& line)
{
    std::size_t pos = 0;
    // A hit inside a longer line is passed over. Looking for "b=1" in "ab=1\nb=1", the hit at 1
    // follows an 'a', so the search goes on from 4 and finds the line at 5.
    while ((pos = text.find(line, pos)) != std::string::npos) {
        const std::size_t end = pos + line.size();
        if ((pos == 0 || text[pos - 1] == '\n') &&
            (end == text.size() || text[end] == '\r' || text[end] == '\n'))
            return true;
        pos = end;
    }
    return false;
}
