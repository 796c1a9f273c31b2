// The enciphered container file and PBufferSaveToFile.
#include "runtime/pfilecrypto.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The header, chunk and trailer blocks are recognised by these four bytes. The header and chunks
// carry them at offset 0, the trailer at offset 60.
const uint8_t HeaderMagic[4] = {'V', 'K', 'R', 'F'};
const uint8_t ChunkMagic[4] = {'V', 'K', 'R', 'C'};
const uint8_t TrailerMagic[4] = {'V', 'K', 'R', 'Z'};

// Little-endian unless bigEndian is set. For example, 0x01020304 is written as 04 03 02 01, or as
// 01 02 03 04 with bigEndian.
void Put32(uint8_t* p, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// The reverse of Put32: the same byte order gives back the value that was written.
uint32_t Get32(const uint8_t* p, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(p[bigEndian ? 3 - i : i]) << (8 * i);
    return v;
}

// The 64-bit form of Put32, with the same byte-order rule.
void Put64(uint8_t* p, uint64_t v, bool bigEndian) {
    for (int i = 0; i < 8; ++i)
        p[bigEndian ? 7 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Get64(const uint8_t* p, bool bigEndian) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(p[bigEndian ? 7 - i : i]) << (8 * i);
    return v;
}

// Reads exactly n bytes: the read's error when nothing arrived, 6 when fewer arrived. `ended` (when
// given) tells whether the bytes stopped because the data ended rather than because a read failed.
PErrorCode ReadFully(PFile* file, uint8_t* buffer, uint32_t n, bool* ended = nullptr) {
    // Loops because Read may deliver fewer bytes than asked. Either an 18 or a successful
    // zero-byte Read stops the loop as the end. For example, asking for 64 bytes and getting 30
    // then the end returns 6 with ended set. With nothing read, the Read's own error is kept.
    if (ended) *ended = false;
    uint32_t got = 0;
    while (got < n) {
        uint32_t r = 0;
        const PErrorCode rc = file->Read(buffer + got, n - got, r);
        if (rc == PFileErrEof || (rc == PFileOk && r == 0)) {
            if (ended) *ended = true;
            return got == 0 && rc != PFileOk ? rc : PFileErrRead;
        }
        if (rc != PFileOk) return got == 0 ? rc : PFileErrRead;
        got += r;
    }
    return PFileOk;
}

// Writes exactly n bytes: the write's error when nothing went out, 7 when fewer went out.
PErrorCode WriteFully(PFile* file, const uint8_t* buffer, uint32_t n) {
    // A successful Write that puts out zero bytes becomes 7, so the loop cannot spin forever.
    uint32_t put = 0;
    while (put < n) {
        uint32_t w = 0;
        const PErrorCode rc = file->Write(buffer + put, n - put, w);
        if (rc != PFileOk) return put == 0 ? rc : PFileErrWrite;
        if (w == 0) return PFileErrWrite;
        put += w;
    }
    return PFileOk;
}

// Deletes the file only when the container owns it.
void Release(PFile* file, bool owns) {
    if (owns) delete file;
}

} // namespace

// ---- PFileCryptoV1 ---------------------------------------------------------------------------------

PFileCryptoV1::PFileCryptoV1()
    : file_(nullptr), owns_(false), reading_(false), version_(1), buffer_(nullptr), limit_(0), position_(0),
      total_(0), chunks_(0), method_(PCodecZlibXorAIdea), failure_(PFileOk), sizeKnown_(false), fileSize_(0),
      fileOffset_(0), decoded_(0) {
    std::memset(header_, 0, sizeof header_);
    std::memset(trailer_, 0, sizeof trailer_);
}

PFileCryptoV1::~PFileCryptoV1() {
    if (file_) Close();
    std::free(buffer_);
}

// Frees the chunk buffer and returns every counter and the method to their starting values. file_
// and owns_ are handled separately by ReleaseFile.
void PFileCryptoV1::Reset() {
    std::free(buffer_);
    buffer_ = nullptr;
    limit_ = 0;
    position_ = 0;
    total_ = 0;
    chunks_ = 0;
    method_ = PCodecZlibXorAIdea;
    failure_ = PFileOk;
    sizeKnown_ = false;
    fileSize_ = 0;
    fileOffset_ = 0;
    decoded_ = 0;
}

void PFileCryptoV1::ReleaseFile() {
    Release(file_, owns_);
    file_ = nullptr;
    owns_ = false;
}

PErrorCode PFileCryptoV1::Open(const PWideString& path, PFileAccess access, PFileDisposition disposition) {
    return OpenWithMethod(path, access, disposition, PCodecZlibXorAIdea);
}

// Access must be exactly read or exactly write; any other combination is 12. Reading allows only
// open-existing. Writing allows only dispositions that start from an empty file, because the
// container is written from its header on. Once the stdio file opens, the container owns it.
PErrorCode PFileCryptoV1::OpenWithMethod(const PWideString& path, PFileAccess access,
                                         PFileDisposition disposition, PCodecMethod method) {
    if (file_) return PFileErrAlreadyOpen;
    if (access == PFileAccessRead) {
        if (disposition != PFileOpenExisting) return PFileErrDisposition;
    } else if (access == PFileAccessWrite) {
        if (disposition != PFileCreateNew && disposition != PFileCreateAlways &&
            disposition != PFileTruncateExisting)
            return PFileErrDisposition;
    } else {
        return PFileErrAccess;
    }
    PFileStdio* stdio = new (std::nothrow) PFileStdio();
    if (!stdio) return PFileErrNoMemory;
    const PErrorCode rc = stdio->Open(path, access, disposition);
    if (rc != PFileOk) {
        delete stdio;
        return rc;
    }
    return Attach(stdio, true, access == PFileAccessRead, method);
}

// Closes any open container first. On failure the file is rewound to 0 and then released, so a
// file that is not owned is back at its start for another reader.
PErrorCode PFileCryptoV1::Attach(PFile* file, bool owns, bool reading, PCodecMethod method) {
    if (file_) Close();
    if (!file) return PFileErrNullStream;
    const PErrorCode rc = Begin(1, file, owns, reading, method);
    if (rc != PFileOk) {
        file->Seek(0, PFileSeekStart);
        Release(file, owns);
    }
    return rc;
}

// Shared by both versions. A reader parses the header and the trailer. A writer allocates a
// ChunkSize buffer and writes a header with a zero total, which Close later rewrites for version
// 1.
PErrorCode PFileCryptoV1::Begin(int version, PFile* file, bool owns, bool reading, PCodecMethod method) {
    Reset();
    file_ = file;
    owns_ = owns;
    reading_ = reading;
    version_ = version;
    method_ = method;
    std::memset(header_, 0, sizeof header_);
    std::memset(trailer_, 0, sizeof trailer_);
    PErrorCode rc;
    if (reading) {
        rc = ReadHeader();
    } else {
        buffer_ = static_cast<uint8_t*>(std::malloc(ChunkSize));
        limit_ = ChunkSize;
        rc = buffer_ ? WriteHeader() : PFileErrNoMemory;
    }
    if (rc != PFileOk) {
        // The caller decides what becomes of the file.
        file_ = nullptr;
        owns_ = false;
        Reset();
    }
    return rc;
}

// Version 2 needs byte 4 to be 2. Version 1 needs byte 4 to be 1 and byte 5 to be 0. A version-1
// file read by the version-2 reader therefore gives 53, which PFileCryptoV2::Attach uses to fall
// back.
PErrorCode PFileCryptoV1::ReadHeader() {
    PErrorCode rc = ReadFully(file_, header_, BlockSize);
    if (rc != PFileOk) return rc;
    if (std::memcmp(header_, HeaderMagic, 4) != 0) return PFileErrBadHeader;
    if (version_ == 2 && header_[4] != 2) return PFileErrBadVersion;
    if (version_ == 1 && (header_[4] != 1 || header_[5] != 0)) return PFileErrBadVersion;

    fileOffset_ = BlockSize;
    rc = file_->Seek(-static_cast<int64_t>(BlockSize), PFileSeekEnd);
    if (rc != PFileOk) {
        // Version 2 reads from a source that cannot seek, without knowing the size.
        return version_ == 2 ? PFileOk : rc;
    }
    int64_t trailerAt = 0;
    // The trailer starts one block before the end, so the file size is its offset plus one block.
    if (file_->Tell(trailerAt) == PFileOk && trailerAt >= 0) {
        sizeKnown_ = true;
        fileSize_ = static_cast<uint64_t>(trailerAt) + BlockSize;
    }
    rc = ReadFully(file_, trailer_, BlockSize);
    if (rc != PFileOk) return rc;
    // Returns to just after the header, so ReadChunk starts at the first chunk.
    rc = file_->Seek(BlockSize, PFileSeekStart);
    if (rc != PFileOk) return rc;
    // Only version 1 checks the trailer magic here; for version 2 it is checked by StoredSize.
    if (version_ == 1 && std::memcmp(trailer_ + 60, TrailerMagic, 4) != 0) return PFileErrBadTrailer;
    return PFileOk;
}

// Apart from the magic and the version byte the block is zero. Version 1's total at offset 8 is
// filled in by Close.
PErrorCode PFileCryptoV1::WriteHeader() {
    std::memset(header_, 0, sizeof header_);
    std::memcpy(header_, HeaderMagic, 4);
    header_[4] = static_cast<uint8_t>(version_);
    return WriteFully(file_, header_, BlockSize);
}

// The fields of a chunk head are byte 5 for the method, offset 8 for the plain length, 12 for the
// encoded length and 16 for the index. They are big-endian in version 1 and little-endian in
// version 2.
PErrorCode PFileCryptoV1::ReadChunk() {
    if (!file_) return PFileErrNotOpen;
    if (!reading_) return PFileErrAccess;
    const bool big = version_ == 1;
    uint8_t head[BlockSize];
    // Every chunk is followed by another one or by the trailer. Data that ends before either, a
    // block that is neither, or a trailer that disagrees with the chunks read means a damaged file,
    // which must not pass for a complete, shorter one.
    if (sizeKnown_ && (fileOffset_ > fileSize_ || fileSize_ - fileOffset_ < BlockSize))
        return PFileErrBadTrailer;
    bool ended = false;
    PErrorCode rc = ReadFully(file_, head, BlockSize, &ended);
    if (rc != PFileOk) return ended ? PFileErrBadTrailer : rc;
    // A block without the chunk magic is sorted into one of two cases. A trailer that agrees with
    // the chunks and bytes decoded gives 52; anything else gives 51.
    if (std::memcmp(head, ChunkMagic, 4) != 0)
        return TrailerMatches(head) ? PFileErrBadChunk : PFileErrBadTrailer;
    const PCodecMethod method = head[5];
    const uint32_t encoded = Get32(head + 12, big);
    fileOffset_ += BlockSize;

    // The payload cannot be longer than what is left of the file: no allocation beyond that.
    if (sizeKnown_) {
        // For example, with fileSize_ 1000 and fileOffset_ 200, a chunk may claim at most 800
        // encoded bytes.
        if (fileOffset_ > fileSize_ || encoded > fileSize_ - fileOffset_) return PFileErrBadTrailer;
    } else if (encoded > MaxEncodedChunk) {
        return PFileErrBadTrailer;
    }

    // The previous chunk is freed first, so a failure below leaves an empty buffer rather than
    // stale data.
    std::free(buffer_);
    buffer_ = nullptr;
    limit_ = 0;
    position_ = 0;
    // At least one byte is requested, so a null result always means out of memory, even for an
    // empty payload.
    uint8_t* payload = static_cast<uint8_t*>(std::malloc(encoded ? encoded : 1));
    if (!payload) return PFileErrNoMemory;
    rc = ReadFully(file_, payload, encoded, &ended);
    if (rc != PFileOk) {
        std::free(payload);
        return ended ? PFileErrBadTrailer : rc;
    }
    fileOffset_ += encoded;
    uint8_t* plain = nullptr;
    uint32_t plainLength = 0;
    // The decoded size is capped at ChunkSize, the same bound the writer's buffer has.
    const int decoded = PBufferDecodeLimited(payload, encoded, &plain, &plainLength, method, ChunkSize);
    std::free(payload);
    if (decoded != PCodecOk) return PFileErrDecode;
    buffer_ = plain;
    limit_ = plainLength;
    position_ = 0;
    ++chunks_;
    decoded_ += plainLength;
    return PFileOk;
}

// Version 2 keeps the total in the trailer at offset 48, little-endian. Version 1 keeps it in the
// header at offset 8, big-endian.
bool PFileCryptoV1::TrailerMatches(const uint8_t* block) const {
    if (std::memcmp(block + 60, TrailerMagic, 4) != 0) return false;
    const bool big = version_ == 1;
    if (Get32(block + 56, big) != chunks_) return false;
    // Version 1 keeps the total in the header.
    const uint64_t stored = version_ == 2 ? Get64(block + 48, false) : Get64(header_ + 8, true);
    return stored == decoded_;
}

// An empty buffer returns 3, so callers check position_ before calling. The index is taken before
// chunks_ grows. position_ is cleared only after both writes succeed, so a chunk that failed stays
// buffered.
PErrorCode PFileCryptoV1::WriteChunk() {
    if (!file_) return PFileErrNotOpen;
    if (reading_) return PFileErrAccess;
    if (position_ == 0) return PFileErrNotSupported;
    const bool big = version_ == 1;
    uint8_t* encoded = nullptr;
    uint32_t encodedLength = 0;
    if (PBufferEncode(buffer_, position_, &encoded, &encodedLength, method_) != PCodecOk)
        return PFileErrEncode;
    uint8_t head[BlockSize];
    std::memset(head, 0, sizeof head);
    std::memcpy(head, ChunkMagic, 4);
    head[5] = static_cast<uint8_t>(method_ & 0xFF);
    Put32(head + 8, position_, big);
    Put32(head + 12, encodedLength, big);
    Put32(head + 16, chunks_, big);
    ++chunks_;
    PErrorCode rc = WriteFully(file_, head, BlockSize);
    if (rc == PFileOk) rc = WriteFully(file_, encoded, encodedLength);
    PBufferFree(encoded);
    if (rc != PFileOk) return rc;
    position_ = 0;
    return PFileOk;
}

// Version 1 leaves offset 48 at zero, because its total goes into the header instead.
PErrorCode PFileCryptoV1::WriteTrailer() {
    const bool big = version_ == 1;
    std::memset(trailer_, 0, sizeof trailer_);
    if (version_ == 2) Put64(trailer_ + 48, total_, false);
    Put32(trailer_ + 56, chunks_, big);
    std::memcpy(trailer_ + 60, TrailerMagic, 4);
    return WriteFully(file_, trailer_, BlockSize);
}

// A writer stops at a stored failure. Otherwise it writes the last partial chunk and the trailer,
// and for version 1 rewinds to put the total into the header. The file is released and the state
// reset on every path, so the container is closed even when the call fails.
PErrorCode PFileCryptoV1::Close() {
    if (!file_) return PFileErrNotOpen;
    PErrorCode rc = PFileOk;
    if (!reading_) {
        rc = failure_;
        if (rc == PFileOk && position_ > 0) rc = WriteChunk();
        if (rc == PFileOk) rc = WriteTrailer();
        if (rc == PFileOk && version_ == 1) {
            rc = file_->Seek(0, PFileSeekStart);
            if (rc == PFileOk) {
                Put64(header_ + 8, total_, true);
                rc = WriteFully(file_, header_, BlockSize);
            }
        }
        // The last bytes may still sit in the stream: a failure to write them out is a failure here.
        if (rc == PFileOk) rc = owns_ ? file_->Close() : file_->Flush();
    }
    ReleaseFile();
    Reset();
    return rc;
}

// Each failure is stored in failure_, so later reads return it without touching the file. Bytes
// already copied still count as success. total_ counts the bytes handed out, which IsEof compares
// with the stored size.
PErrorCode PFileCryptoV1::Read(void* buffer, uint32_t count, uint32_t& bytesRead) {
    bytesRead = 0;
    if (!file_) return PFileErrNotOpen;
    if (!reading_) return PFileErrAccess;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        if (position_ >= limit_) {
            // A stored failure is returned again without another ReadChunk.
            PErrorCode rc = failure_;
            if (rc == PFileOk) rc = ReadChunk();
            if (rc != PFileOk) {
                failure_ = rc;
                total_ += done;
                bytesRead = done;
                return done > 0 ? PFileOk : rc;
            }
            continue;
        }
        uint32_t n = limit_ - position_;
        if (n > count - done) n = count - done;
        std::memcpy(out + done, buffer_ + position_, n);
        position_ += n;
        done += n;
    }
    total_ += done;
    bytesRead = done;
    return PFileOk;
}

// A full buffer is encoded only when more bytes arrive, so the last chunk waits for Flush or
// Close. Any failure is stored, and every later Write returns it.
PErrorCode PFileCryptoV1::Write(const void* buffer, uint32_t count, uint32_t& bytesWritten) {
    bytesWritten = 0;
    if (!file_) return PFileErrNotOpen;
    if (reading_) return PFileErrAccess;
    if (failure_ != PFileOk) return failure_;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        if (position_ == ChunkSize) {
            const PErrorCode rc = WriteChunk();
            if (rc != PFileOk) {
                failure_ = rc;
                total_ += done;
                bytesWritten = done;
                return rc;
            }
        }
        uint32_t n = ChunkSize - position_;
        if (n > count - done) n = count - done;
        std::memcpy(buffer_ + position_, in + done, n);
        position_ += n;
        done += n;
    }
    total_ += done;
    bytesWritten = done;
    return PFileOk;
}

// Encodes the pending bytes as a chunk of their own, so each Flush with data pending adds a
// shorter chunk. The underlying file is then flushed as well.
PErrorCode PFileCryptoV1::Flush() {
    if (!file_) return PFileErrNotOpen;
    if (reading_) return PFileOk;
    if (failure_ != PFileOk) return failure_;
    if (position_ == 0) return PFileOk;
    const PErrorCode rc = WriteChunk();
    if (rc != PFileOk) {
        failure_ = rc;
        return rc;
    }
    return file_->Flush();
}

// Gives -1 and 51 when a version-2 trailer lacks its magic. Version 1 has no such check here,
// because ReadHeader already checked its trailer.
bool PFileCryptoV1::StoredSize(int64_t& size, PErrorCode& rc) const {
    if (version_ == 2) {
        if (std::memcmp(trailer_ + 60, TrailerMagic, 4) != 0) {
            size = -1;
            rc = PFileErrBadTrailer;
            return false;
        }
        size = static_cast<int64_t>(Get64(trailer_ + 48, false));
    } else {
        size = static_cast<int64_t>(Get64(header_ + 8, true));
    }
    rc = PFileOk;
    return true;
}

// A writer reports the bytes accepted so far; a reader reports the total stored in the container.
PErrorCode PFileCryptoV1::GetSize(int64_t& size) {
    if (!file_) return PFileErrNotOpen;
    if (!reading_) {
        size = static_cast<int64_t>(total_);
        return PFileOk;
    }
    PErrorCode rc = PFileOk;
    StoredSize(size, rc);
    return rc;
}

// Any missing or unreadable stored size counts as the end.
bool PFileCryptoV1::IsEof() {
    if (!file_ || !reading_) return true;
    int64_t size = 0;
    PErrorCode rc = PFileOk;
    if (!StoredSize(size, rc)) return true;
    return total_ >= static_cast<uint64_t>(size);
}

// ---- PFileCryptoV2 ---------------------------------------------------------------------------------

PErrorCode PFileCryptoV2::Attach(PFile* file, bool owns, bool reading, PCodecMethod method) {
    // Begin leaves the file alone on failure, so this method decides what happens to it. On 53 the
    // file is rewound and passed to the version-1 Attach, which releases it if that also fails.
    if (IsOpen()) Close();
    if (!file) return PFileErrNullStream;
    const PErrorCode rc = Begin(2, file, owns, reading, method);
    if (rc == PFileOk) return PFileOk;
    if (rc == PFileErrBadVersion) {
        // Perhaps version 1: read it from the start again through the version-1 reader.
        const PErrorCode seek = file->Seek(0, PFileSeekStart);
        if (seek != PFileOk) {
            Release(file, owns);
            return seek;
        }
        return PFileCryptoV1::Attach(file, owns, reading, method);
    }
    file->Seek(0, PFileSeekStart);
    Release(file, owns);
    return rc;
}

// ---- Factories -------------------------------------------------------------------------------------

PFile* PFileCryptoOpenAuto(const PWideString& path, PErrorCode* result) {
    // A container opened for reading is tried first. A 53 means the header magic matched but the
    // version is unknown, and it gives null. Any other failure falls back to opening the path as a
    // plain file. The caller owns whatever is returned.
    PErrorCode rc = PFileOk;
    PFileCrypto* container = new (std::nothrow) PFileCrypto();
    if (!container) {
        if (result) *result = PFileErrNoMemory;
        return nullptr;
    }
    rc = container->Open(path, PFileAccessRead, PFileOpenExisting);
    if (rc == PFileOk) {
        if (result) *result = rc;
        return container;
    }
    delete container;
    if (rc == PFileErrBadVersion) {
        if (result) *result = rc;
        return nullptr;
    }
    PFileStdio* plain = new (std::nothrow) PFileStdio();
    if (!plain) {
        if (result) *result = PFileErrNoMemory;
        return nullptr;
    }
    rc = plain->Open(path, PFileAccessRead, PFileOpenExisting);
    if (result) *result = rc;
    if (rc == PFileOk) return plain;
    delete plain;
    return nullptr;
}

// The container does not own the file, so the caller must keep it alive and delete it. On 53 the
// result is null, and the file is deleted when deleteOnRefusal is set. Otherwise, including out of
// memory, the file itself comes back; after a failed attach it is rewound to 0.
PFile* PFileCryptoWrap(PFile* file, bool deleteOnRefusal, PErrorCode* result) {
    PFileCrypto* container = new (std::nothrow) PFileCrypto();
    if (!container) {
        if (result) *result = PFileErrNoMemory;
        return file;
    }
    const PErrorCode rc = container->Attach(file, false, true, PCodecZlibXorAIdea);
    if (result) *result = rc;
    if (rc == PFileOk) return container;
    delete container;
    if (rc == PFileErrBadVersion) {
        if (deleteOnRefusal) delete file;
        return nullptr;
    }
    return file;
}

// ---- PBufferSaveToFile -----------------------------------------------------------------------------

int PBufferSaveToFile(const PWChar* path, const void* data, uint32_t size, PCodecMethod method,
                      void (*progress)(float)) {
    // Returns 0 on success, 2 when the file cannot be created or opened, and 4 for null data with
    // a size, a failed write or a failed close. PCodecCopy writes the bytes as they are; any other
    // method goes through the container.
    if (!data && size > 0) return 4;
    const PWideString target(path ? path : u"");
    PFile* file = nullptr;
    if (method == PCodecCopy) {
        PFileStdio* stdio = new (std::nothrow) PFileStdio();
        if (!stdio) return 2;
        if (stdio->Open(target, PFileAccessWrite, PFileCreateAlways) != PFileOk) {
            delete stdio;
            return 2;
        }
        file = stdio;
    } else {
        PFileCrypto* container = new (std::nothrow) PFileCrypto();
        if (!container) return 2;
        if (container->OpenWithMethod(target, PFileAccessWrite, PFileCreateAlways, method) != PFileOk) {
            delete container;
            return 2;
        }
        file = container;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t written = 0;
    while (written < size) {
        // Reports the fraction done before each 4096-byte piece. For example, 10000 bytes report
        // 0, 0.4096 and 0.8192.
        if (progress) progress(static_cast<float>(written) / static_cast<float>(size));
        const uint32_t piece = size - written < 4096 ? size - written : 4096;
        uint32_t done = 0;
        const PErrorCode rc = file->Write(bytes + written, piece, done);
        if (rc != PFileOk || done < piece) {
            delete file;
            return 4;
        }
        written += piece;
    }
    // For a container, Close writes the last chunk and the trailer, so its result decides whether
    // the file is complete.
    const PErrorCode closed = file->Close();
    delete file;
    if (closed != PFileOk) return 4;
    if (progress) progress(100.0f);
    return 0;
}
