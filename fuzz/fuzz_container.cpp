// Container reading on arbitrary file contents, once from a seekable file and once from a source
// that cannot seek. Every read must end with data or an error code, never more data than the
// chunks could hold, and the container must stay consistent afterwards.
#include <cstdint>
#include <cstdlib>

#include "runtime/pfilecrypto.h"

namespace {

void ReadAll(PFile& source) {
    PFileCrypto container;
    if (container.Attach(&source, false, true, PCodecZlibXorAIdea) != PFileOk) {
        if (container.IsOpen()) std::abort();
        return;
    }
    int64_t size = 0;
    container.GetSize(size);
    container.IsEof();
    static uint8_t buffer[5000];
    uint64_t total = 0;
    // Each successful read delivers at least one byte, which came out of the source: bounded.
    for (int i = 0; i < 100000; ++i) {
        uint32_t got = 0;
        const PErrorCode rc = container.Read(buffer, sizeof buffer, got);
        if (got > sizeof buffer) std::abort();
        if (rc != PFileOk) {
            if (got != 0) std::abort();
            // A failed container keeps failing.
            if (container.Read(buffer, 1, got) == PFileOk) std::abort();
            break;
        }
        if (got == 0) std::abort();
        total += got;
    }
    container.IsEof();
    if (container.Close() != PFileOk) std::abort();
    (void)total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    PFileMemoryBuffer seekable;
    if (seekable.Attach(data, size) != PFileOk) std::abort();
    ReadAll(seekable);

    PFileMemoryBuffer fifo;
    uint32_t put = 0;
    if (fifo.OpenFifo() != PFileOk || fifo.Write(data, static_cast<uint32_t>(size), put) != PFileOk)
        std::abort();
    ReadAll(fifo);
    return 0;
}
