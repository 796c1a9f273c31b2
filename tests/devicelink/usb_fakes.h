// Stand-ins for USB hardware, fed by the simulated device:
//   FakeBulkDevice / FakeBulkBackend - a bus of bulk-pipe devices behind the UsbBulkBackend
//       interface; reads complete in the order they were submitted, as on a real endpoint;
//   FakeHidNode - a SOCK_SEQPACKET socket pair standing in for a hidraw node (one message per
//       report, like the node), with the device end optionally answered by a DeviceModel;
//   FakeHidSysfs - a hidraw class folder (uevent and report descriptor per node) in a temporary
//       directory, and an opener that hands out the nodes' host ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/ports/usb_bulk_backend.h"
#include "devicelink/ports/usb_hid_backend.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_protocol.h"

namespace orvane::usbtest {

using sim::Bytes;

// ---- Bulk ----------------------------------------------------------------------------------------

class FakeBulkDevice : public std::enable_shared_from_this<FakeBulkDevice> {
public:
    // A device with bulk endpoints 0x81 (IN) and 0x02 (OUT), 64-byte packets.
    static std::shared_ptr<FakeBulkDevice> Make(uint16_t vendorId, uint16_t productId, uint8_t bus,
                                                std::vector<uint8_t> ports);

    usb::UsbBulkDeviceInfo info;

    // Knobs (set before the port opens the device).
    bool openFails = false;
    bool writeNeverCompletes = false;        // a write waits out its time limit, then is cancelled
    bool duplicateCompletions = false;       // every completion is reported twice
    uint32_t shortWriteBy = 0;               // a write reports this many bytes fewer than it was given
    bool readsFailWithProtocolError = false; // every read fails at once (a device going away)
    bool inHaltsOnEveryRead = false;         // the IN endpoint halts again as soon as a read comes

    // Device to host: one transfer's worth of bytes (a read takes at most its size of it).
    void DeviceSend(const Bytes& bytes);
    // Answer what the host writes with this model (frames parsed with the host receive rules).
    void AttachModel(std::shared_ptr<sim::DeviceModel> model);
    // While held, completed reads are kept back from the reader; releasing hands them over at once.
    void HoldCompletions(bool hold);
    // The device vanishes: pending reads complete with NoDevice, new ones and writes fail.
    void Unplug();
    // The IN endpoint halts: the oldest pending read completes with Stall, and nothing more comes
    // in until the halt is cleared. Clearing it while reads are still queued leaves the data toggle
    // out of step, as on a real bus: the next transfer the device sends is lost.
    void StallIn();
    // The OUT endpoint halts: writes fail with Stall until the halt is cleared.
    void StallOut();

    // Records.
    std::vector<Bytes> HostWrites() const;
    uint32_t Opens() const;
    bool IsOpen() const;
    size_t PendingReads() const;
    uint32_t CancelCalls() const;
    uint32_t CancelledWrites() const;
    uint32_t LastWriteTimeoutMs() const;
    std::vector<uint8_t> ClearedHalts() const;
    // Reads that were pending at each clear of the IN endpoint's halt.
    std::vector<size_t> PendingReadsAtInClears() const;
    uint64_t SubmittedReads() const;
    // A handle was destroyed while reads it had started were still pending.
    bool DestroyedWithPendingReads() const;
    // Waits (real time) until n reads are pending.
    bool WaitForPendingReads(size_t n, uint32_t timeoutMs) const;

private:
    friend class FakeBulkHandle;
    friend class FakeBulkBackend;

    struct PendingRead {
        uint32_t slot;
        uint64_t token;
        uint8_t* buffer;
        uint32_t size;
    };

    void PumpLocked();
    void PushCompletionLocked(const usb::UsbReadCompletion& c);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<PendingRead> pending_;
    std::deque<Bytes> outgoing_;
    std::vector<usb::UsbReadCompletion> completions_;
    bool hold_ = false;
    bool wake_ = false;
    bool unplugged_ = false;
    bool open_ = false;
    uint32_t opens_ = 0;
    uint32_t cancelCalls_ = 0;
    uint32_t cancelledWrites_ = 0;
    uint32_t lastWriteTimeoutMs_ = 0;
    bool destroyedWithPending_ = false;
    std::vector<Bytes> writes_;
    std::vector<uint8_t> clearedHalts_;
    std::vector<size_t> pendingAtInClears_;
    bool inHalted_ = false;
    bool outHalted_ = false;
    bool toggleOutOfStep_ = false;
    uint64_t submittedReads_ = 0;
    std::shared_ptr<sim::DeviceModel> model_;
    sim::StreamParser parser_;
};

class FakeBulkBackend : public usb::UsbBulkBackend {
public:
    explicit FakeBulkBackend(std::vector<std::shared_ptr<FakeBulkDevice>> devices)
        : devices_(std::move(devices)) {}

    bool Enumerate(uint16_t vendorId, uint8_t interfaceNumber, std::vector<usb::UsbBulkDeviceInfo>* out,
                   usb::UsbError* error) override;
    std::unique_ptr<usb::UsbBulkDevice> Open(const usb::UsbBulkDeviceInfo& device, uint8_t interfaceNumber,
                                             usb::UsbError* error) override;

    uint8_t LastInterfaceNumber() const { return lastInterface_; }

private:
    std::vector<std::shared_ptr<FakeBulkDevice>> devices_;
    uint8_t lastInterface_ = 0xFF;
};

usb::UsbBulkBackendFactory FakeBulkFactory(std::vector<std::shared_ptr<FakeBulkDevice>> devices);

// ---- HID -----------------------------------------------------------------------------------------

class FakeHidNode {
public:
    FakeHidNode();
    ~FakeHidNode();
    FakeHidNode(const FakeHidNode&) = delete;
    FakeHidNode& operator=(const FakeHidNode&) = delete;

    bool Ok() const { return host_ >= 0 && device_ >= 0; }
    // A new descriptor for the host end (what open(2) of the node would give).
    int OpenHostEnd(int flags);

    // Device end: one message per report.
    bool DeviceSendReport(const Bytes& report);
    // The next report the host wrote, or nothing within the time-out.
    std::optional<Bytes> DeviceReceiveReport(uint32_t timeoutMs);

    // Answer the host's reports with the model on a thread of the node's own: payloads of
    // [0, length, payload] reports are parsed as frames; replies go back as 64-byte reports
    // [length, payload] (hidraw leaves out the report id).
    bool AttachModel(std::shared_ptr<sim::DeviceModel> model);
    void Stop();
    // The device goes away: the device end is closed, so the host end polls hung up and reads end
    // of file, as a hidraw node of an unplugged device fails every read.
    void CloseDeviceEnd();

private:
    void Run();

    int host_ = -1;
    int device_ = -1;
    int wake_[2] = {-1, -1};
    std::shared_ptr<sim::DeviceModel> model_;
    std::thread thread_;
};

class FakeHidSysfs {
public:
    FakeHidSysfs();
    ~FakeHidSysfs();
    FakeHidSysfs(const FakeHidSysfs&) = delete;
    FakeHidSysfs& operator=(const FakeHidSysfs&) = delete;

    // Adds hidraw<number> with HID_ID bus:vendor:product and the descriptor; node (may be null)
    // is what opening /dev/hidraw<number> gives.
    void AddNode(uint32_t number, uint16_t bus, uint16_t vendorId, uint16_t productId,
                 const Bytes& descriptor, FakeHidNode* node);

    usb::HidrawOptions Options();
    usb::UsbHidBackendFactory Factory();
    const std::string& Root() const { return root_; }
    // Every path the opener was asked for, in order.
    std::vector<std::string> Opened() const;

private:
    std::string root_;
    std::map<std::string, FakeHidNode*> nodes_; // device path -> node
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// The device's report descriptor: vendor page 0xFF00, 64-byte input and output reports, no ids.
// outputCount changes the output report's byte count.
Bytes DeviceReportDescriptor(uint8_t inputCount = 64, uint8_t outputCount = 64);

// ---- Log -----------------------------------------------------------------------------------------

// Collects the data-port log while alive (thread-safe: the bulk reader logs from its thread).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    std::string All() const;

private:
    static void Sink(uintptr_t userData, const char16_t* text);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace orvane::usbtest
