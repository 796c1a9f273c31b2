// The enciphered container: a chunked file whose payload passes through the buffer codec (by
// default compressed and enciphered, method 103), presented as a PFile over another PFile.
//
// Layout (64-byte blocks, zero-filled but for the fields):
//   header  "VKRF", version (1 or 2), ...; version 1 keeps the total plain size (big-endian) at 8.
//   chunks  "VKRC", 0, method, 0 0, plain length, encoded length, sequence; then the payload.
//           Version 1 numbers are big-endian, version 2 little-endian.
//   trailer zeros, version 2 total plain size (little-endian) at 48, chunk count at 56, "VKRZ".
// Writing always produces version 2 through PFileCrypto; reading takes both.
//
// The codec keys are a fixed obfuscation: the container hides nothing from someone who has the
// program, and it carries no integrity check beyond what decompression happens to notice and the
// reader's check that the chunks end in a trailer whose chunk count and total agree with them.
#pragma once

#include <cstdint>

#include "runtime/pcodec.h"
#include "runtime/pfile.h"

class PFileCryptoV1 : public PFile {
public:
    enum : uint32_t {
        BlockSize = 64,
        ChunkSize = 32768,
        // Most payload bytes accepted for one chunk when the file's size is unknown (a source that
        // cannot seek): far more than any method makes of 32768 bytes.
        MaxEncodedChunk = 1024 * 1024,
    };

    PFileCryptoV1();
    ~PFileCryptoV1() override;

    PFileType GetType() const override { return PFileTypeCrypto; }
    // OpenWithMethod with method 103.
    PErrorCode Open(const PWideString& path, PFileAccess access, PFileDisposition disposition) override;
    // Access 1 (read) needs open existing; access 2 (write) takes create new, create always or
    // truncate existing; 13 otherwise, 12 for other access values, 11 when open.
    virtual PErrorCode OpenWithMethod(const PWideString& path, PFileAccess access,
                                      PFileDisposition disposition, PCodecMethod method);
    // Works over an open file (owned: deleted when released). Reading checks the header and trailer;
    // writing writes the header. On failure the file is sought back to 0 and released.
    virtual PErrorCode Attach(PFile* file, bool owns, bool reading, PCodecMethod method);

    // Writing: writes what is buffered and the trailer, then releases the file. The container is
    // closed afterwards whatever the result; the result is the first failure of this or an
    // earlier write (nothing is written after a failure).
    PErrorCode Close() override;
    // Reading past the last byte gives 52 with no bytes, once the trailer has been met where the
    // chunks end and agrees with them; otherwise 51 (damaged chunk header, a trailer that is missing
    // or disagrees). A corrupt chunk gives its error once no byte of this call was delivered, and the
    // same error on every later call.
    PErrorCode Read(void* buffer, uint32_t count, uint32_t& bytesRead) override;
    PErrorCode Write(const void* buffer, uint32_t count, uint32_t& bytesWritten) override;
    PErrorCode Seek(int64_t, int) override { return PFileErrNotSupported; }
    PErrorCode Tell(int64_t&) override { return PFileErrNotSupported; }
    // Writing: plain bytes written so far. Reading: the stored total (version 2: 51 and -1 without
    // a trailer).
    PErrorCode GetSize(int64_t& size) override;
    PErrorCode SetSize(int64_t) override { return PFileErrNotSupported; }
    bool IsEof() override;
    bool IsOpen() const override { return file_ != nullptr; }
    // Writing: what is buffered becomes a chunk and the underlying file is flushed.
    PErrorCode Flush() override;

    // 1 or 2 while open (the version being read or written), 0 when closed.
    int GetVersion() const { return file_ ? version_ : 0; }
    PCodecMethod GetMethod() const { return method_; }

protected:
    // Sets up reading or writing of the given version without releasing the file on failure.
    PErrorCode Begin(int version, PFile* file, bool owns, bool reading, PCodecMethod method);
    void ReleaseFile();
    void Reset();

private:
    PErrorCode ReadHeader();
    PErrorCode WriteHeader();
    PErrorCode ReadChunk();
    PErrorCode WriteChunk();
    PErrorCode WriteTrailer();
    bool StoredSize(int64_t& size, PErrorCode& rc) const;
    // Whether a block met where the next chunk would start is the trailer, and agrees with the
    // chunks read (count, and total plain bytes).
    bool TrailerMatches(const uint8_t* block) const;

    PFile* file_;
    bool owns_;
    bool reading_;
    int version_;
    uint8_t header_[BlockSize];
    uint8_t trailer_[BlockSize];
    uint8_t* buffer_;
    uint32_t limit_;
    uint32_t position_;
    uint64_t total_;
    uint32_t chunks_; // chunks written (the next sequence number), or chunks read
    PCodecMethod method_;
    PErrorCode failure_;  // the first write failure, or the chunk error that ended reading
    bool sizeKnown_;      // reading: the underlying file's size is known
    uint64_t fileSize_;   // reading: the underlying file's size
    uint64_t fileOffset_; // reading: where the next chunk header starts
    uint64_t decoded_;    // reading: plain bytes of the chunks decoded so far (chunks_ counts them)
};

// Reads versions 2 and 1, writes version 2.
class PFileCryptoV2 : public PFileCryptoV1 {
public:
    PFileCryptoV2() {}
    // A file that is not version 2 is handed to the version-1 reader.
    PErrorCode Attach(PFile* file, bool owns, bool reading, PCodecMethod method) override;
};

// The container that callers create.
class PFileCrypto : public PFileCryptoV2 {
public:
    PFileCrypto() {}
};

// For reading a file that may or may not be a container: the container (result 0), null with 53
// for a container of a version that cannot be read, otherwise the file opened plain (its result).
PFile* PFileCryptoOpenAuto(const PWideString& path, PErrorCode* result);
// The same over an open file: the container reading through `file` (which the caller still owns
// and deletes after the container), null for 53 (file deleted when deleteOnRefusal), otherwise
// `file` itself, sought back to 0.
PFile* PFileCryptoWrap(PFile* file, bool deleteOnRefusal, PErrorCode* result);

// Writes a block to a path: plain for method 0, otherwise as a container with that method.
// 0 written, 2 the file could not be opened or created, 4 a write or the close failed. The progress
// callback (may be null) gets the fraction written before each 4096-byte piece and 100.0 at the end.
int PBufferSaveToFile(const PWChar* path, const void* data, uint32_t size, PCodecMethod method,
                      void (*progress)(float));
