// Reading a whole file the user picked, without ever blocking on something that is not a file.
#pragma once

#include <cstddef>
#include <string>

enum RegularFileRead {
    RegularFileReadOk = 0,
    RegularFileReadUnreadable = 1, // missing, no permission, or a read failed
    RegularFileReadNotRegular = 2, // a folder, pipe, socket or device
    RegularFileReadTooLarge = 3,   // more than the limit
};

// Reads the file at `path` (UTF-8) whole into `bytes` when it is a regular file of at most
// `maxSize` bytes. The file is opened without blocking (a FIFO without a writer would block an
// ordinary open) and checked on the open descriptor, so it cannot be swapped between the check and
// the read.
RegularFileRead ReadRegularFile(const char* path, size_t maxSize, std::string& bytes);
