// The runtime's file abstraction: a disk file over the C library's buffered streams, a growable
// memory block (or a read-only view of one) with an optional first-in-first-out mode, and, in
// pfilecrypto.h, the enciphered container. Every operation returns a PErrorCode from the list below.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/pstring.h"
#include "runtime/psystem.h"

// Access bits.
typedef uint32_t PFileAccess;
enum : PFileAccess {
    PFileAccessRead = 1,
    PFileAccessWrite = 2,
    PFileAccessAppend = 4,
    PFileAccessText = 8, // accepted and ignored: there is no text-mode translation
};

// Dispositions, one at a time.
typedef uint32_t PFileDisposition;
enum : PFileDisposition {
    PFileCreateNew = 1,
    PFileCreateAlways = 2,
    PFileOpenExisting = 4,
    PFileOpenAlways = 8,
    PFileTruncateExisting = 16,
};

enum PFileType : int32_t {
    PFileTypeBase = 0,
    PFileTypeStdio = 1,
    PFileTypeCrypto = 2,
    PFileTypeMemory = 3,
};

// Seek origins.
enum : int { PFileSeekStart = 0, PFileSeekCurrent = 1, PFileSeekEnd = 2 };

// Result codes of the whole file family.
enum : PErrorCode {
    PFileOk = 0,
    PFileErrCreate = 1,        // creating or truncating the file failed
    PFileErrNoMemory = 2,      // out of memory
    PFileErrNotSupported = 3,  // not supported by this kind of file or in this mode
    PFileErrOpen = 4,          // the platform's open failed
    PFileErrRead = 6,          // read error, or nothing read while not at the end
    PFileErrWrite = 7,         // write error, or fewer bytes written than read (copy)
    PFileErrSeek = 8,          // seek failed, or the position was out of range (memory files clamp it)
    PFileErrTell = 9,          // tell failed
    PFileErrNotOpen = 10,      // not open
    PFileErrAlreadyOpen = 11,  // already open
    PFileErrAccess = 12,       // access not allowed
    PFileErrDisposition = 13,  // bad disposition, or one the access does not allow
    PFileErrNotFound = 14,     // the file does not exist
    PFileErrExists = 15,       // the file exists (create new)
    PFileErrFlush = 16,        // flush (or the flush of a close) failed
    PFileErrNullBlock = 17,    // a null or empty block given to attach
    PFileErrEof = 18,          // end of file
    PFileErrTooLarge = 20,     // size of 2^31 or more (memory files)
    PFileErrNegativeSize = 21, // negative size
    PFileErrSetSize = 22,      // changing the file's length failed
    PFileErrNullStream = 23,   // a null stream given to attach
    PFileErrBadHeader = 50,    // container: bad header magic
    PFileErrBadTrailer = 51,   // container: bad trailer magic
    PFileErrBadChunk = 52,     // container: bad chunk magic
    PFileErrBadVersion = 53,   // container: unsupported version
    PFileErrDecode = 54,       // container: decoding failed
    PFileErrEncode = 55,       // container: encoding failed
};

class PFile {
public:
    PFile() {}
    virtual ~PFile();
    PFile(const PFile&) = delete;
    PFile& operator=(const PFile&) = delete;

    virtual PFileType GetType() const { return PFileTypeBase; }
    virtual PErrorCode Open(const PWideString& path, PFileAccess access, PFileDisposition disposition) = 0;
    virtual PErrorCode Close() = 0;
    // A short read near the end is success with fewer bytes; nothing at the end is 18.
    virtual PErrorCode Read(void* buffer, uint32_t count, uint32_t& bytesRead) = 0;
    virtual PErrorCode Write(const void* buffer, uint32_t count, uint32_t& bytesWritten) = 0;
    virtual PErrorCode Seek(int64_t offset, int origin) = 0;
    virtual PErrorCode Tell(int64_t& position) = 0;
    // Base: Tell, Seek to the end, Tell, Seek back.
    virtual PErrorCode GetSize(int64_t& size);
    virtual PErrorCode SetSize(int64_t size) = 0;
    virtual bool IsEof() = 0;
    virtual bool IsOpen() const = 0;
    virtual PErrorCode Flush() = 0;

    // Lines and characters. UTF-16 units travel little-endian, without a byte-order signature.
    // A line ends after (and includes) its line feed; a last line without one still reads with 0.
    virtual PErrorCode ReadLine(PWideString& line) { return ReadLineW(line); }
    virtual PErrorCode ReadLineA(PNarrowString& line);
    virtual PErrorCode ReadLineW(PWideString& line);
    virtual PErrorCode ReadChar(PWChar& unit) { return ReadCharW(unit); }
    virtual PErrorCode ReadCharA(char& byte);
    virtual PErrorCode ReadCharW(PWChar& unit);
    virtual PErrorCode WriteString(const PWChar* text) { return WriteStringW(text); }
    virtual PErrorCode WriteString(const PWideString& text) { return WriteString(text.GetBuffer()); }
    virtual PErrorCode WriteStringA(const char* text);
    virtual PErrorCode WriteStringA(const PNarrowString& text) { return WriteStringA(text.GetBuffer()); }
    virtual PErrorCode WriteStringW(const PWChar* text);
    virtual PErrorCode WriteStringW(const PWideString& text) { return WriteStringW(text.GetBuffer()); }
    virtual PErrorCode WriteChar(PWChar unit) { return WriteCharW(unit); }
    virtual PErrorCode WriteCharA(char byte);
    virtual PErrorCode WriteCharW(PWChar unit);
    virtual PErrorCode ReadByte(uint8_t& byte);
    virtual PErrorCode WriteByte(uint8_t byte);

    // Copies the whole file (from its start) into a new file at the path (created or truncated).
    virtual PErrorCode CopyToPath(const PWideString& path);
    // Copies the whole file (from its start) to the destination's current position, 4096 bytes at
    // a time; the source's position is left where the copy ended.
    virtual PErrorCode CopyTo(PFile* destination);

protected:
    // Code for a read that delivered fewer bytes than asked: 18 at the end, else 6.
    PErrorCode ShortReadCode() { return IsEof() ? PFileErrEof : PFileErrRead; }
};

// A disk file through the C library's buffered streams: UTF-8 paths, 64-bit positions, binary.
class PFileStdio : public PFile {
public:
    PFileStdio() : stream_(nullptr), lastOp_(LastNone) {}
    ~PFileStdio() override;

    // Adopts an open stream (closed with the file). 11 when open already, 23 for null.
    PErrorCode Attach(FILE* stream);
    FILE* GetStream() const { return stream_; }

    PFileType GetType() const override { return PFileTypeStdio; }
    PErrorCode Open(const PWideString& path, PFileAccess access, PFileDisposition disposition) override;
    // 16 when the stream's last flush failed (data lost); the file is closed either way.
    PErrorCode Close() override;
    PErrorCode Read(void* buffer, uint32_t count, uint32_t& bytesRead) override;
    PErrorCode Write(const void* buffer, uint32_t count, uint32_t& bytesWritten) override;
    PErrorCode Seek(int64_t offset, int origin) override;
    PErrorCode Tell(int64_t& position) override;
    PErrorCode SetSize(int64_t size) override;
    bool IsEof() override;
    bool IsOpen() const override { return stream_ != nullptr; }
    PErrorCode Flush() override;

private:
    enum LastOp { LastNone, LastRead, LastWrite };
    // The C stream needs a positioning call between a write and a read (and the reverse).
    void SwitchTo(LastOp op);

    FILE* stream_;
    LastOp lastOp_;
};

// A growable block in memory (owned, grown in 64 KiB steps, never shrunk until closed), or a
// read-only view of a caller's block. In FIFO mode every write appends and every read takes bytes
// off the front; the consumer may also look at the bytes in place (GetData, GetSize) and drop what
// it has used with Consume.
class PFileMemoryBuffer : public PFile {
public:
    enum : uint64_t { GrowthStep = 65536 };

    PFileMemoryBuffer() : state_(nullptr), external_(false), fifo_(false) {}
    ~PFileMemoryBuffer() override;

    // A read-only view of the caller's block, which must outlive the view. 11 open, 17 null/empty.
    PErrorCode Attach(const void* data, uint64_t size);
    // Opens an empty owned block in FIFO mode.
    PErrorCode OpenFifo();
    // The bytes (null when closed). Valid until the next write, Reserve, SetSize or Close.
    uint8_t* GetData() const;
    // Size and position to 0; the capacity stays.
    void Clear();
    // FIFO mode: drops the first n bytes (clamped to the size). 10 closed, 3 not FIFO.
    PErrorCode Consume(uint64_t count);
    // Makes room for n bytes (capacity rounded up to 64 KiB). 12 on a view, 2 out of memory.
    PErrorCode Reserve(uint64_t size);
    uint64_t GetCapacity() const;
    bool IsFifo() const { return fifo_; }
    bool IsExternal() const { return external_; }

    PFileType GetType() const override { return PFileTypeMemory; }
    // The path is ignored; access must hold read and write and not text (12); disposition must be
    // neither 0 nor open existing (13).
    PErrorCode Open(const PWideString& path, PFileAccess access, PFileDisposition disposition) override;
    PErrorCode Close() override;
    PErrorCode Read(void* buffer, uint32_t count, uint32_t& bytesRead) override;
    PErrorCode Write(const void* buffer, uint32_t count, uint32_t& bytesWritten) override;
    // Out-of-range results are clamped to 0 or the size and return 8; 3 in FIFO mode.
    PErrorCode Seek(int64_t offset, int origin) override;
    PErrorCode Tell(int64_t& position) override;
    PErrorCode GetSize(int64_t& size) override;
    // Growth is zero-filled; the position does not move. 3 in FIFO mode.
    PErrorCode SetSize(int64_t size) override;
    bool IsEof() override;
    bool IsOpen() const override { return state_ != nullptr; }
    PErrorCode Flush() override;

    // The second size query: the same as GetSize.
    virtual PErrorCode GetBufferSize(int64_t& size) { return PFileMemoryBuffer::GetSize(size); }

private:
    struct State {
        uint8_t* data;
        uint64_t capacity;
        int64_t position;
        int64_t size;
    };
    State* state_;
    bool external_;
    bool fifo_;
};

// A new PFileStdio opened as asked, or null; the result (optional) says why.
PFile* PFileOpenPath(const PWideString& path, PFileAccess access, PFileDisposition disposition,
                     PErrorCode* result = nullptr);
