// Reading a whole document out of a runtime file for the XML parsers.
#include <cstdlib>
#include <cstring>

#include "runtime/pfile.h"
#include "runtime/pxml_internal.h"

bool PXmlReadRest(PFile* file, size_t padding, char** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    if (!file || !file->IsOpen()) return false;
    int64_t total = 0;
    if (file->GetSize(total) != PFileOk || total < 0) return false;
    if (uint64_t(total) >= 0xFFFFFFFFull - padding) return false;
    const size_t wanted = size_t(total);

    // A container's size comes from its trailer, which may lie: the block grows with the bytes
    // that actually arrive instead of trusting it up front.
    const size_t firstStep = 1024 * 1024;
    size_t capacity = (wanted < firstStep ? wanted : firstStep) + padding;
    char* block = static_cast<char*>(std::malloc(capacity));
    if (!block) return false;
    size_t have = 0;
    while (have < wanted) {
        if (capacity - padding == have) {
            size_t next = (capacity - padding) * 2;
            if (next > wanted) next = wanted;
            char* grown = static_cast<char*>(std::realloc(block, next + padding));
            if (!grown) {
                std::free(block);
                return false;
            }
            block = grown;
            capacity = next + padding;
        }
        size_t piece = capacity - padding - have;
        if (piece > 0x40000000u) piece = 0x40000000u;
        uint32_t got = 0;
        const PErrorCode rc = file->Read(block + have, uint32_t(piece), got);
        if (rc != PFileOk || got == 0) {
            std::free(block);
            return false;
        }
        have += got;
    }
    std::memset(block + have, 0, padding);
    *data = block;
    *size = have;
    return true;
}

void PXmlReplaceSurrogates(char* utf8) {
    if (!utf8) return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(utf8); *p; ++p) {
        if (p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && (p[2] & 0xC0) == 0x80) {
            p[0] = 0xEF;
            p[1] = 0xBF;
            p[2] = 0xBD;
            p += 2;
        }
    }
}
