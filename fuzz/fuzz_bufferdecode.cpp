// PBufferDecode on arbitrary bytes: the first byte picks the method (all known ones and some
// unknown), the rest is the encoded input. A successful decode must encode and decode back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/pcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    static const PCodecMethod methods[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 100, 101, 102, 103, 104};
    const PCodecMethod method = data[0] < 15 * 16 ? methods[data[0] % 15] : data[0];
    const uint8_t* input = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);

    uint8_t* out = nullptr;
    uint32_t n = 0;
    const int rc = PBufferDecode(input, length, &out, &n, method);
    if (rc != 0) {
        if (out != nullptr || n != 0) std::abort();
        if (rc != 1 && rc != 13) std::abort();
        if ((rc == 13) == PCodecIsKnownMethod(method)) std::abort();
        return 0;
    }
    if (!out || n > PCodecDecodeLimit) std::abort();
    // Round trip of what came out (kept small so that each input stays fast).
    if (n <= (1u << 20)) {
        uint8_t* again = nullptr;
        uint32_t againLength = 0;
        uint8_t* back = nullptr;
        uint32_t backLength = 0;
        if (PBufferEncode(out, n, &again, &againLength, method) != 0) std::abort();
        if (PBufferDecode(again, againLength, &back, &backLength, method) != 0) std::abort();
        if (backLength != n || (n && std::memcmp(back, out, n) != 0)) std::abort();
        PBufferFree(again);
        PBufferFree(back);
    }
    PBufferFree(out);
    return 0;
}
