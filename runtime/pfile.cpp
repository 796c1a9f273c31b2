// Files: the base operations, the disk file over C streams and the memory file.
#include "runtime/pfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// ---- PFile -----------------------------------------------------------------------------------------

PFile::~PFile() {}

// Works for any file that can Tell and Seek. It saves the current position, seeks to the end and
// reads the position there as the size, then seeks back to the saved position. If a Tell or Seek
// fails before the size is known, that code is returned and the position may be left at the end.
PErrorCode PFile::GetSize(int64_t& size) {
    int64_t saved = 0;
    PErrorCode rc = Tell(saved);
    if (rc != PFileOk) return rc;
    rc = Seek(0, PFileSeekEnd);
    if (rc != PFileOk) return rc;
    rc = Tell(size);
    if (rc != PFileOk) return rc;
    Seek(saved, PFileSeekStart);
    return PFileOk;
}

// Reads one byte through Read. A successful Read that delivers no byte becomes one code through
// ShortReadCode: 18 at the end of the file, 6 otherwise. Callers therefore need not check the
// count.
PErrorCode PFile::ReadCharA(char& byte) {
    uint32_t got = 0;
    const PErrorCode rc = Read(&byte, 1, got);
    if (rc != PFileOk) return rc;
    return got == 1 ? PFileOk : ShortReadCode();
}

PErrorCode PFile::ReadByte(uint8_t& byte) {
    uint32_t got = 0;
    const PErrorCode rc = Read(&byte, 1, got);
    if (rc != PFileOk) return rc;
    return got == 1 ? PFileOk : ShortReadCode();
}

// Assembles the unit low byte first, whatever the host's byte order. For example, bytes 0x41 0x00
// give unit 0x0041. If only one byte arrives, it is still consumed and the call fails with
// ShortReadCode.
PErrorCode PFile::ReadCharW(PWChar& unit) {
    uint8_t bytes[2];
    uint32_t got = 0;
    const PErrorCode rc = Read(bytes, 2, got);
    if (rc != PFileOk) return rc;
    if (got != 2) return ShortReadCode();
    unit = static_cast<PWChar>(bytes[0] | (bytes[1] << 8));
    return PFileOk;
}

// Appends bytes up to and including the first '\n'. An error or the end after at least one byte
// still returns the line with 0, so a last line without a line feed is kept. The next call then
// reads nothing and returns the code itself.
PErrorCode PFile::ReadLineA(PNarrowString& line) {
    line.Clear();
    bool any = false;
    for (;;) {
        char c = 0;
        const PErrorCode rc = ReadCharA(c);
        if (rc != PFileOk) return any ? PFileOk : rc;
        any = true;
        line.Append(c);
        if (c == '\n') return PFileOk;
    }
}

// Works like ReadLineA with 16-bit units; the line ends after unit 10, the line feed.
PErrorCode PFile::ReadLineW(PWideString& line) {
    line.Clear();
    bool any = false;
    for (;;) {
        PWChar c = 0;
        const PErrorCode rc = ReadCharW(c);
        if (rc != PFileOk) return any ? PFileOk : rc;
        any = true;
        line.Append(c);
        if (c == 10) return PFileOk;
    }
}

namespace {

// Sends the whole count in one Write call. A count that does not fit in 32 bits is refused with 7
// before anything is written. A Write that reports success but puts out fewer bytes than asked is
// also 7.
PErrorCode WriteAll(PFile* file, const void* data, size_t count) {
    if (count > 0xFFFFFFFFu) return PFileErrWrite;
    uint32_t done = 0;
    const PErrorCode rc = file->Write(data, static_cast<uint32_t>(count), done);
    if (rc != PFileOk) return rc;
    return done == count ? PFileOk : PFileErrWrite;
}

} // namespace

// A null text counts as empty, so WriteAll passes a count of 0; the Read and Write methods shown
// take a zero count as success without touching the data.
PErrorCode PFile::WriteStringA(const char* text) {
    if (!text) text = "";
    return WriteAll(this, text, std::strlen(text));
}

// PStrLen gives the length in units, and doubling it gives bytes. The raw memory of the units is
// written, with no terminating zero.
PErrorCode PFile::WriteStringW(const PWChar* text) {
    if (!text) text = u"";
    const size_t units = PStrLen(text);
    // char16_t is stored little-endian on every platform this runs on.
    return WriteAll(this, text, units * 2);
}

PErrorCode PFile::WriteCharA(char byte) {
    return WriteAll(this, &byte, 1);
}

// Splits the unit low byte first, so the two bytes are what ReadCharW puts back together. For
// example, 0x20AC is written as 0xAC then 0x20.
PErrorCode PFile::WriteCharW(PWChar unit) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
    return WriteAll(this, bytes, 2);
}

PErrorCode PFile::WriteByte(uint8_t byte) {
    return WriteAll(this, &byte, 1);
}

// Takes the size first, then reads from offset 0 until exactly that many bytes have gone out. A
// null destination is 10. A zero-byte read before the size is reached is 6, so the loop cannot
// spin forever. A destination that accepts fewer bytes than it was given is 7.
PErrorCode PFile::CopyTo(PFile* destination) {
    if (!destination) return PFileErrNotOpen;
    int64_t size = 0;
    PErrorCode rc = GetSize(size);
    if (rc != PFileOk) return rc;
    rc = Seek(0, PFileSeekStart);
    if (rc != PFileOk) return rc;
    uint8_t buffer[4096];
    int64_t remaining = size;
    while (remaining > 0) {
        // For example, a 10000-byte source is read as 4096, 4096 and then 1808 bytes.
        const uint32_t want = remaining < 4096 ? static_cast<uint32_t>(remaining) : 4096u;
        uint32_t got = 0;
        rc = Read(buffer, want, got);
        if (rc != PFileOk) return rc;
        if (got == 0) return PFileErrRead;
        uint32_t put = 0;
        rc = destination->Write(buffer, got, put);
        if (rc != PFileOk) return rc;
        if (put < got) return PFileErrWrite;
        remaining -= got;
    }
    return PFileOk;
}

// The target is opened with write access and create-always, so an existing file is emptied. Once
// the open succeeds, the target is closed and deleted on every path. An error from the copy takes
// precedence over an error from the close.
PErrorCode PFile::CopyToPath(const PWideString& path) {
    PErrorCode rc = PFileOk;
    PFile* target = PFileOpenPath(path, PFileAccessWrite, PFileCreateAlways, &rc);
    if (!target) return rc;
    rc = CopyTo(target);
    // The close writes what the stream still buffers: its failure is a failed copy.
    const PErrorCode closed = target->Close();
    delete target;
    return rc != PFileOk ? rc : closed;
}

// ---- PFileStdio ------------------------------------------------------------------------------------

PFileStdio::~PFileStdio() {
    // Closes a stream that is still open, including an attached one; the close's result is
    // dropped.
    if (stream_) Close();
}

// lastOp_ starts at none, so the first Read or Write after attaching makes no positioning call.
PErrorCode PFileStdio::Attach(FILE* stream) {
    if (stream_) return PFileErrAlreadyOpen;
    if (!stream) return PFileErrNullStream;
    stream_ = stream;
    lastOp_ = LastNone;
    return PFileOk;
}

// Every disposition except open-existing may create or truncate, so it needs write access. The
// disposition step runs before the mode check, and for open-existing that step only tests whether
// the file exists. An access with none of the read, write or append bits leaves the mode null and
// is refused with 12.
PErrorCode PFileStdio::Open(const PWideString& path, PFileAccess access, PFileDisposition disposition) {
    if (stream_) return PFileErrAlreadyOpen;
    if (disposition != PFileOpenExisting && !(access & PFileAccessWrite)) return PFileErrAccess;

    // "r+b" reads and writes without truncating, but needs the file to exist; the disposition
    // steps below create or empty it first. "a+b" sends every write to the end.
    const char* mode;
    if (access & PFileAccessAppend)
        mode = "a+b";
    else if (access & PFileAccessWrite)
        mode = "r+b";
    else if (access & PFileAccessRead)
        mode = "rb";
    else
        mode = nullptr;

    PNarrowString utf8;
    // The C calls take narrow paths, so the wide path is converted to UTF-8 here.
    PWideToUtf8(path.GetBuffer(), utf8);

    FILE* stream = nullptr;
    switch (disposition) {
        // O_EXCL makes the existence check and the creation a single step. The descriptor is then
        // wrapped with fdopen in the chosen mode. If fdopen fails, the descriptor is closed so it
        // does not stay open. EEXIST is reported as 15.
        case PFileCreateNew: {
            if (!mode) return PFileErrAccess;
            if (utf8.IsEmpty()) return PFileErrCreate;
            // Exclusive creation: a file that appears meanwhile is not overwritten.
            const int fd = ::open(utf8.GetBuffer(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) return errno == EEXIST ? PFileErrExists : PFileErrCreate;
            stream = fdopen(fd, mode);
            if (!stream) {
                ::close(fd);
                return PFileErrOpen;
            }
            break;
        }
        // PCreateEmptyFile creates the file or empties it, so the "r+b" open below finds an empty,
        // existing file.
        case PFileCreateAlways:
            if (!PCreateEmptyFile(path)) return PFileErrCreate;
            break;
        case PFileOpenExisting:
            if (!PFileExists(path)) return PFileErrNotFound;
            break;
        // Creates the file only when it is missing; existing contents are kept.
        case PFileOpenAlways:
            if (!PFileExists(path) && !PCreateEmptyFile(path)) return PFileErrCreate;
            break;
        // The file must already exist (14 when it does not), and it is then emptied.
        case PFileTruncateExisting:
            if (!PFileExists(path)) return PFileErrNotFound;
            if (!PCreateEmptyFile(path)) return PFileErrCreate;
            break;
        default:
            return PFileErrDisposition;
    }
    if (!mode) return PFileErrAccess;
    // For every disposition except create-new, the stream is opened here by path.
    if (!stream) {
        stream = fopen(utf8.GetBuffer(), mode);
        if (!stream) return PFileErrOpen;
    }
    // A directory opens with fopen on Linux but reads nothing: it is not a file.
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(stream);
        return PFileErrOpen;
    }
    stream_ = stream;
    lastOp_ = LastNone;
    return PFileOk;
}

// The pointer is cleared even when fclose fails, because fclose releases the stream either way. A
// second Close returns 10.
PErrorCode PFileStdio::Close() {
    if (!stream_) return PFileErrNotOpen;
    const int rc = fclose(stream_);
    stream_ = nullptr;
    lastOp_ = LastNone;
    return rc == 0 ? PFileOk : PFileErrFlush;
}

// Does nothing on the first operation or when the direction repeats. Seek resets lastOp_ to none,
// because its own fseeko already serves as the positioning call. The results of fflush and fseeko
// are ignored.
void PFileStdio::SwitchTo(LastOp op) {
    if (lastOp_ != LastNone && lastOp_ != op) {
        // Required by the C stream rules between output and input; fails harmlessly on pipes.
        if (lastOp_ == LastWrite) fflush(stream_);
        fseeko(stream_, 0, SEEK_CUR);
    }
    lastOp_ = op;
}

// A zero count returns 0 without touching the stream. When fread delivers nothing, a stream error
// is cleared and reported as 6, so later calls can still use the stream. Otherwise the end-of-file
// flag gives 18.
PErrorCode PFileStdio::Read(void* buffer, uint32_t count, uint32_t& bytesRead) {
    bytesRead = 0;
    if (!stream_) return PFileErrNotOpen;
    if (count == 0) return PFileOk;
    SwitchTo(LastRead);
    const size_t got = fread(buffer, 1, count, stream_);
    if (got == 0) {
        if (ferror(stream_)) {
            clearerr(stream_);
            return PFileErrRead;
        }
        return feof(stream_) ? PFileErrEof : PFileErrRead;
    }
    bytesRead = static_cast<uint32_t>(got);
    // A later error after some bytes arrived is reported by the next call.
    return PFileOk;
}

// On a stream error, the partial count is still reported along with 7, and the error flag is
// cleared. A write of zero bytes with no error flag is also 7.
PErrorCode PFileStdio::Write(const void* buffer, uint32_t count, uint32_t& bytesWritten) {
    bytesWritten = 0;
    if (!stream_) return PFileErrNotOpen;
    if (count == 0) return PFileOk;
    SwitchTo(LastWrite);
    const size_t put = fwrite(buffer, 1, count, stream_);
    if (ferror(stream_)) {
        clearerr(stream_);
        bytesWritten = static_cast<uint32_t>(put);
        return PFileErrWrite;
    }
    if (put == 0) return PFileErrWrite;
    bytesWritten = static_cast<uint32_t>(put);
    return PFileOk;
}

// An unknown origin is 8, and the stream is left unchanged.
PErrorCode PFileStdio::Seek(int64_t offset, int origin) {
    if (!stream_) return PFileErrNotOpen;
    int whence;
    switch (origin) {
        case PFileSeekStart:
            whence = SEEK_SET;
            break;
        case PFileSeekCurrent:
            whence = SEEK_CUR;
            break;
        case PFileSeekEnd:
            whence = SEEK_END;
            break;
        default:
            return PFileErrSeek;
    }
    if (fseeko(stream_, static_cast<off_t>(offset), whence) != 0) return PFileErrSeek;
    lastOp_ = LastNone;
    return PFileOk;
}

// The -1 that ftello returns on failure becomes 9.
PErrorCode PFileStdio::Tell(int64_t& position) {
    if (!stream_) return PFileErrNotOpen;
    const off_t at = ftello(stream_);
    if (at < 0) return PFileErrTell;
    position = static_cast<int64_t>(at);
    return PFileOk;
}

// ftruncate works on the descriptor and does not move the stream's position. A negative size is
// refused with 21 before anything is flushed.
PErrorCode PFileStdio::SetSize(int64_t size) {
    if (!stream_) return PFileErrNotOpen;
    if (size < 0) return PFileErrNegativeSize;
    // Buffered bytes go out first, or they would land after the new end.
    if (fflush(stream_) != 0) return PFileErrSetSize;
    if (ftruncate(fileno(stream_), static_cast<off_t>(size)) != 0) return PFileErrSetSize;
    return PFileOk;
}

// Any failure to get the size or the position counts as the end. GetSize seeks, so each call also
// resets lastOp_.
bool PFileStdio::IsEof() {
    if (!stream_) return true;
    int64_t size = 0, position = 0;
    if (GetSize(size) != PFileOk) return true;
    if (Tell(position) != PFileOk) return true;
    return position >= size;
}

PErrorCode PFileStdio::Flush() {
    if (!stream_) return PFileErrNotOpen;
    return fflush(stream_) == 0 ? PFileOk : PFileErrFlush;
}

// Paths with either of the two Android prefixes are refused with 3 before anything is allocated.
// On success the caller owns the returned file. When the open fails, the object is deleted and the
// open's code goes to result.
PFile* PFileOpenPath(const PWideString& path, PFileAccess access, PFileDisposition disposition,
                     PErrorCode* result) {
    if (path.StartsWith(u"pfileandroidresource://") || path.StartsWith(u"pfileandroidasset://")) {
        if (result) *result = PFileErrNotSupported;
        return nullptr;
    }
    PFileStdio* file = new (std::nothrow) PFileStdio();
    if (!file) {
        if (result) *result = PFileErrNoMemory;
        return nullptr;
    }
    const PErrorCode rc = file->Open(path, access, disposition);
    if (result) *result = rc;
    if (rc != PFileOk) {
        delete file;
        return nullptr;
    }
    return file;
}

// ---- PFileMemoryBuffer -----------------------------------------------------------------------------

namespace {
// Memory files stay below this so that positions and sizes never overflow.
const uint64_t MemoryLimit = static_cast<uint64_t>(INT64_MAX) - PFileMemoryBuffer::GrowthStep;
} // namespace

// Close frees an owned block; the block of a view is left alone.
PFileMemoryBuffer::~PFileMemoryBuffer() {
    if (state_) Close();
}

// After the checks, any disposition other than 0 and open-existing is accepted. The state starts
// empty with no block, and data stays null until the first Reserve.
PErrorCode PFileMemoryBuffer::Open(const PWideString&, PFileAccess access, PFileDisposition disposition) {
    if (state_) return PFileErrAlreadyOpen;
    if (!(access & PFileAccessRead) || !(access & PFileAccessWrite) || (access & PFileAccessText))
        return PFileErrAccess;
    if (disposition == 0 || disposition == PFileOpenExisting) return PFileErrDisposition;
    State* state = new (std::nothrow) State{nullptr, 0, 0, 0};
    if (!state) return PFileErrNoMemory;
    state_ = state;
    external_ = false;
    fifo_ = false;
    return PFileOk;
}

// Capacity and size are both the caller's length, and the position is 0. Write refuses views
// outright, and Reserve refuses any growth, so the caller's block is never enlarged.
PErrorCode PFileMemoryBuffer::Attach(const void* data, uint64_t size) {
    if (state_) return PFileErrAlreadyOpen;
    if (!data || size == 0 || size > MemoryLimit) return PFileErrNullBlock;
    State* state = new (std::nothrow)
        State{static_cast<uint8_t*>(const_cast<void*>(data)), size, 0, static_cast<int64_t>(size)};
    if (!state) return PFileErrNoMemory;
    state_ = state;
    external_ = true;
    fifo_ = false;
    return PFileOk;
}

// Runs the ordinary owned-block open, then switches on FIFO mode only if that open succeeded.
PErrorCode PFileMemoryBuffer::OpenFifo() {
    const PErrorCode rc = Open(PWideString(), PFileAccessRead | PFileAccessWrite, PFileCreateNew);
    if (rc != PFileOk) return rc;
    fifo_ = true;
    return PFileOk;
}

// Resets the flags as well, so the same object can be opened again in either mode.
PErrorCode PFileMemoryBuffer::Close() {
    if (!state_) return PFileErrNotOpen;
    if (!external_) std::free(state_->data);
    delete state_;
    state_ = nullptr;
    external_ = false;
    fifo_ = false;
    return PFileOk;
}

uint8_t* PFileMemoryBuffer::GetData() const {
    return state_ ? state_->data : nullptr;
}

uint64_t PFileMemoryBuffer::GetCapacity() const {
    return state_ ? state_->capacity : 0;
}

// Also works on a view, where only the logical size shrinks to 0.
void PFileMemoryBuffer::Clear() {
    if (!state_) return;
    state_->size = 0;
    state_->position = 0;
}

// For example, with size 10 and count 4, bytes 4 to 9 move to the front and the size becomes 6. A
// count at or above the size empties the buffer without any move.
PErrorCode PFileMemoryBuffer::Consume(uint64_t count) {
    if (!state_) return PFileErrNotOpen;
    if (!fifo_) return PFileErrNotSupported;
    const uint64_t size = static_cast<uint64_t>(state_->size);
    if (count > size) count = size;
    if (count < size) std::memmove(state_->data, state_->data + count, size - count);
    state_->position = 0;
    state_->size = static_cast<int64_t>(size - count);
    return PFileOk;
}

// Returns at once when the capacity is already enough, so the block never shrinks and a large
// enough view passes. Otherwise the capacity is rounded up to a whole number of steps; for
// example, 70000 becomes 131072. The SIZE_MAX guard keeps that rounding from overflowing size_t.
PErrorCode PFileMemoryBuffer::Reserve(uint64_t size) {
    if (!state_) return PFileErrNotOpen;
    if (state_->capacity >= size) return PFileOk;
    if (external_) return PFileErrAccess;
    if (size > MemoryLimit || size > SIZE_MAX - GrowthStep) return PFileErrNoMemory;
    const uint64_t capacity = (size + GrowthStep - 1) / GrowthStep * GrowthStep;
    // realloc keeps the old block (and the contents) when it fails.
    void* block = std::realloc(state_->data, static_cast<size_t>(capacity));
    if (!block) return PFileErrNoMemory;
    state_->data = static_cast<uint8_t*>(block);
    state_->capacity = capacity;
    return PFileOk;
}

// In FIFO mode the position is moved to the size first, so every write appends. The overflow check
// comes before end is computed. The size grows only when the write reaches past the old end; an
// overwrite inside the content leaves the size unchanged.
PErrorCode PFileMemoryBuffer::Write(const void* buffer, uint32_t count, uint32_t& bytesWritten) {
    bytesWritten = 0;
    if (!state_) return PFileErrNotOpen;
    if (external_) return PFileErrAccess;
    if (count == 0) return PFileOk;
    if (fifo_) state_->position = state_->size;
    const uint64_t position = static_cast<uint64_t>(state_->position);
    if (position > MemoryLimit - count) return PFileErrNoMemory;
    const uint64_t end = position + count;
    const uint64_t size = static_cast<uint64_t>(state_->size);
    const PErrorCode rc = Reserve(end > size ? end : size);
    if (rc != PFileOk) return rc;
    std::memcpy(state_->data + position, buffer, count);
    if (end > size) state_->size = static_cast<int64_t>(end);
    state_->position = static_cast<int64_t>(end);
    bytesWritten = count;
    return PFileOk;
}

// In FIFO mode every read starts at the front. At most the bytes left are copied, and a position
// at or past the size gives 18. After a FIFO read the rest moves to the front. For example,
// reading 4 of 10 bytes leaves 6 bytes at offset 0.
PErrorCode PFileMemoryBuffer::Read(void* buffer, uint32_t count, uint32_t& bytesRead) {
    bytesRead = 0;
    if (!state_) return PFileErrNotOpen;
    if (count == 0) return PFileOk;
    if (fifo_) state_->position = 0;
    if (state_->position >= state_->size) return PFileErrEof;
    uint64_t n = count;
    const uint64_t left = static_cast<uint64_t>(state_->size - state_->position);
    if (n > left) n = left;
    std::memcpy(buffer, state_->data + state_->position, static_cast<size_t>(n));
    state_->position += static_cast<int64_t>(n);
    bytesRead = static_cast<uint32_t>(n);
    if (fifo_) {
        const uint64_t rest = static_cast<uint64_t>(state_->size) - n;
        if (rest > 0) std::memmove(state_->data, state_->data + n, static_cast<size_t>(rest));
        state_->position = 0;
        state_->size = static_cast<int64_t>(rest);
    }
    return PFileOk;
}

// Example: with size 100 and position 40, Seek(-50, current) finds -50 < -40, so the position
// becomes 0 and the call returns 8. Seek(70, current) finds 70 > 60, so the position becomes 100,
// also with 8.
PErrorCode PFileMemoryBuffer::Seek(int64_t offset, int origin) {
    if (!state_) return PFileErrNotOpen;
    if (fifo_) return PFileErrNotSupported;
    int64_t base;
    switch (origin) {
        case PFileSeekStart:
            base = 0;
            break;
        case PFileSeekCurrent:
            base = state_->position;
            break;
        case PFileSeekEnd:
            base = state_->size;
            break;
        default:
            return PFileErrSeek;
    }
    // base is in [0, size]; checked so that base + offset cannot overflow.
    const int64_t size = state_->size;
    if (offset < -base) {
        state_->position = 0;
        return PFileErrSeek;
    }
    if (offset > size - base) {
        state_->position = size;
        return PFileErrSeek;
    }
    state_->position = base + offset;
    return PFileOk;
}

// FIFO mode has no lasting position, because every read and write resets it.
PErrorCode PFileMemoryBuffer::Tell(int64_t& position) {
    if (!state_) return PFileErrNotOpen;
    if (fifo_) return PFileErrNotSupported;
    position = state_->position;
    return PFileOk;
}

// Overrides the base version, whose Tell and Seek would fail in FIFO mode. This one returns the
// stored size in either mode.
PErrorCode PFileMemoryBuffer::GetSize(int64_t& size) {
    if (!state_) return PFileErrNotOpen;
    size = state_->size;
    return PFileOk;
}

// The 2^31 limit is checked before the negative check. A view can only shrink, and Reserve makes
// room before the size grows. The position is left as it is.
PErrorCode PFileMemoryBuffer::SetSize(int64_t size) {
    if (!state_) return PFileErrNotOpen;
    if (fifo_) return PFileErrNotSupported;
    if (size >= (static_cast<int64_t>(1) << 31)) return PFileErrTooLarge;
    if (size < 0) return PFileErrNegativeSize;
    // A view may be shortened, never grown: growth would write into the caller's block.
    if (external_ && size > state_->size) return PFileErrAccess;
    const PErrorCode rc = Reserve(static_cast<uint64_t>(size));
    if (rc != PFileOk) return rc;
    // Bytes gained by growing read as zero, never as what an earlier, longer content left there.
    if (size > state_->size)
        std::memset(state_->data + state_->size, 0, static_cast<size_t>(size - state_->size));
    state_->size = size;
    return PFileOk;
}

// In FIFO mode reads always start at the front, so the end is reached only when the buffer is
// empty.
bool PFileMemoryBuffer::IsEof() {
    if (!state_) return true;
    if (fifo_) return state_->size == 0;
    return state_->position >= state_->size;
}

// Nothing is buffered outside the block, so an open file always flushes successfully.
PErrorCode PFileMemoryBuffer::Flush() {
    return state_ ? PFileOk : PFileErrNotOpen;
}
