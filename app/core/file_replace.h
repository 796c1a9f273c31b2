// Writing a whole file so that a failure never leaves a cut-short file behind as if it were written.
#pragma once

#include <cstddef>

#include "runtime/pstring.h"

// Writes `size` bytes as the whole content of the file at `path` (UTF-8). A regular file, or a
// path that does not exist yet, is written under a temporary name in the same folder, flushed to
// disk and renamed over the target: on failure the temporary file is removed and an existing file
// keeps its old content. A symbolic link is followed to its target. Anything else (a device, a
// pipe), or a folder where no temporary file can be made, is written in place. False when any
// step fails; `failure` then names the call and the reason.
bool WriteFileReplacing(const char* path, const void* data, size_t size, PWideString& failure);
