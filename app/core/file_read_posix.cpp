// POSIX side of ReadRegularFile: open(O_NONBLOCK), fstat, read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "app/core/file_read.h"

RegularFileRead ReadRegularFile(const char* path, size_t maxSize, std::string& bytes) {
    // The output is emptied first, so every failure path, including the early returns, leaves it
    // empty.
    bytes.clear();
    if (!path || !*path) return RegularFileReadUnreadable;
    // O_NONBLOCK keeps the open from waiting on a pipe or device; the file type is checked
    // afterwards on this same descriptor.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return RegularFileReadUnreadable;
    struct stat info;
    RegularFileRead result = RegularFileReadOk;
    // Checking the opened descriptor rather than the path means the file judged regular and small
    // enough is the one that gets read.
    if (::fstat(fd, &info) != 0)
        result = RegularFileReadUnreadable;
    else if (!S_ISREG(info.st_mode))
        result = RegularFileReadNotRegular;
    else if (uint64_t(info.st_size) > maxSize)
        result = RegularFileReadTooLarge;
    if (result == RegularFileReadOk) {
        // The file may still grow while it is read: never more than the limit.
        bytes.reserve(size_t(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                result = RegularFileReadUnreadable;
                break;
            }
            if (n == 0) break;
            // With maxSize 100, 90 bytes held and a 20-byte read, the total of 110 exceeds the
            // limit, so the result is TooLarge.
            if (bytes.size() + size_t(n) > maxSize) {
                result = RegularFileReadTooLarge;
                break;
            }
            bytes.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    // Any bytes read before a failure are discarded.
    if (result != RegularFileReadOk) bytes.clear();
    return result;
}
