// SPDX-License-Identifier: MIT
#pragma once
// Saving a file whole or not at all: the new content goes to a temporary file
// beside it, which is renamed over it once complete and synced, so a crash, a
// kill or a full disk during the save never leaves a torn file.

#include <functional>
#include <optional>
#include <string>
#include <system_error>

// The file a save of path replaces: the one a symbolic link points to, not the link.
std::string SaveTarget(const std::string& path);

// A save killed between naming its temporary file and renaming it leaves the
// file behind; this removes those of target whose writer no longer runs.
void RemoveStaleTemporaries(const std::string& target);

// Replaces target (a path SaveTarget gave) with what fill writes to the
// descriptor it is handed; fill returns false when a write failed, with errno
// set. With a mode, the file gets exactly those permission bits whatever the
// umask and the old file's, set before it is linked into place; without one,
// an existing file keeps its mode and a new one gets 0666 less the umask. An
// existing file keeps its owner where the process may set it. Refused for a
// target that is not a regular file or has no write permission bit. Returns
// why the save failed; the old file is then as it was.
std::error_code SaveAtomically(const std::string& target, const std::function<bool(int fd)>& fill,
                               std::optional<unsigned> mode = std::nullopt);
