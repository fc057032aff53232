// SPDX-License-Identifier: MIT
#pragma once
// One file opened for writing, the dump files that hold one block each, and
// the names of the packet dump files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

class TFileIOClass {
public:
    TFileIOClass() = default;
    ~TFileIOClass(); // closes the file
    TFileIOClass(const TFileIOClass&) = delete;
    TFileIOClass& operator=(const TFileIOClass&) = delete;

    // Mode: bits 0-1 access (0 read, 1 write, 2/3 read and write); the sharing
    // bits have no counterpart here. True when the file is open and empty.
    bool OpenFile(const std::string& path, bool allowExisting, std::uint8_t mode);
    bool CloseFile();
    void WriteBlock(std::int32_t length, const void* data);
    // Makes the block the whole content of the open file: written over the
    // start, then the file cut to its length. Emptying the file first would
    // cost far more than the write (it frees the file's pages at once).
    void ReplaceContent(std::int32_t length, const void* data);
    bool IsOpen() const { return FFd >= 0; }
    // True when path names the file that is open.
    bool IsOpenAs(const std::string& path) const;

private:
    int FFd = -1;
    dev_t FDevice = 0; // of the open file
    ino_t FInode = 0;
    std::size_t FSize = 0; // what this object wrote to it
};

// The dump files that each hold one recent block: LastRecv0-2.bin the
// received chunks in rotation, LastSend.bin the last line sent. Each is opened
// (and emptied) at its first block and kept open until Close, at the
// connection's end; a file that cannot be opened is skipped for that block
// and tried again with the next, and one whose name names another file
// meanwhile (deleted, renamed) is opened again.
class TLastBlockDumps {
public:
    explicit TLastBlockDumps(std::string appFolder) : FAppFolder(std::move(appFolder)) {}
    // Chunk number count (from 0) goes to LastRecv<count mod 3>.bin.
    void WriteReceived(std::int32_t count, const void* data, std::int32_t length);
    void WriteSent(std::string_view text);
    void Close();

private:
    void Write(TFileIOClass& file, const std::string& path, const void* data, std::int32_t length);

    std::string FAppFolder;
    TFileIOClass FReceived[3];
    TFileIOClass FSent;
};

std::string RecvOutputFileName(const std::string& appFolder); // Logs/RecvOutput.bin
std::string LastRecvFileName(const std::string& appFolder,
                             std::int32_t count);           // Logs/LastRecv<count mod 3>.bin
std::string LastSendFileName(const std::string& appFolder); // Logs/LastSend.bin
