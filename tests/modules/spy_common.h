// What the spy modules share: their settings come from environment
// variables, and each call they receive is appended as one line to the log
// file that a variable names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace spy {

// The variable's text, or fallback when it is not set.
inline std::string setting(const char *name, const char *fallback = "") {
#ifdef _WIN32
    char buffer[4096];
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer)
        return fallback;
    return std::string(buffer, n);
#else
    const char *value = std::getenv(name);
    return value ? value : fallback;
#endif
}

inline bool isSet(const char *name) {
    return !setting(name).empty();
}

// A number in decimal or 0x hexadecimal, negative ones too.
inline int64_t number(const char *name, int64_t fallback) {
    std::string text = setting(name);
    if (text.empty())
        return fallback;
    return std::strtoll(text.c_str(), nullptr, 0);
}

inline void log(const char *variable, const std::string &line) {
    std::string path = setting(variable);
    if (path.empty())
        return;
    if (std::FILE *file = std::fopen(path.c_str(), "ab")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

inline std::string hex(const void *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<const uint8_t *>(bytes)[i];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

inline std::string text(const char *value) {
    return value ? std::string("\"") + value + "\"" : "null";
}

} // namespace spy
