// SPDX-License-Identifier: MIT
#pragma once
// A small file system of a test's own: a forked child gets a mount namespace
// of its own with a tmpfs mounted at a fresh folder, so that a full disk or a
// read-only one can be had without touching the machine's mounts.

#include <cstddef>
#include <functional>
#include <string>

struct TOwnMount {
    std::size_t Bytes = 64u << 10; // the tmpfs's size
    bool ReadOnly = false;
};

// Runs body in such a child with the folder (ending in "/") and returns what
// it returned; a text beginning with OwnMountUnavailable when the machine
// allows no mount namespace or tmpfs there.
std::string InOwnMount(const TOwnMount& mount, const std::function<std::string(const std::string&)>& body,
                       int timeoutSeconds = 30);

inline constexpr const char* OwnMountUnavailable = "no mount of our own: ";
