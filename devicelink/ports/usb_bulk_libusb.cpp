// The bulk-pipe backend over libusb-1.0. Each backend has a libusb context of its own, so an open
// port's reader thread is the one that handles its events (a synchronous write may handle them
// too; completions are therefore queued under a mutex and taken by the reader).
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "devicelink/ports/usb_bulk_backend.h"

namespace orvane::usb {

namespace {

// Set and Get both take this lock, so one thread can replace the factory while another copies it
// out.
std::mutex g_factoryMutex;
UsbBulkBackendFactory g_factory;

// A libusb call's failure: the positive error number and "call: NAME (description)".
void SetLibUsbError(UsbError* error, const char* call, int rc) {
    if (!error) return;
    error->code = static_cast<uint32_t>(rc < 0 ? -rc : rc);
    // A failed timeout, for example, gives code 7 from LIBUSB_ERROR_TIMEOUT (-7), and text that
    // begins with the call's name followed by "LIBUSB_ERROR_TIMEOUT".
    error->text = std::string(call) + ": " + libusb_error_name(rc) + " (" + libusb_strerror(rc) + ")";
}

// Maps the return code of a synchronous libusb call onto the backend's status. Codes not listed,
// such as LIBUSB_ERROR_IO or LIBUSB_ERROR_BUSY, become Error; the caller keeps the exact code in
// UsbError.
UsbStatus StatusFromError(int rc) {
    switch (rc) {
        case LIBUSB_SUCCESS:
            return UsbStatus::Ok;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbStatus::Timeout;
        case LIBUSB_ERROR_PIPE:
            return UsbStatus::Stall;
        case LIBUSB_ERROR_NO_DEVICE:
            return UsbStatus::NoDevice;
        case LIBUSB_ERROR_OVERFLOW:
            return UsbStatus::Overflow;
        default:
            return UsbStatus::Error;
    }
}

// The same mapping for the status of an asynchronous transfer, used by OnRead. Cancelled can only
// come from here, because a cancel is reported only through a transfer's status.
UsbStatus StatusFromTransfer(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return UsbStatus::Ok;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return UsbStatus::Timeout;
        case LIBUSB_TRANSFER_CANCELLED:
            return UsbStatus::Cancelled;
        case LIBUSB_TRANSFER_STALL:
            return UsbStatus::Stall;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return UsbStatus::NoDevice;
        case LIBUSB_TRANSFER_OVERFLOW:
            return UsbStatus::Overflow;
        default:
            return UsbStatus::Error;
    }
}

// The context lives as long as the backend and every device opened through it.
struct LibUsbContext {
    // Null until libusb_init succeeds. The destructor skips libusb_exit while it is null, which is
    // why CreateLibUsbBulkBackend resets it after a failed init.
    libusb_context* ctx = nullptr;
    // Entries are only ever appended, so a key stays valid for the context's whole life, and every
    // Enumerate adds its devices again.
    std::vector<libusb_device*> devices; // referenced by Enumerate, keyed by UsbBulkDeviceInfo::key

    // This runs only after the backend and every LibUsbBulkDevice sharing the context are gone, so
    // all handles are closed before the devices are unreferenced and libusb_exit runs.
    ~LibUsbContext() {
        for (libusb_device* device : devices)
            libusb_unref_device(device);
        if (ctx) libusb_exit(ctx);
    }
};

// One claimed interface. Reads go through a fixed set of slots, each reusing one transfer; OnRead
// queues their completions and WaitReads takes them. Writes are synchronous.
class LibUsbBulkDevice : public UsbBulkDevice {
public:
    LibUsbBulkDevice(std::shared_ptr<LibUsbContext> context, libusb_device_handle* handle,
                     uint8_t interfaceNumber, const UsbBulkDeviceInfo& info)
        : context_(std::move(context)), handle_(handle), interface_(interfaceNumber), in_(info.inEndpoint),
          out_(info.outEndpoint) {
        // OnRead receives only the slot through user_data, so each slot records its owner and its
        // index to find the device and name the finished slot.
        for (uint32_t i = 0; i < kMaxSlots; ++i) {
            slots_[i].owner = this;
            slots_[i].index = i;
        }
    }

    ~LibUsbBulkDevice() override {
        // The port drains its reads before it lets go of the device; a read still in flight would
        // be written into freed memory, so then the transfers and the handle are left alone.
        if (!DrainReads(1000)) return;
        for (Slot& slot : slots_)
            if (slot.transfer) libusb_free_transfer(slot.transfer);
        // Only the destructor releases the claim and closes the handle; Open made both.
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
    }

    // The buffer must stay valid until this slot's completion comes back from WaitReads, because
    // libusb writes into it. The token is echoed in the completion. Timeout 0 in the fill means
    // the read waits with no limit, until data arrives, it is cancelled, or the device is lost.
    UsbStatus SubmitRead(uint32_t slot, uint64_t token, uint8_t* buffer, uint32_t size,
                         UsbError* error) override {
        if (slot >= kMaxSlots) {
            if (error)
                *error =
                    UsbError{static_cast<uint32_t>(-LIBUSB_ERROR_INVALID_PARAM), "read slot out of range"};
            return UsbStatus::Error;
        }
        Slot& s = slots_[slot];
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // A slot carries one transfer. Refilling a transfer libusb still owns is refused, with
            // the positive code of LIBUSB_ERROR_BUSY.
            if (s.inFlight) {
                if (error)
                    *error = UsbError{static_cast<uint32_t>(-LIBUSB_ERROR_BUSY), "read slot already in use"};
                return UsbStatus::Error;
            }
            // Allocated on the first use of a slot and reused after that, with zero isochronous
            // packets because it is bulk.
            if (!s.transfer) {
                s.transfer = libusb_alloc_transfer(0);
                if (!s.transfer) {
                    SetLibUsbError(error, "libusb_alloc_transfer", LIBUSB_ERROR_NO_MEM);
                    return UsbStatus::Error;
                }
            }
            s.token = token;
            libusb_fill_bulk_transfer(s.transfer, handle_, in_, buffer, static_cast<int>(size),
                                      &LibUsbBulkDevice::OnRead, &s, 0);
            // Marked before the submit: the completion may be handled on another thread at once.
            s.inFlight = true;
        }
        // No lock of ours is held across a libusb call, so a completion handler never waits on us
        // while we wait on libusb.
        const int rc = libusb_submit_transfer(s.transfer);
        // After a failed submit libusb never calls OnRead, so the flag is cleared here. Otherwise
        // the slot would stay busy and DrainReads would wait out its limit.
        if (rc != LIBUSB_SUCCESS) {
            std::lock_guard<std::mutex> hold(mutex_);
            s.inFlight = false;
            SetLibUsbError(error, "libusb_submit_transfer", rc);
            return StatusFromError(rc);
        }
        return UsbStatus::Ok;
    }

    // Returns true after appending every queued completion to out, which is not cleared first.
    // Returns false on time-out or after Wake. Completions are checked before wake_, so a Wake
    // that arrives while completions are queued makes the following call return false. 0xFFFFFFFF
    // waits with no limit.
    bool WaitReads(std::vector<UsbReadCompletion>* out, uint32_t timeoutMs) override {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (!done_.empty()) {
                    out->insert(out->end(), done_.begin(), done_.end());
                    done_.clear();
                    return true;
                }
                if (wake_) {
                    wake_ = false;
                    return false;
                }
            }
            uint32_t sliceMs = 100; // bounded, so a lost interrupt costs at most this
            // With timeoutMs 250 and 180 ms elapsed, the slice shrinks to 70 ms; at 250 ms the
            // call returns false. With timeoutMs 0 the call only checks the queue and handles no
            // events.
            if (timeoutMs != 0xFFFFFFFFu) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count();
                if (elapsed >= static_cast<long long>(timeoutMs)) return false;
                sliceMs = std::min<uint32_t>(sliceMs, timeoutMs - static_cast<uint32_t>(elapsed));
            }
            // The slice is at most 100 ms, so the microsecond field stays below one second.
            timeval tv{0, static_cast<suseconds_t>(sliceMs) * 1000};
            // OnRead runs on this thread, inside this call, and takes mutex_; this is why the lock
            // is released above. With a null completed flag, the call returns after one round of
            // events or when the slice ends.
            const int rc = libusb_handle_events_timeout_completed(context_->ctx, &tv, nullptr);
            // INTERRUPTED is what Wake's libusb_interrupt_event_handler causes, and the next pass
            // then finds wake_ set.
            if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED && rc != LIBUSB_ERROR_TIMEOUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs)); // do not spin on a failure
        }
    }

    // Cancelling is asynchronous. Each cancelled read still finishes through OnRead with
    // Cancelled, but only once some thread handles events in WaitReads, DrainReads or Write.
    void CancelReads() override {
        // There are at most kMaxSlots reads in flight, so this array cannot overflow.
        libusb_transfer* flying[kMaxSlots];
        uint32_t count = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (Slot& slot : slots_)
                if (slot.inFlight) flying[count++] = slot.transfer;
        }
        // One that completed meanwhile answers NOT_FOUND; transfers are freed only by the destructor.
        for (uint32_t i = 0; i < count; ++i)
            libusb_cancel_transfer(flying[i]);
    }

    // The flag is set before the interrupt, so the woken WaitReads sees it on its next pass. If no
    // thread is waiting, the next WaitReads returns false at once.
    void Wake() override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            wake_ = true;
        }
        libusb_interrupt_event_handler(context_->ctx);
    }

    // Blocks the caller. libusb takes a non-const buffer, but an OUT transfer only reads it. A
    // timeoutMs of 0 means no limit to libusb. written must not be null, and it is set even on
    // failure, so a timed-out write reports the bytes that did go out.
    UsbStatus Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written,
                    UsbError* error) override {
        int transferred = 0;
        // libusb cancels a transfer that is not done in time before it returns.
        const int rc = libusb_bulk_transfer(handle_, out_, const_cast<uint8_t*>(data),
                                            static_cast<int>(length), &transferred, timeoutMs);
        *written = transferred > 0 ? static_cast<uint32_t>(transferred) : 0;
        if (rc != LIBUSB_SUCCESS) {
            SetLibUsbError(error, "libusb_bulk_transfer", rc);
            return StatusFromError(rc);
        }
        return UsbStatus::Ok;
    }

    // Takes any endpoint address, not only the two of this interface. It is the way back after a
    // read or write has returned Stall.
    UsbStatus ClearHalt(uint8_t endpoint, UsbError* error) override {
        const int rc = libusb_clear_halt(handle_, endpoint);
        if (rc != LIBUSB_SUCCESS) {
            SetLibUsbError(error, "libusb_clear_halt", rc);
            return StatusFromError(rc);
        }
        return UsbStatus::Ok;
    }

private:
    static constexpr uint32_t kMaxSlots = 16;

    struct Slot {
        libusb_transfer* transfer = nullptr;
        LibUsbBulkDevice* owner = nullptr;
        uint32_t index = 0;
        uint64_t token = 0;
        bool inFlight = false;
    };

    // Runs inside libusb event handling, on whichever thread handles events. The slot pointer
    // stays valid because slots_ is a fixed array inside the device. The device must therefore
    // outlive every transfer in flight, which is why the destructor drains reads first.
    static void LIBUSB_CALL OnRead(libusb_transfer* transfer) {
        Slot* slot = static_cast<Slot*>(transfer->user_data);
        LibUsbBulkDevice* self = slot->owner;
        std::lock_guard<std::mutex> hold(self->mutex_);
        UsbReadCompletion done;
        done.slot = slot->index;
        done.token = slot->token;
        done.status = StatusFromTransfer(transfer->status);
        // A negative length becomes 0. code keeps the raw transfer status, for callers that need
        // more than the mapped status.
        done.length = transfer->actual_length > 0 ? static_cast<uint32_t>(transfer->actual_length) : 0;
        done.code = static_cast<uint32_t>(transfer->status);
        slot->inFlight = false;
        self->done_.push_back(done);
    }

    // Cancels and handles events until no read is in flight; false when some are still out.
    bool DrainReads(uint32_t limitMs) {
        // Cancelling first ends reads that have no timeout, rather than waiting for data that may
        // never come.
        CancelReads();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                bool any = false;
                for (const Slot& slot : slots_)
                    any = any || slot.inFlight;
                if (!any) return true;
            }
            // The deadline is checked only after the in-flight check, so reads that finish during
            // the last slice still count as drained.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Slices of 50 ms: a 1000 ms limit gives about twenty rounds of event handling.
            timeval tv{0, 50000};
            libusb_handle_events_timeout_completed(context_->ctx, &tv, nullptr);
        }
    }

    std::shared_ptr<LibUsbContext> context_;
    libusb_device_handle* handle_;
    uint8_t interface_;
    uint8_t in_;
    uint8_t out_;
    std::mutex mutex_;
    Slot slots_[kMaxSlots]; // fixed: in-flight transfers point at their slot
    // OnRead appends under mutex_ and WaitReads empties it under the same lock.
    std::vector<UsbReadCompletion> done_;
    // Set by Wake and cleared only when WaitReads returns false because of it.
    bool wake_ = false;
};

// First bulk IN and OUT endpoint of alternate setting 0 of the interface.
void FindBulkEndpoints(const libusb_config_descriptor* config, uint8_t interfaceNumber,
                       UsbBulkDeviceInfo* info) {
    // A field that is already set is never overwritten, so the first bulk endpoint in each
    // direction wins. The return after the matching setting stops the scan even when that setting
    // has no bulk endpoints.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            if (alt.bInterfaceNumber != interfaceNumber || alt.bAlternateSetting != 0) continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                // The low two bits of bmAttributes hold the transfer type.
                if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                // The low 11 bits hold the packet size; the bits above count extra transactions
                // per microframe. For example, 0x0200 gives 512.
                const uint16_t maxPacket = ep.wMaxPacketSize & 0x07FF;
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    if (!info->inEndpoint) {
                        info->inEndpoint = ep.bEndpointAddress;
                        info->inMaxPacket = maxPacket;
                    }
                } else if (!info->outEndpoint) {
                    info->outEndpoint = ep.bEndpointAddress;
                    info->outMaxPacket = maxPacket;
                }
            }
            return;
        }
    }
}

class LibUsbBulkBackend : public UsbBulkBackend {
public:
    explicit LibUsbBulkBackend(std::shared_ptr<LibUsbContext> context) : context_(std::move(context)) {}

    // Matches on vendor only, so any product of the vendor is listed. out is appended to, not
    // cleared. Each match gains a reference held in the context, under a new key.
    bool Enumerate(uint16_t vendorId, uint8_t interfaceNumber, std::vector<UsbBulkDeviceInfo>* out,
                   UsbError* error) override {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_->ctx, &list);
        if (count < 0) {
            SetLibUsbError(error, "libusb_get_device_list", static_cast<int>(count));
            return false;
        }
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = list[i];
            libusb_device_descriptor descriptor;
            // Descriptors come from the kernel's cache: nothing is opened here.
            if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
            if (descriptor.idVendor != vendorId) continue;
            UsbBulkDeviceInfo info;
            info.vendorId = descriptor.idVendor;
            info.productId = descriptor.idProduct;
            info.busNumber = libusb_get_bus_number(device);
            // An 8-byte array holds the longest port chain USB allows. On failure depth is not
            // positive and portPath stays empty.
            uint8_t ports[8];
            const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
            if (depth > 0) info.portPath.assign(ports, ports + depth);
            libusb_config_descriptor* config = nullptr;
            int rc = libusb_get_active_config_descriptor(device, &config);
            // Falls back to configuration 0 when no configuration is active.
            if (rc != LIBUSB_SUCCESS) rc = libusb_get_config_descriptor(device, 0, &config);
            if (rc == LIBUSB_SUCCESS && config) {
                FindBulkEndpoints(config, interfaceNumber, &info);
                libusb_free_config_descriptor(config);
            }
            // For example, bus 1 with ports {2, 3} gives "usb:1-2.3".
            info.path = UsbBusPortPathText(info.busNumber, info.portPath);
            info.key = context_->devices.size();
            // libusb_ref_device raises the count, and LibUsbContext's destructor drops it. The
            // free below with 1 drops only the list's own references, so these devices stay alive.
            context_->devices.push_back(libusb_ref_device(device));
            out->push_back(info);
        }
        libusb_free_device_list(list, 1);
        return true;
    }

    std::unique_ptr<UsbBulkDevice> Open(const UsbBulkDeviceInfo& info, uint8_t interfaceNumber,
                                        UsbError* error) override {
        // The key is an index into this context's list, so any key beyond that list is refused.
        if (info.key >= context_->devices.size()) {
            if (error) *error = UsbError{static_cast<uint32_t>(-LIBUSB_ERROR_NOT_FOUND), "unknown device"};
            return nullptr;
        }
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(context_->devices[info.key], &handle);
        if (rc != LIBUSB_SUCCESS) {
            SetLibUsbError(error, "libusb_open", rc);
            return nullptr;
        }
        // A kernel driver bound to the interface is detached on claim and bound again on release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        // If the claim fails, the handle is closed before returning, so nothing opened here is
        // kept.
        rc = libusb_claim_interface(handle, interfaceNumber);
        if (rc != LIBUSB_SUCCESS) {
            SetLibUsbError(error, "libusb_claim_interface", rc);
            libusb_close(handle);
            return nullptr;
        }
        // The device shares the context, so the context outlives the handle.
        return std::make_unique<LibUsbBulkDevice>(context_, handle, interfaceNumber, info);
    }

private:
    std::shared_ptr<LibUsbContext> context_;
};

} // namespace

// Error, and any value outside the enum, reach the shared return "error".
const char* UsbStatusName(UsbStatus status) {
    switch (status) {
        case UsbStatus::Ok:
            return "ok";
        case UsbStatus::Timeout:
            return "time-out";
        case UsbStatus::Cancelled:
            return "cancelled";
        case UsbStatus::Stall:
            return "stall";
        case UsbStatus::NoDevice:
            return "no device";
        case UsbStatus::Overflow:
            return "overflow";
        case UsbStatus::Error:
            break;
    }
    return "error";
}

// Orders by bus, then by port path compared element by element. 1-2.3 comes before 1-10 because 2
// < 10, and 1-2 comes before 1-2.1 because a prefix sorts first.
bool UsbBulkDeviceOrderLess(const UsbBulkDeviceInfo& a, const UsbBulkDeviceInfo& b) {
    if (a.busNumber != b.busNumber) return a.busNumber < b.busNumber;
    return a.portPath < b.portPath;
}

std::string UsbBusPortPathText(uint8_t bus, const std::vector<uint8_t>& ports) {
    std::string text = "usb:" + std::to_string(bus) + "-";
    for (size_t i = 0; i < ports.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(ports[i]);
    }
    // With no port numbers the text ends in 0, for example "usb:2-0".
    if (ports.empty()) text += '0';
    return text;
}

std::unique_ptr<UsbBulkBackend> CreateLibUsbBulkBackend(UsbError* error) {
    auto context = std::make_shared<LibUsbContext>();
    // On failure ctx is reset to null, so the context's destructor does not call libusb_exit on
    // it.
    const int rc = libusb_init(&context->ctx);
    if (rc != LIBUSB_SUCCESS) {
        context->ctx = nullptr;
        SetLibUsbError(error, "libusb_init", rc);
        return nullptr;
    }
    return std::make_unique<LibUsbBulkBackend>(std::move(context));
}

void SetUsbBulkBackendFactory(UsbBulkBackendFactory factory) {
    std::lock_guard<std::mutex> hold(g_factoryMutex);
    g_factory = std::move(factory);
}

UsbBulkBackendFactory GetUsbBulkBackendFactory() {
    std::lock_guard<std::mutex> hold(g_factoryMutex);
    // The caller gets a copy, which it can call outside the lock.
    return g_factory;
}

} // namespace orvane::usb
