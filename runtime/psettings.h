// The program's small settings file: key=value lines in $XDG_CONFIG_HOME/orvane/settings.conf
// (~/.config/orvane/settings.conf when XDG_CONFIG_HOME is unset or not absolute).
//
// Lines are "key = value" (spaces around both are dropped); blank lines and lines starting with
// "#" or ";" are ignored; a later line for the same key wins. A missing file or key means the
// caller's default. A malformed line or value means the default and one log line naming the line
// number or the key. Values are never logged: some of them are keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/pstring.h"

// Receives one log line (UTF-8, no line feed).
typedef void (*PSettingsLogSink)(void* context, const char* line);

class PSettings {
public:
    enum : uint32_t { MaxFileBytes = 65536 };

    PSettings();
    ~PSettings();
    PSettings(const PSettings&) = delete;
    PSettings& operator=(const PSettings&) = delete;

    // Where log lines go; a null sink means standard error.
    void SetLogSink(PSettingsLogSink sink, void* context);

    // The settings file's path from the environment (empty when neither XDG_CONFIG_HOME nor HOME
    // gives one).
    static PNarrowString GetDefaultPath();
    // Replaces what is held by the contents of the default file. False when there is no file (all
    // values are then defaults).
    bool Load();
    // The same for a given path (UTF-8). A file that cannot be read or is larger than MaxFileBytes
    // is logged once and counts as empty.
    bool LoadFile(const char* path);
    // The same from text in memory (for tests and for callers that read the file themselves).
    void LoadText(const char* text, size_t length);
    void Clear();

    uint32_t GetCount() const;
    bool Has(const char* key) const;
    // The value as written (UTF-8), or the default when the key is missing.
    PNarrowString GetString(const char* key, const char* defaultValue) const;
    // A decimal integer within [minimum, maximum], else the default (and a log line when present).
    int64_t GetInt(const char* key, int64_t defaultValue, int64_t minimum = INT64_MIN,
                   int64_t maximum = INT64_MAX) const;
    // true/false, yes/no, on/off, 1/0 in any letter case, else the default (and a log line).
    bool GetBool(const char* key, bool defaultValue) const;
    // Exactly `size` bytes written as 2 * size hex digits. True when taken; false with `out`
    // untouched when the key is missing or malformed (a malformed value is logged by key only).
    bool GetHexBytes(const char* key, uint8_t* out, size_t size) const;

    // Sends one line to the sink (or standard error).
    void Log(const char* line) const;

private:
    struct Entry;
    const Entry* Find(const char* key) const;
    void Add(const char* key, size_t keyLength, const char* value, size_t valueLength);

    Entry* entries_;
    uint32_t count_;
    uint32_t capacity_;
    PSettingsLogSink sink_;
    void* sinkContext_;
};
