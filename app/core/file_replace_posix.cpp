// POSIX side of WriteFileReplacing: a temporary file beside the target, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "app/core/file_replace.h"

namespace {

void Fail(PWideString& failure, const char* call, const std::string& path, int error) {
    failure = PWideString::FromFormat(u"%hs(%hs) failed: %hs", call, path.c_str(), std::strerror(error));
}

bool WriteAllTo(int fd, const void* data, size_t size, const std::string& path, PWideString& failure) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(failure, "write", path, errno);
            return false;
        }
        if (n == 0) {
            Fail(failure, "write", path, EIO);
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool CloseChecked(int fd, const std::string& path, PWideString& failure) {
    if (::close(fd) != 0) {
        Fail(failure, "close", path, errno);
        return false;
    }
    return true;
}

bool WriteInPlace(const std::string& path, const void* data, size_t size, PWideString& failure) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Fail(failure, "open", path, errno);
        return false;
    }
    bool ok = WriteAllTo(fd, data, size, path, failure);
    // A device or pipe cannot be synced (EINVAL, EROFS): that is no failure of the write.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
        Fail(failure, "fsync", path, errno);
        ok = false;
    }
    PWideString closeFailure;
    if (!CloseChecked(fd, path, closeFailure) && ok) {
        failure = closeFailure;
        ok = false;
    }
    return ok;
}

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

bool WriteFileReplacing(const char* pathText, const void* data, size_t size, PWideString& failure) {
    failure.Clear();
    if (!pathText || !*pathText) {
        failure = u"open(): empty path";
        return false;
    }
    std::string path(pathText);

    struct stat info;
    bool exists = ::lstat(path.c_str(), &info) == 0;
    if (exists && S_ISLNK(info.st_mode)) {
        // Replace the link's target, not the link.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) return WriteInPlace(path, data, size, failure);
        path = resolved;
        std::free(resolved);
        exists = ::lstat(path.c_str(), &info) == 0;
    }
    if (exists && !S_ISREG(info.st_mode)) return WriteInPlace(path, data, size, failure);

    // A fresh name in the target's folder, so the rename stays on one file system. It is short and
    // of fixed length, so that it fits wherever the target's own name (up to NAME_MAX) fits.
    std::string temporary;
    int fd = -1;
    std::random_device seed;
    std::mt19937 random(seed() ^ unsigned(::getpid()));
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string folder = FolderOf(path);
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = (folder == "/" ? std::string() : folder) + "/.orvane-";
        for (int i = 0; i < 6; ++i)
            temporary += letters[random() % (sizeof letters - 1)];
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // No temporary file possible in that folder (it may be read-only while the file is not).
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return WriteInPlace(path, data, size, failure);
        Fail(failure, "open", temporary, errno);
        return false;
    }

    bool ok = true;
    // An existing file keeps its permissions.
    if (exists && ::fchmod(fd, info.st_mode & 07777) != 0) {
        Fail(failure, "fchmod", temporary, errno);
        ok = false;
    }
    ok = ok && WriteAllTo(fd, data, size, temporary, failure);
    if (ok && ::fsync(fd) != 0) {
        Fail(failure, "fsync", temporary, errno);
        ok = false;
    }
    PWideString closeFailure;
    if (!CloseChecked(fd, temporary, closeFailure) && ok) {
        failure = closeFailure;
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        Fail(failure, "rename", path, errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable; a folder that cannot be synced is no failure of the file.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}
