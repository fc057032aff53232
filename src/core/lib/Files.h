// SPDX-License-Identifier: MIT
#pragma once
// Files: whole writes and reads, the folder of a path, one text line.

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

// Writes all of data to a file or socket descriptor: retried after EINTR, and
// ended by an error or a write that takes nothing. Returns the bytes written,
// so a short count means the rest was not (errno tells why after an error).
std::size_t WriteFully(int fd, const void* data, std::size_t size);

// The whole file into content (replaced). A failure leaves content empty and
// says why; a missing file is no_such_file_or_directory.
std::error_code ReadWholeFile(const std::string& path, std::string& content);

// The folder part of a path, without a trailing "/": "." when the path has
// none, "/" for a file in the root.
std::string FolderOf(const std::string& path);

// Appends (or replaces the file with) text followed by CR LF; true when the
// text itself was written.
bool WriteTextLine(const std::string& fileName, std::string_view text, bool append);
