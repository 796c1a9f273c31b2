/*
 * Tests the chunked container file: a 64-byte header ("VKRF" and a version byte), then chunks that
 * each have a 64-byte header followed by their encoded payload, then a 64-byte trailer ending in
 * "VKRZ" that records the total plain bytes and the chunk count. Helpers write containers into
 * memory files through PFileCrypto or its version-1 writer, read them back piece by piece until a
 * read stops succeeding, and parse version-2 chunk headers. Tests use these to check exact
 * layouts, round trips over every method, hand-built version-1 files, and the factories that open
 * or wrap a file. Later tests damage the bytes and check which error the reader gives. The last
 * tests cover PBufferSaveToFile, its progress callback and its numeric results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/pcodec.h"
#include "runtime/pfilecrypto.h"
#include "tests/runtime/file_test_util.h"

using testutil::TempDir;

namespace {

typedef std::vector<uint8_t> Bytes;

// Reads four bytes as a little-endian number, lowest byte first; for example, bytes 03 00 00 00
// give 3.
uint32_t Le32(const Bytes& b, size_t at) {
    // The top byte is widened to uint32_t before the shift because a uint8_t is promoted to int,
    // and shifting a value of 0x80 or more left by 24 would not fit in a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
// The low word comes from at..at+3 and the high word from at+4..at+7, so the trailer total at
// offset 48 spans eight bytes.
uint64_t Le64(const Bytes& b, size_t at) {
    return Le32(b, at) | uint64_t(Le32(b, at + 4)) << 32;
}

// Checks the half-open range [from, to), so `to` itself is never read.
bool AllZero(const Bytes& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

// A container written into a memory file.
struct Written {
    // The result of Close, which writes the last chunk and the trailer; the test reads it
    // separately from the per-call EXPECTs.
    PErrorCode closeResult;
    Bytes bytes;
};

// Writes the pieces (one Write each; an empty piece stands for a Flush) and closes.
Written WriteContainer(const std::vector<Bytes>& pieces, PCodecMethod method, bool version1 = false) {
    // The memory file is attached without ownership, so this function deletes it itself, after
    // Close has written everything out.
    PFileMemoryBuffer* memory = new PFileMemoryBuffer();
    EXPECT_EQ(memory->Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    // A PFileCrypto is held through a PFileCryptoV1 pointer, so the same calls drive either
    // writer; version1 picks the one that writes big-endian version-1 files.
    std::unique_ptr<PFileCryptoV1> c(version1 ? new PFileCryptoV1() : new PFileCrypto());
    // The second argument false keeps ownership of the memory file here, and the third argument
    // false opens for writing; the read side passes true.
    EXPECT_EQ(c->Attach(memory, false, false, method), PFileOk);
    for (const Bytes& piece : pieces) {
        if (piece.empty()) {
            // A Flush cuts the buffered bytes into a chunk of their own, which is how tests
            // produce chunks shorter than 32768.
            EXPECT_EQ(c->Flush(), PFileOk);
            continue;
        }
        uint32_t done = 0;
        EXPECT_EQ(c->Write(piece.data(), static_cast<uint32_t>(piece.size()), done), PFileOk);
        // Each Write must accept the whole piece; the failure test shows a short count only after
        // an encode error.
        EXPECT_EQ(done, piece.size());
    }
    Written w;
    // Close must come before the copy below, because the trailer is only in memory after it.
    w.closeResult = c->Close();
    int64_t size = 0;
    // If GetSize fails, size stays 0 and the copied bytes come out empty.
    memory->GetSize(size);
    w.bytes.assign(memory->GetData(), memory->GetData() + size);
    delete memory;
    return w;
}

// Reads a container held in memory to its end; the result of the last read and the bytes.
struct ReadBack {
    // The result of Attach, or -1 when the bytes could not even be put into a memory file,
    // including an empty input.
    PErrorCode attach;
    // The first Read result that ended the loop; an intact container ends with PFileErrBadChunk,
    // and -2 marks a read that succeeded with no bytes.
    PErrorCode last;
    Bytes bytes;
};

ReadBack ReadContainer(const Bytes& file, uint32_t pieceSize = 1000) {
    ReadBack r{0, 0, Bytes()};
    PFileMemoryBuffer memory;
    if (file.empty() || memory.Attach(file.data(), file.size()) != PFileOk) {
        r.attach = -1;
        return r;
    }
    PFileCrypto c;
    // The tests expect each chunk to be decoded with the method in its own header, so the method
    // given here does not decide how reading decodes.
    r.attach = c.Attach(&memory, false, true, PCodecZlibXorAIdea);
    if (r.attach != PFileOk) return r;
    std::vector<uint8_t> buf(pieceSize);
    // The guard bounds the loop even if Read kept returning data forever.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t got = 0;
        r.last = c.Read(buf.data(), pieceSize, got);
        if (r.last != PFileOk) break;
        if (got == 0) {
            r.last = -2; // success without bytes would loop forever
            break;
        }
        r.bytes.insert(r.bytes.end(), buf.begin(), buf.begin() + got);
    }
    return r;
}

// The chunk headers of a version-2 container: plain length, encoded length, sequence, method.
struct Chunk {
    // Offsets within the 64-byte chunk header: plain length at 8, encoded length at 12, sequence
    // at 16, method byte at 5, all little-endian.
    uint32_t plain, encoded, sequence;
    uint8_t method;
};
std::vector<Chunk> Chunks(const Bytes& b) {
    std::vector<Chunk> out;
    // Chunks start right after the 64-byte file header.
    size_t at = 64;
    // Stops when a chunk header would reach into the last 64 bytes, which hold the trailer, or
    // when the magic differs; in the 195-byte copy container, at=64 passes (128 <= 131), then at
    // becomes 131 and 195 <= 131 fails.
    while (at + 64 <= b.size() - 64 && std::memcmp(&b[at], "VKRC", 4) == 0) {
        Chunk c{Le32(b, at + 8), Le32(b, at + 12), Le32(b, at + 16), b[at + 5]};
        out.push_back(c);
        // The next chunk header follows this chunk's encoded payload, so a wrong encoded length
        // misplaces every later header.
        at += 64 + c.encoded;
    }
    return out;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

// ---- Layout --------------------------------------------------------------------------------------------

TEST(PFileCrypto, MethodZeroLayoutIsByteExact) {
    // PCodecCopy stores the payload unchanged, which makes every byte of the file predictable.
    const Written w = WriteContainer({Text("abc")}, PCodecCopy);
    ASSERT_EQ(w.closeResult, PFileOk);
    // 195 = 64 header + 64 chunk header + 3 payload bytes + 64 trailer; every byte not set below
    // must be zero.
    Bytes expected(195, 0);
    std::memcpy(&expected[0], "VKRF", 4);
    expected[4] = 2;
    std::memcpy(&expected[64], "VKRC", 4);
    expected[64 + 5] = 0;  // method
    expected[64 + 8] = 3;  // plain length
    expected[64 + 12] = 3; // encoded length
    std::memcpy(&expected[128], "abc", 3);
    // The trailer begins at 131, straight after the payload, with the total at offset 48, the
    // count at 56 and the magic at 60.
    expected[131 + 48] = 3; // total plain bytes
    expected[131 + 56] = 1; // chunk count
    std::memcpy(&expected[131 + 60], "VKRZ", 4);
    EXPECT_TRUE(w.bytes == expected);
}

TEST(PFileCrypto, EmptyContainerIsHeaderAndTrailer) {
    const Written w = WriteContainer({}, PCodecZlibXorAIdea);
    ASSERT_EQ(w.closeResult, PFileOk);
    // 128 = header + trailer, with no chunk at all.
    ASSERT_EQ(w.bytes.size(), 128u);
    EXPECT_EQ(std::memcmp(&w.bytes[0], "VKRF\x02", 5), 0);
    // This zero run covers the trailer's total and chunk count as well as the unused header bytes.
    EXPECT_TRUE(AllZero(w.bytes, 5, 124));
    EXPECT_EQ(std::memcmp(&w.bytes[124], "VKRZ", 4), 0);

    PFileMemoryBuffer memory;
    ASSERT_EQ(memory.Attach(w.bytes.data(), w.bytes.size()), PFileOk);
    PFileCrypto c;
    ASSERT_EQ(c.Attach(&memory, false, true, PCodecZlibXorAIdea), PFileOk);
    int64_t size = -5;
    // The size comes from the trailer's total, so an empty container reports 0 before anything is
    // read.
    EXPECT_EQ(c.GetSize(size), PFileOk);
    EXPECT_EQ(size, 0);
    // End of file holds at once here, while the version-1 test, which has data, is not at end
    // before reading.
    EXPECT_TRUE(c.IsEof());
    char b;
    uint32_t got = 7;
    // Reading past the last chunk gives PFileErrBadChunk and sets got back to 0 from 7.
    EXPECT_EQ(c.Read(&b, 1, got), PFileErrBadChunk);
    EXPECT_EQ(got, 0u);
}

TEST(PFileCrypto, ChunksAreFullUntilTheLast) {
    // 32768 is exactly one full chunk; one byte more forces a second chunk holding that single
    // byte.
    for (uint32_t total : {32768u, 32769u}) {
        const Bytes data = testutil::RandomBytes(total, total);
        const Written w = WriteContainer({data}, PCodecZlibXorAIdea);
        ASSERT_EQ(w.closeResult, PFileOk);
        const std::vector<Chunk> chunks = Chunks(w.bytes);
        ASSERT_EQ(chunks.size(), total == 32768 ? 1u : 2u) << total;
        EXPECT_EQ(chunks[0].plain, 32768u);
        EXPECT_EQ(chunks[0].sequence, 0u);
        // PCodecZlibXorAIdea is stored in the chunk header as method 103.
        EXPECT_EQ(chunks[0].method, 103);
        if (total == 32769) {
            EXPECT_EQ(chunks[1].plain, 1u);
            EXPECT_EQ(chunks[1].sequence, 1u);
        }
        // The trailer is the last 64 bytes, which Chunks also leaves out.
        const size_t t = w.bytes.size() - 64;
        EXPECT_EQ(Le64(w.bytes, t + 48), total);
        EXPECT_EQ(Le32(w.bytes, t + 56), chunks.size());
        // 4000-byte reads do not divide 32768, so one read has to span the boundary between the
        // chunks.
        const ReadBack r = ReadContainer(w.bytes, 4000);
        ASSERT_EQ(r.attach, PFileOk);
        EXPECT_EQ(r.last, PFileErrBadChunk); // past the last byte
        EXPECT_TRUE(r.bytes == data) << total;
    }
}

TEST(PFileCrypto, FlushCutsAChunk) {
    const Bytes ten = Text("0123456789");
    // The empty middle piece is a Flush, so each ten-byte piece gets its own chunk.
    const Written w = WriteContainer({ten, Bytes(), ten}, PCodecZlib);
    ASSERT_EQ(w.closeResult, PFileOk);
    const std::vector<Chunk> chunks = Chunks(w.bytes);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].plain, 10u);
    EXPECT_EQ(chunks[1].plain, 10u);
    // PCodecZlib is stored as method 6.
    EXPECT_EQ(chunks[1].method, 6);
    EXPECT_TRUE(ReadContainer(w.bytes).bytes == Text("01234567890123456789"));
    // A flush with nothing buffered adds no chunk.
    EXPECT_EQ(Chunks(WriteContainer({ten, Bytes(), Bytes()}, PCodecZlib).bytes).size(), 1u);
}

TEST(PFileCrypto, EveryMethodRoundTripsAcrossChunks) {
    const Bytes data = testutil::RandomBytes(70000, 3);
    // Method 4 is left out; the failure tests use it as a method that cannot be encoded.
    for (PCodecMethod m : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 100, 101, 102, 103, 104}) {
        // Uneven pieces cross the chunk boundaries.
        std::vector<Bytes> pieces;
        // 9999-byte pieces give seven full pieces and a last one of 7 bytes (7 × 9999 = 69993),
        // and the writer cuts chunks of 32768, 32768 and 4464.
        for (size_t at = 0; at < data.size(); at += 9999)
            pieces.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + 9999));
        const Written w = WriteContainer(pieces, m);
        ASSERT_EQ(w.closeResult, PFileOk) << m;
        // 777-byte reads cut across both pieces and chunks at other places again.
        const ReadBack r = ReadContainer(w.bytes, 777);
        ASSERT_EQ(r.attach, PFileOk) << m;
        EXPECT_TRUE(r.bytes == data) << "method " << m;
    }
}

TEST(PFileCrypto, EachChunkIsDecodedWithItsOwnMethod) {
    // Two chunks written with different methods, joined by hand under one header and trailer.
    const Written a = WriteContainer({Text("first|")}, PCodecBase64);
    const Written b = WriteContainer({Text("second")}, PCodecBzip2XorAIdea);
    // Keeps a's header and chunk but drops its trailer.
    Bytes joined(a.bytes.begin(), a.bytes.end() - 64);
    // Appends b's chunk and trailer without b's header, so b's trailer describes b alone.
    joined.insert(joined.end(), b.bytes.begin() + 64, b.bytes.end());
    const ReadBack r = ReadContainer(joined);
    ASSERT_EQ(r.attach, PFileOk);
    // Only the bytes are compared; the final read result is not checked here.
    EXPECT_TRUE(r.bytes == Text("first|second"));
}

// ---- Version 1 -----------------------------------------------------------------------------------------

TEST(PFileCrypto, HandBuiltVersionOneFileReads) {
    // Big-endian numbers, total in the header, chunk count in the trailer.
    Bytes f(64, 0);
    std::memcpy(&f[0], "VKRF", 4);
    // Version 1 keeps byte 5 of the header zero, which the check at the end of this test relies
    // on.
    f[4] = 1;
    // The total is an eight-byte big-endian number in bytes 8..15, so 9 goes into its lowest byte,
    // 15.
    f[15] = 9; // total 9, big-endian
    auto addChunk = [&f](const std::string& text, uint32_t sequence) {
        Bytes head(64, 0);
        std::memcpy(&head[0], "VKRC", 4);
        head[5] = 0;
        // Plain length (8..11), encoded length (12..15) and sequence (16..19) are big-endian; each
        // value is below 256, so only the lowest byte is set.
        head[11] = static_cast<uint8_t>(text.size());
        head[15] = static_cast<uint8_t>(text.size());
        head[19] = static_cast<uint8_t>(sequence);
        f.insert(f.end(), head.begin(), head.end());
        f.insert(f.end(), text.begin(), text.end());
    };
    addChunk("hello", 0);
    addChunk(" v1!", 1);
    Bytes trailer(64, 0);
    // The chunk count 2 sits big-endian in trailer bytes 56..59.
    trailer[59] = 2;
    std::memcpy(&trailer[60], "VKRZ", 4);
    f.insert(f.end(), trailer.begin(), trailer.end());

    PFileMemoryBuffer memory;
    ASSERT_EQ(memory.Attach(f.data(), f.size()), PFileOk);
    PFileCrypto c;
    ASSERT_EQ(c.Attach(&memory, false, true, PCodecZlibXorAIdea), PFileOk);
    EXPECT_EQ(c.GetVersion(), 1);
    EXPECT_TRUE(c.IsOpen());
    EXPECT_FALSE(c.IsEof());
    int64_t size = 0;
    ASSERT_EQ(c.GetSize(size), PFileOk);
    EXPECT_EQ(size, 9);
    char buf[32];
    uint32_t got = 0;
    // One 32-byte read returns all 9 bytes, so a single Read delivers data from both chunks.
    ASSERT_EQ(c.Read(buf, sizeof buf, got), PFileOk);
    EXPECT_EQ(std::string(buf, got), "hello v1!");
    EXPECT_TRUE(c.IsEof());

    // The version-1 writer makes the same bytes.
    const Written w = WriteContainer({Text("hello"), Bytes(), Text(" v1!")}, PCodecCopy, true);
    ASSERT_EQ(w.closeResult, PFileOk);
    EXPECT_TRUE(w.bytes == f);

    // A version-1 file needs its trailer magic, and byte 5 of its header zero.
    Bytes noTrailer = f;
    // The last byte of "VKRZ" is changed, which Attach already refuses.
    noTrailer[noTrailer.size() - 1] = 'X';
    EXPECT_EQ(ReadContainer(noTrailer).attach, PFileErrBadTrailer);
    Bytes byte5 = f;
    byte5[5] = 1;
    EXPECT_EQ(ReadContainer(byte5).attach, PFileErrBadVersion);
}

// ---- Opening and factories ---------------------------------------------------------------------------

TEST(PFileCrypto, OpenAutoDecidesBetweenContainerAndPlainFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(
        PBufferSaveToFile(dir.Wide("c.vkr").GetBuffer(), "secret text", 11, PCodecZlibXorAIdea, nullptr), 0);
    ASSERT_TRUE(testutil::WriteWhole(dir.File("plain.txt"), std::string(300, 'p')));
    // The 4-byte file is shorter than even a file header, yet it must still open as a plain file.
    ASSERT_TRUE(testutil::WriteWhole(dir.File("short.txt"), "tiny"));
    std::string v3(128, '\0');
    // A header and trailer that are well formed but carry version 3.
    v3.replace(0, 5, "VKRF\x03");
    v3.replace(124, 4, "VKRZ");
    ASSERT_TRUE(testutil::WriteWhole(dir.File("v3.vkr"), v3));

    PErrorCode rc = -1;
    std::unique_ptr<PFile> c(PFileCryptoOpenAuto(dir.Wide("c.vkr"), &rc));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rc, PFileOk);
    EXPECT_EQ(c->GetType(), PFileTypeCrypto);
    PNarrowString line;
    ASSERT_EQ(c->ReadLineA(line), PFileOk);
    EXPECT_EQ(line, "secret text");

    for (const char* name : {"plain.txt", "short.txt"}) {
        std::unique_ptr<PFile> p(PFileCryptoOpenAuto(dir.Wide(name), &rc));
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(rc, PFileOk) << name;
        EXPECT_EQ(p->GetType(), PFileTypeStdio) << name;
        char first = 0;
        // The first character must come from offset 0, so detecting the format leaves the plain
        // file at its start.
        EXPECT_EQ(p->ReadCharA(first), PFileOk); // from the start
        EXPECT_TRUE(first == 'p' || first == 't');
    }

    // An unknown version is refused with nullptr and PFileErrBadVersion rather than opened as
    // plain text.
    EXPECT_EQ(PFileCryptoOpenAuto(dir.Wide("v3.vkr"), &rc), nullptr);
    EXPECT_EQ(rc, PFileErrBadVersion);
    EXPECT_EQ(PFileCryptoOpenAuto(dir.Wide("none"), &rc), nullptr);
    EXPECT_EQ(rc, PFileErrNotFound);
}

TEST(PFileCrypto, WrapLeavesTheCallersFileRewound) {
    const Written w = WriteContainer({Text("inside")}, PCodecZlibXorAIdea);
    PFileMemoryBuffer container;
    ASSERT_EQ(container.Attach(w.bytes.data(), w.bytes.size()), PFileOk);
    PErrorCode rc = -1;
    // false leaves the container with the caller; the result is a new wrapper object.
    PFile* wrapped = PFileCryptoWrap(&container, false, &rc);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(rc, PFileOk);
    ASSERT_NE(wrapped, &container);
    char buf[16];
    uint32_t got = 0;
    ASSERT_EQ(wrapped->Read(buf, sizeof buf, got), PFileOk);
    EXPECT_EQ(std::string(buf, got), "inside");
    // Deleting the wrapper leaves the caller's file open, because it never owned it.
    delete wrapped; // the caller's file stays
    EXPECT_TRUE(container.IsOpen());

    const std::string text = "just some text that is long enough to hold a header and a trailer, twice over: "
                             "0123456789012345678901234567890123456789";
    PFileMemoryBuffer plain;
    ASSERT_EQ(plain.Attach(text.data(), text.size()), PFileOk);
    // The position is moved away from 0 so the rewind below can be seen.
    ASSERT_EQ(plain.Seek(17, PFileSeekStart), PFileOk);
    // A file that is not a container comes back as the same pointer, with rc set to
    // PFileErrBadHeader.
    EXPECT_EQ(PFileCryptoWrap(&plain, false, &rc), &plain);
    EXPECT_EQ(rc, PFileErrBadHeader);
    int64_t at = -1;
    ASSERT_EQ(plain.Tell(at), PFileOk);
    EXPECT_EQ(at, 0);

    Bytes v3 = w.bytes;
    v3[4] = 3;
    PFileMemoryBuffer* refused = new PFileMemoryBuffer();
    ASSERT_EQ(refused->Attach(v3.data(), v3.size()), PFileOk);
    // true hands ownership over, so when the version is refused the function deletes the file and
    // returns nullptr.
    EXPECT_EQ(PFileCryptoWrap(refused, true, &rc), nullptr); // deleted it: ASan sees a leak otherwise
    EXPECT_EQ(rc, PFileErrBadVersion);
}

TEST(PFileCrypto, OpenRulesAndUnsupportedOperations) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        PFileAccess access;
        PFileDisposition disposition;
        PErrorCode expected;
    };
    // Order matters: "x" does not exist until the final PFileCreateNew case creates it, so both
    // PFileErrNotFound cases must run before it.
    const Case cases[] = {
        {PFileAccessRead, PFileCreateAlways, PFileErrDisposition},
        {PFileAccessRead, PFileOpenAlways, PFileErrDisposition},
        {PFileAccessWrite, PFileOpenExisting, PFileErrDisposition},
        {PFileAccessWrite, PFileOpenAlways, PFileErrDisposition},
        {PFileAccessRead | PFileAccessWrite, PFileCreateAlways, PFileErrAccess},
        {0, PFileOpenExisting, PFileErrAccess},
        {PFileAccessRead, PFileOpenExisting, PFileErrNotFound},
        {PFileAccessWrite, PFileTruncateExisting, PFileErrNotFound},
        {PFileAccessWrite, PFileCreateNew, PFileOk},
    };
    // A fresh object for each case, so no earlier open can turn a later case into
    // PFileErrAlreadyOpen.
    for (const Case& k : cases) {
        PFileCrypto c;
        EXPECT_EQ(c.Open(dir.Wide("x"), k.access, k.disposition), k.expected)
            << k.access << "/" << k.disposition;
    }
    PFileCrypto c;
    // OpenWithMethod chooses the method that GetMethod reports while the file is open.
    ASSERT_EQ(c.OpenWithMethod(dir.Wide("y"), PFileAccessWrite, PFileCreateAlways, PCodecZlib), PFileOk);
    EXPECT_EQ(c.GetMethod(), PCodecZlib);
    EXPECT_EQ(c.Open(dir.Wide("y"), PFileAccessWrite, PFileCreateAlways), PFileErrAlreadyOpen);
    int64_t v = 0;
    // The container is read and written in sequence only, so seeking, telling and resizing are
    // refused.
    EXPECT_EQ(c.Seek(0, 0), PFileErrNotSupported);
    EXPECT_EQ(c.Tell(v), PFileErrNotSupported);
    EXPECT_EQ(c.SetSize(0), PFileErrNotSupported);
    char b = 0;
    uint32_t n = 0;
    // A file opened for writing refuses reads with PFileErrAccess rather than PFileErrNotOpen.
    EXPECT_EQ(c.Read(&b, 1, n), PFileErrAccess);
    ASSERT_EQ(c.Write("abcd", 4, n), PFileOk);
    // While writing, GetSize counts the plain bytes accepted so far, before any chunk has been
    // written.
    ASSERT_EQ(c.GetSize(v), PFileOk);
    EXPECT_EQ(v, 4);
    EXPECT_TRUE(c.IsEof()); // not reading
    ASSERT_EQ(c.Close(), PFileOk);
    // After Close the method reads PCodecZlibXorAIdea again, not the PCodecZlib chosen at open.
    EXPECT_EQ(c.GetMethod(), PCodecZlibXorAIdea);
    EXPECT_EQ(c.Close(), PFileErrNotOpen);
    EXPECT_EQ(c.Write("a", 1, n), PFileErrNotOpen);
    EXPECT_EQ(c.Read(&b, 1, n), PFileErrNotOpen);
    EXPECT_TRUE(c.IsEof());

    // Reopens the container written above for reading, so the write calls must now fail with
    // PFileErrAccess.
    ASSERT_EQ(c.Open(dir.Wide("y"), PFileAccessRead, PFileOpenExisting), PFileOk);
    EXPECT_EQ(c.Write("a", 1, n), PFileErrAccess);
    // A failed Attach with a null stream also leaves c closed, although it was open for reading
    // before the call.
    EXPECT_EQ(c.Attach(nullptr, false, true, 103), PFileErrNullStream);
    EXPECT_FALSE(c.IsOpen());
}

TEST(PFileCrypto, SourceThatCannotSeekHasNoSize) {
    const Written w = WriteContainer({Text("streamed")}, PCodecZlibXorAIdea);
    PFileMemoryBuffer fifo; // cannot seek
    ASSERT_EQ(fifo.OpenFifo(), PFileOk);
    uint32_t put = 0;
    ASSERT_EQ(fifo.Write(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()), put), PFileOk);
    PFileCrypto c;
    ASSERT_EQ(c.Attach(&fifo, false, true, PCodecZlibXorAIdea), PFileOk);
    int64_t size = 0;
    // Without seeking, the trailer cannot be reached up front: GetSize fails with
    // PFileErrBadTrailer and sets size to -1.
    EXPECT_EQ(c.GetSize(size), PFileErrBadTrailer);
    EXPECT_EQ(size, -1);
    // IsEof reports true before anything is read, yet the Read below still delivers the data.
    EXPECT_TRUE(c.IsEof());
    char buf[32];
    uint32_t got = 0;
    ASSERT_EQ(c.Read(buf, sizeof buf, got), PFileOk);
    EXPECT_EQ(std::string(buf, got), "streamed");
    // After the data the stream ends like a seekable one, with PFileErrBadChunk.
    EXPECT_EQ(c.Read(buf, sizeof buf, got), PFileErrBadChunk);
}

// ---- Write failures ----------------------------------------------------------------------------------

TEST(PFileCrypto, FailedChunkWriteStopsEverything) {
    // A memory view cannot be written: the header write fails at attach.
    const char block[4] = {};
    PFileMemoryBuffer view;
    ASSERT_EQ(view.Attach(block, 4), PFileOk);
    PFileCrypto refused;
    // Attaching for writing writes the header at once, so an unwritable file fails Attach with
    // PFileErrAccess.
    EXPECT_EQ(refused.Attach(&view, false, false, PCodecZlib), PFileErrAccess);
    EXPECT_FALSE(refused.IsOpen());

    // An unknown method fails when the first chunk is encoded.
    PFileMemoryBuffer* memory = new PFileMemoryBuffer();
    ASSERT_EQ(memory->Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    {
        PFileCrypto c;
        // true makes c own memory and delete it when released; method 4 cannot be encoded.
        ASSERT_EQ(c.Attach(memory, true, false, 4), PFileOk);
        const Bytes data(40000, 'd');
        uint32_t done = 0;
        // Nothing is encoded until a chunk fills, so the failure comes at 32768 bytes, and done
        // counts the bytes accepted before it.
        EXPECT_EQ(c.Write(data.data(), static_cast<uint32_t>(data.size()), done), PFileErrEncode);
        EXPECT_EQ(done, 32768u);
        // The error sticks: every later Write, Flush and Close returns it again, and no more bytes
        // are accepted.
        EXPECT_EQ(c.Write("x", 1, done), PFileErrEncode);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(c.Flush(), PFileErrEncode);
        int64_t size = 0;
        ASSERT_EQ(memory->GetSize(size), PFileOk);
        EXPECT_EQ(size, 64); // the header only: no trailer after a failure
        EXPECT_EQ(c.Close(), PFileErrEncode);
        EXPECT_FALSE(c.IsOpen()); // released (and the owned memory file deleted: ASan checks)
    }
}

TEST(PFileCrypto, DestructorWritesTheLastChunkAndTrailer) {
    PFileMemoryBuffer memory;
    ASSERT_EQ(memory.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    {
        PFileCrypto c;
        ASSERT_EQ(c.Attach(&memory, false, false, PCodecZlib), PFileOk);
        uint32_t done = 0;
        // No Close: leaving the scope must write the buffered chunk and the trailer.
        ASSERT_EQ(c.Write("kept", 4, done), PFileOk);
    }
    // The immediately called lambda supplies the memory file's size as the end of the range.
    Bytes bytes(
        memory.GetData(), memory.GetData() + [&] {
            int64_t s = 0;
            memory.GetSize(s);
            return s;
        }());
    EXPECT_TRUE(ReadContainer(bytes).bytes == Text("kept"));
}

// ---- Corrupt input --------------------------------------------------------------------------------------

TEST(PFileCrypto, HugeLengthsInAChunkHeaderAllocateNothing) {
    Written w = WriteContainer({Text("payload")}, PCodecCopy);
    Bytes bad = w.bytes;
    // Bytes 12..15 form the little-endian encoded length, here 0x7FFFFFFF.
    bad[64 + 12] = 0xFF;
    bad[64 + 13] = 0xFF;
    bad[64 + 14] = 0xFF;
    bad[64 + 15] = 0x7F; // encoded length 2 GiB
    ReadBack r = ReadContainer(bad);
    ASSERT_EQ(r.attach, PFileOk);
    EXPECT_EQ(r.last, PFileErrBadTrailer); // the chunk would run past the end of the file
    // No bytes are delivered from a chunk whose length overruns the file.
    EXPECT_TRUE(r.bytes.empty());

    // A chunk whose payload decodes to more than 32768 bytes is refused.
    const Bytes big(40000, 'b');
    uint8_t* z = nullptr;
    uint32_t zn = 0;
    // PBufferEncode returns 0 on success and allocates z, which PBufferFree releases after the
    // copy.
    ASSERT_EQ(PBufferEncode(big.data(), 40000, &z, &zn, PCodecZlib), 0);
    // Reuses the 64-byte file header from w.
    Bytes f(w.bytes.begin(), w.bytes.begin() + 64);
    Bytes head(64, 0);
    std::memcpy(&head[0], "VKRC", 4);
    head[5] = PCodecZlib;
    // Only the low two bytes of zn are stored, so this relies on 40000 repeated bytes compressing
    // below 65536; plain length and sequence stay 0.
    head[12] = static_cast<uint8_t>(zn);
    head[13] = static_cast<uint8_t>(zn >> 8);
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), z, z + zn);
    PBufferFree(z);
    // w's trailer is reused as it stands, with total 7 and count 1.
    f.insert(f.end(), w.bytes.end() - 64, w.bytes.end());
    r = ReadContainer(f);
    ASSERT_EQ(r.attach, PFileOk);
    // Decoding stops with PFileErrDecode because the output would exceed one chunk's 32768 bytes.
    EXPECT_EQ(r.last, PFileErrDecode);
}

TEST(PFileCrypto, EveryPrefixAndByteFlipGivesAnErrorOrData) {
    // A small two-chunk container: 32768 + 300 bytes of compressible text.
    std::string text;
    // Lines are added until the text reaches 33068 bytes, and resize then cuts off the last
    // partial line.
    for (int i = 0; text.size() < 33068; ++i)
        text += "[12:00:0" + std::to_string(i % 10) + ".000] line " + std::to_string(i) + " of the log\n";
    text.resize(33068);
    const Written w = WriteContainer({Text(text)}, PCodecZlibXorAIdea);
    ASSERT_EQ(w.closeResult, PFileOk);
    ASSERT_EQ(Chunks(w.bytes).size(), 2u);
    const Bytes& good = w.bytes;

    size_t dataResults = 0, errorResults = 0;
    // Sorts each damaged file into full data or an error; any failed Attach counts as an error.
    auto check = [&](const Bytes& f) {
        const ReadBack r = ReadContainer(f, 4096);
        if (r.attach != PFileOk) {
            ++errorResults;
            return;
        }
        // A read that succeeds with no bytes must never happen, even on damaged input.
        EXPECT_NE(r.last, -2);
        // A damaged file may give wrong bytes, but at most one chunk's worth beyond the real text.
        EXPECT_LE(r.bytes.size(), text.size() + 32768);
        // Full data means the read ended normally with exactly as many bytes as the text holds.
        if (r.last == PFileErrBadChunk && r.bytes.size() == text.size())
            ++dataResults;
        else
            ++errorResults;
    };
    // Every prefix shorter than the file, from the empty one, which ReadContainer rejects with -1,
    // up to one byte short.
    for (size_t n = 0; n < good.size(); ++n)
        check(Bytes(good.begin(), good.begin() + n));
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes f = good;
        // 0x5A changes four bits of one byte, for every byte position in turn.
        f[i] ^= 0x5A;
        check(f);
    }
    // Most flips land in the enciphered payload and must not pass unnoticed every time.
    EXPECT_GT(errorResults, good.size());
    // At least one damaged file must still end normally with the full text.
    EXPECT_GT(dataResults, 0u);
}

TEST(PFileCrypto, DamagedContainersNeverReadAsACleanShorterFile) {
    // Two chunks of log text (32768 + 300 bytes), in both versions; the reader must notice where
    // the chunks stop matching the trailer instead of ending as if the file had ended there.
    std::string text;
    for (int i = 0; text.size() < 33068; ++i)
        text += "[12:00:0" + std::to_string(i % 10) + ".000] line " + std::to_string(i) + " of the log\n";
    text.resize(33068);
    const Written v2 = WriteContainer({Text(text)}, PCodecZlibXorAIdea);
    const Written v1 = WriteContainer({Text(text)}, PCodecZlibXorAIdea, true);
    ASSERT_EQ(v2.closeResult, PFileOk);
    ASSERT_EQ(v1.closeResult, PFileOk);
    ASSERT_EQ(Chunks(v2.bytes).size(), 2u);

    // Where the second chunk starts, from the first chunk's encoded length.
    auto second = [](const Bytes& f, bool big) {
        const uint32_t le = Le32(f, 64 + 12);
        const uint32_t encoded = big ? __builtin_bswap32(le) : le;
        return 64 + 64 + size_t(encoded);
    };
    auto bumpLength = [](Bytes& f, size_t chunk, bool big) {
        // The lowest byte of the encoded length is byte 12 in little-endian and byte 15 in
        // big-endian.
        const size_t at = chunk + 12 + (big ? 3 : 0); // lowest byte of the encoded length
        // A 0xFF byte would wrap to 0 and shrink the length instead of adding one.
        ASSERT_LT(f[at], 0xFF);
        ++f[at];
    };
    struct Case {
        const char* what;
        bool version1;
        std::function<void(Bytes&)> damage;
    };
    // size - 8 and size - 16 are the lowest bytes of the version-2 trailer count (56) and total
    // (48); size - 5 is the lowest byte of the version-1 count (59); f[15] is the lowest byte of
    // the version-1 header total.
    const Case cases[] = {
        {"second chunk's magic", false, [&](Bytes& f) { f[second(f, false)] = 'X'; }},
        {"first chunk's magic", false, [](Bytes& f) { f[64 + 3] = 'c'; }},
        {"first chunk's length one too large", false, [&](Bytes& f) { bumpLength(f, 64, false); }},
        {"last chunk's length one too large", false,
         [&](Bytes& f) { bumpLength(f, second(f, false), false); }},
        {"trailer cut off", false, [](Bytes& f) { f.resize(f.size() - 64); }},
        {"trailer cut short", false, [](Bytes& f) { f.resize(f.size() - 10); }},
        {"trailer magic", false, [](Bytes& f) { f[f.size() - 1] = 'X'; }},
        {"trailer count one too large", false, [](Bytes& f) { ++f[f.size() - 8]; }},
        {"trailer total one too large", false, [](Bytes& f) { ++f[f.size() - 16]; }},
        {"second chunk left out", false,
         [&](Bytes& f) { f.erase(f.begin() + long(second(f, false)), f.end() - 64); }},
        {"v1 second chunk's magic", true, [&](Bytes& f) { f[second(f, true)] = 'X'; }},
        {"v1 first chunk's magic", true, [](Bytes& f) { f[64] = 0; }},
        {"v1 trailer count", true, [](Bytes& f) { ++f[f.size() - 5]; }},
        {"v1 header total", true, [](Bytes& f) { ++f[15]; }},
    };
    for (const Case& k : cases) {
        Bytes f = k.version1 ? v1.bytes : v2.bytes;
        k.damage(f);
        const ReadBack r = ReadContainer(f, 4096);
        // Attach succeeds every time, so the damage has to be found while reading and reported as
        // PFileErrBadTrailer.
        ASSERT_EQ(r.attach, PFileOk) << k.what;
        EXPECT_EQ(r.last, PFileErrBadTrailer) << k.what;
        // One byte beyond the text is allowed, since a length bumped by one can carry an extra
        // byte.
        EXPECT_LE(r.bytes.size(), text.size() + 1) << k.what;
    }

    // The intact files still end cleanly with all their data.
    for (const Written* w : {&v1, &v2}) {
        const ReadBack r = ReadContainer(w->bytes, 4096);
        EXPECT_EQ(r.last, PFileErrBadChunk);
        EXPECT_TRUE(r.bytes == Text(text));
    }
}

TEST(PFileCrypto, DamagedContainerFromASourceThatCannotSeek) {
    // Without the file's size the trailer is only met at the end of the chunks: it must be there and
    // agree with them.
    const std::string text(40000, 't');
    const Written w = WriteContainer({Text(text)}, PCodecZlib);
    ASSERT_EQ(w.closeResult, PFileOk);
    // Feeds the bytes through a fifo, which cannot seek, and reads 4096 at a time until a read
    // fails; it returns that result and the number of bytes read.
    auto readStreamed = [](const Bytes& f) {
        PFileMemoryBuffer fifo;
        uint32_t put = 0;
        EXPECT_EQ(fifo.OpenFifo(), PFileOk);
        EXPECT_EQ(fifo.Write(f.data(), static_cast<uint32_t>(f.size()), put), PFileOk);
        PFileCrypto c;
        EXPECT_EQ(c.Attach(&fifo, false, true, PCodecZlibXorAIdea), PFileOk);
        std::vector<char> buf(4096);
        PErrorCode rc = PFileOk;
        size_t total = 0;
        for (int guard = 0; guard < 1000 && rc == PFileOk; ++guard) {
            uint32_t got = 0;
            rc = c.Read(buf.data(), static_cast<uint32_t>(buf.size()), got);
            total += got;
        }
        return std::make_pair(rc, total);
    };
    // 40000 bytes give chunks of 32768 and 7232, and all 40000 bytes arrive before the normal end.
    EXPECT_EQ(readStreamed(w.bytes), std::make_pair(PErrorCode(PFileErrBadChunk), text.size()));

    // The second chunk starts after the header, the first chunk header and the first payload.
    const size_t secondAt = 128 + Le32(w.bytes, 64 + 12);
    Bytes badMagic = w.bytes;
    badMagic[secondAt + 1] = 'x';
    // The whole first chunk is delivered before the damaged second header is met.
    EXPECT_EQ(readStreamed(badMagic), std::make_pair(PErrorCode(PFileErrBadTrailer), size_t(32768)));
    const Bytes noTrailer(w.bytes.begin(), w.bytes.end() - 64);
    EXPECT_EQ(readStreamed(noTrailer).first, PFileErrBadTrailer);
    const Bytes shortTrailer(w.bytes.begin(), w.bytes.end() - 20);
    EXPECT_EQ(readStreamed(shortTrailer).first, PFileErrBadTrailer);
    Bytes badCount = w.bytes;
    ++badCount[badCount.size() - 8];
    EXPECT_EQ(readStreamed(badCount).first, PFileErrBadTrailer);
}

// ---- PBufferSaveToFile -------------------------------------------------------------------------------

namespace {
// The callback receives only a float, so the values are collected in this global, which each test
// clears before use.
std::vector<float> g_progress;
void RecordProgress(float f) {
    g_progress.push_back(f);
}
} // namespace

TEST(PBufferSaveToFile, PlainAndContainerWithProgress) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const Bytes data = testutil::RandomBytes(10000, 10);
    g_progress.clear();
    // PCodecCopy writes the data as a plain file, which must match the data byte for byte.
    ASSERT_EQ(
        PBufferSaveToFile(dir.Wide("plain").GetBuffer(), data.data(), 10000, PCodecCopy, RecordProgress), 0);
    EXPECT_EQ(testutil::ReadWhole(dir.File("plain")), std::string(data.begin(), data.end()));
    // Three pieces of 4096, 4096 and 1808 bytes, then the end.
    ASSERT_EQ(g_progress.size(), 4u);
    EXPECT_FLOAT_EQ(g_progress[0], 0.0f);
    EXPECT_FLOAT_EQ(g_progress[1], 4096.0f / 10000);
    EXPECT_FLOAT_EQ(g_progress[2], 8192.0f / 10000);
    // The final call reports 100.0, while the earlier calls report fractions of 1.
    EXPECT_FLOAT_EQ(g_progress[3], 100.0f);

    ASSERT_EQ(PBufferSaveToFile(dir.Wide("log").GetBuffer(), data.data(), 10000, PCodecZlibXorAIdea, nullptr),
              0);
    const std::string stored = testutil::ReadWhole(dir.File("log"));
    const ReadBack r = ReadContainer(Bytes(stored.begin(), stored.end()));
    EXPECT_TRUE(r.bytes == data);

    // Size 0: an empty plain file, a container of header and trailer.
    ASSERT_EQ(PBufferSaveToFile(dir.Wide("empty").GetBuffer(), nullptr, 0, PCodecCopy, nullptr), 0);
    EXPECT_EQ(testutil::ReadWhole(dir.File("empty")), "");
    // Method 103 with no data still writes a container of header and trailer.
    ASSERT_EQ(PBufferSaveToFile(dir.Wide("empty.vkr").GetBuffer(), nullptr, 0, 103, nullptr), 0);
    EXPECT_EQ(testutil::ReadWhole(dir.File("empty.vkr")).size(), 128u);
}

TEST(PBufferSaveToFile, FailuresAreReported) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const Bytes data(5000, 'q');
    // 2 is returned when the file cannot be created, for plain files and containers alike.
    EXPECT_EQ(PBufferSaveToFile(dir.Wide("no/such/file").GetBuffer(), data.data(), 5000, 0, nullptr), 2);
    EXPECT_EQ(PBufferSaveToFile(dir.Wide("no/such/file").GetBuffer(), data.data(), 5000, 103, nullptr), 2);
    // An unknown method fails when the chunk is encoded at close.
    EXPECT_EQ(PBufferSaveToFile(dir.Wide("bad").GetBuffer(), data.data(), 5000, 4, nullptr), 4);
    // Writes to /dev/full fail, giving 4 for both kinds; the check runs only where that device
    // exists.
    if (testutil::Exists("/dev/full")) {
        EXPECT_EQ(PBufferSaveToFile(u"/dev/full", data.data(), 5000, 0, nullptr), 4);
        EXPECT_EQ(PBufferSaveToFile(u"/dev/full", data.data(), 5000, 103, nullptr), 4);
    }
    // Null data with a nonzero size returns 4 and creates no file.
    EXPECT_EQ(PBufferSaveToFile(dir.Wide("null").GetBuffer(), nullptr, 5, 0, nullptr), 4);
    EXPECT_FALSE(testutil::Exists(dir.File("null")));
}
