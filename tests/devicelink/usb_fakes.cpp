/*
 * Test doubles for USB transports. FakeBulkDevice keeps one device's state behind a single mutex
 * and condition variable. Each FakeBulkHandle, made by FakeBulkBackend::Open, queues the host's
 * reads there, and PumpLocked fills them from device-to-host chunks to make completions that
 * WaitReads hands back. Writes are recorded and, with a model attached, parsed into frames whose
 * replies become new chunks. FakeHidNode and FakeHidSysfs build a hidraw-like tree and an opener
 * that maps /dev paths to socket-backed nodes, and LogCapture collects data-port log lines.
 */
#include "tests/devicelink/usb_fakes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "devicelink/ports/pdataport.h"
#include "runtime/pstring.h"

namespace orvane::usbtest {

namespace {

// Monotonic milliseconds, used only as timestamps for the stream parsers, so only differences
// between values matter.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

// ---- FakeBulkDevice ------------------------------------------------------------------------------

// Hands the host's transfers to the shared device state; one per open.
class FakeBulkHandle : public usb::UsbBulkDevice {
public:
    // Shares ownership of the device state, so the state outlives every handle and each new Open
    // sees what earlier handles left behind.
    explicit FakeBulkHandle(std::shared_ptr<FakeBulkDevice> device) : device_(std::move(device)) {}

    // Closing drops queued reads and undelivered completions without completing them, and notes
    // whether any reads were still queued.
    ~FakeBulkHandle() override {
        std::lock_guard<std::mutex> hold(device_->mutex_);
        if (!device_->pending_.empty()) device_->destroyedWithPending_ = true;
        device_->pending_.clear();
        device_->completions_.clear();
        device_->open_ = false;
    }

    // Failures after the unplugged check are reported through a completion rather than the return
    // value, which is Ok. The buffer is kept in pending_ and may be written by any later
    // PumpLocked call.
    usb::UsbStatus SubmitRead(uint32_t slot, uint64_t token, uint8_t* buffer, uint32_t size,
                              usb::UsbError* error) override {
        std::lock_guard<std::mutex> hold(device_->mutex_);
        if (device_->unplugged_) {
            if (error) *error = usb::UsbError{4, "fake: no device"};
            return usb::UsbStatus::NoDevice;
        }
        // Counted before the failure modes, so SubmittedReads includes reads that fail at once.
        ++device_->submittedReads_;
        if (device_->readsFailWithProtocolError) {
            device_->PushCompletionLocked({slot, token, usb::UsbStatus::Error, 0, 71});
            device_->changed_.notify_all();
            return usb::UsbStatus::Ok;
        }
        if (device_->inHaltsOnEveryRead) {
            device_->inHalted_ = true;
            device_->PushCompletionLocked({slot, token, usb::UsbStatus::Stall, 0, 32});
            device_->changed_.notify_all();
            return usb::UsbStatus::Ok;
        }
        device_->pending_.push_back({slot, token, buffer, size});
        device_->PumpLocked();
        device_->changed_.notify_all();
        return usb::UsbStatus::Ok;
    }

    // Appends rather than replaces. Returns true when completions are released, or false on
    // timeout or Wake; 0xFFFFFFFF waits with no limit. If completions and a wake are both present,
    // the completions win, wake_ stays set and the next call returns false at once.
    bool WaitReads(std::vector<usb::UsbReadCompletion>* out, uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> hold(device_->mutex_);
        auto ready = [&] { return (!device_->hold_ && !device_->completions_.empty()) || device_->wake_; };
        if (timeoutMs == 0xFFFFFFFFu)
            device_->changed_.wait(hold, ready);
        else
            device_->changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready);
        // While hold_ is set, completions pile up unseen and the waiter sleeps until
        // HoldCompletions(false), Wake or the timeout.
        if (!device_->hold_ && !device_->completions_.empty()) {
            out->insert(out->end(), device_->completions_.begin(), device_->completions_.end());
            device_->completions_.clear();
            // WaitForPendingReads needs completions_ to be empty, so its waiters must re-check
            // now.
            device_->changed_.notify_all();
            return true;
        }
        device_->wake_ = false;
        return false;
    }

    // Each queued read completes as Cancelled with zero bytes, oldest first, after any completions
    // already queued. A call with nothing pending is still counted.
    void CancelReads() override {
        std::lock_guard<std::mutex> hold(device_->mutex_);
        ++device_->cancelCalls_;
        while (!device_->pending_.empty()) {
            const FakeBulkDevice::PendingRead r = device_->pending_.front();
            device_->pending_.pop_front();
            device_->PushCompletionLocked({r.slot, r.token, usb::UsbStatus::Cancelled, 0, 3});
        }
        device_->changed_.notify_all();
    }

    // The flag persists until a WaitReads returns false, so a Wake before the wait makes the next
    // wait return at once. Open clears it.
    void Wake() override {
        std::lock_guard<std::mutex> hold(device_->mutex_);
        device_->wake_ = true;
        device_->changed_.notify_all();
    }

    // The timeout is recorded before any check, so it is kept even for writes that fail. The
    // checks run in this order: unplugged, halted OUT, never-completing.
    usb::UsbStatus Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written,
                         usb::UsbError* error) override {
        std::unique_lock<std::mutex> hold(device_->mutex_);
        *written = 0;
        device_->lastWriteTimeoutMs_ = timeoutMs;
        if (device_->unplugged_) {
            if (error) *error = usb::UsbError{4, "fake: no device"};
            return usb::UsbStatus::NoDevice;
        }
        if (device_->outHalted_) {
            if (error) *error = usb::UsbError{9, "fake: OUT endpoint halted"};
            return usb::UsbStatus::Stall;
        }
        if (device_->writeNeverCompletes) {
            // Nobody takes the data: the time limit passes, then the transfer is cancelled.
            device_->changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return false; });
            // The predicate never holds, so the wait always lasts the full timeoutMs while the
            // mutex is released for other calls.
            ++device_->cancelledWrites_;
            if (error) *error = usb::UsbError{7, "fake: write timed out"};
            return usb::UsbStatus::Timeout;
        }
        // The whole buffer is stored and fed to the model even when shortWriteBy shortens the
        // reported count: length 10 with shortWriteBy 3 reports 7 written, and shortWriteBy 10 or
        // more reports 0.
        Bytes bytes(data, data + length);
        device_->writes_.push_back(bytes);
        *written = length > device_->shortWriteBy ? length - device_->shortWriteBy : 0;
        // The parser persists across writes, so a frame may span several writes. Replies are
        // queued as chunks and pumped into any waiting reads at once.
        if (device_->model_) {
            device_->parser_.Feed(bytes, NowMs());
            sim::Frame frame;
            while (device_->parser_.Next(&frame, NowMs())) {
                // Delays of the model's output are not kept: each piece is sent as it comes.
                for (const sim::Output& o : device_->model_->HandleFrame(frame, sim::Transport::Direct))
                    if (!o.bytes.empty()) device_->outgoing_.push_back(o.bytes);
            }
            device_->PumpLocked();
            device_->changed_.notify_all();
        }
        return usb::UsbStatus::Ok;
    }

    // Every endpoint is recorded and Ok is returned even for unknown ones. Clearing IN while it is
    // halted with reads still queued sets the toggle flag, so PumpLocked later discards one chunk.
    usb::UsbStatus ClearHalt(uint8_t endpoint, usb::UsbError*) override {
        std::lock_guard<std::mutex> hold(device_->mutex_);
        device_->clearedHalts_.push_back(endpoint);
        if (endpoint == device_->info.outEndpoint) device_->outHalted_ = false;
        if (endpoint == device_->info.inEndpoint) {
            device_->pendingAtInClears_.push_back(device_->pending_.size());
            if (device_->inHalted_ && !device_->pending_.empty()) device_->toggleOutOfStep_ = true;
            device_->inHalted_ = false;
            device_->PumpLocked();
            device_->changed_.notify_all();
        }
        return usb::UsbStatus::Ok;
    }

private:
    std::shared_ptr<FakeBulkDevice> device_;
};

// Endpoints and 64-byte packet sizes are fixed. key is left unset because Enumerate assigns it
// from the device's position in the backend's list.
std::shared_ptr<FakeBulkDevice> FakeBulkDevice::Make(uint16_t vendorId, uint16_t productId, uint8_t bus,
                                                     std::vector<uint8_t> ports) {
    auto d = std::make_shared<FakeBulkDevice>();
    d->info.vendorId = vendorId;
    d->info.productId = productId;
    d->info.busNumber = bus;
    d->info.portPath = std::move(ports);
    d->info.inEndpoint = 0x81;
    d->info.outEndpoint = 0x02;
    d->info.inMaxPacket = 64;
    d->info.outMaxPacket = 64;
    d->info.path = usb::UsbBusPortPathText(bus, d->info.portPath);
    return d;
}

// With duplicateCompletions set, each completion is queued twice back to back.
void FakeBulkDevice::PushCompletionLocked(const usb::UsbReadCompletion& c) {
    completions_.push_back(c);
    if (duplicateCompletions) completions_.push_back(c);
}

// The caller must hold mutex_. The oldest read is paired with the oldest chunk, and no read ever
// takes bytes from two chunks. A 64-byte read against a 100-byte chunk takes 64 bytes and leaves
// 36 for the next read; against a 10-byte chunk it takes 10 bytes and pops the chunk.
void FakeBulkDevice::PumpLocked() {
    if (inHalted_) return;
    // Only one chunk is discarded. If nothing is queued yet, the flag waits for the next chunk to
    // arrive.
    if (toggleOutOfStep_ && !outgoing_.empty()) {
        // The host expects the other toggle: it drops this transfer as a repeat.
        outgoing_.pop_front();
        toggleOutOfStep_ = false;
    }
    while (!pending_.empty() && !outgoing_.empty()) {
        const PendingRead r = pending_.front();
        pending_.pop_front();
        Bytes& chunk = outgoing_.front();
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(r.size, chunk.size()));
        std::memcpy(r.buffer, chunk.data(), n);
        if (n < chunk.size())
            chunk.erase(chunk.begin(), chunk.begin() + n);
        else
            outgoing_.pop_front();
        PushCompletionLocked({r.slot, r.token, usb::UsbStatus::Ok, n, 0});
    }
}

// Test-side injection of device-to-host data, queued as one chunk and delivered to queued reads as
// far as they go.
void FakeBulkDevice::DeviceSend(const Bytes& bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    outgoing_.push_back(bytes);
    PumpLocked();
    changed_.notify_all();
}

void FakeBulkDevice::AttachModel(std::shared_ptr<sim::DeviceModel> model) {
    std::lock_guard<std::mutex> hold(mutex_);
    model_ = std::move(model);
}

// HoldCompletions(true) hides completions from WaitReads; false releases them and wakes waiters so
// they can collect the backlog.
void FakeBulkDevice::HoldCompletions(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
}

// Every queued read completes as NoDevice, and later SubmitRead and Write calls fail. Nothing here
// resets unplugged_.
void FakeBulkDevice::Unplug() {
    std::lock_guard<std::mutex> hold(mutex_);
    unplugged_ = true;
    while (!pending_.empty()) {
        const PendingRead r = pending_.front();
        pending_.pop_front();
        PushCompletionLocked({r.slot, r.token, usb::UsbStatus::NoDevice, 0, 4});
    }
    changed_.notify_all();
}

// Only the oldest queued read fails with Stall. The others stay queued, unfilled, until ClearHalt
// on the IN endpoint lets PumpLocked run again.
void FakeBulkDevice::StallIn() {
    std::lock_guard<std::mutex> hold(mutex_);
    inHalted_ = true;
    if (!pending_.empty()) {
        const PendingRead r = pending_.front();
        pending_.pop_front();
        PushCompletionLocked({r.slot, r.token, usb::UsbStatus::Stall, 0, 32});
    }
    changed_.notify_all();
}

// Takes effect on the next Write, which fails with Stall until ClearHalt on outEndpoint. No waiter
// depends on this flag, so there is no notify.
void FakeBulkDevice::StallOut() {
    std::lock_guard<std::mutex> hold(mutex_);
    outHalted_ = true;
}

// One entry per ClearHalt on the IN endpoint, in call order, giving the number of reads queued at
// that moment.
std::vector<size_t> FakeBulkDevice::PendingReadsAtInClears() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return pendingAtInClears_;
}

uint64_t FakeBulkDevice::SubmittedReads() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return submittedReads_;
}

std::vector<Bytes> FakeBulkDevice::HostWrites() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return writes_;
}

uint32_t FakeBulkDevice::Opens() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return opens_;
}

bool FakeBulkDevice::IsOpen() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
}

size_t FakeBulkDevice::PendingReads() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return pending_.size();
}

uint32_t FakeBulkDevice::CancelCalls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return cancelCalls_;
}

uint32_t FakeBulkDevice::CancelledWrites() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return cancelledWrites_;
}

uint32_t FakeBulkDevice::LastWriteTimeoutMs() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lastWriteTimeoutMs_;
}

std::vector<uint8_t> FakeBulkDevice::ClearedHalts() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return clearedHalts_;
}

bool FakeBulkDevice::DestroyedWithPendingReads() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return destroyedWithPending_;
}

// True once the host has at least n reads queued and has collected every completion; false on
// timeout.
bool FakeBulkDevice::WaitForPendingReads(size_t n, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return pending_.size() >= n && completions_.empty(); });
}

// Filters by vendor only and ignores productId. The reported key is the device's index in
// devices_, which Open uses to find it again. Results are appended and the call always succeeds.
bool FakeBulkBackend::Enumerate(uint16_t vendorId, uint8_t interfaceNumber,
                                std::vector<usb::UsbBulkDeviceInfo>* out, usb::UsbError*) {
    lastInterface_ = interfaceNumber;
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i]->info.vendorId != vendorId) continue;
        usb::UsbBulkDeviceInfo info = devices_[i]->info;
        info.key = i;
        out->push_back(info);
    }
    return true;
}

// An out-of-range key returns null without touching error. Repeated opens are allowed, and each
// successful open bumps the count and clears a stale wake flag.
std::unique_ptr<usb::UsbBulkDevice> FakeBulkBackend::Open(const usb::UsbBulkDeviceInfo& device,
                                                          uint8_t interfaceNumber, usb::UsbError* error) {
    lastInterface_ = interfaceNumber;
    if (device.key >= devices_.size()) return nullptr;
    std::shared_ptr<FakeBulkDevice> d = devices_[device.key];
    std::lock_guard<std::mutex> hold(d->mutex_);
    if (d->openFails) {
        if (error)
            *error = usb::UsbError{
                3, "libusb_open: LIBUSB_ERROR_ACCESS (Access denied (insufficient permissions))"};
        return nullptr;
    }
    ++d->opens_;
    d->open_ = true;
    d->wake_ = false;
    return std::make_unique<FakeBulkHandle>(d);
}

// Each call builds a new backend over the same device objects, so their state carries across
// backends.
usb::UsbBulkBackendFactory FakeBulkFactory(std::vector<std::shared_ptr<FakeBulkDevice>> devices) {
    return [devices](usb::UsbError*) { return std::make_unique<FakeBulkBackend>(devices); };
}

// ---- FakeHidNode ---------------------------------------------------------------------------------

FakeHidNode::FakeHidNode() {
    // SOCK_SEQPACKET keeps report boundaries, so each send arrives as exactly one recv.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
        host_ = fds[0];
        device_ = fds[1];
    }
    // The pipe stops the Run thread, and -1 makes AttachModel refuse to start one.
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

// The thread is stopped before the descriptors it polls are closed.
FakeHidNode::~FakeHidNode() {
    Stop();
    for (int fd : {host_, device_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

// Each opener gets its own duplicate of the one host socket; closing a duplicate leaves host_
// open.
int FakeHidNode::OpenHostEnd(int flags) {
    const int fd = fcntl(host_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The status flags are shared with the node's own copy, which nobody reads from.
    if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// True only if the whole report went out as one message. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
bool FakeHidNode::DeviceSendReport(const Bytes& report) {
    return send(device_, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size());
}

// Waits up to timeoutMs for one report of at most 256 bytes. Timeout and errors both yield
// nullopt.
std::optional<Bytes> FakeHidNode::DeviceReceiveReport(uint32_t timeoutMs) {
    pollfd p{device_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0) return std::nullopt;
    Bytes report(256);
    const ssize_t n = recv(device_, report.data(), report.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    report.resize(static_cast<size_t>(n));
    return report;
}

// Refuses while a thread is already running or when the socket or wake pipe could not be created.
bool FakeHidNode::AttachModel(std::shared_ptr<sim::DeviceModel> model) {
    if (thread_.joinable() || !Ok() || wake_[0] < 0) return false;
    model_ = std::move(model);
    thread_ = std::thread([this] { Run(); });
    return true;
}

// One byte on the wake pipe ends Run's poll, and a failed write is ignored. join then blocks until
// Run returns.
void FakeHidNode::Stop() {
    if (!thread_.joinable()) return;
    const char b = 1;
    if (write(wake_[1], &b, 1) != 1) {
    }
    thread_.join();
}

// The thread is stopped first so it is not polling a closed descriptor; afterwards the host end
// sees its peer gone.
void FakeHidNode::CloseDeviceEnd() {
    Stop();
    if (device_ >= 0) close(device_);
    device_ = -1;
}

// Polls every second and returns on any wake-pipe event or a poll error other than EINTR. Replies
// go out as 64-byte reports of [length, up to 63 bytes, zero padding], so a 100-byte reply becomes
// reports of 63 and 37 bytes.
void FakeHidNode::Run() {
    sim::StreamParser parser;
    for (;;) {
        pollfd p[2] = {{device_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, 1000) < 0 && errno != EINTR) return;
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        uint8_t report[256];
        const ssize_t n = recv(device_, report, sizeof report, MSG_DONTWAIT);
        if (n <= 0) continue;
        // The host writes [0, length, payload]; what else arrives is no report of ours.
        if (n != 65 || report[0] != 0 || report[1] == 0 || report[1] > 63) continue;
        // Only the declared payload length is fed in, and the parser carries partial frames over
        // to later reports.
        parser.Feed(report + 2, report[1], NowMs());
        sim::Frame frame;
        while (parser.Next(&frame, NowMs())) {
            for (const sim::Output& o : model_->HandleFrame(frame, sim::Transport::Direct)) {
                for (size_t off = 0; off < o.bytes.size(); off += 63) {
                    const size_t len = std::min<size_t>(63, o.bytes.size() - off);
                    Bytes out(64, 0);
                    out[0] = static_cast<uint8_t>(len);
                    std::memcpy(out.data() + 1, o.bytes.data() + off, len);
                    DeviceSendReport(out);
                }
            }
        }
    }
}

// ---- FakeHidSysfs --------------------------------------------------------------------------------

FakeHidSysfs::FakeHidSysfs() {
    // mkdtemp fills in the X's. On failure root_ stays empty, and the destructor then removes
    // nothing.
    char templ[] = "/tmp/orvane-hidraw-XXXXXX";
    const char* dir = mkdtemp(templ);
    root_ = dir ? dir : "";
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
FakeHidSysfs::~FakeHidSysfs() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

// Bus, vendor and product are written as 4-, 8- and 8-digit uppercase hex: bus 3, vendor 0x1234,
// product 0x5678 gives HID_ID=0003:00001234:00005678. The files are written before the lock is
// taken, since the mutex guards only nodes_ and opened_. node is not owned and may be null.
void FakeHidSysfs::AddNode(uint32_t number, uint16_t bus, uint16_t vendorId, uint16_t productId,
                           const Bytes& descriptor, FakeHidNode* node) {
    const std::string name = "hidraw" + std::to_string(number);
    const std::string dir = root_ + "/" + name + "/device";
    std::filesystem::create_directories(dir);
    char id[64];
    std::snprintf(id, sizeof id, "HID_ID=%04X:%08X:%08X", bus, vendorId, productId);
    std::ofstream(dir + "/uevent") << "DRIVER=hid-generic\n" << id << "\nHID_NAME=Fake device\n";
    std::ofstream(dir + "/report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    std::lock_guard<std::mutex> hold(mutex_);
    nodes_["/dev/" + name] = node;
}

// The opener never touches the real /dev; it resolves paths through nodes_. Every attempt is
// recorded, including ones that fail with ENOENT.
usb::HidrawOptions FakeHidSysfs::Options() {
    usb::HidrawOptions options;
    options.sysfsRoot = root_;
    options.deviceRoot = "/dev";
    options.opener = [this](const std::string& path, int flags) -> int {
        std::lock_guard<std::mutex> hold(mutex_);
        opened_.push_back(path);
        auto it = nodes_.find(path);
        if (it == nodes_.end() || !it->second) {
            errno = ENOENT;
            return -1;
        }
        return it->second->OpenHostEnd(flags);
    };
    return options;
}

// Captures this, so backends made here use this object's opener and node map.
usb::UsbHidBackendFactory FakeHidSysfs::Factory() {
    return [this] { return usb::CreateHidrawBackend(Options()); };
}

std::vector<std::string> FakeHidSysfs::Opened() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return opened_;
}

// The two counts set how many 8-bit fields the input and output reports carry; every other byte is
// fixed.
Bytes DeviceReportDescriptor(uint8_t inputCount, uint8_t outputCount) {
    return Bytes{
        0x06, 0x00,        0xFF, // Usage Page (vendor 0xFF00)
        0x09, 0x01,              // Usage (1)
        0xA1, 0x01,              // Collection (application)
        0x15, 0x00,              //   Logical Minimum (0)
        0x26, 0xFF,        0x00, //   Logical Maximum (255)
        0x75, 0x08,              //   Report Size (8)
        0x95, inputCount,        //   Report Count
        0x09, 0x01,              //   Usage (1)
        0x81, 0x02,              //   Input (data, variable, absolute)
        0x95, outputCount,       //   Report Count
        0x09, 0x01,              //   Usage (1)
        0x91, 0x02,              //   Output (data, variable, absolute)
        0xC0,                    // End Collection
    };
}

// ---- LogCapture ----------------------------------------------------------------------------------

LogCapture::LogCapture() {
    // The registered value is this object's address, so the sink writes into this instance until
    // the destructor resets it.
    SetDataPortLogSink(&LogCapture::Sink, reinterpret_cast<uintptr_t>(this));
}

LogCapture::~LogCapture() {
    SetDataPortLogSink(nullptr, 0);
}

// Text is converted to UTF-8 before the lock is taken; the mutex guards lines_ against loggers on
// other threads.
void LogCapture::Sink(uintptr_t userData, const char16_t* text) {
    LogCapture* self = reinterpret_cast<LogCapture*>(userData);
    PNarrowString utf8;
    PWideToUtf8(text, utf8);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->lines_.emplace_back(utf8.GetBuffer());
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
}

bool LogCapture::Contains(const std::string& text) const {
    return Count(text) > 0;
}

// Counts lines containing text, not total occurrences; an empty text matches every line.
size_t LogCapture::Count(const std::string& text) const {
    std::lock_guard<std::mutex> hold(mutex_);
    size_t n = 0;
    for (const std::string& line : lines_)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// A newline is added only after lines lacking one, so "a\n" then "b" gives "a\nb\n".
std::string LogCapture::All() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string all;
    for (const std::string& line : lines_) {
        all += line;
        if (all.empty() || all.back() != '\n') all += '\n';
    }
    return all;
}

} // namespace orvane::usbtest
