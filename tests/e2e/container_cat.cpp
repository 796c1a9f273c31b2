// orvane-e2e-container-cat PATH: writes the plain contents of an enciphered container file to
// standard output, read with the program's own container reader. The end-to-end suite reads the
// saved technical log back with it. Exit 0 read, 1 not readable, 2 a plain file (no container).
#include <cstdio>
#include <memory>

#include "runtime/pfile.h"
#include "runtime/pfilecrypto.h"
#include "runtime/pstring.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane-e2e-container-cat PATH\n");
        return 1;
    }
    PErrorCode rc = 0;
    std::unique_ptr<PFile> file(PFileCryptoOpenAuto(PUtf8ToWideString(argv[1]), &rc));
    if (!file) {
        std::fprintf(stderr, "cannot read %s (result %d)\n", argv[1], int(rc));
        return 1;
    }
    if (file->GetType() != PFileTypeCrypto) {
        std::fprintf(stderr, "%s is not an enciphered container\n", argv[1]);
        return 2;
    }
    int64_t size = 0;
    rc = file->GetSize(size);
    if (rc != PFileOk || size < 0) {
        std::fprintf(stderr, "no stored size in %s (result %d)\n", argv[1], int(rc));
        return 1;
    }
    // The trailer carries the plain size: read exactly that much, every chunk checked on the way.
    char buffer[32768];
    for (int64_t left = size; left > 0;) {
        const uint32_t want = left < int64_t(sizeof(buffer)) ? uint32_t(left) : uint32_t(sizeof(buffer));
        uint32_t got = 0;
        rc = file->Read(buffer, want, got);
        if (got > 0 && std::fwrite(buffer, 1, got, stdout) != got) return 1;
        if (rc != PFileOk || got == 0) {
            std::fprintf(stderr, "read failed in %s after %lld of %lld bytes (result %d)\n", argv[1],
                         (long long)(size - left + got), (long long)size, int(rc));
            return 1;
        }
        left -= got;
    }
    return 0;
}
