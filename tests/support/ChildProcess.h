// SPDX-License-Identifier: MIT
#pragma once
// A forked child for a test that must change what the whole process sees (a
// namespace of its own, a mount): the test process itself stays as it was.

#include <functional>
#include <string>

// Runs body in a forked child and returns the text it returned. Bounded: a
// child still running after timeoutSeconds is killed, and "<child timed
// out>" ends what it returned.
std::string InChild(const std::function<std::string()>& body, int timeoutSeconds = 30);
