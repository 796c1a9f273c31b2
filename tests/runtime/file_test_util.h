// Temporary folders and whole-file helpers for the file, codec, container and settings tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/pstring.h"

namespace testutil {

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    // Uses TMPDIR only when it is set and non-empty, else /tmp. If mkdtemp fails, path_ stays
    // empty and Ok() reports false, so tests should check Ok() before using Path() or File().
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable, NUL-terminated
        // copy in buf rather than the string's own storage.
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir() {
        // Only a folder that was actually created is removed.
        if (!path_.empty()) RemoveTree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    PWideString Wide(const std::string& name) const { return PUtf8ToWideString(File(name).c_str()); }

private:
    // Removes depth first: the contents of each child folder, then the folder itself with rmdir.
    static void RemoveTree(const std::string& path) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                const std::string child = path + "/" + name;
                struct stat info;
                // lstat does not follow links, so a symbolic link to a folder is unlinked rather
                // than descended into.
                if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                    RemoveTree(child);
                else
                    unlink(child.c_str());
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    }
    std::string path_;
};

inline bool WriteWhole(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // A write error can surface only when fclose flushes the buffer, so the close result counts
    // toward success as well.
    return fclose(f) == 0 && ok;
}

// The file's bytes; "<missing>" when it cannot be opened.
inline std::string ReadWhole(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

inline bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    // For a given n and seed the output is always the same; seed 0 starts the state at 1.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Each byte comes from three shift-and-xor steps on the 32-bit state, and only the top 8
        // bits are kept.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

} // namespace testutil
