/*
 * Tests the PFile interface through two implementations: PFileStdio over C stdio streams on disk,
 * and PFileMemoryBuffer over a growable block, a borrowed read-only block or a FIFO queue. It also
 * covers the PFileOpenPath factory and copies between files. Each test builds its own TempDir or
 * memory object, so no file or position carries over from one test to the next. Table-driven tests
 * open, act and close, then read the file back with the test utilities, checking both the return
 * code and the bytes left behind. ReadAll and WriteText loop over Read and Write so results
 * compare as whole strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/pfile.h"
#include "tests/runtime/file_test_util.h"

// Lets the memory-exhaustion test see a failed allocation instead of an ASan report.
extern "C" const char* __asan_default_options() {
    // The sanitizer reads this single option string at start-up; any further sanitizer option for
    // this binary would have to be joined into it.
    return "allocator_may_return_null=1";
}

using testutil::TempDir;

namespace {

// Stops at the first code other than PFileOk, so end of file and a real error both end the loop
// silently; the caller's string comparison then shows an error as short text. With the 7-byte
// buffer, "hello World" (11 bytes) arrives as 7 bytes, then 4, then a PFileErrEof read.
std::string ReadAll(PFile& f) {
    std::string out;
    char buf[7]; // odd size: several short reads
    for (;;) {
        uint32_t got = 0;
        const PErrorCode rc = f.Read(buf, sizeof buf, got);
        if (rc != PFileOk) break;
        out.append(buf, got);
    }
    return out;
}

// A write that succeeds but stores fewer bytes than asked is turned into PFileErrWrite, so
// asserting PFileOk here also asserts that every byte went in. The length is narrowed to uint32_t;
// every text the tests pass is far below that limit.
PErrorCode WriteText(PFile& f, const std::string& text) {
    uint32_t put = 0;
    const PErrorCode rc = f.Write(text.data(), static_cast<uint32_t>(text.size()), put);
    if (rc == PFileOk && put != text.size()) return PFileErrWrite;
    return rc;
}

} // namespace

// ---- Disk files ------------------------------------------------------------------------------------

TEST(PFileStdio, OpenDispositionTable) {
    // One row per access and disposition pair. contentAfter is compared with ReadWhole's result,
    // so that helper must return "<missing>" for an absent file.
    struct Case {
        const char* name;
        bool exists;
        PFileAccess access;
        PFileDisposition disposition;
        PErrorCode expected;
        const char* contentAfter; // "<missing>" when the file must not exist afterwards
    };
    // The rows pin these rules: CreateNew on an existing file fails with PFileErrExists and keeps
    // "old"; CreateAlways and TruncateExisting empty the file. A create or truncate with no write
    // bit fails with PFileErrAccess and changes nothing, and access 0 is refused even for a plain
    // open. Dispositions 0 and 3 give PFileErrDisposition.
    const Case cases[] = {
        {"create new on existing", true, PFileAccessWrite, PFileCreateNew, PFileErrExists, "old"},
        {"create new on missing", false, PFileAccessWrite, PFileCreateNew, PFileOk, ""},
        {"create always on existing", true, PFileAccessWrite, PFileCreateAlways, PFileOk, ""},
        {"create always on missing", false, PFileAccessRead | PFileAccessWrite, PFileCreateAlways, PFileOk,
         ""},
        {"create always read only", true, PFileAccessRead, PFileCreateAlways, PFileErrAccess, "old"},
        {"create new read only", false, PFileAccessRead, PFileCreateNew, PFileErrAccess, "<missing>"},
        {"open always read only", false, PFileAccessRead, PFileOpenAlways, PFileErrAccess, "<missing>"},
        {"open existing on missing", false, PFileAccessRead, PFileOpenExisting, PFileErrNotFound,
         "<missing>"},
        {"open existing read", true, PFileAccessRead, PFileOpenExisting, PFileOk, "old"},
        {"open existing read+text", true, PFileAccessRead | PFileAccessText, PFileOpenExisting, PFileOk,
         "old"},
        {"open existing write", true, PFileAccessWrite, PFileOpenExisting, PFileOk, "old"},
        {"open existing no access bit", true, 0, PFileOpenExisting, PFileErrAccess, "old"},
        {"open always on missing", false, PFileAccessWrite, PFileOpenAlways, PFileOk, ""},
        {"open always on existing", true, PFileAccessWrite, PFileOpenAlways, PFileOk, "old"},
        {"truncate existing on missing", false, PFileAccessWrite, PFileTruncateExisting, PFileErrNotFound,
         "<missing>"},
        {"truncate existing on existing", true, PFileAccessWrite, PFileTruncateExisting, PFileOk, ""},
        {"unknown disposition", true, PFileAccessWrite, 3, PFileErrDisposition, "old"},
        {"disposition 0", true, PFileAccessWrite, 0, PFileErrDisposition, "old"},
    };
    for (const Case& c : cases) {
        // A fresh directory per row keeps a file made by one row from being seen by the next.
        TempDir dir;
        ASSERT_TRUE(dir.Ok());
        const std::string path = dir.File("f.bin");
        if (c.exists) {
            ASSERT_TRUE(testutil::WriteWhole(path, "old"));
        }
        PFileStdio f;
        EXPECT_EQ(f.Open(dir.Wide("f.bin"), c.access, c.disposition), c.expected) << c.name;
        // A failed Open must leave the object closed, not half open.
        EXPECT_EQ(f.IsOpen(), c.expected == PFileOk) << c.name;
        // Also called after a failed Open, where it returns PFileErrNotOpen; the result is ignored
        // because only the disk content matters next.
        f.Close();
        EXPECT_EQ(testutil::ReadWhole(path), c.contentAfter) << c.name;
    }
}

// Pins the open-state rules: a second Open or an Attach on an open file gives PFileErrAlreadyOpen,
// and a second Close gives PFileErrNotOpen. Every failed Open below leaves the same object closed
// and reusable, so the later Opens run on it.
TEST(PFileStdio, OpenErrorsAndAttach) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(testutil::WriteWhole(dir.File("a"), "x"));
    PFileStdio f;
    ASSERT_EQ(f.Open(dir.Wide("a"), PFileAccessRead, PFileOpenExisting), PFileOk);
    EXPECT_EQ(f.Open(dir.Wide("a"), PFileAccessRead, PFileOpenExisting), PFileErrAlreadyOpen);
    EXPECT_EQ(f.Attach(stdin), PFileErrAlreadyOpen);
    EXPECT_EQ(f.Close(), PFileOk);
    EXPECT_EQ(f.Close(), PFileErrNotOpen);

    // A folder is not a file.
    EXPECT_EQ(f.Open(PUtf8ToWideString(dir.Path().c_str()), PFileAccessRead, PFileOpenExisting),
              PFileErrOpen);
    EXPECT_FALSE(f.IsOpen());
    // A path in a folder that does not exist cannot be created.
    EXPECT_EQ(f.Open(dir.Wide("no/such"), PFileAccessWrite, PFileCreateAlways), PFileErrCreate);
    EXPECT_EQ(f.Open(dir.Wide("no/such"), PFileAccessWrite, PFileCreateNew), PFileErrCreate);

    // A null stream is refused with its own code, and the object stays closed, so the Attach below
    // still succeeds.
    EXPECT_EQ(f.Attach(nullptr), PFileErrNullStream);
    // The stream comes from fopen and is handed over without an fclose here; the Close at the end
    // must be what closes it.
    FILE* raw = fopen(dir.File("a").c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(f.Attach(raw), PFileOk);
    char c = 0;
    EXPECT_EQ(f.ReadCharA(c), PFileOk);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(f.Close(), PFileOk); // closes the adopted stream
}

TEST(PFileStdio, NonAsciiPathReachesTheSystemAsUtf8) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    PFileStdio f;
    // The name holds é (two UTF-8 bytes) and an emoji (four UTF-8 bytes, a surrogate pair in
    // UTF-16). The path must survive UTF-8 to UTF-16 and back, or the file is not found under its
    // UTF-8 name below.
    const PWideString wide = PUtf8ToWideString((dir.Path() + "/caf\xC3\xA9-\xF0\x9F\x98\x80.txt").c_str());
    ASSERT_EQ(f.Open(wide, PFileAccessWrite, PFileCreateNew), PFileOk);
    ASSERT_EQ(f.WriteStringA("hi"), PFileOk);
    ASSERT_EQ(f.Close(), PFileOk);
    EXPECT_EQ(testutil::ReadWhole(dir.Path() + "/caf\xC3\xA9-\xF0\x9F\x98\x80.txt"), "hi");
}

TEST(PFileStdio, ShortReadThenEndOfFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(testutil::WriteWhole(dir.File("f"), std::string(200, 'z')));
    PFileStdio f;
    ASSERT_EQ(f.Open(dir.Wide("f"), PFileAccessRead, PFileOpenExisting), PFileOk);
    // 200 bytes minus 30 from the end puts the position at 170. Only a read that hits the end sets
    // IsEof, so it is still false here.
    ASSERT_EQ(f.Seek(-30, PFileSeekEnd), PFileOk);
    EXPECT_FALSE(f.IsEof());
    char buf[100];
    // Preset to 99 so the checks prove that Read writes the count itself, both on the short read
    // and on the end-of-file read.
    uint32_t got = 99;
    EXPECT_EQ(f.Read(buf, 100, got), PFileOk);
    EXPECT_EQ(got, 30u);
    EXPECT_TRUE(f.IsEof());
    got = 99;
    EXPECT_EQ(f.Read(buf, 100, got), PFileErrEof);
    EXPECT_EQ(got, 0u);
    // A read of nothing succeeds with nothing, even at the end.
    EXPECT_EQ(f.Read(buf, 0, got), PFileOk);
    EXPECT_EQ(got, 0u);
    // Writing to a read-only stream fails.
    uint32_t put = 5;
    EXPECT_EQ(f.Write("x", 1, put), PFileErrWrite);
    EXPECT_EQ(put, 0u);
}

TEST(PFileStdio, SizesAndPositionsAreSixtyFourBit) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    PFileStdio f;
    ASSERT_EQ(f.Open(dir.Wide("big"), PFileAccessRead | PFileAccessWrite, PFileCreateAlways), PFileOk);
    // 2^32 + 1000 = 4294968296, so size and position overflow any 32-bit type. Seeking 64 back
    // from the end must give 4294968232.
    const int64_t big = (int64_t(1) << 32) + 1000; // sparse: no disk space used
    ASSERT_EQ(f.SetSize(big), PFileOk);
    int64_t size = 0, at = 0;
    ASSERT_EQ(f.GetSize(size), PFileOk);
    EXPECT_EQ(size, big);
    ASSERT_EQ(f.Seek(-64, PFileSeekEnd), PFileOk);
    ASSERT_EQ(f.Tell(at), PFileOk);
    EXPECT_EQ(at, big - 64);
    EXPECT_EQ(f.SetSize(-1), PFileErrNegativeSize);
    // Shrinking back to 0 keeps the sparse file small before the temporary folder is removed.
    ASSERT_EQ(f.SetSize(0), PFileOk);
    ASSERT_EQ(f.GetSize(size), PFileOk);
    EXPECT_EQ(size, 0);
}

TEST(PFileStdio, SetSizeKeepsBufferedBytesAndReadsAfterWrites) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    PFileStdio f;
    ASSERT_EQ(f.Open(dir.Wide("f"), PFileAccessWrite, PFileCreateAlways), PFileOk);
    // Ten bytes now sit in the stream's buffer, not yet on disk.
    ASSERT_EQ(WriteText(f, "0123456789"), PFileOk);
    // Still in the stream's buffer: truncating must not lose or resurrect them.
    ASSERT_EQ(f.SetSize(4), PFileOk);
    // After truncation to 4 bytes the position (10) lies past the end, so the test seeks back
    // before reading.
    ASSERT_EQ(f.Seek(0, PFileSeekStart), PFileOk);
    EXPECT_EQ(ReadAll(f), "0123");
    // Mixed writes and reads on one stream, without a seek in between.
    ASSERT_EQ(f.Seek(1, PFileSeekStart), PFileOk);
    ASSERT_EQ(WriteText(f, "AB"), PFileOk);
    char c = 0;
    ASSERT_EQ(f.ReadCharA(c), PFileOk);
    EXPECT_EQ(c, '3');
    ASSERT_EQ(WriteText(f, "Z"), PFileOk);
    ASSERT_EQ(f.Close(), PFileOk);
    EXPECT_EQ(testutil::ReadWhole(dir.File("f")), "0AB3Z");
}

TEST(PFileStdio, AppendWritesAtTheEnd) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(testutil::WriteWhole(dir.File("log"), "one\n"));
    PFileStdio f;
    // With the append bit, every write lands at the end whatever Seek said.
    ASSERT_EQ(f.Open(dir.Wide("log"), PFileAccessWrite | PFileAccessAppend, PFileOpenExisting), PFileOk);
    ASSERT_EQ(f.Seek(0, PFileSeekStart), PFileOk);
    // Lands after "one\n" even though the position was set to 0 just before.
    ASSERT_EQ(f.WriteStringA("two\n"), PFileOk);
    ASSERT_EQ(f.Seek(0, PFileSeekStart), PFileOk);
    PNarrowString line;
    // The line keeps its line feed; the reads still start where Seek put them.
    ASSERT_EQ(f.ReadLineA(line), PFileOk);
    EXPECT_EQ(line, "one\n");
    ASSERT_EQ(f.Close(), PFileOk);
    EXPECT_EQ(testutil::ReadWhole(dir.File("log")), "one\ntwo\n");
}

TEST(PFileStdio, ClosedFileAnswersNotOpen) {
    PFileStdio f;
    char buf[4];
    // Preset to 7 so the check shows that Read clears the count even when it refuses.
    uint32_t n = 7;
    int64_t v = 0;
    EXPECT_EQ(f.Read(buf, 4, n), PFileErrNotOpen);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f.Write(buf, 4, n), PFileErrNotOpen);
    EXPECT_EQ(f.Seek(0, 0), PFileErrNotOpen);
    EXPECT_EQ(f.Tell(v), PFileErrNotOpen);
    EXPECT_EQ(f.GetSize(v), PFileErrNotOpen);
    EXPECT_EQ(f.SetSize(0), PFileErrNotOpen);
    EXPECT_EQ(f.Flush(), PFileErrNotOpen);
    // A closed file reports end of file, and GetType still answers the implementation type.
    EXPECT_TRUE(f.IsEof());
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetType(), PFileTypeStdio);
}

TEST(PFileOpenPath, OpensOrSaysWhy) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Preset to -1 so each check shows the factory wrote the code itself.
    PErrorCode rc = -1;
    // Paths with these two prefixes are refused as unsupported instead of being tried as disk
    // names.
    EXPECT_EQ(PFileOpenPath(u"pfileandroidasset://x", PFileAccessRead, PFileOpenExisting, &rc), nullptr);
    EXPECT_EQ(rc, PFileErrNotSupported);
    EXPECT_EQ(PFileOpenPath(u"pfileandroidresource://x", PFileAccessRead, PFileOpenExisting, &rc), nullptr);
    EXPECT_EQ(rc, PFileErrNotSupported);
    EXPECT_EQ(PFileOpenPath(dir.Wide("none"), PFileAccessRead, PFileOpenExisting, &rc), nullptr);
    EXPECT_EQ(rc, PFileErrNotFound);
    // On success the caller owns the returned object; unique_ptr frees it, and the file is closed
    // with it.
    std::unique_ptr<PFile> f(PFileOpenPath(dir.Wide("new"), PFileAccessWrite, PFileCreateNew, &rc));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rc, PFileOk);
    EXPECT_EQ(f->GetType(), PFileTypeStdio);
}

// ---- Lines and characters (base operations) ------------------------------------------------------------

TEST(PFileLines, LastLineWithoutLineFeedThenEnd) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(testutil::WriteWhole(dir.File("t"), "ab"));
    PFileStdio f;
    ASSERT_EQ(f.Open(dir.Wide("t"), PFileAccessRead, PFileOpenExisting), PFileOk);
    PNarrowString line;
    // A last line without a line feed still comes back whole with PFileOk.
    EXPECT_EQ(f.ReadLineA(line), PFileOk);
    EXPECT_EQ(line, "ab");
    // The call after it reports end of file and also empties the line, so a loop may test the code
    // and ignore stale text.
    EXPECT_EQ(f.ReadLineA(line), PFileErrEof);
    EXPECT_TRUE(line.IsEmpty());
}

TEST(PFileLines, WideLinesAndCharactersRoundTripLittleEndian) {
    PFileMemoryBuffer m;
    // The path is ignored by memory files; an empty one opens a fresh, empty buffer.
    ASSERT_EQ(m.Open(PWideString(), PFileAccessRead | PFileAccessWrite, PFileCreateAlways), PFileOk);
    ASSERT_EQ(m.WriteString(u"h\u00e9\n"), PFileOk);
    ASSERT_EQ(m.WriteStringW(PWideString(u"\u20ac")), PFileOk);
    ASSERT_EQ(m.WriteCharW(u'\n'), PFileOk);
    ASSERT_EQ(m.WriteCharA('Q'), PFileOk);
    ASSERT_EQ(m.WriteByte(0xFE), PFileOk);
    ASSERT_EQ(m.WriteStringA(PNarrowString("ok\n")), PFileOk);
    // A null wide string writes nothing and still succeeds, which the size check below confirms.
    ASSERT_EQ(m.WriteStringW(static_cast<const PWChar*>(nullptr)), PFileOk);
    int64_t size = 0;
    ASSERT_EQ(m.GetSize(size), PFileOk);
    ASSERT_EQ(size, 6 + 4 + 1 + 1 + 3);
    // Each UTF-16 unit is stored low byte first: U+00E9 becomes E9 00 and U+20AC becomes AC 20.
    const uint8_t expectedHead[] = {'h', 0, 0xE9, 0, '\n', 0, 0xAC, 0x20, '\n', 0};
    EXPECT_EQ(std::memcmp(m.GetData(), expectedHead, sizeof expectedHead), 0);

    ASSERT_EQ(m.Seek(0, PFileSeekStart), PFileOk);
    PWideString line;
    // ReadLine and ReadLineW both read UTF-16 and keep the line feed; the narrow reads that follow
    // take single bytes from the same position.
    ASSERT_EQ(m.ReadLine(line), PFileOk);
    EXPECT_EQ(line, u"h\u00e9\n");
    ASSERT_EQ(m.ReadLineW(line), PFileOk);
    EXPECT_EQ(line, u"\u20ac\n");
    char c = 0;
    uint8_t b = 0;
    ASSERT_EQ(m.ReadCharA(c), PFileOk);
    EXPECT_EQ(c, 'Q');
    ASSERT_EQ(m.ReadByte(b), PFileOk);
    EXPECT_EQ(b, 0xFE);
    PNarrowString narrow;
    ASSERT_EQ(m.ReadLineA(narrow), PFileOk);
    EXPECT_EQ(narrow, "ok\n");
    PWChar unit = 0;
    // All 15 bytes have been read, so a further unit read reports end of file.
    EXPECT_EQ(m.ReadChar(unit), PFileErrEof);

    // One byte left where a UTF-16 unit needs two: end of file, not a unit.
    ASSERT_EQ(m.Seek(-1, PFileSeekEnd), PFileOk);
    EXPECT_EQ(m.ReadCharW(unit), PFileErrEof);
}

// ---- Copies ----------------------------------------------------------------------------------------

TEST(PFileCopy, EmptyFileCopiesNothing) {
    // Access 3 succeeds with PFileCreateAlways here, as in every memory test that uses it.
    PFileMemoryBuffer src, dst;
    ASSERT_EQ(src.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    ASSERT_EQ(dst.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    EXPECT_EQ(src.CopyTo(&dst), PFileOk);
    int64_t size = -1;
    ASSERT_EQ(dst.GetSize(size), PFileOk);
    EXPECT_EQ(size, 0);
    // A null destination gives the same code as a closed one.
    EXPECT_EQ(src.CopyTo(nullptr), PFileErrNotOpen);
}

TEST(PFileCopy, CopiesFromTheStartInPiecesAndToAPath) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // 10000 random bytes from seed 7, so a failure can be reproduced.
    const std::vector<uint8_t> data = testutil::RandomBytes(10000, 7);
    PFileMemoryBuffer src;
    ASSERT_EQ(src.Attach(data.data(), data.size()), PFileOk);
    ASSERT_EQ(src.Seek(500, PFileSeekStart), PFileOk); // the copy starts at 0 anyway
    ASSERT_EQ(src.CopyToPath(dir.Wide("copy")), PFileOk);
    EXPECT_EQ(testutil::ReadWhole(dir.File("copy")), std::string(data.begin(), data.end()));
    int64_t at = 0;
    // The copy leaves the source at its end (10000), not at 500 and not at 0.
    ASSERT_EQ(src.Tell(at), PFileOk);
    EXPECT_EQ(at, 10000);

    // Into a read-only view: the write error comes back.
    PFileMemoryBuffer view;
    const char block[4] = {1, 2, 3, 4};
    ASSERT_EQ(view.Attach(block, 4), PFileOk);
    // The view rejects every write with PFileErrAccess, and CopyTo hands that code back unchanged.
    EXPECT_EQ(src.CopyTo(&view), PFileErrAccess);
    // To a path that cannot be created.
    EXPECT_EQ(src.CopyToPath(dir.Wide("missing/copy")), PFileErrCreate);
}

TEST(PFileCopy, CopyToPathReportsAFullDisk) {
    // /dev/full is a Linux device that accepts the open but fails every write for lack of space;
    // the test is skipped where it does not exist.
    if (!testutil::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::vector<uint8_t> data = testutil::RandomBytes(100, 1);
    PFileMemoryBuffer src;
    ASSERT_EQ(src.Attach(data.data(), data.size()), PFileOk);
    // The bytes fit the stream's buffer; only the close finds out that they could not be written.
    EXPECT_NE(src.CopyToPath(u"/dev/full"), PFileOk);
}

// ---- Memory files ----------------------------------------------------------------------------------

TEST(PFileMemoryBuffer, OpenRules) {
    // Across the rows below, a memory file opens only with both read and write and without the
    // text bit. The dispositions that create or open always are accepted; OpenExisting and 0 give
    // PFileErrDisposition.
    struct Case {
        PFileAccess access;
        PFileDisposition disposition;
        PErrorCode expected;
    };
    const Case cases[] = {
        {PFileAccessRead | PFileAccessWrite, PFileCreateAlways, PFileOk},
        {PFileAccessRead | PFileAccessWrite, PFileCreateNew, PFileOk},
        {PFileAccessRead | PFileAccessWrite | PFileAccessAppend, PFileOpenAlways, PFileOk},
        {PFileAccessRead, PFileCreateAlways, PFileErrAccess},
        {PFileAccessWrite, PFileCreateAlways, PFileErrAccess},
        {PFileAccessRead | PFileAccessWrite | PFileAccessText, PFileCreateAlways, PFileErrAccess},
        {PFileAccessRead | PFileAccessWrite, PFileOpenExisting, PFileErrDisposition},
        {PFileAccessRead | PFileAccessWrite, 0, PFileErrDisposition},
    };
    for (const Case& c : cases) {
        PFileMemoryBuffer m;
        EXPECT_EQ(m.Open(u"ignored", c.access, c.disposition), c.expected)
            << "access " << c.access << " disposition " << c.disposition;
        EXPECT_EQ(m.IsOpen(), c.expected == PFileOk);
        EXPECT_EQ(m.GetType(), PFileTypeMemory);
    }
    PFileMemoryBuffer m;
    // Once open as a FIFO, every way of opening again answers PFileErrAlreadyOpen.
    ASSERT_EQ(m.OpenFifo(), PFileOk);
    EXPECT_EQ(m.Open(PWideString(), 3, PFileCreateAlways), PFileErrAlreadyOpen);
    EXPECT_EQ(m.Attach("x", 1), PFileErrAlreadyOpen);
    EXPECT_EQ(m.OpenFifo(), PFileErrAlreadyOpen);
    EXPECT_TRUE(m.IsFifo());
    ASSERT_EQ(m.Close(), PFileOk);
    // Close also clears FIFO mode.
    EXPECT_FALSE(m.IsFifo());
    // Reopened after a close: a plain memory file again.
    ASSERT_EQ(m.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    EXPECT_FALSE(m.IsFifo());
    // Seek works again, where a FIFO would answer PFileErrNotSupported.
    EXPECT_EQ(m.Seek(0, PFileSeekStart), PFileOk);
}

TEST(PFileMemoryBuffer, CapacityGrowsInSixtyFourKibSteps) {
    PFileMemoryBuffer m;
    ASSERT_EQ(m.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    // A freshly opened buffer allocates nothing until the first write.
    EXPECT_EQ(m.GetCapacity(), 0u);
    EXPECT_EQ(m.GetData(), nullptr);
    uint32_t put = 0;
    ASSERT_EQ(m.Write("a", 1, put), PFileOk);
    // The first byte allocates one whole 64 KiB step.
    EXPECT_EQ(m.GetCapacity(), 65536u);
    std::vector<uint8_t> more(65535, 0x5A);
    ASSERT_EQ(m.Write(more.data(), static_cast<uint32_t>(more.size()), put), PFileOk);
    // 1 + 65535 bytes fill exactly 65536, so the capacity does not grow.
    EXPECT_EQ(m.GetCapacity(), 65536u);
    ASSERT_EQ(m.Write("b", 1, put), PFileOk);
    // Byte 65537 needs a second step, 131072 bytes in all; the first byte stays in place, as
    // GetData()[0] shows.
    EXPECT_EQ(m.GetCapacity(), 131072u);
    int64_t size = 0;
    ASSERT_EQ(m.GetBufferSize(size), PFileOk);
    EXPECT_EQ(size, 65537);
    EXPECT_EQ(m.GetData()[0], 'a');
    EXPECT_EQ(m.GetData()[65536], 'b');
    // Clear keeps the block.
    m.Clear();
    ASSERT_EQ(m.GetSize(size), PFileOk);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(m.GetCapacity(), 131072u);
    // 65536 * 3 + 1 = 196609 rounds up to four steps, 262144 bytes.
    EXPECT_EQ(m.Reserve(65536 * 3 + 1), PFileOk);
    EXPECT_EQ(m.GetCapacity(), 65536u * 4);
}

TEST(PFileMemoryBuffer, OutOfMemoryLeavesTheContents) {
    PFileMemoryBuffer m;
    ASSERT_EQ(m.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    ASSERT_EQ(WriteText(m, "keep"), PFileOk);
    // 2^60 bytes cannot be allocated; with the sanitizer option above the allocator returns null,
    // so the buffer reports PFileErrNoMemory instead of the process stopping.
    EXPECT_EQ(m.Reserve(uint64_t(1) << 60), PFileErrNoMemory);
    EXPECT_EQ(m.Reserve(UINT64_MAX), PFileErrNoMemory);
    // The failed requests keep the old 64 KiB block and its "keep" bytes.
    EXPECT_EQ(m.GetCapacity(), 65536u);
    ASSERT_EQ(m.Seek(0, PFileSeekStart), PFileOk);
    EXPECT_EQ(ReadAll(m), "keep");
}

TEST(PFileMemoryBuffer, OverwriteInsideAndReadBack) {
    PFileMemoryBuffer m;
    ASSERT_EQ(m.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    ASSERT_EQ(WriteText(m, "hello world"), PFileOk);
    ASSERT_EQ(m.Seek(6, PFileSeekStart), PFileOk);
    // Replaces the 'w' at 6 and leaves the size at 11.
    ASSERT_EQ(WriteText(m, "W"), PFileOk);
    int64_t at = 0;
    ASSERT_EQ(m.Tell(at), PFileOk);
    EXPECT_EQ(at, 7);
    ASSERT_EQ(m.Seek(0, PFileSeekStart), PFileOk);
    EXPECT_EQ(ReadAll(m), "hello World");
    EXPECT_TRUE(m.IsEof());
    char buf[4];
    uint32_t got = 9;
    // Preset to 9 to show that a read at the end clears the count.
    EXPECT_EQ(m.Read(buf, 4, got), PFileErrEof);
    EXPECT_EQ(got, 0u);
    // A zero-length read or write succeeds even at the end and leaves the count at 0.
    EXPECT_EQ(m.Read(buf, 0, got), PFileOk);
    EXPECT_EQ(m.Write(buf, 0, got), PFileOk);
    EXPECT_EQ(got, 0u);
    // Flushing a memory file has nothing to do and reports success.
    EXPECT_EQ(m.Flush(), PFileOk);
}

TEST(PFileMemoryBuffer, SeekClampsOutOfRangeResults) {
    PFileMemoryBuffer m;
    ASSERT_EQ(m.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    // Ten bytes give valid positions 0 to 10; every row seeks to 5 first.
    ASSERT_EQ(WriteText(m, "0123456789"), PFileOk);
    struct Case {
        int64_t start;
        int64_t offset;
        int origin;
        PErrorCode expected;
        int64_t position;
    };
    // A target out of range is clamped to 0 or 10 and still reports PFileErrSeek. For example, 5 +
    // 6 = 11 ends at 10 with the error, and -3 from the end gives 7. INT64_MIN and INT64_MAX must
    // clamp to the correct side instead of wrapping. An unknown origin leaves the position at 5.
    const Case cases[] = {
        {5, -1, PFileSeekStart, PFileErrSeek, 0},
        {5, 11, PFileSeekStart, PFileErrSeek, 10},
        {5, 10, PFileSeekStart, PFileOk, 10},
        {5, 2, PFileSeekCurrent, PFileOk, 7},
        {5, -6, PFileSeekCurrent, PFileErrSeek, 0},
        {5, 6, PFileSeekCurrent, PFileErrSeek, 10},
        {5, -3, PFileSeekEnd, PFileOk, 7},
        {5, 1, PFileSeekEnd, PFileErrSeek, 10},
        {5, INT64_MIN, PFileSeekEnd, PFileErrSeek, 0},
        {5, INT64_MAX, PFileSeekCurrent, PFileErrSeek, 10},
        {5, 1, 7, PFileErrSeek, 5}, // unknown origin: the position stays
    };
    for (const Case& c : cases) {
        ASSERT_EQ(m.Seek(c.start, PFileSeekStart), PFileOk);
        EXPECT_EQ(m.Seek(c.offset, c.origin), c.expected) << c.offset << " from " << c.origin;
        int64_t at = -1;
        ASSERT_EQ(m.Tell(at), PFileOk);
        EXPECT_EQ(at, c.position) << c.offset << " from " << c.origin;
    }
}

TEST(PFileMemoryBuffer, SetSizeGrowsWithZerosAndKeepsThePosition) {
    PFileMemoryBuffer m;
    ASSERT_EQ(m.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    ASSERT_EQ(WriteText(m, std::string(100, '\xAA')), PFileOk);
    // Shrinking leaves the position at 100, past the new end.
    ASSERT_EQ(m.SetSize(10), PFileOk);
    int64_t at = 0;
    ASSERT_EQ(m.Tell(at), PFileOk);
    EXPECT_EQ(at, 100); // beyond the new end: reads give end of file
    EXPECT_TRUE(m.IsEof());
    // Growing back fills bytes 10 to 99 with zeros, not with the old 0xAA bytes, while byte 9
    // keeps its value.
    ASSERT_EQ(m.SetSize(100), PFileOk);
    for (int i = 10; i < 100; ++i)
        ASSERT_EQ(m.GetData()[i], 0) << i;
    EXPECT_EQ(m.GetData()[9], 0xAA);
    // 2^31 bytes is refused with PFileErrTooLarge; a negative size has its own code.
    EXPECT_EQ(m.SetSize(int64_t(1) << 31), PFileErrTooLarge);
    EXPECT_EQ(m.SetSize(-1), PFileErrNegativeSize);
}

TEST(PFileMemoryBuffer, ReadOnlyView) {
    PFileMemoryBuffer m;
    // A null block and a zero length both give PFileErrNullBlock, and neither opens the view.
    EXPECT_EQ(m.Attach(nullptr, 4), PFileErrNullBlock);
    EXPECT_EQ(m.Attach("abcd", 0), PFileErrNullBlock);
    const char block[] = "abcdef";
    ASSERT_EQ(m.Attach(block, 6), PFileOk);
    EXPECT_TRUE(m.IsExternal());
    uint32_t put = 9;
    EXPECT_EQ(m.Write("x", 1, put), PFileErrAccess);
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(m.Reserve(7), PFileErrAccess);
    // A view cannot grow past its block: Reserve and SetSize above 6 answer PFileErrAccess.
    EXPECT_EQ(m.SetSize(7), PFileErrAccess);
    ASSERT_EQ(m.SetSize(3), PFileOk);        // a shorter view
    EXPECT_EQ(m.SetSize(5), PFileErrAccess); // and never grown back over the caller's bytes
    // The position is still 0 after the SetSize calls, so the whole 3-byte view is read.
    EXPECT_EQ(ReadAll(m), "abc");
    EXPECT_EQ(m.GetData(), reinterpret_cast<const uint8_t*>(block));
    EXPECT_EQ(m.Close(), PFileOk); // does not free the caller's block
    EXPECT_FALSE(m.IsExternal());
    EXPECT_EQ(m.GetData(), nullptr);
    EXPECT_STREQ(block, "abcdef");
}

TEST(PFileMemoryBuffer, ClosedAnswersNotOpen) {
    PFileMemoryBuffer m;
    char buf[2];
    uint32_t n = 0;
    int64_t v = 0;
    EXPECT_EQ(m.Read(buf, 2, n), PFileErrNotOpen);
    EXPECT_EQ(m.Write(buf, 2, n), PFileErrNotOpen);
    EXPECT_EQ(m.Seek(0, 0), PFileErrNotOpen);
    EXPECT_EQ(m.Tell(v), PFileErrNotOpen);
    EXPECT_EQ(m.GetSize(v), PFileErrNotOpen);
    EXPECT_EQ(m.SetSize(0), PFileErrNotOpen);
    EXPECT_EQ(m.Flush(), PFileErrNotOpen);
    // Consume checks for an open file before it checks for FIFO mode, so a closed object answers
    // PFileErrNotOpen here rather than PFileErrNotSupported.
    EXPECT_EQ(m.Consume(1), PFileErrNotOpen);
    EXPECT_EQ(m.Close(), PFileErrNotOpen);
    EXPECT_TRUE(m.IsEof());
    m.Clear(); // harmless
}

// ---- FIFO mode -------------------------------------------------------------------------------------

TEST(PFileMemoryFifo, ConsumeDropsFromTheFront) {
    PFileMemoryBuffer q;
    ASSERT_EQ(q.OpenFifo(), PFileOk);
    // An empty queue counts as at end of file.
    EXPECT_TRUE(q.IsEof());
    ASSERT_EQ(WriteText(q, "0123456789"), PFileOk);
    ASSERT_EQ(WriteText(q, "abcde"), PFileOk);
    int64_t size = 0;
    // In FIFO mode the size is the number of bytes still queued: 10 + 5 = 15.
    ASSERT_EQ(q.GetSize(size), PFileOk);
    EXPECT_EQ(size, 15);
    EXPECT_FALSE(q.IsEof());
    ASSERT_EQ(q.Consume(12), PFileOk);
    ASSERT_EQ(q.GetSize(size), PFileOk);
    ASSERT_EQ(size, 3);
    // Consuming 12 of 15 leaves "cde", and GetData points at the new front.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.GetData()), 3), "cde");
    // Consuming more than is queued empties the queue without an error.
    ASSERT_EQ(q.Consume(100), PFileOk);
    ASSERT_EQ(q.GetSize(size), PFileOk);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(q.IsEof());
    EXPECT_EQ(q.GetCapacity(), 65536u); // the block stays

    PFileMemoryBuffer plain;
    ASSERT_EQ(plain.Open(PWideString(), 3, PFileCreateAlways), PFileOk);
    // Consume works only in FIFO mode.
    EXPECT_EQ(plain.Consume(1), PFileErrNotSupported);
}

TEST(PFileMemoryFifo, ReadsTakeFromTheFrontAndWritesAppend) {
    PFileMemoryBuffer q;
    ASSERT_EQ(q.OpenFifo(), PFileOk);
    ASSERT_EQ(WriteText(q, "abcdef"), PFileOk);
    char buf[4] = {};
    uint32_t got = 0;
    ASSERT_EQ(q.Read(buf, 4, got), PFileOk);
    EXPECT_EQ(std::string(buf, got), "abcd");
    // After 4 of 6 bytes are read, "ef" is left and "XY" is queued behind it.
    ASSERT_EQ(WriteText(q, "XY"), PFileOk); // appends after what is left
    ASSERT_EQ(q.Read(buf, 4, got), PFileOk);
    EXPECT_EQ(std::string(buf, got), "efXY");
    EXPECT_EQ(q.Read(buf, 4, got), PFileErrEof);
    EXPECT_EQ(got, 0u);

    int64_t v = 0;
    // A queue has no positions, so Seek, Tell and SetSize are refused.
    EXPECT_EQ(q.Seek(0, PFileSeekStart), PFileErrNotSupported);
    EXPECT_EQ(q.Tell(v), PFileErrNotSupported);
    EXPECT_EQ(q.SetSize(0), PFileErrNotSupported);
}

TEST(PFileMemoryFifo, KeepsArrivalOrderAcrossManyPartialConsumes) {
    PFileMemoryBuffer q;
    ASSERT_EQ(q.OpenFifo(), PFileOk);
    // 300000 bytes from seed 3, enough to cross many 64 KiB steps while consumes move the front.
    const std::vector<uint8_t> stream = testutil::RandomBytes(300000, 3);
    std::vector<uint8_t> seen;
    size_t fed = 0;
    uint32_t step = 1;
    while (seen.size() < stream.size()) {
        // Feed a piece of varying size, then consume part of what is queued.
        const size_t piece = std::min<size_t>(stream.size() - fed, (step * 7919) % 20000);
        if (piece > 0) {
            uint32_t put = 0;
            ASSERT_EQ(q.Write(stream.data() + fed, static_cast<uint32_t>(piece), put), PFileOk);
            fed += piece;
        }
        int64_t size = 0;
        ASSERT_EQ(q.GetSize(size), PFileOk);
        // Until everything is fed, about half the queue is taken plus 0 to 2 extra bytes. For 1
        // queued byte that is 0 + 2 = 2, more than is there, which tests Consume's clamping. Once
        // all is fed, take is the whole size, so the queue drains.
        const uint64_t take = fed == stream.size() ? size : size / 2 + (step % 3);
        // Only the bytes really queued are copied out, even when take is larger.
        const uint64_t used = std::min<uint64_t>(take, size);
        seen.insert(seen.end(), q.GetData(), q.GetData() + used);
        ASSERT_EQ(q.Consume(take), PFileOk);
        // Bounds the loop in case Consume ever stops freeing bytes.
        ASSERT_LT(++step, 10000u);
    }
    EXPECT_TRUE(seen == stream);
    // Growth keeps whole 64 KiB steps even after many front removals.
    EXPECT_EQ(q.GetCapacity() % 65536, 0u);
}
