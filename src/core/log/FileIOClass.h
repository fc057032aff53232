// SPDX-License-Identifier: MIT
#pragma once
// One file opened for writing, and the names of the packet dump files.

#include <cstdint>
#include <string>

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
    bool IsOpen() const { return FFd >= 0; }

private:
    int FFd = -1;
};

std::string RecvOutputFileName(const std::string& appFolder); // Logs/RecvOutput.bin
std::string LastRecvFileName(const std::string& appFolder,
                             std::int32_t count);           // Logs/LastRecv<count mod 3>.bin
std::string LastSendFileName(const std::string& appFolder); // Logs/LastSend.bin
