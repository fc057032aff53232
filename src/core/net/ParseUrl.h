#pragma once
// Turns a typed connection target into host, port, user name and password.

#include <cstdint>
#include <string>

struct TParsedUrl {
    std::string Host;
    std::uint16_t Port = 0;
    std::string User;
    std::string Password;
};

// Fills only the parts the text holds; Port keeps its preset value otherwise.
// True when Host is non-empty afterwards.
bool ParseUrl(std::string text, TParsedUrl& url);
