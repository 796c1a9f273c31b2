// A firmware file as the simulated device takes it: the "EHXF" header (version 1, model ODC-300,
// any boot loader, release 2.2.0) and an image, in a temporary file removed with the object.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::sim {

class FirmwareFile {
public:
    // With another magic, a file that is not firmware.
    explicit FirmwareFile(std::size_t imageSize, const char* magic = "EHXF") {
        std::vector<std::uint8_t> bytes(128, 0);
        std::memcpy(bytes.data(), magic, 4);
        bytes[4] = 1;
        std::memcpy(bytes.data() + 5, "ODC-300", 7);
        const std::uint32_t type = 0x00010005;
        for (int i = 0; i < 4; ++i)
            bytes[37 + i] = static_cast<std::uint8_t>(type >> (8 * i));
        std::memcpy(bytes.data() + 41, "2.2.0", 5);
        for (std::size_t i = 0; i < imageSize; ++i)
            image_.push_back(static_cast<std::uint8_t>(i * 13 + 1));
        bytes.insert(bytes.end(), image_.begin(), image_.end());
        char name[] = "/tmp/orvane_fw_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        path_ = name;
        ok_ = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
    }
    ~FirmwareFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    bool Ok() const { return ok_; }
    // UTF-8 (ASCII here).
    const std::string& Path() const { return path_; }
    // The image after the header, as the device should end up flashed with it.
    const std::vector<std::uint8_t>& Image() const { return image_; }

private:
    std::string path_;
    std::vector<std::uint8_t> image_;
    bool ok_ = false;
};

} // namespace orvane::sim
