// SPDX-License-Identifier: MIT
#pragma once
// The log and dump files hold everything typed and received, passwords and
// authorization headers included: only their owner may read them, whatever
// the umask and whatever an older version left behind.

#include <string>
#include <string_view>

// open(2) of path with flags (an access mode and O_APPEND, O_TRUNC and the
// like; no O_CREAT): a missing file is created 0600. An existing regular file
// of this user loses its group and other bits. -1 with errno on failure.
int OpenPrivateFile(const std::string& path, int flags);

// An open regular file of this user: group and other bits off. Devices and
// other people's files are left as they are.
void TightenFile(int fd);

// Creates the folder 0700 when it is missing; an existing folder of this user
// loses its group and other bits. 0 when it is a folder afterwards, else the
// errno of what failed.
int MakePrivateFolder(const std::string& folder);

// The names the program writes in Logs: the log files (numbered per-run logs
// included) and the packet dumps.
bool IsProgramLogsFile(std::string_view name);

// At start: Logs made private, and each file of the program in it that this
// user owns, as older versions left them world-readable. 0 or the errno of
// making the folder.
int PrepareLogsFolder(const std::string& appFolder);
