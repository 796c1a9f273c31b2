// The HID backend over Linux hidraw. Nodes are matched by the HID_ID of their sysfs uevent, so
// only the device asked for is ever opened; its capabilities come from the report descriptor that
// sysfs shows. Reads and writes wait with poll(2) on the real clock.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "devicelink/ports/usb_hid_backend.h"

namespace orvane::usb {

namespace {

constexpr uint16_t kBusUsb = 0x0003;
constexpr size_t kMaxSysfsFile = 64 * 1024; // uevent texts and report descriptors are far smaller

std::mutex g_factoryMutex;
UsbHidBackendFactory g_factory;

void SetErrno(UsbError* error, const std::string& call, int err) {
    if (!error) return;
    error->code = static_cast<uint32_t>(err);
    error->text = call + ": " + std::strerror(err);
}

// The whole of a small file; false (errno set) when it cannot be read or is too large.
bool ReadSmallFile(const std::string& path, std::string* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        if (n == 0) break;
        out->append(buffer, static_cast<size_t>(n));
        if (out->size() > kMaxSysfsFile) {
            close(fd);
            errno = EFBIG;
            return false;
        }
    }
    close(fd);
    return true;
}

// "hidraw<digits>" gives the number.
bool HidrawNumber(const char* name, uint32_t* number) {
    if (std::strncmp(name, "hidraw", 6) != 0) return false;
    const char* p = name + 6;
    if (!*p) return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    *number = static_cast<uint32_t>(v);
    return true;
}

// Milliseconds left of a time-out that began at start.
int RemainingMs(std::chrono::steady_clock::time_point start, uint32_t timeoutMs) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (elapsed >= static_cast<long long>(timeoutMs)) return 0;
    const long long left = static_cast<long long>(timeoutMs) - elapsed;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Waits for events on fd. 1 ready, 0 time-out, -1 failure (errno set; ENODEV when the node hung up).
int WaitFd(const HidrawOptions& options, int fd, short events, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd p{fd, events, 0};
        const int wait = RemainingMs(start, timeoutMs);
        const int rc = options.poller ? options.poller(&p, 1, wait) : poll(&p, 1, wait);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (rc == 0) return 0;
        if (p.revents & events) return 1;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            errno = (p.revents & POLLNVAL) ? EBADF : ENODEV;
            return -1;
        }
    }
}

class HidrawDevice : public UsbHidDevice {
public:
    HidrawDevice(const HidrawOptions& options, int fd, UsbHidCapabilities caps, std::string capsError)
        : options_(options), fd_(fd), caps_(caps), capsError_(std::move(capsError)) {}
    ~HidrawDevice() override { close(fd_); }

    const UsbHidCapabilities& Capabilities() const override { return caps_; }
    const std::string& CapabilitiesError() const override { return capsError_; }

    UsbStatus ReadReport(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs,
                         UsbError* error) override {
        *length = 0;
        const UsbStatus ready = WaitReady(POLLIN, timeoutMs, error);
        if (ready != UsbStatus::Ok) return ready;
        for (;;) {
            const ssize_t n = read(fd_, buffer, size);
            if (n > 0) {
                *length = static_cast<uint32_t>(n);
                return UsbStatus::Ok;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return UsbStatus::Timeout;
            // End of file: the other end is gone.
            if (n == 0) return Failed(error, "read", ENODEV);
            const int err = errno;
            // hidraw fails reads of an unplugged device with EIO.
            if (err == EIO) {
                SetErrno(error, "read", err);
                return UsbStatus::NoDevice;
            }
            return Failed(error, "read", err);
        }
    }

    // hidraw's write is synchronous whatever O_NONBLOCK says: it returns once the device has the
    // report, or fails with ETIMEDOUT after the kernel's own USB time-out (5 s). So it is not
    // preceded by a wait for POLLOUT: kernels before 5.5 never report POLLOUT on hidraw, later
    // ones always do. Only a node that answers EAGAIN (no hidraw node does) is waited for, within
    // timeoutMs.
    UsbStatus WriteReport(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written,
                          UsbError* error) override {
        *written = 0;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const ssize_t n = options_.writer ? options_.writer(fd_, data, length) : write(fd_, data, length);
            if (n >= 0) {
                *written = static_cast<uint32_t>(n);
                return UsbStatus::Ok;
            }
            const int err = errno;
            if (err == EINTR) continue;
            if (err == ETIMEDOUT) {
                SetErrno(error, "write", err);
                return UsbStatus::Timeout;
            }
            // The interrupt OUT endpoint is halted. hidraw offers no way to clear it (the kernel
            // clears halts of the IN endpoint only).
            if (err == EPIPE) {
                SetErrno(error, "write", err);
                return UsbStatus::Stall;
            }
            if (err != EAGAIN && err != EWOULDBLOCK) return Failed(error, "write", err);
            const int left = RemainingMs(start, timeoutMs);
            if (left == 0) {
                SetErrno(error, "write", ETIMEDOUT);
                return UsbStatus::Timeout;
            }
            const UsbStatus ready = WaitReady(POLLOUT, static_cast<uint32_t>(left), error);
            if (ready != UsbStatus::Ok) return ready;
        }
    }

    void Cancel() override {}

    uint32_t DiscardInput() override {
        uint8_t scratch[256];
        uint32_t dropped = 0;
        // Bounded: a device that streams reports cannot keep the flush going.
        while (dropped < 256) {
            const ssize_t n = read(fd_, scratch, sizeof scratch);
            if (n > 0) {
                ++dropped;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        return dropped;
    }

private:
    // Why the call failed; a node that is gone (unplugged) says so in the status.
    static UsbStatus Failed(UsbError* error, const char* call, int err) {
        SetErrno(error, call, err);
        return err == ENODEV || err == ESHUTDOWN ? UsbStatus::NoDevice : UsbStatus::Error;
    }
    // Ok once the node is ready for the events, else Timeout or why the wait failed.
    UsbStatus WaitReady(short events, uint32_t timeoutMs, UsbError* error) {
        const int ready = WaitFd(options_, fd_, events, timeoutMs);
        if (ready > 0) return UsbStatus::Ok;
        if (ready == 0) return UsbStatus::Timeout;
        return Failed(error, "poll", errno);
    }

    HidrawOptions options_;
    int fd_;
    UsbHidCapabilities caps_;
    std::string capsError_;
};

class HidrawBackend : public UsbHidBackend {
public:
    explicit HidrawBackend(HidrawOptions options) : options_(std::move(options)) {}

    bool Enumerate(uint16_t vendorId, uint16_t productId, std::vector<UsbHidNodeInfo>* out,
                   UsbError* error) override {
        DIR* dir = opendir(options_.sysfsRoot.c_str());
        if (!dir) {
            // No hidraw class at all (no HID device ever seen, or no hidraw driver): nothing present.
            if (errno == ENOENT) return true;
            SetErrno(error, "opendir(" + options_.sysfsRoot + ")", errno);
            return false;
        }
        std::vector<UsbHidNodeInfo> found;
        while (dirent* entry = readdir(dir)) {
            UsbHidNodeInfo node;
            if (!HidrawNumber(entry->d_name, &node.number)) continue;
            node.name = entry->d_name;
            std::string uevent;
            if (!ReadSmallFile(options_.sysfsRoot + "/" + node.name + "/device/uevent", &uevent)) continue;
            uint16_t bus = 0;
            if (!ParseHidUevent(uevent, &bus, &node.vendorId, &node.productId)) continue;
            if (bus != kBusUsb || node.vendorId != vendorId || node.productId != productId) continue;
            node.devicePath = options_.deviceRoot + "/" + node.name;
            found.push_back(node);
        }
        closedir(dir);
        std::sort(found.begin(), found.end(),
                  [](const UsbHidNodeInfo& a, const UsbHidNodeInfo& b) { return a.number < b.number; });
        out->insert(out->end(), found.begin(), found.end());
        return true;
    }

    std::unique_ptr<UsbHidDevice> Open(const UsbHidNodeInfo& node, UsbError* error) override {
        const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
        const int fd =
            options_.opener ? options_.opener(node.devicePath, flags) : open(node.devicePath.c_str(), flags);
        if (fd < 0) {
            SetErrno(error, "open(" + node.devicePath + ")", errno);
            return nullptr;
        }
        // Held without sharing, as on other systems: a second program (or port) that asks for the
        // same node is told it is in use. Nodes that do not take locks are used as they are.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            SetErrno(error, "flock(" + node.devicePath + ")", EBUSY);
            close(fd);
            return nullptr;
        }
        UsbHidCapabilities caps;
        std::string capsError;
        std::string descriptor;
        const std::string descriptorPath = options_.sysfsRoot + "/" + node.name + "/device/report_descriptor";
        if (!ReadSmallFile(descriptorPath, &descriptor)) {
            capsError = descriptorPath + ": " + std::strerror(errno);
        } else if (!ParseHidReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()),
                                             descriptor.size(), &caps, &capsError)) {
            capsError = descriptorPath + ": " + capsError;
        }
        return std::make_unique<HidrawDevice>(options_, fd, caps, capsError);
    }

private:
    HidrawOptions options_;
};

} // namespace

std::unique_ptr<UsbHidBackend> CreateHidrawBackend(HidrawOptions options) {
    return std::make_unique<HidrawBackend>(std::move(options));
}

void SetUsbHidBackendFactory(UsbHidBackendFactory factory) {
    std::lock_guard<std::mutex> hold(g_factoryMutex);
    g_factory = std::move(factory);
}

UsbHidBackendFactory GetUsbHidBackendFactory() {
    std::lock_guard<std::mutex> hold(g_factoryMutex);
    return g_factory;
}

} // namespace orvane::usb
