// The firmware file header: the pure parser and the worker's file checks over arbitrary bytes.
// Whatever the file holds, the checks must terminate, stay inside the input, agree with the parser
// and never touch a device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_reflash.h"
#include "runtime/pfile.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Formats every line, as a real sink would see them.
void CountingSink(uintptr_t count, const char16_t* text) {
    ++*reinterpret_cast<uint32_t*>(count);
    Check(text != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;

    FirmwareFileHeader header;
    const FirmwareHeaderCheck check = ParseFirmwareFileHeader(data, size, &header);
    Check((check == FirmwareHeaderTooShort) == (size < FirmwareFileHeader::Size));
    if (check != FirmwareHeaderTooShort) {
        Check(std::strlen(header.ModelNumber) <= FirmwareFileHeader::TextSize);
        Check(std::strlen(header.VersionText) <= FirmwareFileHeader::TextSize);
        const uint8_t* t = data + FirmwareFileHeader::FirmwareTypeOffset;
        Check(header.FirmwareType ==
              (uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24));
        const bool valid = std::memcmp(data, "EHXF", 4) == 0 && data[4] == 1;
        Check(valid == (check != FirmwareHeaderInvalid));
        if (check == FirmwareHeaderOk) Check(header.TypeClass() == 1 || header.TypeClass() == 2);
    }

    // The worker's checks on the same bytes as a file.
    PFileMemoryBuffer file;
    if (size > 0) {
        Check(file.Attach(data, size) == PFileOk);
    } else {
        Check(file.Open(PWideString(), PFileAccessRead | PFileAccessWrite, PFileCreateAlways) == PFileOk);
    }
    VKRJ2534Class device;
    uint32_t lines = 0;
    device.SetLogSink(&CountingSink, reinterpret_cast<uintptr_t>(&lines), false);
    FirmwareFileHeader fromFile;
    uint64_t imageLength = 0;
    PWideString result;
    const bool ok = ReadFirmwareFileHeaderAndSize(device, &file, &fromFile, &imageLength, &result);
    Check(ok == (check == FirmwareHeaderOk));
    Check(ok == result.IsEmpty());
    Check(lines > 0);
    if (ok) Check(imageLength == size - FirmwareFileHeader::Size);
    Check(device.GetDataPort() == nullptr);
    return 0;
}
