// The settings file reader.
#include "runtime/psettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// One parsed line, key and value with surrounding spaces trimmed; entries_ keeps keys in the order
// first seen.
struct PSettings::Entry {
    PNarrowString key;
    PNarrowString value;
};

namespace {

// Leaves out '\n', on which LoadText splits lines; '\r' counts as space, so CRLF files parse like
// LF ones.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Narrows [begin, end) in place; an all-space range ends with begin equal to end.
void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsSpace(*begin))
        ++begin;
    while (end > begin && IsSpace(end[-1]))
        --end;
}

// The digit's value in either letter case, -1 for anything else.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

PSettings::PSettings() : entries_(nullptr), count_(0), capacity_(0), sink_(nullptr), sinkContext_(nullptr) {}

PSettings::~PSettings() {
    Clear();
}

void PSettings::SetLogSink(PSettingsLogSink sink, void* context) {
    sink_ = sink;
    sinkContext_ = context;
}

// Without a sink the line goes to standard error with a line feed added.
void PSettings::Log(const char* line) const {
    if (sink_)
        sink_(sinkContext_, line);
    else
        fprintf(stderr, "%s\n", line);
}

// Frees every entry; the log sink stays set.
void PSettings::Clear() {
    delete[] entries_;
    entries_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

PNarrowString PSettings::GetDefaultPath() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    PNarrowString path;
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    if (xdg && xdg[0] == '/') {
        path = xdg;
    } else {
        const char* home = getenv("HOME");
        // An empty HOME counts as unset, so Load then has no path.
        if (!home || !*home) return PNarrowString();
        path = home;
        path.Append("/.config");
    }
    path.Append("/orvane/settings.conf");
    return path;
}

bool PSettings::Load() {
    const PNarrowString path = GetDefaultPath();
    // No path means no values and no log line.
    if (path.IsEmpty()) {
        Clear();
        return false;
    }
    return LoadFile(path.GetBuffer());
}

bool PSettings::LoadFile(const char* path) {
    // Clearing first makes every failure below leave no values, so lookups return the callers'
    // defaults.
    Clear();
    FILE* f = fopen(path, "rb");
    if (!f) {
        // A missing file or missing directory is silent; other errors, such as a denied
        // permission, are logged.
        if (errno != ENOENT && errno != ENOTDIR) {
            PNarrowString line;
            line.Format("settings: %s cannot be read (%s); using the built-in values", path, strerror(errno));
            Log(line.GetBuffer());
        }
        return false;
    }
    // One byte beyond MaxFileBytes is read to detect an oversized file: 65536 bytes load, 65537
    // are refused whole.
    char* text = static_cast<char*>(std::malloc(MaxFileBytes + 1));
    if (!text) {
        fclose(f);
        Log("settings: out of memory; using the built-in values");
        return false;
    }
    const size_t got = fread(text, 1, MaxFileBytes + 1, f);
    const bool failed = ferror(f) != 0;
    fclose(f);
    bool ok = true;
    if (failed || got > MaxFileBytes) {
        PNarrowString line;
        line.Format(failed ? "settings: %s cannot be read; using the built-in values"
                           : "settings: %s is larger than %u bytes; using the built-in values",
                    path, static_cast<unsigned>(MaxFileBytes));
        Log(line.GetBuffer());
        ok = false;
    } else {
        LoadText(text, got);
    }
    std::free(text);
    return ok;
}

// Every line is counted, blank and comment lines too, so logged numbers match the file. Only the
// first '=' splits, so "a = b=c" gives key "a" and value "b=c", and "a =" an empty value.
void PSettings::LoadText(const char* text, size_t length) {
    Clear();
    if (!text) return;
    const char* p = text;
    const char* const stop = text + length;
    unsigned lineNumber = 0;
    while (p < stop) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', stop - p));
        if (!lineEnd) lineEnd = stop;
        ++lineNumber;
        const char* begin = p;
        const char* end = lineEnd;
        p = lineEnd < stop ? lineEnd + 1 : stop;
        Trim(begin, end);
        // '#' and ';' mark a comment only as the first character after trimming; later in a line
        // they are part of the value.
        if (begin == end || *begin == '#' || *begin == ';') continue;
        const char* equals = static_cast<const char*>(std::memchr(begin, '=', end - begin));
        const char* keyEnd = equals ? equals : begin;
        const char* keyBegin = begin;
        if (equals) Trim(keyBegin, keyEnd);
        // A key needs at least one character and no NUL or inner space: "=x", "a b=1" and a line
        // without '=' are logged and skipped.
        bool keyOk = equals && keyBegin < keyEnd;
        for (const char* k = keyBegin; keyOk && k < keyEnd; ++k)
            if (*k == '\0' || IsSpace(*k)) keyOk = false;
        if (!keyOk) {
            PNarrowString line;
            line.Format("settings: line %u is not key=value; ignored", lineNumber);
            Log(line.GetBuffer());
            continue;
        }
        const char* valueBegin = equals + 1;
        const char* valueEnd = end;
        Trim(valueBegin, valueEnd);
        // The value passes through PNarrowString(text, count), which stops at a NUL byte.
        Add(keyBegin, keyEnd - keyBegin, valueBegin, valueEnd - valueBegin);
    }
}

// A repeated key overwrites the value in its first slot, so the later line wins without adding an
// entry.
void PSettings::Add(const char* key, size_t keyLength, const char* value, size_t valueLength) {
    const PNarrowString k(key, keyLength);
    for (uint32_t i = 0; i < count_; ++i) {
        if (entries_[i].key == k) {
            entries_[i].value = PNarrowString(value, valueLength);
            return;
        }
    }
    // Capacity starts at 8 and doubles; strings are moved into the new array. On allocation
    // failure the value is dropped with a log line and the held entries stay.
    if (count_ == capacity_) {
        const uint32_t capacity = capacity_ ? capacity_ * 2 : 8;
        Entry* grown = new (std::nothrow) Entry[capacity];
        if (!grown) {
            Log("settings: out of memory; a value is ignored");
            return;
        }
        for (uint32_t i = 0; i < count_; ++i) {
            grown[i].key = static_cast<PNarrowString&&>(entries_[i].key);
            grown[i].value = static_cast<PNarrowString&&>(entries_[i].value);
        }
        delete[] entries_;
        entries_ = grown;
        capacity_ = capacity;
    }
    entries_[count_].key = k;
    entries_[count_].value = PNarrowString(value, valueLength);
    ++count_;
}

// A linear scan; a null key finds nothing.
const PSettings::Entry* PSettings::Find(const char* key) const {
    if (!key) return nullptr;
    for (uint32_t i = 0; i < count_; ++i)
        if (entries_[i].key == key) return &entries_[i];
    return nullptr;
}

uint32_t PSettings::GetCount() const {
    return count_;
}

bool PSettings::Has(const char* key) const {
    return Find(key) != nullptr;
}

// Returns a copy; a null default gives an empty string.
PNarrowString PSettings::GetString(const char* key, const char* defaultValue) const {
    const Entry* e = Find(key);
    if (e) return e->value;
    return PNarrowString(defaultValue ? defaultValue : "");
}

int64_t PSettings::GetInt(const char* key, int64_t defaultValue, int64_t minimum, int64_t maximum) const {
    const Entry* e = Find(key);
    if (!e) return defaultValue;
    const char* s = e->value.GetBuffer();
    bool negative = false;
    size_t i = 0;
    // One leading sign; "+" or "-" alone fails because no digit follows. The value is already
    // trimmed, so any space inside fails as a non-digit.
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    uint64_t magnitude = 0;
    bool ok = s[i] != '\0';
    for (; ok && s[i]; ++i) {
        // Stops before a multiply that could overflow uint64; every value that large is outside
        // int64 anyway.
        if (s[i] < '0' || s[i] > '9' || magnitude > (UINT64_MAX - 9) / 10) {
            ok = false;
            break;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(s[i] - '0');
    }
    int64_t value = 0;
    if (ok) {
        // "-9223372036854775808" gives a magnitude of INT64_MAX + 1, mapped straight to INT64_MIN
        // because negating it as int64 would overflow.
        if (negative && magnitude <= static_cast<uint64_t>(INT64_MAX) + 1)
            value = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                      : -static_cast<int64_t>(magnitude);
        else if (!negative && magnitude <= static_cast<uint64_t>(INT64_MAX))
            value = static_cast<int64_t>(magnitude);
        else
            ok = false;
    }
    // A malformed value and one out of range both log the key and give the default: "70" with
    // maximum 60 gives the default.
    if (!ok || value < minimum || value > maximum) {
        PNarrowString line;
        line.Format("settings: %s is not a whole number in range; using the built-in value", key);
        Log(line.GetBuffer());
        return defaultValue;
    }
    return value;
}

bool PSettings::GetBool(const char* key, bool defaultValue) const {
    const Entry* e = Find(key);
    if (!e) return defaultValue;
    // Matched through CompareNoCase, which folds ASCII only: "YES" gives true, "2" is logged and
    // gives the default.
    static const char* const yes[] = {"true", "yes", "on", "1"};
    static const char* const no[] = {"false", "no", "off", "0"};
    for (const char* word : yes)
        if (e->value.CompareNoCase(word) == 0) return true;
    for (const char* word : no)
        if (e->value.CompareNoCase(word) == 0) return false;
    PNarrowString line;
    line.Format("settings: %s is not true or false; using the built-in value", key);
    Log(line.GetBuffer());
    return defaultValue;
}

bool PSettings::GetHexBytes(const char* key, uint8_t* out, size_t size) const {
    const Entry* e = Find(key);
    if (!e || !out) return false;
    const char* s = e->value.GetBuffer();
    // The length must be exactly 2 * size, and every digit is checked before out is written, so
    // out stays unchanged on failure.
    bool ok = e->value.GetLength() == 2 * size;
    for (size_t i = 0; ok && i < 2 * size; ++i)
        ok = HexValue(s[i]) >= 0;
    if (!ok) {
        PNarrowString line;
        line.Format("settings: %s is not %u hex digits; using the built-in value", key,
                    static_cast<unsigned>(2 * size));
        Log(line.GetBuffer());
        return false;
    }
    // Two digits per byte, high nibble first: "0aFF" with size 2 gives 0x0A, 0xFF.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(HexValue(s[2 * i]) << 4 | HexValue(s[2 * i + 1]));
    return true;
}
